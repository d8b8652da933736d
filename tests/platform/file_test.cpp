// Opening, reading, writing and sizing files, the errors of failed opens,
// the test-support write limit, and the stop after a chosen write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/result.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"
#include "support/write_stop.h"

namespace kelvra::avi::platform {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Drives File against real files in temporary directories and compares result codes, byte counts
// and the content left on disk. Most read, write and size tests share a fixture that opens an
// empty file for reading and writing; the tests of opening make their own files. Limits, recorders
// and stops from the support code are tied to a path and take effect when that path is written.
// Tests that need a process-wide limit or a sudden exit fork a child, and the parent judges the
// outcome from a pipe, the exit status or the file.
constexpr uint32_t kReadWrite = kAccessRead | kAccessWrite;
constexpr uint32_t kShareAll = kShareRead | kShareWrite;

// True only if stat succeeds, so a path whose parent directory is missing also counts as not
// existing.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// ---- Failed opens ----------------------------------------------------------

enum class Target {
    kExistingFile,  // a file with content
    kMissingFile,   // a missing name in an existing directory
    kInMissingDir,  // a name in a directory that does not exist
    kThroughFile,   // a name "inside" an existing regular file
    kDirectory,     // an existing directory
    kEmptyName,
};

// Only builds the name and creates nothing. The caller has to make existing.bin and subdir first,
// or the targets that rely on them would fail for another reason than the one under test.
std::string PathFor(const TempDir& dir, Target target) {
    switch (target) {
        case Target::kExistingFile:
            return dir.File("existing.bin");
        case Target::kMissingFile:
            return dir.File("missing.bin");
        case Target::kInMissingDir:
            return dir.File("no-such-dir/file.bin");
        case Target::kThroughFile:
            return dir.File("existing.bin/file.bin");
        case Target::kDirectory:
            return dir.File("subdir");
        case Target::kEmptyName:
            return std::string();
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return std::string();
}

// Besides the error code, a failed open must leave no trace: the object stays closed, existing
// content is kept and no missing directory is made.
TEST(FileOpen, FailuresReportTheirCause) {
    struct Case {
        const char* name;
        Target target;
        uint32_t access;
        uint32_t disposition;
        HRESULT expected;
    } const cases[] = {
        {"MissingFileOpenExisting", Target::kMissingFile, kAccessRead, kOpenExisting,
         kFileNotFound},
        {"MissingFileTruncateExisting", Target::kMissingFile, kReadWrite, kTruncateExisting,
         kFileNotFound},
        {"CreateInMissingDirectory", Target::kInMissingDir, kReadWrite, kCreateAlways,
         kPathNotFound},
        {"CreateNewInMissingDirectory", Target::kInMissingDir, kReadWrite, kCreateNew,
         kPathNotFound},
        {"OpenInMissingDirectory", Target::kInMissingDir, kAccessRead, kOpenExisting,
         kPathNotFound},
        {"NameThroughRegularFile", Target::kThroughFile, kAccessRead, kOpenExisting, kPathNotFound},
        {"EmptyName", Target::kEmptyName, kAccessRead, kOpenExisting, kPathNotFound},
        {"DirectoryForReading", Target::kDirectory, kAccessRead, kOpenExisting, kAccessDenied},
        {"DirectoryForWriting", Target::kDirectory, kReadWrite, kOpenExisting, kAccessDenied},
        {"DirectoryCreateAlways", Target::kDirectory, kReadWrite, kCreateAlways, kAccessDenied},
        {"CreateNewOverExisting", Target::kExistingFile, kReadWrite, kCreateNew, kFileExists},
        {"NoAccess", Target::kExistingFile, 0, kOpenExisting, E_INVALIDARG},
        {"UnknownAccessBit", Target::kExistingFile, kAccessRead | 0x1u, kOpenExisting,
         E_INVALIDARG},
        {"DispositionZero", Target::kExistingFile, kAccessRead, 0, E_INVALIDARG},
        {"DispositionSix", Target::kExistingFile, kAccessRead, 6, E_INVALIDARG},
        {"TruncateWithoutWriteAccess", Target::kExistingFile, kAccessRead, kTruncateExisting,
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case keeps one case's files from changing the cause of failure in
        // the next.
        TempDir dir;
        // The content matters for rejected calls such as kTruncateExisting without write access:
        // had the file been cut before the arguments were checked, the comparison below would find
        // it empty.
        ASSERT_TRUE(WriteWholeFile(PathFor(dir, Target::kExistingFile), "keep me"));
        ASSERT_EQ(mkdir(PathFor(dir, Target::kDirectory).c_str(), 0755), 0);
        File file;
        EXPECT_EQ(file.Open(PathFor(dir, c.target), c.access, kShareRead, c.disposition,
                            kAttributeNormal),
                  c.expected);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadWholeFile(PathFor(dir, Target::kExistingFile)), "keep me");
        EXPECT_FALSE(Exists(PathFor(dir, Target::kInMissingDir)));
    }
}

TEST(FileOpen, OpenWhileOpenIsRejectedAndKeepsTheFirstFile) {
    TempDir dir;
    const std::string first = dir.File("first.bin");
    const std::string second = dir.File("second.bin");
    ASSERT_TRUE(WriteWholeFile(first, "first"));
    File file;
    ASSERT_EQ(file.Open(first, kAccessRead, kShareRead, kOpenExisting, kAttributeNormal), S_OK);

    // kCreateAlways would create second.bin if the call got as far as the file system, so its
    // absence afterwards shows that the open state is checked first.
    EXPECT_EQ(file.Open(second, kReadWrite, kShareRead, kCreateAlways, kAttributeNormal),
              E_INVALIDARG);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_FALSE(Exists(second));
    char buffer[8] = {};
    uint32_t got = 0;
    // Asks for 8 bytes of a 5-byte file. Reaching the end is not an error: the result is S_OK and
    // the count is 5.
    EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(std::string(buffer, got), "first");
}

// Covers the five dispositions with the file present or absent. Content after the close tells
// keeping from truncating: "old bytes" survives kOpenExisting and kOpenAlways, and is gone after
// kCreateAlways and kTruncateExisting.
TEST(FileOpen, DispositionsCreateKeepOrTruncate) {
    struct Case {
        const char* name;
        uint32_t disposition;
        bool existsBefore;
        HRESULT expected;
        const char* contentAfter;  // nullptr: the file must not exist
    } const cases[] = {
        {"CreateNewMissing", kCreateNew, false, S_OK, ""},
        {"CreateAlwaysMissing", kCreateAlways, false, S_OK, ""},
        {"CreateAlwaysExisting", kCreateAlways, true, S_OK, ""},
        {"OpenExistingExisting", kOpenExisting, true, S_OK, "old bytes"},
        {"OpenAlwaysExisting", kOpenAlways, true, S_OK, "old bytes"},
        {"OpenAlwaysMissing", kOpenAlways, false, S_OK, ""},
        {"TruncateExistingExisting", kTruncateExisting, true, S_OK, ""},
        {"TruncateExistingMissing", kTruncateExisting, false, kFileNotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("file.bin");
        if (c.existsBefore) {
            ASSERT_TRUE(WriteWholeFile(path, "old bytes"));
        }
        File file;
        EXPECT_EQ(file.Open(path, kReadWrite, kShareRead, c.disposition, kAttributeNormal),
                  c.expected);
        // Also runs after the failed open in the last case, so Close has to accept a File that
        // holds nothing.
        file.Close();
        if (c.contentAfter == nullptr) {
            EXPECT_FALSE(Exists(path));
        } else {
            EXPECT_TRUE(Exists(path));
            EXPECT_EQ(ReadWholeFile(path), c.contentAfter);
        }
    }
}

// ---- Reads, writes, sizes ---------------------------------------------------

class OpenFile : public ::testing::Test {
protected:
    // A failed assertion here makes the framework skip the test body, so the tests can rely on an
    // open, empty file.
    void SetUp() override {
        path_ = dir_.File("data.bin");
        ASSERT_EQ(file_.Open(path_, kReadWrite, kShareRead, kCreateAlways,
                             kFlagRandomAccess | kAttributeNormal),
                  S_OK);
    }

    // Requires a complete write. A failed assertion returns from this helper only and not from the
    // calling test, which goes on with the failure recorded.
    void Write(int64_t offset, const std::string& bytes) {
        uint32_t stored = 0;
        ASSERT_EQ(file_.WriteAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()), &stored),
                  S_OK);
        ASSERT_EQ(stored, bytes.size());
    }

    int64_t SizeNow() {
        // Starts at -1, which is no possible size, so a failed call that stores nothing cannot
        // pass for an empty file.
        int64_t size = -1;
        EXPECT_EQ(file_.Size(&size), S_OK);
        return size;
    }

    // Members are destroyed in reverse order, so file_ goes before dir_. Keep the directory
    // declared first so that it outlives the open file.
    TempDir dir_;
    std::string path_;
    File file_;
};

TEST_F(OpenFile, ReadsAreShortOnlyAtTheEnd) {
    Write(0, "0123456789");
    struct Case {
        int64_t offset;
        uint32_t size;
        const char* expected;
    } const cases[] = {
        {0, 10, "0123456789"}, {2, 3, "234"}, {6, 8, "6789"}, {9, 1, "9"},
        {10, 4, ""},           {1000, 4, ""}, {3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " size " << c.size);
        // One byte more than requested, filled with a marker, makes an overrun visible. It also
        // gives the zero-size read a valid buffer.
        std::vector<char> buffer(c.size + 1, '#');
        // An unlikely starting value shows that the count is set even when nothing is read, as at
        // offset 10 or 1000.
        uint32_t got = 12345;
        EXPECT_EQ(file_.ReadAt(c.offset, buffer.data(), c.size, &got), S_OK);
        EXPECT_EQ(std::string(buffer.data(), got), c.expected);
        EXPECT_EQ(buffer[got], '#');  // nothing stored past the reported count
    }
}

// A gathered read fills its buffers one after another, empty ones taking
// nothing, and stops short only at the end of the file.
TEST_F(OpenFile, GatherReadFillsBuffersInOrderAndIsShortOnlyAtTheEnd) {
    Write(0, "0123456789");
    struct Case {
        int64_t offset;
        std::vector<uint32_t> sizes;
        std::vector<std::string> expected;  // what each buffer holds
    } const cases[] = {
        {0, {8, 2}, {"01234567", "89"}}, {2, {3, 0, 4}, {"234", "", "5678"}},
        {6, {2, 8}, {"67", "89"}},  // short in the last buffer
        {7, {8, 2}, {"789", ""}},   // short in the first
        {10, {4, 4}, {"", ""}},          {1000, {1}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset);
        std::vector<std::vector<char>> buffers;
        std::vector<IoBuffer> pieces;
        uint64_t expectedTotal = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // The extra marker byte also keeps data() usable for buffers of size 0.
            buffers.emplace_back(c.sizes[i] + 1, '#');
            expectedTotal += c.expected[i].size();
        }
        // The pointers are collected in a second loop, once buffers has stopped growing, so that
        // none is taken from a vector that may still be moved.
        for (size_t i = 0; i < c.sizes.size(); ++i)
            pieces.push_back({buffers[i].data(), c.sizes[i]});
        uint64_t got = 12345;
        EXPECT_EQ(
            file_.ReadGatherAt(c.offset, pieces.data(), static_cast<int>(pieces.size()), &got),
            S_OK);
        EXPECT_EQ(got, expectedTotal);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const size_t n = c.expected[i].size();
            EXPECT_EQ(std::string(buffers[i].data(), n), c.expected[i]) << i;
            // For offset 7 with sizes 8 and 2, the first buffer holds "789" and its marker at
            // index 3 must survive; the second gets nothing, so its marker at index 0 must.
            EXPECT_EQ(buffers[i][n], '#') << i;  // nothing stored past what was read
        }
    }
}

