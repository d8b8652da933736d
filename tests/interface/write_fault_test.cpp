// Faults while writing and finishing. The platform's write limit makes a
// write fail as on a full disk: a failed sample write leaves no trace once
// it is retried (or abandoned), and failures while finishing are reported
// by the release. A child process's file size limit stops the process in
// the middle of a write: the file it leaves only indexes chunks that are
// wholly on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "platform/file.h"
#include "platform/result.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace kelvra::avi::testing {
namespace {

using Op = SampleWrite;


// A set-up writer on the internal handle; lifts the simulated full disk
// before it releases itself.
class Writer : public SetupWriter {
public:
    Writer(const std::string& path, const FileSetup& setup)
        : SetupWriter(path, setup, OpenWithLimits) {}
    ~Writer() override { testing::SetWriteLimitForTesting(path(), -1); }
};

// ---- A failed write leaves no trace -------------------------------------

// `faulted` fails at every limit between the file size before it and the
// size it reaches; the writes in `between` follow the failure, then the
// faulted write is retried (or, without `retry`, never written) and
// `after` follows. The finished file must equal one written without the
// fault.
struct FaultCase {
    const char* name;
    FileSetup setup;
    std::vector<Op> before;
    Op faulted;
    std::vector<Op> between;
    bool retry;
    std::vector<Op> after;
};

void RunFaultCase(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("fault.avi");

    // The sizes around the faulted write, and a finished file with it as
    // the last write, for the limits to try.
    int64_t sizeBefore = 0, sizeAfter = 0;
    std::string probe;
    {
        Writer w(path, c.setup);
        w.DoAll(c.before);
        sizeBefore = FileSize(path);
        ASSERT_EQ(w.Do(c.faulted), S_OK);
        sizeAfter = FileSize(path);
        ASSERT_EQ(w.Release(), S_OK);
        probe = ReadWholeFile(path);
    }
    ASSERT_LT(sizeBefore, sizeAfter);
    // The file written without the fault.
    const std::vector<Op> tail = c.retry ? std::vector<Op>{c.faulted} : std::vector<Op>{};
    const std::vector<Op> referenceOps = Concat({&c.before, &c.between, &tail, &c.after});
    std::string reference;
    {
        Writer w(path, c.setup);
        w.DoAll(referenceOps);
        ASSERT_EQ(w.Release(), S_OK);
        reference = ReadWholeFile(path);
    }
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(reference, &top), "");

    for (int64_t limit : LimitsBetween(probe, sizeBefore, sizeAfter)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, c.setup);
        w.DoAll(c.before);
        testing::SetWriteLimitForTesting(path, limit);
        ASSERT_EQ(w.Do(c.faulted), kDiskFull);
        testing::SetWriteLimitForTesting(path, -1);
        // The cursor stayed: the sample after the faulted ones is refused.
        const int32_t next = w.next(c.faulted.stream);
        ASSERT_EQ(w.Do(c.faulted, next + c.faulted.samples), E_INVALIDARG);
        w.DoAll(c.between);
        if (c.retry) {
            ASSERT_EQ(w.Do(c.faulted, next), S_OK);
        }
        w.DoAll(c.after);
        ASSERT_EQ(w.Release(), S_OK);
        const int64_t differs = FirstDifference(ReadWholeFile(path), reference);
        ASSERT_EQ(differs, -1) << "the reference holds " << Where(reference, differs)
                               << " there; the faulted write began at " << sizeBefore;
    }
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedWrite, LeavesNoTrace) { RunFaultCase(GetParam()); }

