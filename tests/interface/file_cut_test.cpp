// A file cut shorter by another process while it is recorded. The writer
// finds the cut where it is about to rewrite headers or is asked about the
// file's state: AVIFileFlush, AVIFileUpdateHeaders, the release and a write
// that begins an AVIX RIFF report E_AVI_WRITEFAULT, and nothing is written
// over the cut file, so it is not made long again with zeros. A file nobody
// cut, whatever its last chunk, gives success. Every cut lies inside the
// last data chunk, after the index chunks, and no index store is made
// while the file is short, so the test's own mapped stores cannot fault.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file_map.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// Cuts the file at `path` to `size` bytes, as `truncate -s` from another
// process does.
void CutFile(const std::string& path, int64_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// The length of a write's chunks on disk: header, data, pad byte and the
// side chunk.
int64_t ChunksLength(const SampleWrite& op) {
    const auto padded = [](size_t n) { return static_cast<int64_t>(8 + n + (n & 1)); };
    return padded(op.data.size()) + (op.ext ? padded(op.side.size()) : 0);
}

// A release that failed kept the handle; the second release destroys it
// and writes nothing either.
void ExpectSecondReleaseDestroys(SetupWriter& w, const std::string& path,
                                 const std::string& bytes) {
    ASSERT_NE(w.file(), nullptr);
    EXPECT_EQ(w.Release(), S_OK);
    EXPECT_EQ(w.file(), nullptr);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1);
}

// The operations that look at the file's state, as a host calls them.
struct Operation {
    const char* name;
    std::function<HRESULT(SetupWriter&)> run;
    bool releases;  // the first release of the handle
};

const Operation kOperations[] = {
    {"AVIFileFlush", [](SetupWriter& w) { return AVIFileFlush(w.file()); }, false},
    {"AVIFileUpdateHeaders", [](SetupWriter& w) { return AVIFileUpdateHeaders(w.file()); }, false},
    {"AVIFileRelease", [](SetupWriter& w) { return w.Release(); }, true},
};

// Recordings that differ in how their data ends: an even chunk, an odd one
// (its pad byte is the file's last byte), an odd side chunk, and a last
// write that begins a second stream's standard index.
struct Recording {
    const char* name;
    FileSetup setup;
    std::vector<SampleWrite> ops;
};

const Recording kRecordings[] = {
    {"even last chunk", Streams(1), {Plain(0, 1000, 1), Plain(0, 600, 2)}},
    {"odd last chunk", Streams(1), {Plain(0, 1000, 1), Plain(0, 601, 2)}},
    {"odd side chunk last", Streams(1), {Plain(0, 1000, 1), Ext(0, 500, 33, 2)}},
    {"last write begins a standard index",
     Streams(2),
     {Plain(0, 1000, 1), Plain(0, 700, 2), Plain(1, 777, 3)}},
};

TEST(UncutFile, FlushUpdateAndReleaseSucceed) {
    TempDir dir;
    const std::string path = dir.File("uncut.avi");
    for (const Recording& r : kRecordings) {
        SCOPED_TRACE(r.name);
        SetupWriter w(path, r.setup);
        w.DoAll(r.ops);
        EXPECT_EQ(AVIFileFlush(w.file()), S_OK);
        EXPECT_EQ(AVIFileUpdateHeaders(w.file()), S_OK);
        EXPECT_EQ(AVIFileFlush(w.file()), S_OK);
        EXPECT_EQ(w.Release(), S_OK);
        EXPECT_EQ(w.file(), nullptr);
    }
}

// Each operation first, on each recording, with the file cut by one byte
// (an odd last chunk loses just its pad byte), by more, and back to the
// last chunk's header; then the release, which fails as well.
TEST(CutFile, EachOperationReportsTheCutAndWritesNothing) {
    TempDir dir;
    const std::string path = dir.File("cut.avi");
    for (const Recording& r : kRecordings) {
        for (const int64_t by : {int64_t{1}, int64_t{97}, ChunksLength(r.ops.back())}) {
            for (const Operation& op : kOperations) {
                SCOPED_TRACE(std::string(r.name) + ", cut by " + std::to_string(by) + ", " +
                             op.name);
                SetupWriter w(path, r.setup);
                w.DoAll(r.ops);
                const int64_t cutSize = FileSize(path) - by;
                CutFile(path, cutSize);
                const std::string cut = ReadWholeFile(path);
                ASSERT_EQ(static_cast<int64_t>(cut.size()), cutSize);

                EXPECT_EQ(op.run(w), E_AVI_WRITEFAULT);
                // Not a byte written: no header field, no zeros up to the
                // end of the data.
                EXPECT_EQ(FirstDifference(ReadWholeFile(path), cut), -1);
                if (!op.releases) {
                    EXPECT_EQ(w.Release(), E_AVI_WRITEFAULT);
                    EXPECT_EQ(FirstDifference(ReadWholeFile(path), cut), -1);
                }
                ExpectSecondReleaseDestroys(w, path, cut);
            }
        }
    }
}