// More buffers than one system call takes at once: the batches must join
// without gaps or repeats.
TEST_F(OpenFile, GatherReadOfManyBuffers) {
    std::string expected;
    // The letters repeat only after 26 bytes, so a small shift, gap or repeat at a join changes
    // the text.
    for (int i = 0; i < 2000; ++i) expected += static_cast<char>('a' + i % 26);
    Write(0, expected);
    std::string got(expected.size(), '#');
    std::vector<IoBuffer> pieces;
    for (size_t at = 0, i = 0; at < got.size(); ++i) {
        // Sizes cycle through 1, 2 and 3 so that buffer borders do not fall at a fixed step. The
        // minimum clips the last buffer, which would take 2 bytes when only 1 is left.
        const auto size = static_cast<uint32_t>(std::min<size_t>(1 + i % 3, got.size() - at));
        pieces.push_back({got.data() + at, size});
        at += size;
    }
    uint64_t read = 0;
    EXPECT_EQ(file_.ReadGatherAt(0, pieces.data(), static_cast<int>(pieces.size()), &read), S_OK);
    EXPECT_EQ(read, expected.size());
    EXPECT_EQ(got, expected);
}

TEST_F(OpenFile, GatherWriteStoresSlicesContiguously) {
    // The empty slice with a null pointer must be accepted and add nothing, so the total is 3 + 5
    // + 2 = 10.
    const IoSlice slices[] = {{"abc", 3}, {nullptr, 0}, {"defgh", 5}, {"ij", 2}};
    uint64_t stored = 0;
    EXPECT_EQ(file_.WriteGatherAt(3, slices, 4, &stored), S_OK);
    EXPECT_EQ(stored, 10u);
    file_.Close();
    // Writing at offset 3 of an empty file leaves bytes 0 to 2 as zeros. The explicit length of 13
    // is needed because the literal would otherwise end at its first zero byte.
    EXPECT_EQ(ReadWholeFile(path_), std::string("\0\0\0abcdefghij", 13));
}