const FaultCase kFaultCases[] = {
    {"data chunk",
     FileSetup{},
     {Plain(0, 1001, 1), Plain(0, 600, 2)},
     Plain(0, 333, 3, 2),
     {},
     true,
     {Plain(0, 50, 4)}},
    {"data and side chunk",
     FileSetup{},
     {Plain(0, 1001, 1)},
     Ext(0, 301, 7, 2),
     {},
     true,
     {Ext(0, 20, 0, 3), Plain(0, 9, 4)}},
    {"first write of a stream, which begins its standard index",
     Streams(2),
     {Plain(0, 500, 1)},
     Plain(1, 101, 2, 40),
     {},
     true,
     {Plain(0, 400, 3), Plain(1, 99, 4)}},
    {"first write of the file, which lays out the header area",
     FileSetup{},
     {},
     Plain(0, 257, 1),
     {},
     true,
     {Plain(0, 100, 2)}},
    {"write that begins an AVIX RIFF",
     SmallRiffs(1),
     {Plain(0, 9001, 1), Plain(0, 9001, 2), Plain(0, 9001, 3)},
     Plain(0, 9001, 4),
     {},
     true,
     {Plain(0, 9001, 5)}},
    {"write that begins an AVIX RIFF and a standard index",
     SmallRiffs(2),
     {Plain(0, 9001, 1), Plain(0, 9001, 2), Plain(0, 9001, 3)},
     Plain(1, 9001, 4),
     {},
     true,
     {Plain(0, 9001, 5), Plain(1, 9001, 6)}},
    {"retried after another stream begins its standard index",
     Streams(2),
     {Plain(0, 500, 1)},
     Plain(0, 601, 2),
     {Plain(1, 77, 3)},
     true,
     {}},
    {"never retried, then the trailer",
     WithTrailer(1),
     {Plain(0, 500, 1)},
     Plain(0, 601, 2),
     {},
     false,
     {}},
};

// The case's words, capitalised and joined.
std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        wordStart = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWrite, ::testing::ValuesIn(kFaultCases), CaseName);

// ---- The file on disk after an abrupt stop --------------------------------

// Stopping a process at a file size limit is POSIX's: Linux only.
#if !defined(_WIN32)
// Whatever the byte at which the process stops, every index entry on disk
// describes a chunk that is wholly there, pad byte and side chunk
// included, and the indexes list exactly the writes that succeeded.
TEST(AbruptStop, IndexesOnlyChunksWhollyOnDisk) {
    const FileSetup setup = SmallRiffs(2);
    // The first audio write begins its standard index and an AVIX RIFF.
    const std::vector<Op> ops = {Plain(0, 1001, 1), Plain(1, 333, 2), Ext(0, 500, 11, 3),
                                 Plain(1, 64, 4),   Ext(1, 7, 0, 5),  Plain(0, 9001, 6),
                                 Plain(1, 3, 7)};
    TempDir dir;
    const std::string path = dir.File("stop.avi");
    int lastSucceeded = 0;
    ForEachStoppedFile(
        path, setup, ops,
        [&](const StoppedFile& stopped) {
            const int succeeded = stopped.succeeded;
            ASSERT_GE(succeeded, 0);
            ASSERT_LT(succeeded, static_cast<int>(ops.size()));
            ASSERT_GE(succeeded, lastSucceeded);  // a higher limit never lets fewer writes through
            lastSucceeded = succeeded;
            std::vector<std::vector<const Op*>> written(2);
            for (int i = 0; i < succeeded; ++i)
                written[static_cast<size_t>(ops[i].stream)].push_back(&ops[i]);
            const std::string& bytes = stopped.bytes;
            if (succeeded == 0) return;  // the header area may be incomplete

            // The header list as laid out, walked on its own.
            const std::string hdrlList = bytes.substr(12, 8 + uint64_t{Get32(bytes, 16)});
            std::vector<WalkChunk> header;
            ASSERT_EQ(WalkFile(hdrlList, &header), "");
            ASSERT_EQ(header.size(), 1u);
            const std::vector<const WalkChunk*> strls = header[0].FindAll("strl");
            ASSERT_EQ(strls.size(), 2u);
            for (size_t s = 0; s < 2; ++s) {
                SCOPED_TRACE("stream " + std::to_string(s));
                const WalkChunk* indx = strls[s]->Find("indx");
                ASSERT_NE(indx, nullptr);
                std::vector<IndexedChunk> chunks;
                ASSERT_EQ(ReadStreamIndex(bytes, 12 + indx->offset, &chunks), "");
                ASSERT_EQ(chunks.size(), written[s].size());
                for (size_t i = 0; i < chunks.size(); ++i) {
                    SCOPED_TRACE("chunk " + std::to_string(i));
                    const Op& op = *written[s][i];
                    const IndexedChunk& c = chunks[i];
                    ASSERT_EQ(bytes.substr(c.headerOffset + 8, c.size), op.data);
                    uint64_t end = c.headerOffset + 8 + c.size + (c.size & 1);
                    ASSERT_LE(end, bytes.size());  // the pad byte is there
                    if (c.size & 1) {
                        EXPECT_EQ(bytes[c.headerOffset + 8 + c.size], '\0');
                    }
                    if (op.ext) {
                        ASSERT_EQ(FourccString(Get32(bytes, end)), "SxS ");
                        ASSERT_EQ(Get32(bytes, end + 4), op.side.size());
                        ASSERT_EQ(bytes.substr(end + 8, op.side.size()), op.side);
                        end += 8 + op.side.size() + (op.side.size() & 1);
                        ASSERT_LE(end, bytes.size());
                    }
                }
            }
        },
        OpenWithLimits);
}
#endif

