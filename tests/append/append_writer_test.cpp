// The append writer: finished files get a new trailer and keep every other
// byte; files not laid out as this library writes them are refused as they
// are; the scan rebuilds the state the writer had when it stopped.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KelvraAVI2.h"
#include "append/avi_append_writer.h"
#include "hand_made.h"
#include "interface/avi_file_random_access_writer.h"
#include "interface/stream_info.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"
#include "writer/avi_random_access_writer.h"

namespace kelvra::avi::testing {
namespace {

// A file-level chunk to append: id and bytes.
struct DataChunk {
    // The id is four characters, so a short one carries its space, as "big " does.
    std::string id;
    std::string bytes;
};

// Appends `chunks` to the file at `path` and returns the release's code;
// a failed release is followed by a second one, which must return 0.
HRESULT Append(const std::string& path, const std::vector<DataChunk>& chunks) {
    // Creation is expected to succeed even on a file that the release then refuses: the tests of
    // refused files get E_AVI_BADFORMAT from the release, not from here.
    PAVIFILE file = nullptr;
    const HRESULT created = AVIFileCreateAppendWriterA(&file, path.c_str());
    EXPECT_EQ(created, S_OK);
    if (created < 0) return created;
    for (const DataChunk& c : chunks) {
        // The writer reads these bytes at release, so the strings in `chunks` have to stay alive
        // and unmoved until then. The caller's vector outlives the release below, and the loop
        // takes each chunk by reference, not by copy.
        EXPECT_EQ(AVIFileWriteData(file, FourccOf(c.id), c.bytes.data(),
                                   static_cast<int32_t>(c.bytes.size())),
                  S_OK);
    }
    // The first release's code is the one returned, even when the second release succeeds. That
    // lets a caller check the reason for a refusal.
    const HRESULT hr = AVIFileRelease(file);
    if (hr < 0) {
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
    return hr;
}

// The end of the last "AVI "/"AVIX" RIFF, pad byte included: where the
// trailer begins.
uint64_t DataEnd(const AviFileView& view) {
    // Stays 0 when no movie RIFF is found, which callers must rule out before using the result as
    // an offset. The loop keeps the last match, so later AVIX RIFFs win over the first one.
    uint64_t end = 0;
    for (const WalkChunk& c : view.top()) {
        if (c.id == FourccOf("RIFF") &&
            (c.listType == FourccOf("AVI ") || c.listType == FourccOf("AVIX"))) {
            // A RIFF's size field leaves out its own 8-byte header and its pad byte. At offset 0
            // with size 101 the end is 0 + 8 + 101 + 1 = 110.
            end = c.offset + 8 + c.size + (c.size & 1);
        }
    }
    return end;
}

// Length of a whole trailer: 12 bytes for the EXTN RIFF's id, size and type, 12 for the END RIFF,
// and for each chunk its header, bytes and pad. Chunks of 5 and 2 bytes give 24 + 14 + 10 = 48.
uint64_t TrailerLength(const std::vector<DataChunk>& chunks) {
    uint64_t n = 12 + 12;
    for (const DataChunk& c : chunks) n += 8 + c.bytes.size() + (c.bytes.size() & 1);
    return n;
}

// The stream's handle in a reader: stream 0 is video, the others audio.
PAVISTREAM GetStream(PAVIFILE reader, int s) {
    // Streams are asked for by type and by number within that type, so stream 2 is audio number 1.
    // On failure the pointer stays null unless the call sets it, and the caller skips a null
    // stream.
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileGetStream(reader, &stream, s == 0 ? streamtypeVIDEO : streamtypeAUDIO,
                               s == 0 ? 0 : s - 1),
              S_OK);
    return stream;
}

// `after` is `before` with the trailer replaced by one holding `chunks`,
// and the index-based reader gives every sample of `ops` and the chunks.
void ExpectAppended(const std::string& path, const std::string& before, const FileSetup& setup,
                    const std::vector<SampleWrite>& ops, const std::vector<DataChunk>& chunks) {
    // A failing ASSERT returns from this helper only, not from the test that called it. `before`
    // is the content just ahead of the append, so a second append can be checked against the
    // result of the first.
    const std::string after = ReadWholeFile(path);
    const AviFileView old = AviFileView::Parse(before);
    const AviFileView view = AviFileView::Parse(after);
    ASSERT_EQ(view.error(), "");
    // The end comes from the old file, so a writer that moved the trailer cannot also move the
    // yardstick. Zero would make the comparison of the leading bytes empty and let it pass for
    // nothing.
    const uint64_t end = DataEnd(old);
    ASSERT_GT(end, 0u);
    EXPECT_EQ(DataEnd(view), end);
    EXPECT_EQ(FirstDifference(after.substr(0, end), before.substr(0, end)), -1)
        << "movie data, header area or indexes changed";
    // The exact length shows that nothing of a longer old trailer is left behind the new one.
    EXPECT_EQ(after.size(), end + TrailerLength(chunks));

    // The top level: the RIFFs as before, the new "EXTN" RIFF, "END ".
    const auto& top = view.top();
    // The smallest layout is one movie RIFF, the EXTN RIFF and the END RIFF.
    ASSERT_GE(top.size(), 3u);
    // The old view's riffs() counts the movie RIFFs without the trailer, hence the two added here.
    ASSERT_EQ(top.size(), old.riffs().size() + 2);
    const WalkChunk& extn = top[top.size() - 2];
    EXPECT_EQ(extn.offset, end);
    EXPECT_EQ(extn.listType, FourccOf("EXTN"));
    // Taking off the 12-byte END RIFF and the EXTN RIFF's own 8-byte header leaves the type and
    // the chunks. With no chunks that is 24 - 12 - 8 = 4; with one chunk of 7 bytes it is 40 - 20
    // = 20.
    EXPECT_EQ(extn.size, TrailerLength(chunks) - 12 - 8);
    EXPECT_EQ(top.back().listType, FourccOf("END "));
    EXPECT_EQ(top.back().size, 4u);
    ASSERT_EQ(view.extn().size(), chunks.size());
    // The file has to keep the chunks in the order they were added, duplicates of an id included.
    // Reading by id further down cannot show this, as it gives one chunk per id.
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(FourccString(view.extn()[i].id), chunks[i].id) << i;
        EXPECT_EQ(view.extn()[i].bytes, chunks[i].bytes) << i;
    }

    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    // One buffer of 262144 bytes serves every read, larger than the biggest sample and chunk in
    // the cases. Old bytes stay in it between reads, so comparisons must stop at the returned
    // length.
    std::string buffer(0x40000, '\0');
    for (int s = 0; s < setup.streams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        bool hasSamples = false;
        for (const SampleWrite& op : ops) hasSamples = hasSamples || op.stream == s;
        if (!hasSamples) {
            // The reader hands out no stream without a sample; the file
            // still describes it, empty.
            EXPECT_EQ(view.indx(static_cast<size_t>(s)).nEntriesInUse, 0u);
            EXPECT_EQ(view.strh(static_cast<size_t>(s)).dwLength, 0u);
            continue;
        }
        // The loop's number is used as the reader's number as it stands, which holds only while
        // streams without samples come after those that have some.
        PAVISTREAM stream = GetStream(reader, s);
        if (stream == nullptr) continue;
        // Counts samples, not bytes: each write moves it by `op.samples`, and each read asks for
        // just the samples of one write, so the data can be compared write by write.
        int32_t position = 0;
        for (const SampleWrite& op : ops) {
            if (op.stream != s) continue;
            int32_t bytes = 0;
            ASSERT_EQ(AVIStreamRead(stream, position, op.samples, buffer.data(),
                                    static_cast<int32_t>(buffer.size()), &bytes, nullptr),
                      S_OK)
                << position;
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), op.data) << position;
            position += op.samples;
        }
        // One sample past the last must report the end, which shows that the append added no
        // sample to the index.
        EXPECT_EQ(AVIStreamRead(stream, position, 1, buffer.data(),
                                static_cast<int32_t>(buffer.size()), nullptr, nullptr),
                  E_AVI_NOMORESAMPLES);
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    // Each id gives its first chunk.
    for (size_t i = 0; i < chunks.size(); ++i) {
        // With ids note, note, othr the second chunk is passed over here, since a read of "note"
        // gives "first note". Its bytes were already compared through the parsed view.
        bool first = true;
        for (size_t j = 0; j < i; ++j) first = first && chunks[j].id != chunks[i].id;
        if (!first) continue;
        // Goes in as the buffer's capacity and comes back as the chunk's length, so it is set anew
        // for each chunk. A chunk of no bytes must read back with S_OK and length 0.
        int32_t size = static_cast<int32_t>(buffer.size());
        ASSERT_EQ(AVIFileReadData(reader, FourccOf(chunks[i].id), buffer.data(), &size), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(size)), chunks[i].bytes) << chunks[i].id;
    }
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