// More slices than one system call takes at once: the batches must join
// without gaps or repeats.
TEST_F(OpenFile, GatherWriteOfManySlices) {
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        pieces.push_back(std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
        expected += pieces.back();
    }
    std::vector<IoSlice> slices;
    // The slices point into the strings, so they are built only after pieces is complete. Short
    // strings may keep their characters inside the object, and growth of the vector would then
    // leave earlier pointers dangling.
    for (const std::string& piece : pieces) {
        slices.push_back({piece.data(), static_cast<uint32_t>(piece.size())});
    }
    uint64_t stored = 0;
    EXPECT_EQ(file_.WriteGatherAt(0, slices.data(), static_cast<int>(slices.size()), &stored),
              S_OK);
    EXPECT_EQ(stored, expected.size());
    file_.Close();
    EXPECT_EQ(ReadWholeFile(path_), expected);
}

TEST_F(OpenFile, SetSizeCutsAndExtendsWithZeros) {
    Write(0, "abcdefghij");
    ASSERT_EQ(file_.SetSize(4), S_OK);
    EXPECT_EQ(SizeNow(), 4);
    // Growing again after the cut must yield zeros and not bring back the "efgh" that stood there
    // before.
    ASSERT_EQ(file_.SetSize(8), S_OK);
    EXPECT_EQ(SizeNow(), 8);
    EXPECT_EQ(file_.FlushToDisk(), S_OK);
    file_.Close();
    EXPECT_EQ(ReadWholeFile(path_), std::string("abcd\0\0\0\0", 8));
}

