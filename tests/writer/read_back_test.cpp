// Reading back while writing: the per-chunk sample ends kept in memory
// (nothing while every chunk counts the same, four bytes a chunk after),
// and chunks found through the standard indexes on disk, across many
// standard indexes and with side data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/bytes.h"
#include "writer/avi_random_access_writer.h"

namespace kelvra::avi::testing {
namespace {

// SampleEnds answers as a plain list of every chunk's end does, before and
// after the first chunk with another count, across blocks.
TEST(SampleEndsTest, AnswersAsAListOfEveryEnd) {
    struct Case {
        const char* name;
        std::vector<uint32_t> counts;
    };
    std::vector<uint32_t> uniformThenMixed(5000, 2);
    for (uint32_t i = 0; i < 5000; ++i) uniformThenMixed.push_back(i % 3);
    std::vector<uint32_t> mixedAtTheBlockEdge(4095, 1);
    mixedAtTheBlockEdge.insert(mixedAtTheBlockEdge.end(), {7, 1, 1, 0, 1});
    const Case cases[] = {
        {"one sample a chunk", std::vector<uint32_t>(9000, 1)},
        {"no sample in any chunk", std::vector<uint32_t>(10, 0)},
        {"uniform, then mixed past a block", uniformThenMixed},
        {"mixed at the block edge", mixedAtTheBlockEdge},
        {"mixed from the second chunk", {3, 1, 0, 0, 5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleEnds ends;
        std::vector<uint32_t> list;
        uint32_t total = 0;
        for (uint32_t count : c.counts) {
            ends.Reserve(count);
            ends.Add(count);
            total += count;
            list.push_back(total);
        }
        ASSERT_EQ(ends.chunks(), list.size());
        ASSERT_EQ(ends.samples(), total);
        for (uint32_t k = 0; k < list.size(); ++k) ASSERT_EQ(ends.EndOf(k), list[k]) << k;
        for (uint32_t sample = 0; sample <= total + 1; ++sample) {
            const auto expected = static_cast<uint32_t>(
                std::upper_bound(list.begin(), list.end(), sample) - list.begin());
            ASSERT_EQ(ends.ChunkHolding(sample), expected) << sample;
        }
    }
}

// Every chunk reads back, with its side data, through standard indexes of
// two entries each (so that many of them begin), whatever its sample count.
TEST_F(EngineTest, EveryChunkReadsBackThroughManyStandardIndexes) {
    StreamRecord record = Record(StreamInfo(fcc::kVids));
    record.stdIndexCapacity = 2;
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {record}), S_OK);
    std::vector<std::string> data;
    std::vector<uint32_t> firstSample;
    uint32_t samples = 0;
    for (int i = 0; i < 40; ++i) {
        data.push_back(Payload(static_cast<size_t>(5 + i), i));
        const std::string side = Payload(static_cast<size_t>(i % 4), 100 + i);
        const uint32_t count = i < 10 ? 1 : static_cast<uint32_t>(i % 3);
        firstSample.push_back(samples);
        ASSERT_EQ(writer.WriteExt(0, data.back().data(), static_cast<uint32_t>(data.back().size()),
                                  count, true, side.data(), static_cast<uint32_t>(side.size())),
                  S_OK);
        samples += count;
    }
    EXPECT_EQ(writer.readBack()[0].spans.size(), 20u);
    for (uint32_t c = 0; c < data.size(); ++c) {
        SCOPED_TRACE(c);
        char buffer[64] = {};
        char side[8] = {};
        int32_t bytes = 0;
        int32_t sideSize = sizeof side;
        ASSERT_EQ(writer.ReadChunkExt(0, c, buffer, sizeof buffer, &bytes, side, &sideSize), S_OK);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(bytes)), data[c]);
        EXPECT_EQ(std::string(side, static_cast<size_t>(sideSize)),
                  Payload(c % 4, 100 + static_cast<int>(c)));
        // A chunk with samples is the one that holds its first sample.
        uint32_t found = 0;
        const bool holdsSamples = c < 10 || c % 3 != 0;
        if (holdsSamples) {
            ASSERT_EQ(writer.FindChunk(0, firstSample[c], &found), S_OK);
            EXPECT_EQ(found, c);
        }
    }
    uint32_t none = 0;
    EXPECT_EQ(writer.FindChunk(0, samples, &none), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(writer.Finish(), S_OK);
}

// Read-back by sample number where a stream's chunks stop all counting
// the same number of samples exactly at a block of kept ends (chunk 4096
// or 8192) or one chunk either side. Every sample, before and after that
// point, is found in the chunk that holds it, and that chunk reads back.
TEST_F(EngineTest, EverySampleReadsBackWhereChunksTurnUnevenAtABlockEdge) {
    for (const uint32_t even : {4095u, 4096u, 4097u, 8191u, 8192u, 8193u}) {
        SCOPED_TRACE("uneven from chunk " + std::to_string(even));
        OpenFile();
        AviRandomAccessWriter writer;
        ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kAuds))}), S_OK);
        // Two samples a chunk, then counts of 1, 3, 0, 2 and 5 in turn. A
        // chunk's bytes are its number.
        std::vector<uint32_t> ends;  // one past each chunk's last sample
        uint32_t samples = 0;
        const uint32_t uneven[] = {1, 3, 0, 2, 5};
        for (uint32_t c = 0; c < even + 300; ++c) {
            const uint32_t count = c < even ? 2 : uneven[(c - even) % 5];
            const std::string bytes = Le32Bytes(c);
            ASSERT_EQ(writer.Write(0, bytes.data(), 4, count, true), S_OK);
            samples += count;
            ends.push_back(samples);
        }
        for (uint32_t sample = 0; sample < samples; ++sample) {
            const auto holding = static_cast<uint32_t>(
                std::upper_bound(ends.begin(), ends.end(), sample) - ends.begin());
            uint32_t found = 0;
            ASSERT_EQ(writer.FindChunk(0, sample, &found), S_OK) << sample;
            ASSERT_EQ(found, holding) << sample;
            char back[4] = {};
            int32_t size = 0;
            ASSERT_EQ(writer.ReadChunk(0, found, back, sizeof back, &size), S_OK) << sample;
            ASSERT_EQ(std::string(back, 4), Le32Bytes(holding)) << sample;
        }
        uint32_t none = 0;
        EXPECT_EQ(writer.FindChunk(0, samples, &none), E_AVI_NOMORESAMPLES);
        EXPECT_EQ(writer.Finish(), S_OK);
    }
}

