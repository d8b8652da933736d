// Writing samples: data chunk ids, pad bytes, side chunks, standard and
// super indexes, late-starting streams, full indexes, AVIX RIFFs and
// header updates, each checked by walking the file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/avi_file_view.h"

namespace kelvra::avi::testing {
namespace {

// The data chunks of every movi list, in file order.
std::vector<const WalkChunk*> MoviChunks(const std::vector<WalkChunk>& top) {
    // The pointers lead into `top`, so the caller has to keep that tree alive and unchanged for as
    // long as it uses the result.
    std::vector<const WalkChunk*> chunks;
    for (const WalkChunk& riff : top) {
        // The EXTN and END RIFFs are passed over; the movi list of an AVIX RIFF counts just as the
        // first one does.
        if (FourccString(riff.listType) != "AVI " && FourccString(riff.listType) != "AVIX")
            continue;
        for (const WalkChunk* movi : riff.FindAll("movi"))
            for (const WalkChunk& c : movi->children) chunks.push_back(&c);
    }
    return chunks;
}

// Gives the offset of the chunk header of the stream's 'indx', where ReadStreamIndex starts. The
// strl lists stand in stream order, so the stream number picks the list. The header list and the
// stream must exist, since each step is dereferenced directly.
uint64_t IndxOffset(const std::vector<WalkChunk>& top, size_t stream) {
    return top[0].Find("hdrl")->FindAll("strl")[stream]->Find("indx")->offset;
}

// Writes a mix of samples, then checks three things against the same table: the chunks in the movi
// list, the entries of each stream's index and the counters in the headers.
TEST_F(EngineTest, ChunkIdsKeyBitsPadBytesAndSideChunks) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids)), Record(StreamInfo(fcc::kAuds)),
                                    Record(StreamInfo(Fourcc("txts")))}),
              S_OK);
    struct Sample {
        uint32_t stream;
        size_t size;
        bool key;
        int side;  // side data size, -1 for none
        const char* id;
    };
    // The sizes cover even, odd and empty payloads, and side data that is absent (-1), empty (0)
    // and present. The video id follows the key flag, 00db for key and 00dc for the rest, while
    // the other two streams keep one id whatever the flag.
    const Sample samples[] = {
        {0, 1000, true, -1, "00db"}, {0, 501, false, -1, "00dc"}, {1, 7, false, -1, "01wb"},
        {1, 8, true, 3, "01wb"},     {2, 0, true, -1, "02XX"},    {0, 33, false, 10, "00dc"},
        {2, 5, false, 0, "02XX"},
    };
    int seed = 0;
    for (const Sample& s : samples) {
        // The seed is the sample's place in the table, counted from 1, so the checks further down
        // can rebuild the same payload. Side data takes 100 + seed.
        const std::string data = Payload(s.size, ++seed);
        // A side size of 0 still goes through WriteExt and gives an empty side chunk, as the last
        // sample shows; only a negative size means no side chunk.
        if (s.side < 0) {
            ASSERT_EQ(writer.Write(s.stream, data.data(), static_cast<uint32_t>(s.size), 1, s.key),
                      S_OK);
        } else {
            const std::string side = Payload(static_cast<size_t>(s.side), 100 + seed);
            ASSERT_EQ(writer.WriteExt(s.stream, data.data(), static_cast<uint32_t>(s.size), 1,
                                      s.key, side.data(), static_cast<uint32_t>(s.side)),
                      S_OK);
        }
    }
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::string bytes = Bytes();
    const auto top = Walk();
    const auto chunks = MoviChunks(top);

    // File order: each stream's standard index right before its first chunk.
    std::vector<std::string> ids;
    for (const WalkChunk* c : chunks) ids.push_back(FourccString(c->id));
    // Seven samples, three indexes and three side chunks make the thirteen ids. Each side chunk
    // comes directly after its own sample.
    EXPECT_EQ(ids, (std::vector<std::string>{"ix00", "00db", "00dc", "ix01", "01wb", "01wb", "SxS ",
                                             "ix02", "02XX", "00dc", "SxS ", "02XX", "SxS "}));
    // The seed restarts with the table, so this pass rebuilds the payloads in writing order. `at`
    // moves through all the movi chunks, while `next` keeps one place per stream, because each
    // index lists its own stream only.
    seed = 0;
    size_t at = 0;
    std::map<uint32_t, std::vector<IndexedChunk>> indexes;
    for (uint32_t s = 0; s < 3; ++s)
        ASSERT_EQ(ReadStreamIndex(bytes, IndxOffset(top, s), &indexes[s]), "");
    std::map<uint32_t, size_t> next;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.id);
        ++seed;
        while (FourccString(chunks[at]->id).substr(0, 2) == "ix") ++at;
        // `at` is now past any index chunk that stands before the sample. It moves on by one, so
        // that a side chunk, if the sample has one, is next.
        const WalkChunk& data = *chunks[at++];
        EXPECT_EQ(FourccString(data.id), s.id);
        EXPECT_EQ(data.size, s.size);
        EXPECT_EQ(bytes.substr(data.offset + 8, s.size), Payload(s.size, seed));
        // The size field leaves the pad byte out: the 501-byte sample says 501, and its zero
        // stands at data offset + 8 + 501.
        if (s.size & 1) {
            EXPECT_EQ(bytes[data.offset + 8 + s.size], '\0');
        }
        // The index lists the data chunk alone, with bit 31 for non-key.
        const IndexedChunk& entry = indexes[s.stream][next[s.stream]++];
        EXPECT_EQ(entry.headerOffset, data.offset);
        EXPECT_EQ(entry.size, s.size);
        EXPECT_EQ(entry.key, s.key);
        if (s.side >= 0) {
            const WalkChunk& side = *chunks[at++];
            EXPECT_EQ(FourccString(side.id), "SxS ");
            EXPECT_EQ(side.size, static_cast<uint32_t>(s.side));
            // The side chunk starts after the sample's pad byte. For the 33-byte sample that is 8
            // + 33 + 1 = 42 bytes past its header.
            EXPECT_EQ(side.offset, data.offset + 8 + s.size + (s.size & 1));
            EXPECT_EQ(bytes.substr(side.offset + 8, side.size), Payload(side.size, 100 + seed));
        }
    }
    // Counters: samples and the largest chunk per stream; side data counts nowhere.
    const AviFileView view = AviFileView::Parse(bytes);
    ASSERT_EQ(view.streamCount(), 3u);
    // The buffer size is that of the whole chunk with header and pad byte: 8 + 1000 = 1008, 8 + 8
    // = 16 and 8 + 5 + 1 = 14.
    const std::pair<uint32_t, uint32_t> expected[] = {{3, 1008}, {2, 16}, {2, 14}};
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(view.strh(s).dwLength, expected[s].first) << s;
        EXPECT_EQ(view.strh(s).dwSuggestedBufferSize, expected[s].second) << s;
        // Each sample here counts 1 and each stream gets by with one standard index, so the first
        // super index entry covers the stream's whole length.
        EXPECT_EQ(view.indx(s).entry(0).dwDuration, expected[s].first) << s;
    }
    // This offset is that of the payload: 12 bytes of RIFF header, 12 of LIST header and 8 of
    // chunk header come before it.
    EXPECT_EQ(view.avih().offset, 32u);
    EXPECT_EQ(view.avih().dwTotalFrames, 3u);  // video only
    EXPECT_EQ(view.avih().dwSuggestedBufferSize, 1008u);
}