TEST_F(OpenFile, WritesOverwriteAndExtend) {
    Write(0, "hello world");
    Write(6, "there, friend");
    // The second write ends at 6 + 13 = 19, so starting at 25 leaves bytes 19 to 24 unwritten.
    // They read back as six zeros, and the size is 26.
    Write(25, "!");
    EXPECT_EQ(SizeNow(), 26);
    file_.Close();
    EXPECT_EQ(ReadWholeFile(path_), std::string("hello there, friend\0\0\0\0\0\0!", 26));
}

TEST_F(OpenFile, NegativeOffsetsAreRefused) {
    char byte = 0;
    // The four counts start at 1, so the zero sum below shows that the refused calls cleared them.
    uint32_t got = 1;
    uint32_t stored = 1;
    uint64_t gathered = 1;
    const IoSlice slice{"x", 1};
    EXPECT_EQ(file_.ReadAt(-1, &byte, 1, &got), kNegativeSeek);
    EXPECT_EQ(file_.WriteAt(-1, "x", 1, &stored), kNegativeSeek);
    EXPECT_EQ(file_.WriteGatherAt(-1, &slice, 1, &gathered), kNegativeSeek);
    const IoBuffer buffer{&byte, 1};
    uint64_t scattered = 1;
    EXPECT_EQ(file_.ReadGatherAt(-1, &buffer, 1, &scattered), kNegativeSeek);
    EXPECT_EQ(file_.SetSize(-1), kNegativeSeek);
    EXPECT_EQ(got + stored + gathered + scattered, 0u);
    EXPECT_EQ(SizeNow(), 0);
}