// ---- A writer that cannot open ----------------------------------------------

// The writer with chosen RIFF limits hands out its handle only once the
// file is open: a failed open leaves the caller's handle as it was.
TEST(OpenFailure, TheWriterWithLimitsHandsOutNoHandle) {
    TempDir dir;
    PAVIFILE file = nullptr;
    EXPECT_EQ(OpenWithLimits(dir.File("missing/limits.avi"), SmallRiffs(1), &file),
              kPathNotFound);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(OpenWithLimits(dir.File("limits.avi"), SmallRiffs(1), &file), S_OK);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

// ---- Failures while finishing ----------------------------------------------

// A release that cannot finish the file reports the failure and keeps the
// handle; the second release then returns 0 and destroys it.
void ExpectReleaseFailsThenSucceeds(Writer& w) {
    EXPECT_EQ(w.Release(), kDiskFull);
    EXPECT_NE(w.file(), nullptr);
    EXPECT_EQ(w.Release(), S_OK);
    EXPECT_EQ(w.file(), nullptr);
}

// The disk fills while the "EXTN" or "END " RIFF is written. (The header
// update that follows only rewrites bytes inside the file, which a size
// limit cannot make fail.)
TEST(FinishFailure, TrailerFailuresAreReported) {
    const FileSetup setup = WithTrailer(1);
    const std::vector<Op> ops = {Plain(0, 1001, 1), Ext(0, 20, 3, 2)};
    TempDir dir;
    const std::string path = dir.File("finish.avi");
    int64_t dataEnd = 0, fileEnd = 0;
    std::string finished;
    {
        Writer w(path, setup);
        w.DoAll(ops);
        dataEnd = FileSize(path);
        ASSERT_EQ(w.Release(), S_OK);
        finished = ReadWholeFile(path);
        fileEnd = static_cast<int64_t>(finished.size());
    }
    ASSERT_LT(dataEnd, fileEnd);
    for (int64_t limit : LimitsBetween(finished, dataEnd, fileEnd)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, setup);
        w.DoAll(ops);
        testing::SetWriteLimitForTesting(path, limit);
        ExpectReleaseFailsThenSucceeds(w);
    }
}

// No sample was written: the header area is laid out at release, and a
// failure there or in the trailer is reported.
TEST(FinishFailure, HeaderLayoutAtReleaseIsReported) {
    const FileSetup setup = Streams(2);
    TempDir dir;
    const std::string path = dir.File("empty.avi");
    std::string finished;
    {
        Writer w(path, setup);
        ASSERT_EQ(w.Release(), S_OK);
        finished = ReadWholeFile(path);
    }
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(finished, &top), "");
    for (int64_t limit : LimitsBetween(finished, 0, static_cast<int64_t>(finished.size()))) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, setup);
        testing::SetWriteLimitForTesting(path, limit);
        ExpectReleaseFailsThenSucceeds(w);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