// The sample count passed with a chunk is what adds up, not the number of chunks or bytes: four
// chunks of 64 bytes with the counts 320, 0, 160 and 5 give 485.
TEST_F(EngineTest, SampleCountsAddToLengthsAndDurations) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kAuds, 1, 8000))}), S_OK);
    const std::string data = Payload(64, 1);
    for (uint32_t count : {320u, 0u, 160u, 5u})
        ASSERT_EQ(writer.Write(0, data.data(), 64, count, true), S_OK);
    // Nothing is finished here: the header update alone must bring the totals to disk, both in the
    // stream header and in the super index entry.
    ASSERT_EQ(writer.UpdateHeaders(), S_OK);
    const AviFileView view = AviFileView::Parse(Bytes());
    EXPECT_EQ(view.error(), "");
    EXPECT_EQ(view.strh(0).dwLength, 485u);
    EXPECT_EQ(view.indx(0).entry(0).dwDuration, 485u);
    EXPECT_EQ(view.avih().dwTotalFrames, 0u);  // no video
}

// A standard index holds 4096 entries here, so 4097 chunks are the fewest that need a second one.
TEST_F(EngineTest, FullStandardIndexOpensTheNextOneBeforeTheChunk) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(
        writer.Prepare(file, {Record(StreamInfo(fcc::kVids)), Record(StreamInfo(fcc::kAuds))}),
        S_OK);
    const std::string data = Payload(3, 1);
    for (int i = 0; i < 4097; ++i) {
        ASSERT_EQ(writer.Write(0, data.data(), 3, 1, i % 10 == 0), S_OK);
        // The audio chunk goes in right after video chunk 2000, counted from 0, so its index has
        // to find its place in the middle of stream 0's run.
        if (i == 2000) {
            ASSERT_EQ(writer.Write(1, data.data(), 2, 1, false), S_OK);
        }
    }
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::string bytes = Bytes();
    const auto top = Walk();
    const AviFileView view = AviFileView::Parse(bytes);
    const uint64_t indx = IndxOffset(top, 0);
    EXPECT_EQ(view.indx(0).offset, indx);
    EXPECT_EQ(view.indx(0).nEntriesInUse, 2u);
    std::vector<IndexedChunk> entries;
    std::vector<uint32_t> durations;
    ASSERT_EQ(ReadStreamIndex(bytes, indx, &entries, &durations), "");
    ASSERT_EQ(entries.size(), 4097u);
    // Each super index entry carries the duration of its own standard index: 4096 for the full
    // one, 1 for the second.
    EXPECT_EQ(durations, (std::vector<uint32_t>{4096, 1}));
    // The second index stands directly before the 4097th chunk and lists
    // it with dwOffset 8.
    const StdIndexView& secondIx = view.ix(0, 1);
    const uint64_t second = view.indx(0).entry(1).qwOffset;
    EXPECT_EQ(secondIx.offset, second);
    EXPECT_EQ(FourccString(secondIx.id), "ix00");
    EXPECT_EQ(secondIx.nEntriesInUse, 1u);
    EXPECT_EQ(secondIx.entry(0).dwOffset, 8u);
    // An index takes its full room from the start, however few entries it uses: 8 bytes of header,
    // 24 of fixed fields and 4096 entries of 8 bytes make 32800.
    EXPECT_EQ(entries[4096].headerOffset, second + 32800);
    EXPECT_EQ(Get32(bytes, second + 32800), Fourcc("00dc"));
    // A late-starting stream: its index right before its only chunk, among stream 0's chunks.
    std::vector<IndexedChunk> audio;
    ASSERT_EQ(ReadStreamIndex(bytes, IndxOffset(top, 1), &audio), "");
    ASSERT_EQ(audio.size(), 1u);
    // Going back the same 32800 bytes from the audio chunk leads to the start of its index.
    EXPECT_EQ(FourccString(Get32(bytes, audio[0].headerOffset - 32800)), "ix01");
    EXPECT_EQ(entries[2000].headerOffset + 12,
              audio[0].headerOffset - 32800);  // 3 bytes + pad + header
}