// After Close, reads, writes, sizing and flushing must report the same error instead of reaching a
// descriptor number that the process may have reused.
TEST(File, ClosedFileOperationsReportAnInvalidHandle) {
    TempDir dir;
    File file;
    ASSERT_EQ(
        file.Open(dir.File("closed.bin"), kReadWrite, kShareRead, kCreateAlways, kAttributeNormal),
        S_OK);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    char byte = 0;
    uint32_t count = 0;
    uint64_t gathered = 0;
    int64_t size = 0;
    const IoSlice slice{"x", 1};
    EXPECT_EQ(file.ReadAt(0, &byte, 1, &count), kInvalidHandle);
    EXPECT_EQ(file.WriteAt(0, "x", 1, &count), kInvalidHandle);
    EXPECT_EQ(file.WriteGatherAt(0, &slice, 1, &gathered), kInvalidHandle);
    const IoBuffer buffer{&byte, 1};
    EXPECT_EQ(file.ReadGatherAt(0, &buffer, 1, &gathered), kInvalidHandle);
    EXPECT_EQ(file.Size(&size), kInvalidHandle);
    EXPECT_EQ(file.SetSize(0), kInvalidHandle);
    EXPECT_EQ(file.FlushToDisk(), kInvalidHandle);
}

TEST(File, ReadOnlyHandleRefusesWrites) {
    TempDir dir;
    const std::string path = dir.File("ro.bin");
    ASSERT_TRUE(WriteWholeFile(path, "fixed"));
    File file;
    ASSERT_EQ(file.Open(path, kAccessRead, kShareAll, kOpenExisting, kAttributeNormal), S_OK);
    // Starts non-zero to show that a refused write resets the count.
    uint32_t stored = 7;
    EXPECT_EQ(file.WriteAt(0, "xx", 2, &stored), kAccessDenied);
    EXPECT_EQ(stored, 0u);
    // Changing the size counts as writing and needs the same access, even though no bytes are
    // passed.
    EXPECT_EQ(file.SetSize(1), kAccessDenied);
    EXPECT_EQ(ReadWholeFile(path), "fixed");
}