// A chunk whose header does not match its index entry is not read back,
// with or without its side chunk, and the file position stays at the end
// of the data; the chunks around it read as ever, and so does the chunk
// once its header is put back. Video is stream 0, audio stream 1.
TEST_F(EngineTest, ChunksWhoseHeaderDoesNotMatchAreNotReadBack) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(
        writer.Prepare(file, {Record(StreamInfo(fcc::kVids)), Record(StreamInfo(fcc::kAuds))}),
        S_OK);
    const auto data = [](uint32_t s, uint32_t c) {
        return Payload(9 + 2 * c, static_cast<int>(10 * s + c));
    };
    // Three chunks a stream, in turn, each followed by a side chunk.
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t s = 0; s < 2; ++s) {
            const std::string d = data(s, c);
            ASSERT_EQ(
                writer.WriteExt(s, d.data(), static_cast<uint32_t>(d.size()), 1, true, "side", 4),
                S_OK);
        }
    }
    constexpr uint32_t kVictim = 1;
    const std::string intact = Bytes();
    // The victim's chunk header, from its standard index entry.
    const auto headerOf = [&](uint32_t s) {
        const ReadBackSpan& span = writer.readBack()[s].spans.at(0);
        const uint64_t entry =
            static_cast<uint64_t>(StdIndexHeader::EntryAt(span.ixOffset, kVictim));
        return span.baseOffset + Get32(intact, entry) - ChunkHeader::kSize;
    };
    const auto victimSize = static_cast<uint32_t>(data(0, kVictim).size());
    const struct {
        const char* what;
        uint32_t s;
        uint64_t into;  // of the chunk header, where `bytes` go
        std::string bytes;
    } cases[] = {
        {"video, zeroed", 0, 0, std::string(8, '\0')},
        {"audio, zeroed", 1, 0, std::string(8, '\0')},
        {"video, the audio stream's number", 0, 0, "01dc"},
        {"video, an audio id", 0, 0, "00wb"},
        {"audio, the video stream's number", 1, 0, "00wb"},
        {"audio, a video id", 1, 0, "01db"},
        {"video, another size", 0, 4, Le32Bytes(victimSize + 1)},
        {"audio, another size", 1, 4, Le32Bytes(victimSize - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = static_cast<int64_t>(headerOf(c.s) + c.into);
        const auto n = static_cast<uint32_t>(c.bytes.size());
        uint32_t stored = 0;
        ASSERT_EQ(file.system().WriteAt(at, c.bytes.data(), n, &stored), S_OK);
        const int64_t end = file.position();
        char buffer[64] = {};
        char side[8] = {};
        int32_t bytes = 0;
        int32_t sideSize = sizeof side;
        EXPECT_EQ(writer.ReadChunk(c.s, kVictim, buffer, sizeof buffer, &bytes), E_AVI_BADFORMAT);
        EXPECT_EQ(writer.ReadChunkExt(c.s, kVictim, buffer, sizeof buffer, &bytes, side, &sideSize),
                  E_AVI_BADFORMAT);
        EXPECT_EQ(sideSize, static_cast<int32_t>(sizeof side));
        EXPECT_EQ(file.position(), end);
        // The neighbours, then the victim with its header put back.
        for (uint32_t k : {kVictim - 1, kVictim + 1, kVictim}) {
            if (k == kVictim) {
                ASSERT_EQ(file.system().WriteAt(at, intact.data() + at, n, &stored), S_OK);
            }
            ASSERT_EQ(writer.ReadChunk(c.s, k, buffer, sizeof buffer, &bytes), S_OK) << k;
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(bytes)), data(c.s, k)) << k;
        }
    }
    EXPECT_EQ(writer.Finish(), S_OK);
}

}  // namespace
}  // namespace kelvra::avi::testing