// Two super index entries with two chunks each leave room for four chunks, so the fifth could not
// be listed anywhere.
TEST_F(EngineTest, FullSuperIndexRefusesTheChunkAndWritesNothing) {
    StreamRecord small = Record(StreamInfo(fcc::kVids));
    small.superIndexCapacity = 2;
    small.stdIndexCapacity = 2;
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {small}), S_OK);
    const std::string data = Payload(10, 1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(writer.Write(0, data.data(), 10, 1, true), S_OK);
    // The headers are brought up to date before the snapshot. The later update then has no new
    // totals to write, and a difference in the bytes could come only from the refused chunk.
    ASSERT_EQ(writer.UpdateHeaders(), S_OK);
    const std::string before = Bytes();
    EXPECT_EQ(writer.Write(0, data.data(), 10, 1, true), E_INVALIDARG);
    EXPECT_EQ(writer.UpdateHeaders(), S_OK);
    EXPECT_EQ(Bytes(), before);
    // The writer's own state must be untouched as well: it still counts four chunks.
    EXPECT_EQ(writer.readBack()[0].ends.chunks(), 4u);
}

TEST_F(EngineTest, UnknownStreamIsRefused) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids))}), S_OK);
    // Stream 0 is the only one, so 1 is the first number past the end.
    EXPECT_EQ(writer.Write(1, "x", 1, 1, true), E_INVALIDARG);
    EXPECT_EQ(writer.WriteExt(7, "x", 1, 1, true, "y", 1), E_INVALIDARG);
    // The file still ends where the next chunk would go, so neither refused call left bytes
    // behind.
    EXPECT_EQ(Bytes().size(), static_cast<size_t>(writer.writeOffset()));
}