// Write i goes to stream i % streams, so `streams` must not be 0 when `count` is above 0. Sizes
// run from `size` to `size` + 6 and start over, which mixes odd lengths, needing a pad byte, with
// even ones.
std::vector<SampleWrite> Interleaved(int streams, int count, size_t size) {
    std::vector<SampleWrite> ops;
    for (int i = 0; i < count; ++i) ops.push_back(Plain(i % streams, size + size_t(i % 7), i));
    return ops;
}

// ---- Successful appends ---------------------------------------------------

struct AppendCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    FileSetup setup;
    std::vector<SampleWrite> ops;
    std::vector<DataChunk> chunks;
    size_t minRiffs;  // RIFFs the written file must have, so the case covers what it says
};

// Carries no state: each test makes its own directory and file.
class AppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTest, ReplacesTheTrailerAndKeepsEverythingBefore) {
    const AppendCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("append.avi");
    // A nonzero first RIFF limit has the file written through OpenWithLimits, which is how a case
    // gets several RIFFs without gigabytes of data.
    const auto opener =
        c.setup.firstRiffLimit != 0 ? WriterOpener(OpenWithLimits) : WriterOpener(OpenThroughTable);
    const std::string before = WriteFinished(path, c.setup, c.ops, opener).bytes;
    const AviFileView old = AviFileView::Parse(before);
    // These three checks are on the file as written, before any append. They make sure that the
    // input is sound, has as many RIFFs as the case is about, and has the old chunks that the
    // append is to replace.
    ASSERT_EQ(old.error(), "");
    ASSERT_GE(old.riffs().size(), c.minRiffs);
    ASSERT_EQ(old.extn().size(), c.setup.fileChunks.size());

    ASSERT_EQ(Append(path, c.chunks), S_OK);
    ExpectAppended(path, before, c.setup, c.ops, c.chunks);

    // A second append on the appended file replaces that trailer in turn.
    const std::string once = ReadWholeFile(path);
    // An odd-sized chunk again, so the new trailer is 24 + 8 + 3 + 1 = 36 bytes. The movie part is
    // compared with the file after the first append, so damage by either append shows up.
    const std::vector<DataChunk> again{{"agn1", Payload(3, 7)}};
    ASSERT_EQ(Append(path, again), S_OK);
    ExpectAppended(path, once, c.setup, c.ops, again);
}