// The system stores part of a gathered write and then refuses the rest
// (here: a file size limit on a child process). The count reports what
// was stored, and the error is the system's.
TEST(File, GatherWriteCutShortBySystemReportsWhatWasStored) {
    TempDir dir;
    const std::string path = dir.File("limited.bin");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // Going over the file size limit raises SIGXFSZ, which by default kills the process. With
        // the signal ignored, the write fails with an error that the child can report.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child alone, because the limit covers the whole process and would otherwise
        // hit later tests. It caps files at 6 bytes.
        struct rlimit limit = {6, 6};
        struct {
            HRESULT hr;
            uint64_t stored;
        } result = {E_NOTIMPL, 0};
        // If the limit cannot be set, the result stays E_NOTIMPL and the parent's check fails, so
        // the test cannot pass without having tried the short write.
        if (setrlimit(RLIMIT_FSIZE, &limit) == 0) {
            File file;
            result.hr = file.Open(path, kReadWrite, kShareRead, kCreateAlways, kAttributeNormal);
            const IoSlice slices[] = {{"abcd", 4}, {"efgh", 4}, {"ijkl", 4}};
            if (result.hr == S_OK) result.hr = file.WriteGatherAt(0, slices, 3, &result.stored);
        }
        // The file size limit does not apply to pipes, so the report gets through although it is
        // longer than 6 bytes. Its fields must match the struct the parent reads into.
        ssize_t ignored = write(report[1], &result, sizeof result);
        (void)ignored;
        // Ends the child without running destructors or returning into the test runner, which
        // would otherwise carry on with the remaining tests in a second process.
        _exit(0);
    }
    // The parent has to drop its copy of the write end; if the child died without reporting, the
    // read below would otherwise wait forever instead of seeing the end of the pipe.
    close(report[1]);
    struct {
        HRESULT hr;
        uint64_t stored;
    } result = {S_OK, 0};
    const ssize_t got = read(report[0], &result, sizeof result);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
    EXPECT_EQ(result.hr, kFileTooLarge);
    // "abcd" fits whole and "efgh" gives its first 2 bytes, so 4 + 2 = 6 are stored before the
    // system refuses more.
    EXPECT_EQ(result.stored, 6u);
    EXPECT_EQ(ReadWholeFile(path), "abcdef");
}

// ---- Write limit -------------------------------------------------------------

// Removes a write limit when the test ends, passed or not.
class WriteLimitGuard {
public:
    // Keeps its own copy of the path, since the same path is needed again to lift the limit.
    WriteLimitGuard(std::string path, int64_t limit) : path_(std::move(path)) {
        testing::SetWriteLimitForTesting(path_, limit);
    }
    // A limit of -1 means none. Without this call the limit would stay set for the path after the
    // guard is gone.
    ~WriteLimitGuard() { testing::SetWriteLimitForTesting(path_, -1); }

private:
    std::string path_;
};

TEST_F(OpenFile, WriteLimitStoresWhatFitsThenReportsAFullDisk) {
    WriteLimitGuard limit(path_, 10);  // set after the open: looked up at write time
    const std::string other = dir_.File("other.bin");
    WriteLimitGuard otherLimit(other, 0);  // another path's limit changes nothing here

    uint32_t stored = 0;
    EXPECT_EQ(file_.WriteAt(0, "012345", 6, &stored), S_OK);
    EXPECT_EQ(stored, 6u);
    EXPECT_EQ(file_.WriteAt(6, "6789", 4, &stored), S_OK);  // ends exactly at the limit
    EXPECT_EQ(stored, 4u);
    // Only positions 8 and 9 lie below the limit of 10, so "AB" is stored over "89" and the other
    // four bytes are refused. The limit concerns where bytes land, not how many were written in
    // total.
    EXPECT_EQ(file_.WriteAt(8, "ABCDEF", 6, &stored), kDiskFull);
    EXPECT_EQ(stored, 2u);
    EXPECT_EQ(file_.WriteAt(10, "Z", 1, &stored), kDiskFull);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(SizeNow(), 10);

    const IoSlice slices[] = {{"abc", 3}, {"defg", 4}};
    uint64_t gathered = 0;
    // From offset 5 there is room for 5 bytes: all of "abc" and then "de" out of "defg". The limit
    // may therefore fall inside a slice.
    EXPECT_EQ(file_.WriteGatherAt(5, slices, 2, &gathered), kDiskFull);
    EXPECT_EQ(gathered, 5u);
    EXPECT_EQ(SizeNow(), 10);

    // The same open file accepts writes past 10 from here on. The guard will set -1 once more when
    // it ends, which changes nothing.
    testing::SetWriteLimitForTesting(path_, -1);  // the disk has room again
    EXPECT_EQ(file_.WriteAt(10, "end", 3, &stored), S_OK);
    EXPECT_EQ(stored, 3u);
    file_.Close();
    EXPECT_EQ(ReadWholeFile(path_), "01234abcdeend");
}

// ---- Write-done seam and the stop after a chosen write ---------------------