// The avih flags: 0x810 while the file holds no side chunk; once it
// holds one, the flag that has readers use the index (0x20) is added at
// the next header update or at the finish, with the counters (the chunk
// itself writes nothing more).
TEST_F(EngineTest, AvihFlagsGainMustUseIndexOnceASideChunkIsWritten) {
    enum class Step { kPlain, kSide, kUpdate, kFinish };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, uint32_t>> steps;  // each with the flags on disk after it
    };
    const Case cases[] = {
        {"NoSideData",
         {{Step::kPlain, 0x810}, {Step::kUpdate, 0x810}, {Step::kPlain, 0x810},
          {Step::kFinish, 0x810}}},
        {"SideDataBeforeAnUpdate",
         {{Step::kPlain, 0x810}, {Step::kUpdate, 0x810}, {Step::kSide, 0x810},
          {Step::kUpdate, 0x830}, {Step::kPlain, 0x830}, {Step::kFinish, 0x830}}},
        {"SideDataAfterTheLastUpdate",
         {{Step::kPlain, 0x810}, {Step::kUpdate, 0x810}, {Step::kSide, 0x810},
          {Step::kFinish, 0x830}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new file and writer, because the flag stays once it is set: in the
        // second case the plain write after the update still expects 0x830.
        OpenFile();
        AviRandomAccessWriter writer;
        ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids))}), S_OK);
        const std::string data = Payload(301, 5);
        const std::string side = Payload(7, 6);
        int n = 0;
        for (const auto& [step, flags] : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step) {
            case Step::kPlain:
                // The trace line above has already raised `n`, so it is 1 in the first step. That
                // makes the first sample the key frame and the later ones not.
                ASSERT_EQ(writer.Write(0, data.data(), 301, 1, n == 1), S_OK);
                break;
            case Step::kSide:
                ASSERT_EQ(writer.WriteExt(0, data.data(), 301, 1, false, side.data(), 7), S_OK);
                break;
            case Step::kUpdate:
                ASSERT_EQ(writer.UpdateHeaders(), S_OK);
                break;
            case Step::kFinish:
                ASSERT_EQ(writer.Finish(), S_OK);
                break;
            }
            // The file is parsed after each step, which shows the delay as well as the result:
            // right after kSide the flags are still 0x810.
            EXPECT_EQ(AviFileView::Parse(Bytes()).avih().dwFlags, flags);
        }
        // The check covers both outcomes of the last step, so the next case starts with a closed
        // file whether or not Finish closed it.
        if (file.IsOpen()) file.Close();
    }
}

TEST_F(EngineTest, HeaderUpdatesAreRepeatableAndFollowTheOpenRiff) {
    OpenFile();
    // The first RIFF may take 0x12000 = 73728 bytes. That is enough for the headers, an index and
    // the first chunk, while the eight chunks added later, 8 + 4001 + 1 = 4010 bytes each, go past
    // it.
    AviRandomAccessWriter writer(RiffLimits{0x12000, 0x20000});
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids))}), S_OK);
    const std::string data = Payload(4001, 3);
    ASSERT_EQ(writer.Write(0, data.data(), 4001, 1, true), S_OK);
    ASSERT_EQ(writer.UpdateHeaders(), S_OK);
    const std::string once = Bytes();
    EXPECT_EQ(once.size(), static_cast<size_t>(writer.writeOffset()));  // the pad byte is there
    ASSERT_EQ(writer.UpdateHeaders(), S_OK);
    EXPECT_EQ(Bytes(), once);
    // A RIFF size leaves out the 8 bytes of id and size field in front of it.
    EXPECT_EQ(Get32(once, 4), writer.writeOffset() - 8);

    // Past the first RIFF's limit: the "AVI " RIFF keeps its final size and
    // updates go to the AVIX RIFF.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(writer.Write(0, data.data(), 4001, 1, false), S_OK);
    ASSERT_EQ(writer.UpdateHeaders(), S_OK);
    const std::string bytes = Bytes();
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(bytes, &top), "");
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(FourccString(top[1].listType), "AVIX");
    // The writer has not finished, so no EXTN or END RIFF follows and the open AVIX RIFF must
    // reach exactly to the end of the file.
    EXPECT_EQ(top[1].offset + 8 + top[1].size, bytes.size());
    // The two RIFFs touch, so the first one's size also covers everything up to the start of the
    // AVIX RIFF.
    EXPECT_EQ(top[0].offset + 8 + top[0].size, top[1].offset);
}