// Works on its own copy of the setup. The three sizes cover a padded chunk, an unpadded one, and
// one too long for its size to fit in a single byte.
FileSetup WithChunks(FileSetup s) {
    s.fileChunks = {Payload(5, 90), Payload(2, 91), Payload(300, 92)};
    return s;
}

// The AVIX case writes 40 samples of at least 0x3000 bytes, about 491520 bytes in all, which the
// small limits must split into at least four RIFFs. The empty chunk lists and empty sample lists
// are cases of their own, since both leave loops in the writer with nothing to do.
INSTANTIATE_TEST_SUITE_P(
    Files, AppendTest,
    ::testing::Values(
        AppendCase{
            "NoDataChunksEmptiesTheTrailer", WithChunks(Streams(2)), Interleaved(2, 6, 40), {}, 1},
        AppendCase{"ChunksIntoAFileWithoutTrailerChunks",
                   Streams(1),
                   Interleaved(1, 5, 33),
                   {{"dat0", Payload(9, 1)}, {"dat1", Payload(0, 2)}, {"big ", Payload(5000, 3)}},
                   1},
        AppendCase{"TwoChunksWithOneId",
                   WithChunks(Streams(2)),
                   Interleaved(2, 4, 10),
                   {{"note", "first note"}, {"note", "the second"}, {"othr", "x"}},
                   1},
        AppendCase{"AvixRiffs",
                   WithChunks(SmallRiffs(2)),
                   Interleaved(2, 40, 0x3000),
                   {{"dat0", Payload(11, 4)}, {"dat5", Payload(6, 5)}},
                   4},
        // The last stream: the reader numbers only streams with samples.
        AppendCase{"AStreamWithNoSample",
                   Streams(3),
                   {Plain(0, 20, 1), Plain(1, 21, 2), Plain(0, 22, 3)},
                   {{"dat0", Payload(4, 6)}},
                   1},
        AppendCase{"NoSampleAtAll", WithChunks(Streams(2)), {}, {{"dat0", Payload(7, 8)}}, 1}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

TEST(AppendWriter, NoDataChunksShortensTheFileByTheOldChunks) {
    TempDir dir;
    const std::string path = dir.File("short.avi");
    const FileSetup setup = WithTrailer(1);
    const FinishedFile f = WriteFinished(path, setup, Interleaved(1, 3, 50));
    ASSERT_EQ(Append(path, {}), S_OK);
    // The old trailer held a 5-byte and a 2-byte chunk: 14 + 10 bytes.
    EXPECT_EQ(static_cast<int64_t>(f.bytes.size()) - FileSize(path), 24);
    // The EXTN RIFF is written even when it has nothing to hold: 12 bytes for it and 12 for the
    // END RIFF follow the movie data.
    EXPECT_EQ(FileSize(path), f.dataEnd + 12 + 12);
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(view.error(), "");
    EXPECT_TRUE(view.extn().empty());
}

TEST(AppendWriter, ChunkBytesAreReadAtRelease) {
    TempDir dir;
    const std::string path = dir.File("late.avi");
    const FileSetup setup = Streams(1);
    const std::vector<SampleWrite> ops = Interleaved(1, 2, 8);
    const std::string before = WriteFinished(path, setup, ops).bytes;
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateAppendWriterA(&file, path.c_str()), S_OK);
    // Not const, because the test overwrites it after handing its address to the writer.
    std::string bytes = "written early";
    ASSERT_EQ(
        AVIFileWriteData(file, FourccOf("late"), bytes.data(), static_cast<int32_t>(bytes.size())),
        S_OK);
    // Both texts are 13 characters long. The length given to the writer therefore stays right, and
    // the string has no need to move its storage, so the address the writer holds stays valid.
    bytes.replace(0, 13, "changed later");
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    ExpectAppended(path, before, setup, ops, {{"late", "changed later"}});
}

// ---- Files refused as they are -------------------------------------------

// A finished file of two streams; `samples` false leaves every index
// empty, so that splices in the header area move no indexed offset.
std::string TwoStreamFile(const std::string& path, bool samples) {
    // With samples, six writes of 30 to 35 bytes alternate between the streams, three for each.
    // Both forms have a trailer, so a refusal cannot come from its absence.
    return WriteFinished(path, WithTrailer(2),
                         samples ? Interleaved(2, 6, 30) : std::vector<SampleWrite>{})
        .bytes;
}

// Inserts `insert` at `at` inside the chunks whose headers are at `parents`.
std::string Splice(std::string bytes, uint64_t at, const std::string& insert,
                   const std::vector<uint64_t>& parents) {
    // Only sizes are put right here. Absolute offsets stored in the indexes are not, so an
    // insertion ahead of indexed data needs a file without samples.
    bytes.insert(at, insert);
    // The sizes are patched after the insertion, using offsets from before it. That is right only
    // because every parent's header lies ahead of `at`. Chunks that merely follow the insertion
    // must not be listed.
    for (uint64_t p : parents) AddToSize(&bytes, p, static_cast<int64_t>(insert.size()));
    return bytes;
}

std::string ChunkImage(const char* id, const std::string& payload) {
    // The size field holds the payload's length without the pad byte: "j" gives a size of 1 but 10
    // bytes in the file. `id` must point to at least four characters.
    std::string c = std::string(id, 4) + Le32Bytes(static_cast<uint32_t>(payload.size())) + payload;
    if (payload.size() & 1) c += '\0';
    return c;
}

// Looks up a child by chunk id or, for lists such as "hdrl", by list type. A missing child fails
// the test but still returns an empty chunk, static so that the reference stays valid after the
// return.
const WalkChunk& Child(const WalkChunk& parent, const char* idOrType) {
    const WalkChunk* c = parent.Find(idOrType);
    EXPECT_NE(c, nullptr) << idOrType;
    static const WalkChunk none;
    return c != nullptr ? *c : none;
}

// Names the places that the changes below cut into. The accessors return references into `view`,
// so they are good only while this object lives, and the offsets are those of the unchanged file.
struct Layout {
    AviFileView view;
    const WalkChunk& riff() const { return view.top().front(); }
    const WalkChunk& hdrl() const { return Child(riff(), "hdrl"); }
    const WalkChunk& avih() const { return Child(hdrl(), "avih"); }
    const WalkChunk& strl0() const { return Child(hdrl(), "strl"); }
    const WalkChunk& odml() const { return Child(hdrl(), "odml"); }
    const WalkChunk& movi() const { return Child(riff(), "movi"); }
};

// A change to a finished file; `ok` says whether the append must work.
struct Mutation {
    const char* name;
    // Handed to TwoStreamFile: false for changes that shift the header area, true where the change
    // needs filled indexes to work on.
    bool samples;
    // Gets the finished file's bytes and their layout and returns the whole new content; the
    // original is left alone.
    std::function<std::string(const std::string&, const Layout&)> change;
    bool ok;
};

class MutatedFileTest : public ::testing::TestWithParam<Mutation> {};

TEST_P(MutatedFileTest, IsRefusedUnchangedOrAppended) {
    const Mutation& m = GetParam();
    TempDir dir;
    const std::string path = dir.File("mutated.avi");
    const std::string original = TwoStreamFile(path, m.samples);
    const Layout layout{AviFileView::Parse(original)};
    ASSERT_EQ(layout.view.error(), "");
    const std::string changed = m.change(original, layout);
    // A change that altered nothing would leave a good file, and the case would no longer test
    // what its name says.
    ASSERT_NE(changed, original);
    ASSERT_TRUE(WriteWholeFile(path, changed));

    const std::vector<DataChunk> chunks{{"dat9", Payload(13, 3)}};
    const HRESULT hr = Append(path, chunks);
    if (m.ok) {
        EXPECT_EQ(hr, S_OK);
        // Success is judged on the file itself: it must parse cleanly and hold the one new chunk
        // in place of the old ones.
        const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
        EXPECT_EQ(view.error(), "");
        ASSERT_EQ(view.extn().size(), 1u);
        EXPECT_EQ(view.extn()[0].bytes, chunks[0].bytes);
    } else {
        EXPECT_EQ(hr, E_AVI_BADFORMAT);
        // Compared with the changed bytes, not the original: a refusal must neither write its
        // trailer nor mend anything. Append has also checked that a second release returns 0.
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), changed), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MutatedFileTest,
    ::testing::Values(Mutation{"NotAnAviFile", false,
                               [](const std::string&, const Layout&) {
                                   return std::string("not a RIFF file");
                               },
                               false},
                      // Written to a pipe: no index, and the RIFF and
                      // movi sizes never filled in, which the readers
                      // take to the end of the file and the append does
                      // not.
                      Mutation{"WrittenToAPipe", false,
                               [](const std::string&, const Layout&) {
                                   const fuzz::Blob piped = fuzz::PipedFile(4, 0xFFFFFFFFu);
                                   return std::string(piped.begin(), piped.end());
                               },
                               false},
                      Mutation{"WrittenToAPipeWithSizesZero", false,
                               [](const std::string&, const Layout&) {
                                   const fuzz::Blob piped = fuzz::PipedFile(4, 0);
                                   return std::string(piped.begin(), piped.end());
                               },
                               false},
                      Mutation{"AWaveRiff", false,
                               [](const std::string&, const Layout&) {
                                   // The RIFF's size is 4 for "WAVE" plus 12 for a data chunk of
                                   // four bytes, so the sizes are sound and only the form type is
                                   // wrong.
                                   return "RIFF" + Le32Bytes(4 + 12) + "WAVE" +
                                          ChunkImage("data", "abcd");
                               },
                               false},
                      Mutation{"Idx1AfterTheMoviList", true,
                               [](const std::string& b, const Layout& l) {
                                   // The end of the movi list, where the trailer would otherwise
                                   // follow. The idx1 chunk becomes the list's neighbour, so only
                                   // the RIFF at offset 0 grows, by 8 + 16 = 24 bytes.
                                   const uint64_t at = l.movi().offset + 8 + l.movi().size;
                                   return Splice(b, at, ChunkImage("idx1", std::string(16, '\1')),
                                                 {0});
                               },
                               false},
                      Mutation{"NoDmlh", true,
                               [](const std::string& b, const Layout& l) {
                                   // Renaming the chunk keeps every size and offset as it was, so
                                   // the missing dmlh is the only thing that can cause the
                                   // refusal.
                                   std::string c = b;
                                   c.replace(Child(l.odml(), "dmlh").offset, 4, "JUNK");
                                   return c;
                               },
                               false},
                      Mutation{"NoSuperIndex", true,
                               [](const std::string& b, const Layout& l) {
                                   // Only stream 0 loses its super index; the index of stream 1
                                   // stays, so one stream without an index is enough for a
                                   // refusal.
                                   std::string c = b;
                                   c.replace(Child(l.strl0(), "indx").offset, 4, "JUNK");
                                   return c;
                               },
                               false},
                      Mutation{"AvihLongerThan56", false,
                               [](const std::string& b, const Layout& l) {
                                   // Byte 8 + 56 is the end of the avih payload. Listing the avih
                                   // among the parents makes the eight zeros part of it, and its
                                   // size goes from 56 to 64.
                                   return Splice(b, l.avih().offset + 8 + 56, std::string(8, '\0'),
                                                 {0, l.hdrl().offset, l.avih().offset});
                               },
                               false},
                      // The same shift of the header area with the avih intact is fine.
                      Mutation{"JunkAfterTheAvih", false,
                               [](const std::string& b, const Layout& l) {
                                   // An empty JUNK chunk is also eight bytes and goes in at the
                                   // same place, but as a neighbour: the avih keeps its size.
                                   // Together with the case before, this shows that the avih's
                                   // length is refused, not the shift.
                                   return Splice(b, l.avih().offset + 8 + 56,
                                                 ChunkImage("JUNK", ""), {0, l.hdrl().offset});
                               },
                               true},
                      Mutation{"StrhLongerThan56", false,
                               [](const std::string& b, const Layout& l) {
                                   const WalkChunk& strh = Child(l.strl0(), "strh");
                                   // Four sizes grow here, since the strh sits one level deeper
                                   // than the avih: in the strl list, in the hdrl list, in the
                                   // RIFF.
                                   return Splice(
                                       b, strh.offset + 8 + 56, std::string(8, '\0'),
                                       {0, l.hdrl().offset, l.strl0().offset, strh.offset});
                               },
                               false},
                      Mutation{"DmlhShorterThan248", false,
                               [](const std::string& b, const Layout& l) {
                                   const WalkChunk& dmlh = Child(l.odml(), "dmlh");
                                   std::string c = b;
                                   // Drops the last 8 of the 248 payload bytes. All four headers
                                   // patched next lie ahead of the cut, so their old offsets still
                                   // hold.
                                   c.erase(dmlh.offset + 8 + 240, 8);
                                   for (uint64_t p : {uint64_t{0}, l.hdrl().offset, l.odml().offset,
                                                      dmlh.offset})
                                       AddToSize(&c, p, -8);
                                   return c;
                               },
                               false},
                      Mutation{"NonListChunkBeforeTheMovi", false,
                               [](const std::string& b, const Layout& l) {
                                   // The chunk lands between the header list and the movi list. It
                                   // is outside both, so the RIFF alone grows, by 10 bytes.
                                   return Splice(b, l.movi().offset, ChunkImage("JUNK", "ab"), {0});
                               },
                               false},
                      Mutation{"OtherListBeforeTheMovi", false,
                               [](const std::string& b, const Layout& l) {
                                   // A list in the same position is accepted where a plain chunk
                                   // is refused. Its size of 4 covers just the type, so it adds 12
                                   // bytes.
                                   return Splice(b, l.movi().offset, "LIST" + Le32Bytes(4) + "INFO",
                                                 {0});
                               },
                               true},
                      // Bytes after the END RIFF are no part of the file (a
                      // release that stopped part-way leaves some): they go.
                      Mutation{"ChunkAfterTheTrailer", true,
                               [](const std::string& b, const Layout&) {
                                   // The chunk is added outside any RIFF and no size counts it.
                                   // The append must succeed and leave a file that parses without
                                   // error.
                                   return b + ChunkImage("JUNK", "j");
                               },
                               true},
                      Mutation{"SuperIndexCountPastTheFile", true,
                               [](const std::string& b, const Layout& l) {
                                   std::string c = b;
                                   // The entry count is at byte 12 of the super index chunk.
                                   // Overwriting it in place moves nothing, so the refusal has to
                                   // come from holding the numbers against the file's real length.
                                   const uint64_t indx = Child(l.strl0(), "indx").offset;
                                   Put32(&c, indx + 4,
                                         0xFFFFFFF0u);  // a chunk size that holds the count
                                   Put32(&c, indx + 12, 0x0FFFFFFFu);
                                   return c;
                               },
                               false},
                      // The sizes still add up: the movi list's pad byte takes the byte
                      // its size gave up. The trailer would go one byte early.
                      Mutation{"AnOddSizedMoviList", true,
                               [](const std::string& b, const Layout& l) {
                                   std::string c = b;
                                   // For example, a size of 1000 becomes 999, and with the pad
                                   // byte the list still ends where it did. Only a check on the
                                   // size itself, not on the padded end, can notice the change.
                                   AddToSize(&c, l.movi().offset, -1);
                                   return c;
                               },
                               false},
                      Mutation{"ASuperIndexEntryReachingIntoTheTrailer", true,
                               [](const std::string& b, const Layout& l) {
                                   std::string c = b;
                                   // The first entry follows the chunk's 8-byte header and 24
                                   // bytes of index header. It is made of an 8-byte offset, a
                                   // 4-byte size and a 4-byte duration.
                                   const uint64_t entry = Child(l.strl0(), "indx").offset + 32;
                                   const uint64_t dataEnd = l.movi().offset + 8 + l.movi().size;
                                   // Makes the indexed chunk end one byte past the movie data.
                                   // With data ending at 5000 and an entry offset of 4900, the
                                   // size becomes 101 and the end 5001.
                                   Put32(&c, entry + 8,
                                         static_cast<uint32_t>(dataEnd - Get64(c, entry) +
                                                               1));  // dwSize
                                   return c;
                               },
                               false},
                      Mutation{"AStandardIndexRunningPastTheMoviList", true,
                               [](const std::string& b, const Layout& l) {
                                   std::string c = b;
                                   // Follows the first super index entry to the standard index it
                                   // points to.
                                   const uint64_t ix =
                                       Get64(c, Child(l.strl0(), "indx").offset + 32);
                                   const uint64_t ixEnd = ix + 8 + Get32(c, ix + 4);
                                   const uint64_t dataEnd = l.movi().offset + 8 + l.movi().size;
                                   // Two bytes into the trailer, still within the file.
                                   AddToSize(&c, ix, static_cast<int64_t>(dataEnd - ixEnd) + 2);
                                   return c;
                               },
                               false},
                      Mutation{"AForeignRiffBetweenTheExtnAndEndRiffs", true,
                               [](const std::string& b, const Layout&) {
                                   // The last 12 bytes are the END RIFF. Another sound 12-byte
                                   // RIFF goes in ahead of it, so the EXTN RIFF is no longer
                                   // followed directly by its END.
                                   return b.substr(0, b.size() - 12) + "RIFF" + Le32Bytes(4) +
                                          "ABCD" + b.substr(b.size() - 12);
                               },
                               false},
                      Mutation{"BeginsWithAnAvixRiff", true,
                               [](const std::string& b, const Layout&) {
                                   std::string c = b;
                                   // Bytes 8 to 11 hold the form type of the first RIFF; its id
                                   // and size stay valid.
                                   c.replace(8, 4, "AVIX");
                                   return c;
                               },
                               false},
                      Mutation{"CutTenBytesIntoANewAvixRiff", true,
                               [](const std::string& b, const Layout& l) {
                                   const uint64_t dataEnd = l.movi().offset + 8 + l.movi().size;
                                   // Replaces the trailer with ten bytes of a RIFF header that
                                   // needs twelve. The length is given because the text holds zero
                                   // bytes, at which a plain literal would end.
                                   return b.substr(0, dataEnd) +
                                          std::string("RIFF\x10\0\0\0AV", 10);
                               },
                               false},
                      Mutation{"StandardIndexPastTheFile", true,
                               [](const std::string& b, const Layout& l) {
                                   std::string c = b;
                                   const uint64_t indx = Child(l.strl0(), "indx").offset;
                                   // Points the first entry 16 bytes before the end of the file,
                                   // where the 32-byte header of a standard index cannot fit.
                                   Put64(&c, indx + 32, c.size() - 16);
                                   return c;
                               },
                               false}),
    [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

// Finish writes the trailer over everything after the last movi list: a
// file whose index lies there would lose it, so it is refused, unchanged.
// Here the last of three RIFFs has its form turned into "END ", so that
// it reads as the trailer while the indexes still point into it.
TEST(AppendWriter, AFileWhoseIndexLiesInItsTrailerIsRefused) {
    TempDir dir;
    const std::string path = dir.File("trailer.avi");
    const fuzz::Blob made = fuzz::CompactFile(2, 3, false);
    const std::string sound(made.begin(), made.end());
    ASSERT_TRUE(WriteWholeFile(path, sound));
    // Shows that the made file is accepted before it is changed, and gives it a trailer as the
    // append writes it.
    ASSERT_EQ(Append(path, {}), S_OK);
    const std::string finished = ReadWholeFile(path);

    std::string changed = finished;
    // The first RIFF is of the "AVI " form, so the second "AVIX" belongs to the third RIFF.
    // Searching from 4 bytes after the first match keeps that match from being found again.
    const size_t second = changed.find("AVIX", changed.find("AVIX") + 4);
    ASSERT_NE(second, std::string::npos);
    changed.replace(second, 4, "END ");
    ASSERT_TRUE(WriteWholeFile(path, changed));
    EXPECT_EQ(Append(path, {{"dat9", Payload(13, 3)}}), E_AVI_BADFORMAT);
    // The refusal has to come before anything is written, since writing a trailer at the false END
    // would destroy movie data and its index.
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), changed), -1);
}