// Every write reports its offset and what it stored, short ones included;
// writes to another file are not recorded.
TEST_F(OpenFile, WriteRecordHoldsEachWriteWithWhatItStored) {
    testing::WriteRecorder recorder(path_);
    Write(0, "012345");
    const IoSlice slices[] = {{"ab", 2}, {"cde", 3}};
    uint64_t gathered = 0;
    // A gathered write counts as one record holding the sum of its slices, here 2 + 3 = 5 bytes at
    // offset 6.
    EXPECT_EQ(file_.WriteGatherAt(6, slices, 2, &gathered), S_OK);
    {
        // With the end at 13, the write at 11 stores 2 of its 3 bytes and the one at 13 stores
        // none; both still leave a record. The inner block lifts the limit before the other file
        // is written.
        WriteLimitGuard limit(path_, 13);
        uint32_t stored = 0;
        EXPECT_EQ(file_.WriteAt(11, "XYZ", 3, &stored), kDiskFull);
        EXPECT_EQ(file_.WriteAt(13, "Q", 1, &stored), kDiskFull);
    }
    File other;
    ASSERT_EQ(
        other.Open(dir_.File("other.bin"), kReadWrite, kShareRead, kCreateAlways, kAttributeNormal),
        S_OK);
    uint32_t stored = 0;
    EXPECT_EQ(other.WriteAt(0, "elsewhere", 9, &stored), S_OK);

    const std::vector<testing::WriteRecord> writes = recorder.writes();
    // Must hold before the loop, because the expected arrays have exactly four elements.
    ASSERT_EQ(writes.size(), 4u);
    const int64_t offsets[] = {0, 6, 11, 13};
    const uint64_t bytes[] = {6, 5, 2, 0};
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].offset, offsets[i]) << i;
        EXPECT_EQ(writes[i].stored, bytes[i]) << i;
    }
}

// A child process writes "abc", "defg" and "hi" one after the other with
// the stop armed; it ends right after the stopped write, having stored
// only what the stop let through.
TEST(WriteStop, EndsTheProcessRightAfterTheChosenWrite) {
    struct Case {
        // Writes are counted from 1. The field below it says how many bytes of that write are
        // stored before the process ends; a number above the write's length, such as 99 for
        // "defg", lets the whole write through.
        int n;
        uint64_t bytes;
        bool stops;
        const char* left;  // the file the child leaves
    } cases[] = {
        {1, 0, true, ""},            // before anything is stored
        {1, 2, true, "ab"},          // inside the first write
        {2, 0, true, "abc"},         // between the first two
        {2, 3, true, "abcdef"},      // inside the second
        {2, 99, true, "abcdefg"},    // right after the second
        {3, 2, true, "abcdefghi"},   // the whole last write
        {4, 0, false, "abcdefghi"},  // no fourth write: the child ends on its own
    };
    TempDir dir;
    // The cases share one file. The child opens it with kCreateAlways, which empties it, so what
    // is left comes from the current case alone.
    const std::string path = dir.File("stopped.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.n) + ", " + std::to_string(c.bytes) + " bytes");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            File file;
            // Exit status 1 stands for a failed open and 2 for a failed write, so a failing
            // comparison in the parent tells which step went wrong.
            if (file.Open(path, kReadWrite, kShareRead, kCreateAlways, kAttributeNormal) < 0)
                _exit(1);
            // Armed inside the child, so the setting dies with it and neither the parent nor the
            // next case is affected.
            testing::StopAtWriteForTesting(path, c.n, c.bytes);
            const std::string pieces[] = {"abc", "defg", "hi"};
            int64_t at = 0;
            for (const std::string& piece : pieces) {
                uint32_t stored = 0;
                const auto size = static_cast<uint32_t>(piece.size());
                if (file.WriteAt(at, piece.data(), size, &stored) < 0) _exit(2);
                // Advancing by the stored count keeps the pieces adjacent: they start at 0, 3 and
                // 7.
                at += stored;
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The stop has to be an ordinary exit. Death by a signal would leave no exit status to
        // compare.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.stops ? testing::kWriteStopStatus : 0);
        EXPECT_EQ(ReadWholeFile(path), c.left);
    }
}

}  // namespace
}  // namespace kelvra::avi::platform