// Many chunks of two streams with small RIFF limits: every RIFF stays
// within its limit, each AVIX RIFF holds one movi list, and every index
// entry finds its chunk across the RIFFs.
TEST_F(EngineTest, SeveralAvixRiffsWithSmallLimits) {
    // The limits are 147456 and 114688 bytes, low enough for the 60 chunks to need at least two
    // AVIX RIFFs, which are counted below.
    constexpr uint32_t kFirst = 0x24000, kAvix = 0x1C000;
    OpenFile();
    AviRandomAccessWriter writer(RiffLimits{kFirst, kAvix});
    ASSERT_EQ(
        writer.Prepare(file, {Record(StreamInfo(fcc::kVids)), Record(StreamInfo(fcc::kAuds))}),
        S_OK);
    std::vector<std::pair<uint32_t, std::string>> written;
    for (int i = 0; i < 60; ++i) {
        // Every third chunk goes to stream 1, 20 of the 60, so the two streams are interleaved.
        const uint32_t s = (i % 3 == 2) ? 1 : 0;
        // Sizes lie between 500 and 7499 bytes, odd and even ones: i = 1 gives 500 + 977 = 1477,
        // and i = 8 gives 500 + 7816 % 7000 = 1316.
        const std::string data = Payload(static_cast<size_t>(500 + (i * 977) % 7000), i);
        if (i % 5 == 0) {
            ASSERT_EQ(writer.WriteExt(s, data.data(), static_cast<uint32_t>(data.size()), 1, true,
                                      "side", 4),
                      S_OK);
        } else {
            ASSERT_EQ(
                writer.Write(s, data.data(), static_cast<uint32_t>(data.size()), 1, i % 4 == 0),
                S_OK);
        }
        // Kept in writing order for the comparison with the indexes. The side data is left out,
        // since no index lists it.
        written.emplace_back(s, data);
    }
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::string bytes = Bytes();
    const auto top = Walk();
    ASSERT_GE(top.size(), 5u);  // AVI, at least two AVIX, EXTN, END
    EXPECT_EQ(FourccString(top[0].listType), "AVI ");
    // The limit is held against the size field, so the 8 bytes in front of it are not counted.
    EXPECT_LE(top[0].size, kFirst);
    size_t avix = 0;
    // The first RIFF and the last two have checks of their own, and r covers those between. Adding
    // 2 to r avoids subtracting from an unsigned size.
    for (size_t r = 1; r + 2 < top.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(FourccString(top[r].listType), "AVIX");
        ASSERT_EQ(top[r].children.size(), 1u);
        EXPECT_EQ(FourccString(top[r].children[0].listType), "movi");
        // The size is made up of 4 bytes for the form type, 8 for the id and size of the movi
        // list, and the list itself, so nothing else fits in the RIFF.
        EXPECT_EQ(top[r].size, 4 + 8 + top[r].children[0].size);
        EXPECT_LE(top[r].size, kAvix);
        ++avix;
    }
    EXPECT_GE(avix, 2u);
    EXPECT_EQ(FourccString(top[top.size() - 2].listType), "EXTN");
    EXPECT_EQ(FourccString(top.back().listType), "END ");

    std::map<uint32_t, std::vector<IndexedChunk>> indexes;
    for (uint32_t s = 0; s < 2; ++s)
        ASSERT_EQ(ReadStreamIndex(bytes, IndxOffset(top, s), &indexes[s]), "");
    std::map<uint32_t, size_t> next;
    for (const auto& [s, data] : written) {
        // Within a stream the index keeps the writing order, so one running place per stream pairs
        // each chunk with its entry.
        const IndexedChunk& entry = indexes[s][next[s]++];
        ASSERT_EQ(bytes.substr(entry.headerOffset + 8, entry.size), data);
    }
    // Both indexes must be used up, which shows that they list nothing beyond the chunks written.
    EXPECT_EQ(next[0], indexes[0].size());
    EXPECT_EQ(next[1], indexes[1].size());
}

}  // namespace
}  // namespace kelvra::avi::testing