// ---- The scan on its own ----------------------------------------------------

TEST(AppendScan, RefusesAClosedFile) {
    AviAppendWriter engine;
    RiffFile file;
    // A file object that was never opened is a caller's mistake, so the code is E_INVALIDARG and
    // not E_AVI_BADFORMAT. The engine must not hold on to the file afterwards.
    EXPECT_EQ(engine.ScanExisting(file), E_INVALIDARG);
    EXPECT_FALSE(engine.HasFile());
}

// Headers are compared in their encoded form, so one check covers every field that reaches the
// file.
std::string Bytes(const MainHeader& h) {
    uint8_t out[MainHeader::kPayloadSize];
    h.EncodePayload(out);
    return std::string(out, out + sizeof out);
}
std::string Bytes(const StreamHeader& h) {
    uint8_t out[StreamHeader::kPayloadSize];
    h.EncodePayload(out);
    return std::string(out, out + sizeof out);
}
// Serves the super index header and the standard index header alike; a type needs only kSize and
// Encode.
template <class IndexHeader>
std::string IndexBytes(const IndexHeader& h) {
    uint8_t out[IndexHeader::kSize];
    h.Encode(out);
    return std::string(out, out + sizeof out);
}

// The state rebuilt from the file is the one the engine had before it
// finished the file, as far as Finish and the header update use it.
TEST(AppendScan, RebuildsTheWritersState) {
    // `inFirstRiff` is what the limits and the number of writes are meant to bring about, and it
    // is checked at the end.
    struct StateCase {
        RiffLimits limits;
        int streams;
        int writes;
        bool inFirstRiff;
    };
    // Thirty writes of about 0x2800 bytes come to some 307200 bytes and stay in the first RIFF
    // under the normal limits. In the second case 40 writes, about 409600 bytes, pass the first
    // limit of 0x12000, or 73728, so the writer stops in an AVIX RIFF.
    for (const StateCase& c : {StateCase{{kFirstRiffLimit, kAvixRiffLimit}, 2, 30, true},
                               StateCase{{0x12000, 0x20000}, 3, 40, false}}) {
        SCOPED_TRACE(c.streams);
        TempDir dir;
        const std::string path = dir.File("state.avi");
        std::u16string wide;
        ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
        // Declared outside the block so that the snapshot outlives the writer and its file, both
        // of which must be gone before the path is opened again.
        WriterState written;
        {
            RiffFile file;
            ASSERT_EQ(file.Open(wide.c_str(), platform::kAccessRead | platform::kAccessWrite,
                                platform::kShareRead, platform::kCreateAlways,
                                platform::kAttributeNormal),
                      S_OK);
            std::vector<StreamRecord> records;
            for (int s = 0; s < c.streams; ++s)
                records.push_back(MakeStreamRecord(InfoA(s == 0 ? VideoStream() : AudioStream())));
            AviRandomAccessWriter writer(c.limits);
            ASSERT_EQ(writer.Prepare(file, records), S_OK);
            for (const SampleWrite& op : Interleaved(c.streams, c.writes, 0x2800)) {
                // The last argument is false only for samples of stream 0 whose length divides by
                // three, such as 0x2800 + 2 = 10242 bytes. Both values therefore reach the indexes
                // that the scan has to read.
                ASSERT_EQ(writer.Write(static_cast<uint32_t>(op.stream), op.data.data(),
                                       static_cast<uint32_t>(op.data.size()), 1,
                                       op.stream != 0 || op.data.size() % 3 != 0),
                          S_OK);
            }
            // The order matters: the snapshot comes after the header update, so that it matches
            // the headers in the file, and before Finish, since the state from before finishing is
            // what the scan has to rebuild.
            ASSERT_EQ(writer.UpdateHeaders(), S_OK);
            written = writer.Snapshot();
            ASSERT_EQ(writer.Finish(), S_OK);
        }
        RiffFile file;
        // The path is read twice more below while this object keeps it open, so reading must be
        // shared.
        ASSERT_EQ(file.Open(wide.c_str(), platform::kAccessRead | platform::kAccessWrite,
                            platform::kShareRead | platform::kShareWrite, platform::kOpenExisting,
                            platform::kAttributeNormal),
                  S_OK);
        const std::string before = ReadWholeFile(path);
        AviAppendWriter engine;
        ASSERT_EQ(engine.ScanExisting(file), S_OK);
        EXPECT_EQ(ReadWholeFile(path), before) << "the scan writes nothing";
        const WriterState scanned = engine.Snapshot();

        EXPECT_EQ(Bytes(scanned.avih), Bytes(written.avih));
        // Of the dmlh only the frame total is compared.
        EXPECT_EQ(scanned.dmlh.dwTotalFrames, written.dmlh.dwTotalFrames);
        EXPECT_EQ(scanned.avihOffset, written.avihOffset);
        EXPECT_EQ(scanned.dmlhOffset, written.dmlhOffset);
        const RiffState& a = scanned.riff;
        const RiffState& b = written.riff;
        EXPECT_EQ(a.riffOffset, b.riffOffset);
        EXPECT_EQ(a.riffHeader.id, b.riffHeader.id);
        EXPECT_EQ(a.riffHeader.type, b.riffHeader.type);
        EXPECT_EQ(a.riffHeader.size, b.riffHeader.size);
        EXPECT_EQ(a.moviOffset, b.moviOffset);
        EXPECT_EQ(a.moviHeader.size, b.moviHeader.size);
        EXPECT_EQ(a.moviHeader.type, b.moviHeader.type);
        // Where the next bytes go: for an append, the place of the new trailer. A wrong value
        // would overwrite movie data or leave a gap.
        EXPECT_EQ(a.writeOffset, b.writeOffset);
        EXPECT_EQ(a.inFirstRiff, b.inFirstRiff);
        // Equal states alone would not show that the case stopped in the RIFF it was meant to
        // reach.
        EXPECT_EQ(a.inFirstRiff, c.inFirstRiff);
        ASSERT_EQ(scanned.streams.size(), written.streams.size());
        for (size_t s = 0; s < scanned.streams.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            const StreamRecord& x = scanned.streams[s];
            const StreamRecord& y = written.streams[s];
            EXPECT_EQ(Bytes(x.strh), Bytes(y.strh));
            EXPECT_EQ(x.isVideo, y.isVideo);
            EXPECT_EQ(x.strhOffset, y.strhOffset);
            EXPECT_EQ(x.indxOffset, y.indxOffset);
            EXPECT_EQ(x.ixOffset, y.ixOffset);
            EXPECT_EQ(x.superIndexCapacity, y.superIndexCapacity);
            EXPECT_EQ(x.stdIndexCapacity, y.stdIndexCapacity);
            // The entry in progress and both index headers must match too, because the scan has to
            // derive them from the file while the writer kept them in memory.
            EXPECT_EQ(IndexBytes(x.superIndexHeader), IndexBytes(y.superIndexHeader));
            EXPECT_EQ(IndexBytes(x.stdIndexHeader), IndexBytes(y.stdIndexHeader));
            EXPECT_EQ(x.superEntry.qwOffset, y.superEntry.qwOffset);
            EXPECT_EQ(x.superEntry.dwSize, y.superEntry.dwSize);
            EXPECT_EQ(x.superEntry.dwDuration, y.superEntry.dwDuration);
            // The scan leaves these unset: format, name and extra chunks are already in the file,
            // and an append does not write them again.
            EXPECT_EQ(x.strf, nullptr);
            EXPECT_EQ(x.strn, nullptr);
            EXPECT_TRUE(x.extraChunks.empty());
        }
    }
}