// Writes after the cut make the file long again, with zeros where bytes
// were cut off; the cut the writer found stays reported.
TEST(CutFile, StaysReportedOnceLaterWritesMakeTheFileLongAgain) {
    TempDir dir;
    const std::string path = dir.File("regrown.avi");
    SetupWriter w(path, Streams(1));
    w.DoAll({Plain(0, 1000, 1), Plain(0, 601, 2)});
    const int64_t dataEnd = FileSize(path);
    CutFile(path, dataEnd - 300);
    EXPECT_EQ(AVIFileUpdateHeaders(w.file()), E_AVI_WRITEFAULT);
    // The data goes to disk before its index entry is stored, so the
    // stores land in pages the file has again.
    ASSERT_EQ(w.Do(Plain(0, 50, 3)), S_OK);
    ASSERT_GT(FileSize(path), dataEnd);
    const std::string regrown = ReadWholeFile(path);
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(w), E_AVI_WRITEFAULT);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), regrown), -1);
    }
    ExpectSecondReleaseDestroys(w, path, regrown);
}

// A write that begins an AVIX RIFF first rewrites the headers of the RIFF
// it leaves: on a cut file it is refused with nothing written, and the
// refusal does not cut the file back to the end of the data either, which
// would make it long again.
TEST(CutFile, AWriteThatBeginsAnAvixRiffIsRefused) {
    const FileSetup setup = SmallRiffs(1);
    const std::vector<SampleWrite> before = {Plain(0, 9001, 1), Plain(0, 9001, 2),
                                             Plain(0, 9001, 3)};
    const SampleWrite avix = Plain(0, 9001, 4);
    TempDir dir;
    const std::string path = dir.File("avix.avi");
    {
        // Uncut, that write begins an AVIX RIFF at the end of the data.
        SetupWriter w(path, setup, OpenWithLimits);
        w.DoAll(before);
        const int64_t dataEnd = FileSize(path);
        ASSERT_EQ(w.Do(avix), S_OK);
        const std::string bytes = ReadWholeFile(path);
        ASSERT_EQ(FourccString(Get32(bytes, static_cast<uint64_t>(dataEnd))), "RIFF");
        ASSERT_EQ(FourccString(Get32(bytes, static_cast<uint64_t>(dataEnd) + 8)), "AVIX");
        ASSERT_EQ(w.Release(), S_OK);
    }
    SetupWriter w(path, setup, OpenWithLimits);
    w.DoAll(before);
    CutFile(path, FileSize(path) - 97);
    const std::string cut = ReadWholeFile(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        EXPECT_EQ(w.Do(avix), E_AVI_WRITEFAULT);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), cut), -1);
    }
    EXPECT_EQ(w.Release(), E_AVI_WRITEFAULT);
    ExpectSecondReleaseDestroys(w, path, cut);
}

// Whether the file system of `dir` keeps holes: a file written only at
// 1 MiB reads as a hole from its start. Files are not sparse on Windows.
bool KeepsHoles(TempDir& dir) {
#if defined(_WIN32)
    (void)dir;
    return false;
#else
    const std::string path = dir.File("holes");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, "x", 1, 1 << 20) == 1;
    const bool holes = written && ::lseek(fd, 0, SEEK_HOLE) == 0;
    ::close(fd);
    ::unlink(path.c_str());
    return holes;
#endif
}

// A cut that no operation saw, made long again by the writes after it:
// the bytes cut off read as zeros, and the file holds a hole where they
// were. AVIFileFlush, AVIFileUpdateHeaders and the release find it there
// and report it, writing nothing.
TEST(CutFile, MadeLongAgainUnseenIsFoundByItsHole) {
    TempDir dir;
    if (!KeepsHoles(dir)) GTEST_SKIP() << "the file system keeps no holes";
    const std::string path = dir.File("regrown.avi");
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        SetupWriter w(path, Streams(1));
        w.DoAll({Plain(0, 1000, 1), Plain(0, 40000, 2)});
        // Three pages of the last chunk's data go, then a write makes the
        // file long again; its stores land in the index chunk, before it.
        CutFile(path, FileSize(path) - 3 * 4096 - 100);
        ASSERT_EQ(w.Do(Plain(0, 50, 3)), S_OK);
        const std::string regrown = ReadWholeFile(path);
        EXPECT_EQ(op.run(w), E_AVI_WRITEFAULT);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), regrown), -1);
        if (!op.releases) {
            EXPECT_EQ(w.Release(), E_AVI_WRITEFAULT);
        }
        ExpectSecondReleaseDestroys(w, path, regrown);
    }
}

// Where the system refuses the mappings, the writer leaves the room of
// each standard index unwritten but for its header and first entry: the
// holes there are the writer's own, and no cut.
HRESULT RefuseEveryMapping(const std::string&, int64_t, uint64_t) { return E_OUTOFMEMORY; }

TEST(UncutFile, IndexRoomLeftUnwrittenIsNoCut) {
    TempDir dir;
    if (!KeepsHoles(dir)) GTEST_SKIP() << "the file system keeps no holes";
    const std::string path = dir.File("room.avi");
    platform::SetMapRefusalHook(&RefuseEveryMapping);
    {
        SetupWriter w(path, Streams(2));
        w.DoAll({Plain(0, 1000, 1), Plain(1, 300, 2), Plain(0, 5000, 3), Plain(1, 300, 4)});
        EXPECT_EQ(AVIFileFlush(w.file()), S_OK);
        EXPECT_EQ(AVIFileUpdateHeaders(w.file()), S_OK);
        EXPECT_EQ(w.Release(), S_OK);
    }
    platform::SetMapRefusalHook(nullptr);
}

}  // namespace
}  // namespace kelvra::avi::testing