// ---- Sharing --------------------------------------------------------------

TEST(AppendSharing, AReaderAndTheAppendWriterExcludeEachOther) {
    TempDir dir;
    const std::string path = dir.File("shared.avi");
    WriteFinished(path, Streams(1), Interleaved(1, 2, 8));

    PAVIFILE append = nullptr;
    // The file is held from creation on, not just during the release, so the reader's open fails
    // at once.
    ASSERT_EQ(AVIFileCreateAppendWriterA(&append, path.c_str()), S_OK);
    PAVIFILE reader = nullptr;
    EXPECT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), kSharingViolation);
    EXPECT_EQ(AVIFileRelease(append), S_OK);

    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    // Cleared because the earlier handle was released. The second attempt fails, so there is
    // nothing to release for it.
    append = nullptr;
    EXPECT_EQ(AVIFileCreateAppendWriterA(&append, path.c_str()), kSharingViolation);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

TEST(AppendSharing, ARandomAccessWriterExcludesTheAppendWriter) {
    TempDir dir;
    const std::string path = dir.File("writing.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    PAVIFILE append = nullptr;
    // A sharing conflict is reported by the creation itself, unlike an unsuitable layout, which
    // comes out at release.
    EXPECT_EQ(AVIFileCreateAppendWriterA(&append, path.c_str()), kSharingViolation);
    EXPECT_EQ(AVIFileRelease(writer), S_OK);
}

// ---- A release that stopped part-way ---------------------------------------

// The file-level data chunk `ckid` as the index-based reader gives it;
// "absent" when it has none.
std::string ReadDataChunk(const std::string& path, const char (&ckid)[5]) {
    // Taking an array of five characters admits only four-letter ids with their closing zero. A
    // file that cannot be opened gives "unreadable", so it is not mistaken for one that lacks the
    // chunk.
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), 0, nullptr) != S_OK) return "unreadable";
    // Room for 64 bytes, enough for the small chunks used here; any code other than S_OK counts as
    // "absent".
    std::string bytes(64, '\0');
    int32_t size = static_cast<int32_t>(bytes.size());
    const HRESULT hr = AVIFileReadData(file, Fourcc(ckid), bytes.data(), &size);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    if (hr != S_OK) return "absent";
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// A release stopped after setting the old trailer aside: the new trailer
// follows a JUNK chunk that covers the old one. The readers take the new
// file-level data, and the repair finishes the release: the new trailer
// in its place and the file cut after it.
TEST(StoppedRelease, ARepairFinishesATrailerSetAside) {
    TempDir dir;
    const std::string path = dir.File("set-aside.avi");
    {
        // The block ends the writer's life before the finished file is read back.
        SetupWriter w(path, WithTrailer(1));
        w.DoAll({Plain(0, 1001, 1), Plain(0, 64, 2)});
        ASSERT_EQ(w.Release(), S_OK);
    }
    const std::string finished = ReadWholeFile(path);
    const AviFileView view = AviFileView::Parse(finished);
    ASSERT_EQ(view.error(), "");
    // The file has a single RIFF, so its end is the end of the movie data.
    const uint64_t dataEnd = view.riffs()[0].offset + 8 + view.riffs()[0].size;
    const std::string movie = finished.substr(0, dataEnd);
    // The EXTN size is 4 for the type plus 12 for "new0", which has 8 bytes of header, 3 of data
    // and 1 of padding. The whole trailer is 24 + 12 = 36 bytes.
    const std::string newTrailer = "RIFF" + Le32Bytes(4 + 12) + "EXTN" + ChunkImage("new0", "xyz") +
                                   "RIFF" + Le32Bytes(4) + "END ";
    const std::string oldTrailer = finished.substr(dataEnd);
    // The JUNK header takes the place of the first 8 bytes of the old trailer, so no byte moves
    // and one chunk covers the rest. An old trailer of 48 bytes gives a JUNK size of 40.
    const std::string setAside = movie + "JUNK" +
                                 Le32Bytes(static_cast<uint32_t>(oldTrailer.size() - 8)) +
                                 oldTrailer.substr(8) + newTrailer;
    // The stop may leave nothing after the new trailer or a piece of an older one, here ten bytes
    // of a RIFF header. The repair must give the same file for both.
    for (const std::string& after : {std::string(), std::string("RIFF\x10\0\0\0EX", 10)}) {
        ASSERT_TRUE(WriteWholeFile(path, setAside + after));
        EXPECT_EQ(ReadDataChunk(path, "new0"), "xyz");
        // The old chunk's bytes are still in the file, but inside the JUNK chunk, where the reader
        // must not look.
        EXPECT_EQ(ReadDataChunk(path, "dat0"), "absent");
        EXPECT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), movie + newTrailer), -1);
        // A second repair finds nothing left to do and says so with S_FALSE.
        EXPECT_EQ(AVIFileRepairA(path.c_str()), S_FALSE);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
