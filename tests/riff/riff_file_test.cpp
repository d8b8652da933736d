// RiffFile and its positioned helpers, on real files in a scratch
// directory. Disk-full faults come from the platform's write limit.
#include "riff/riff_file.h"
#include "platform/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "riff/little_endian.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace kelvra::avi {
namespace {

using testing::Le32Bytes;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

constexpr uint32_t kRead = platform::kAccessRead;                                // 0x80000000
constexpr uint32_t kReadWrite = platform::kAccessRead | platform::kAccessWrite;  // 0xC0000000
constexpr uint32_t kShareRead = platform::kShareRead;                            // 1
constexpr uint32_t kShareAll = platform::kShareRead | platform::kShareWrite;     // 3
constexpr uint32_t kNormal = platform::kAttributeNormal;                         // 0x80
constexpr uint32_t kRandom =
    platform::kAttributeNormal | platform::kFlagRandomAccess;  // 0x10000080

// Turns each byte into one UTF-16 unit, which holds for ASCII paths only.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The explicit length keeps zero bytes inside the data, such as a chunk's pad byte, where a C
// string would stop.
std::string Text(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Makes writes to `path` fail as a full disk beyond `limit` bytes while
// in scope.
class WriteLimit {
public:
    WriteLimit(std::string path, int64_t limit) : path_(std::move(path)) {
        // Uses the member, because the parameter has been moved from by now.
        testing::SetWriteLimitForTesting(path_, limit);
    }
    // The limit is registered under the path and not tied to an open file, so it has to be lifted
    // here or it would go on to affect later writes to the same path. -1 lifts it.
    ~WriteLimit() { testing::SetWriteLimitForTesting(path_, -1); }

private:
    std::string path_;
};

class RiffFileTest : public ::testing::Test {
protected:
    // Names a file in this test's own scratch directory. GoogleTest builds a new fixture for each
    // test, so the default name can be used in all of them.
    std::string Path(const char* name = "f.bin") const { return dir_.File(name); }

    // Writes `bytes` to `path` and opens it for reading.
    void OpenWithBytes(RiffFile& file, const std::string& path, const std::string& bytes) {
        // A failed ASSERT returns from this helper only, not from the calling test, which would
        // then go on with a file that is not open.
        ASSERT_TRUE(WriteWholeFile(path, bytes)) << path;
        ASSERT_EQ(
            file.Open(Wide(path).c_str(), kRead, kShareRead, platform::kOpenExisting, kNormal),
            S_OK);
    }
    // Uses create-always, so an existing file is emptied. Loops that reuse one path therefore
    // start each round with an empty file.
    static HRESULT Create(RiffFile& file, const std::string& path) {
        return file.Open(Wide(path).c_str(), kReadWrite, kShareAll, platform::kCreateAlways,
                         kRandom);
    }

    // Belongs to the fixture, so it is destroyed after the test body and thus after the RiffFile
    // objects local to it.
    TempDir dir_;
};

// ---- Opening, reopening, closing ------------------------------------

TEST_F(RiffFileTest, OpenStoresNameAndValuesAndStartsAtZero) {
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.name(), Wide(Path()));
    // Compared with plain numbers rather than the constants, so this also pins the values behind
    // the names.
    EXPECT_EQ(file.access(), 0xC0000000u);
    EXPECT_EQ(file.shareMode(), 3u);
    EXPECT_EQ(file.disposition(), 2u);
    EXPECT_EQ(file.attributes(), 0x10000080u);
    EXPECT_EQ(file.position(), 0);
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(RiffFileTest, OpenFailuresReportTheSystemError) {
    struct Case {
        const char* what;
        std::string path;
        uint32_t access;
        uint32_t disposition;
        HRESULT expected;
    };
    const Case cases[] = {
        {"missing file, open existing", Path("missing.bin"), kRead, platform::kOpenExisting,
         kFileNotFound},
        {"create in missing directory", Path("no-such-dir/f.bin"), kReadWrite,
         platform::kCreateAlways, kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RiffFile file;
        EXPECT_EQ(file.Open(Wide(c.path).c_str(), c.access, kShareRead, c.disposition, kNormal),
                  c.expected);
        // After a failed first open the object looks as if it had never been used: closed, with no
        // name and no access.
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(file.name().empty());
        EXPECT_EQ(file.access(), 0u);
    }
}

// Name and open values are replaced only by an open that succeeds, so a failure leaves those of
// the last successful one.
TEST_F(RiffFileTest, FailedOpenKeepsTheOldNameAndValues) {
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    // Needed first, since an open on a file that is still open is refused for that reason and the
    // missing file would not be tried.
    file.Close();
    EXPECT_EQ(file.Open(Wide(Path("missing.bin")).c_str(), kRead, kShareRead,
                        platform::kOpenExisting, kNormal),
              kFileNotFound);
    EXPECT_EQ(file.name(), Wide(Path()));
    EXPECT_EQ(file.access(), kReadWrite);
    EXPECT_EQ(file.shareMode(), kShareAll);
    EXPECT_EQ(file.disposition(), platform::kCreateAlways);
    EXPECT_EQ(file.attributes(), kRandom);
}

TEST_F(RiffFileTest, OpenWhileOpenIsRefusedAndChangesNothing) {
    RiffFile file;
    OpenWithBytes(file, Path(), "0123456789");
    ASSERT_EQ(Seek(file, 5, SeekOrigin::kBegin), S_OK);

    const std::string other = Path("other.bin");
    // Create would make the file if the request got as far as the platform, so its absence below
    // shows that the refusal comes first.
    EXPECT_EQ(Create(file, other), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(other)) << "the refused open must not create the file";
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.name(), Wide(Path()));
    EXPECT_EQ(file.access(), kRead);
    EXPECT_EQ(file.disposition(), platform::kOpenExisting);
    EXPECT_EQ(file.position(), 5);
    // Reading "56789" shows that the original handle still works and still stands at 5, beyond
    // what the stored values can tell.
    char got[5] = {};
    ASSERT_EQ(ReadExact(file, got, 5), S_OK);
    EXPECT_EQ(Text(got, 5), "56789");
}

TEST_F(RiffFileTest, InvalidArguments) {
    RiffFile file;
    EXPECT_EQ(file.Open(nullptr, kRead, kShareRead, platform::kOpenExisting, kNormal),
              E_INVALIDARG);
    RiffFile neverOpened;
    // A file that was never opened has no name to open again, so it cannot serve as the source of
    // a Reopen.
    EXPECT_EQ(file.Reopen(neverOpened), E_INVALIDARG);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(RiffFileTest, ReopenHasItsOwnPosition) {
    RiffFile first;
    OpenWithBytes(first, Path(), "0123456789");
    RiffFile second;
    ASSERT_EQ(second.Reopen(first), S_OK);
    EXPECT_EQ(second.name(), first.name());
    EXPECT_EQ(second.access(), first.access());
    EXPECT_EQ(second.shareMode(), first.shareMode());
    EXPECT_EQ(second.disposition(), first.disposition());
    EXPECT_EQ(second.attributes(), first.attributes());

    char a[4] = {};
    char b[2] = {};
    ASSERT_EQ(ReadExact(first, a, 4), S_OK);
    // Read after the first file has moved to 4. With a shared position this would give "45"
    // instead of "01".
    ASSERT_EQ(ReadExact(second, b, 2), S_OK);
    EXPECT_EQ(Text(a, 4), "0123");
    EXPECT_EQ(Text(b, 2), "01");
    EXPECT_EQ(first.position(), 4);
    EXPECT_EQ(second.position(), 2);

    // Each is its own open: closing one leaves the other usable.
    first.Close();
    // Goes on from the second file's own position, 2.
    ASSERT_EQ(ReadExact(second, b, 2), S_OK);
    EXPECT_EQ(Text(b, 2), "23");
}

// Close gives up only the handle. The name and open values stay, and they are all that Reopen
// needs from its source, which may itself be closed.
TEST_F(RiffFileTest, CloseKeepsNameAndValuesForAReopen) {
    RiffFile file;
    OpenWithBytes(file, Path(), "abc");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.name(), Wide(Path()));
    EXPECT_EQ(file.access(), kRead);
    EXPECT_EQ(file.shareMode(), kShareRead);
    EXPECT_EQ(file.disposition(), platform::kOpenExisting);
    EXPECT_EQ(file.attributes(), kNormal);
    file.Close();  // a second close is harmless

    RiffFile again;
    ASSERT_EQ(again.Reopen(file), S_OK);
    char got[3] = {};
    ASSERT_EQ(ReadExact(again, got, 3), S_OK);
    EXPECT_EQ(Text(got, 3), "abc");
}

// Every helper on a file that is not open reports an invalid handle, and
// destroying such a file afterwards is harmless.
TEST_F(RiffFileTest, HelpersOnAFileThatIsNotOpen) {
    std::unique_ptr<ChunkBuffer> chunk;
    chunk = ChunkBuffer::Create(0x64636261, "xyz", 3);
    const platform::IoSlice slice{"ab", 2};
    // The chunk, slice and data chunk are valid arguments shared by the cases, so the closed file
    // is what the helpers have to report. The lambdas capture them by reference, and they outlive
    // the list of cases.
    const FileDataChunk dataChunk{0x64636261, 3, "xyz"};

    struct Case {
        const char* what;
        std::function<HRESULT(RiffFile&)> call;
    };
    const std::vector<Case> cases = {
        {"Truncate", [](RiffFile& f) { return Truncate(f); }},
        {"ReadExact",
         [](RiffFile& f) {
             char b[1];
             return ReadExact(f, b, 1);
         }},
        {"ReadAt",
         [](RiffFile& f) {
             char b[1];
             return ReadAt(f, 0, b, 1);
         }},
        {"ReadGatherAt",
         [](RiffFile& f) {
             char b[1];
             const platform::IoBuffer piece{b, 1};
             return ReadGatherAt(f, 0, &piece, 1);
         }},
        {"ReadChunkAt",
         [](RiffFile& f) {
             uint32_t cap = 0;
             return ReadChunkAt(f, 0, nullptr, &cap);
         }},
        {"Seek", [](RiffFile& f) { return Seek(f, 0, SeekOrigin::kBegin); }},
        {"SeekBy", [](RiffFile& f) { return SeekBy(f, 1); }},
        {"Tell",
         [](RiffFile& f) {
             int64_t p = 0;
             return Tell(f, &p);
         }},
        {"FileSize",
         [](RiffFile& f) {
             int64_t s = 0;
             return FileSize(f, &s);
         }},
        {"Write", [](RiffFile& f) { return Write(f, "a", 1); }},
        {"WriteAt", [](RiffFile& f) { return WriteAt(f, 0, "a", 1); }},
        {"WriteGatherAt", [&](RiffFile& f) { return WriteGatherAt(f, 0, &slice, 1); }},
        {"WriteFileDataChunk", [&](RiffFile& f) { return WriteFileDataChunk(f, dataChunk); }},
        {"WriteChunkBufferAt", [&](RiffFile& f) { return WriteChunkBufferAt(f, 0, *chunk); }},
        {"AppendChunkToList",
         [&](RiffFile& f) {
             // A valid empty list: its size 4 counts just the type "movi".
             uint8_t list[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'm', 'o', 'v', 'i'};
             HRESULT hr = AppendChunkToList(f, *chunk, list);
             // The header in memory may grow only after the chunk has been written, so a failed
             // call has to leave the 4 in place.
             EXPECT_EQ(le::Get32(list + 4), 4u) << "list size changed";
             return hr;
         }},
        {"FlushFile", [](RiffFile& f) { return FlushFile(f); }},
    };
    // Covers both ways of not being open. After a close the object still has its name and access
    // values, which must not be taken as a sign that it is usable.
    for (bool wasOpened : {false, true}) {
        auto file = std::make_unique<RiffFile>();
        if (wasOpened) {
            ASSERT_EQ(Create(*file, Path()), S_OK);
            file->Close();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (wasOpened ? " after close" : " never opened"));
            EXPECT_EQ(c.call(*file), kInvalidHandle);
        }
        // Runs the destructor inside the loop, so destroying a file that is already closed or was
        // never opened is exercised for each round.
        file.reset();
    }
    // The second round's Create left an empty file, which must still be empty after all the write
    // helpers.
    EXPECT_EQ(ReadWholeFile(Path()), "") << "nothing reached the closed file";
}

// ---- Reading ---------------------------------------------------------

TEST_F(RiffFileTest, ReadExactNeedsEveryByte) {
    struct Case {
        int64_t start;
        uint32_t size;
        HRESULT expected;
        int64_t endPosition;  // just after the last byte read
        const char* data;     // on success
    };
    const Case cases[] = {
        {3, 8, S_OK, 11, "3456789A"},          {0, 0, S_OK, 0, ""},
        {8, 8, E_AVI_BADFORMAT, 11, nullptr},   // 3 bytes remain
        {11, 8, E_AVI_BADFORMAT, 11, nullptr},  // at the end
        {20, 1, E_AVI_BADFORMAT, 20, nullptr},  // past the end
    };
    RiffFile file;
    OpenWithBytes(file, Path(), "0123456789A");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " size " << c.size);
        ASSERT_EQ(Seek(file, c.start, SeekOrigin::kBegin), S_OK);
        // One byte more than requested serves as a guard against overruns.
        std::vector<char> buffer(c.size + 1, '#');
        EXPECT_EQ(ReadExact(file, buffer.data(), c.size), c.expected);
        // A short read still moves the position by what it got: from 8 in an 11-byte file it ends
        // at 11. A start at 20 gets nothing and stays there.
        EXPECT_EQ(file.position(), c.endPosition);
        if (c.data != nullptr) {
            EXPECT_EQ(Text(buffer.data(), c.size), c.data);
        }
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the requested size";
    }
}

TEST_F(RiffFileTest, ReadAtMovesThenReads) {
    RiffFile file;
    OpenWithBytes(file, Path(), "0123456789");
    char got[3] = {};
    ASSERT_EQ(ReadAt(file, 6, got, 3), S_OK);
    EXPECT_EQ(Text(got, 3), "678");
    // The position ends after the bytes read, 6 + 3 = 9, and is not put back to where it was
    // before the call.
    EXPECT_EQ(file.position(), 9);
    // A negative offset is refused before anything moves, so the position stays at 9.
    EXPECT_EQ(ReadAt(file, -1, got, 1), kNegativeSeek);
    EXPECT_EQ(file.position(), 9);
}

TEST_F(RiffFileTest, ReadGatherAtFillsTheBuffersAndNeedsEveryByte) {
    RiffFile file;
    OpenWithBytes(file, Path(), "0123456789");
    char a[3] = {}, b[4] = {};
    // An empty piece may have a null pointer. It takes no bytes and the next piece goes on where
    // the one before ended.
    const platform::IoBuffer pieces[] = {{a, 3}, {nullptr, 0}, {b, 4}};
    ASSERT_EQ(ReadGatherAt(file, 2, pieces, 3), S_OK);
    EXPECT_EQ(Text(a, 3) + Text(b, 4), "2345678");
    // 2 + 3 + 0 + 4 = 9.
    EXPECT_EQ(file.position(), 9);
    EXPECT_EQ(ReadGatherAt(file, 5, pieces, 3), E_AVI_BADFORMAT);  // 5 bytes remain
    // Seven bytes were wanted from 5. The read took the five there were and left the position at
    // the end of the file.
    EXPECT_EQ(file.position(), 10);
    EXPECT_EQ(ReadGatherAt(file, -1, pieces, 3), kNegativeSeek);
    EXPECT_EQ(file.position(), 10);
}

// "xx", then chunk "abcd" of size 5 with its pad byte at 2, then "tail".
const std::string kChunkFile = "xxabcd" + Le32Bytes(5) + std::string("HELLO\0tail", 10);

// The capacity goes in as the room available and comes out as the room needed, here 8 + 5 + 1 = 14
// with header and pad byte. A caller can ask with a null buffer, allocate, and call again.
TEST_F(RiffFileTest, ReadChunkAtFillsOnlyABigEnoughBuffer) {
    struct Case {
        const char* what;
        bool withBuffer;
        uint32_t capacity;
        bool stored;
        // Storing the chunk leaves the position after its pad byte, 2 + 14 = 16. When the buffer
        // is missing or too small only the header has been passed, 2 + 8 = 10.
        int64_t endPosition;
    };
    const Case cases[] = {
        {"exact capacity", true, 14, true, 16},  {"larger capacity", true, 20, true, 16},
        {"one byte short", true, 13, false, 10}, {"no capacity", true, 0, false, 10},
        {"null buffer", false, 14, false, 10},
    };
    const std::string expected = kChunkFile.substr(2, 14);
    RiffFile file;
    OpenWithBytes(file, Path(), kChunkFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(32, '#');
        // A copy, because the call overwrites it with the size needed.
        uint32_t capacity = c.capacity;
        // A buffer that is too small is no error: the result is still S_OK. A caller has to
        // compare the returned capacity with its own to know whether anything was stored.
        EXPECT_EQ(ReadChunkAt(file, 2, c.withBuffer ? buffer.data() : nullptr, &capacity), S_OK);
        EXPECT_EQ(capacity, 14u);
        EXPECT_EQ(file.position(), c.endPosition);
        if (c.stored) {
            EXPECT_EQ(Text(buffer.data(), 14), expected);
            EXPECT_EQ(buffer[14], '#') << "stored past the chunk";
        } else {
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(32, '#'))
                << "stored into a buffer that is too small";
        }
    }
}

// The size field is checked against the real length of the file even when no buffer is given, so a
// caller never gets a size to allocate that the file cannot back.
TEST_F(RiffFileTest, ReadChunkAtTrustsNoSizeField) {
    struct Case {
        const char* what;
        std::string bytes;
        // Offset 3 leaves only 5 of the 8 header bytes in an 8-byte file, and offset 20 leaves
        // none.
        int64_t offset;
        HRESULT expected;
        // Header plus padded payload. For the largest size that is 8 + 0xFFFFFFFF + 1 =
        // 0x100000008, which cut to 32 bits would be 8, the total of an empty chunk, so the sum
        // needs more than 32 bits.
        uint32_t needed;  // on success
    };
    const Case cases[] = {
        {"even chunk ending at the end of the file", "abcd" + Le32Bytes(4) + "WXYZ", 0, S_OK, 12},
        {"empty chunk at the end of the file", "zz" + std::string("abcd") + Le32Bytes(0), 2, S_OK,
         8},
        {"size runs past the end", "abcd" + Le32Bytes(6) + "WXYZ", 0, E_AVI_BADFORMAT, 0},
        {"size far past the end", "abcd" + Le32Bytes(0x7FFFFFF0) + "WXYZ", 0, E_AVI_BADFORMAT, 0},
        {"largest size", "abcd" + Le32Bytes(0xFFFFFFFF) + "WXYZ", 0, E_AVI_BADFORMAT, 0},
        {"header cut short", "abcd" + Le32Bytes(4), 3, E_AVI_BADFORMAT, 0},
        {"header past the end", "abcd" + Le32Bytes(0), 20, E_AVI_BADFORMAT, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RiffFile file;
        // Each case gets a file name of its own, "0", "1" and so on.
        OpenWithBytes(file, Path(std::to_string(n++).c_str()), c.bytes);
        uint32_t capacity = 0;
        EXPECT_EQ(ReadChunkAt(file, c.offset, nullptr, &capacity), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(capacity, c.needed);
        }
    }
}

// Unlike the buffer, the capacity may not be null, since the needed size is returned through it.
TEST_F(RiffFileTest, ReadChunkAtNeedsACapacity) {
    RiffFile file;
    OpenWithBytes(file, Path(), kChunkFile);
    EXPECT_EQ(ReadChunkAt(file, 2, nullptr, nullptr), E_POINTER);
}

// ---- Moving ----------------------------------------------------------

TEST_F(RiffFileTest, SeekAndTell) {
    struct Case {
        const char* what;
        std::function<HRESULT(RiffFile&)> move;
        HRESULT expected;
        // Expected position after the move, which starts from 10: forward by 7 gives 17, and a
        // refused move leaves 10. Positions past the end of the file are allowed. Adding INT64_MAX
        // to 10 overflows and has its own error, different from that for a negative target.
        int64_t position;
    };
    const std::vector<Case> cases = {
        {"to the start", [](RiffFile& f) { return Seek(f, 0, SeekOrigin::kBegin); }, S_OK, 0},
        {"past the end", [](RiffFile& f) { return Seek(f, int64_t{1} << 40, SeekOrigin::kBegin); },
         S_OK, int64_t{1} << 40},
        {"back to the start", [](RiffFile& f) { return Seek(f, -10, SeekOrigin::kCurrent); }, S_OK,
         0},
        {"forward by", [](RiffFile& f) { return SeekBy(f, 7); }, S_OK, 17},
        {"before the start", [](RiffFile& f) { return Seek(f, -1, SeekOrigin::kBegin); },
         kNegativeSeek, 10},
        {"back before the start", [](RiffFile& f) { return Seek(f, -11, SeekOrigin::kCurrent); },
         kNegativeSeek, 10},
        {"back by before the start", [](RiffFile& f) { return SeekBy(f, -11); }, kNegativeSeek, 10},
        {"overflowing", [](RiffFile& f) { return SeekBy(f, INT64_MAX); }, E_INVALIDARG, 10},
    };
    RiffFile file;
    OpenWithBytes(file, Path(), "0123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the file back to 10 before each case, so no case depends on the one before.
        ASSERT_EQ(Seek(file, 10, SeekOrigin::kBegin), S_OK);
        EXPECT_EQ(c.move(file), c.expected);
        // Starts at a value that no case expects, so a Tell that stored nothing would be noticed.
        int64_t told = -1;
        ASSERT_EQ(Tell(file, &told), S_OK);
        EXPECT_EQ(told, c.position);
    }
}

// ---- Writing ---------------------------------------------------------

TEST_F(RiffFileTest, WriteTruncateSizeAndFlush) {
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    ASSERT_EQ(Write(file, "0123456789", 10), S_OK);
    EXPECT_EQ(file.position(), 10);
    // Overwrites bytes 2 and 3 in place. The file stays 10 bytes long, while the position moves
    // back to 4.
    ASSERT_EQ(WriteAt(file, 2, "ab", 2), S_OK);
    EXPECT_EQ(file.position(), 4);
    int64_t size = 0;
    ASSERT_EQ(FileSize(file, &size), S_OK);
    EXPECT_EQ(size, 10);
    ASSERT_EQ(SeekBy(file, 2), S_OK);
    // Cuts the file at the current position, 4 + 2 = 6, so a caller has to seek to the wanted
    // length first.
    ASSERT_EQ(Truncate(file), S_OK);
    ASSERT_EQ(FileSize(file, &size), S_OK);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(FlushFile(file), S_OK);
    EXPECT_EQ(ReadWholeFile(Path()), "01ab45");
}

TEST_F(RiffFileTest, WriteGatherAtWritesTheSlicesInOrder) {
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    const platform::IoSlice slices[] = {{"ab", 2}, {"", 0}, {"cde", 3}};
    // Starts two bytes into an empty file. The gap reads back as zeros, and the empty slice in the
    // middle adds nothing, so the position ends at 2 + 2 + 3 = 7.
    ASSERT_EQ(WriteGatherAt(file, 2, slices, 3), S_OK);
    EXPECT_EQ(file.position(), 7);
    EXPECT_EQ(ReadWholeFile(Path()), std::string("\0\0abcde", 7));
}

TEST_F(RiffFileTest, WriteFileDataChunkPassesOverThePad) {
    struct Case {
        const char* data;
        uint32_t size;
        // Header plus padded payload: size 5 moves the position by 8 + 5 + 1 = 14, although only
        // 13 bytes are written.
        int64_t advance;
    };
    const Case cases[] = {{"HELLO", 5, 14}, {"ABCD", 4, 12}, {"A", 1, 10}, {nullptr, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        RiffFile file;
        ASSERT_EQ(Create(file, Path()), S_OK);
        ASSERT_EQ(Write(file, "pre", 3), S_OK);
        // For an odd size the position ends one byte past the end of the file. The pad byte comes
        // into being only when something is written after it, so an odd chunk written last leaves
        // the file one byte short of its padded length.
        ASSERT_EQ(WriteFileDataChunk(file, FileDataChunk{0x64636261, c.size, c.data}), S_OK);
        EXPECT_EQ(file.position(), 3 + c.advance);
        // The empty case has null data, from which no string may be built.
        const std::string chunk = "abcd" + Le32Bytes(c.size) + (c.size ? std::string(c.data) : "");
        EXPECT_EQ(ReadWholeFile(Path()), "pre" + chunk) << "the pad byte is not written";
        // The next chunk lands after the pad, which reads back as zero.
        ASSERT_EQ(Write(file, "Z", 1), S_OK);
        EXPECT_EQ(ReadWholeFile(Path()), "pre" + chunk + std::string(c.size & 1, '\0') + "Z");
    }
}

TEST_F(RiffFileTest, WriteChunkBufferAtWritesThePad) {
    std::unique_ptr<ChunkBuffer> chunk;
    chunk = ChunkBuffer::Create(0x64636261, "HELLO", 5);
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    // Existing bytes on both sides of the target show that the write covers exactly 3 to 16 and
    // leaves "012" and "78" alone.
    ASSERT_EQ(Write(file, "0123456789012345678", 19), S_OK);
    ASSERT_EQ(WriteChunkBufferAt(file, 3, *chunk), S_OK);
    EXPECT_EQ(file.position(), 17);
    // Unlike WriteFileDataChunk, the pad byte is really written here: it replaces the digit at 16.
    // The literal below is split after \0 because a following 7 would be read as part of the octal
    // escape.
    EXPECT_EQ(ReadWholeFile(Path()), "012abcd" + Le32Bytes(5) +
                                         std::string("HELLO\0"
                                                     "78",
                                                     8));
}

TEST_F(RiffFileTest, AppendChunkToListGrowsTheListSize) {
    struct Case {
        const char* data;
        uint32_t size;
        uint32_t total;
    };
    const Case cases[] = {{"HELLO", 5, 14}, {"ABCD", 4, 12}, {nullptr, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::unique_ptr<ChunkBuffer> chunk;
        chunk = ChunkBuffer::Create(0x64636261, c.data, c.size);
        RiffFile file;
        ASSERT_EQ(Create(file, Path()), S_OK);
        uint8_t list[12] = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'm', 'o', 'v', 'i'};
        // A size with its top byte set, so the update has to carry all 32 bits in little-endian
        // order. Adding 14 gives 0x01000012.
        le::Put32(list + 4, 0x01000004);
        ASSERT_EQ(AppendChunkToList(file, *chunk, list), S_OK);
        EXPECT_EQ(le::Get32(list + 4), 0x01000004u + c.total);
        // Only bytes 4 to 7 of the header may change; the id and the type on either side stay as
        // they were.
        EXPECT_EQ(Text(list, 4), "LIST");
        EXPECT_EQ(Text(list + 8, 4), "movi");
        // The chunk goes to the current position, 0 here, and the position ends after its pad
        // byte. The list header is changed in memory only, so the file holds nothing but the
        // chunk.
        EXPECT_EQ(file.position(), c.total);
        const std::string written = ReadWholeFile(Path());
        ASSERT_EQ(written.size(), c.total);
        EXPECT_EQ(written, Text(chunk->Bytes(), c.total));
        if (c.size & 1) {
            EXPECT_EQ(written.back(), '\0');
        }
    }
}

TEST_F(RiffFileTest, AppendChunkToListLeavesTheSizeOnAFailedWrite) {
    std::unique_ptr<ChunkBuffer> chunk;
    chunk = ChunkBuffer::Create(0x64636261, "HELLO", 5);
    RiffFile file;
    ASSERT_EQ(Create(file, Path()), S_OK);
    // Ten of the chunk's 14 bytes fit, so the write fails partway and not at its start.
    WriteLimit full(Path(), 10);
    uint8_t list[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'm', 'o', 'v', 'i'};
    EXPECT_EQ(AppendChunkToList(file, *chunk, list), kDiskFull);
    // The size grows only after the whole chunk is stored. Otherwise the list would claim bytes
    // that never reached the disk.
    EXPECT_EQ(le::Get32(list + 4), 4u);
}

// A write the disk cannot hold reports the failure and leaves the
// position after what was stored.
TEST_F(RiffFileTest, ShortWritesFail) {
    // An 8-byte header and 2 bytes of data make the same 10 bytes in total as the other cases
    // write.
    std::unique_ptr<ChunkBuffer> chunk;
    chunk = ChunkBuffer::Create(0x64636261, "HE", 2);
    // The limit of 4 falls inside the first slice, so the gathered write stops before it reaches
    // the second.
    const platform::IoSlice slices[] = {{"012345", 6}, {"6789", 4}};
    struct Case {
        const char* what;
        std::function<HRESULT(RiffFile&)> write;  // each stores 10 bytes from 0
    };
    const std::vector<Case> cases = {
        {"Write", [](RiffFile& f) { return Write(f, "0123456789", 10); }},
        {"WriteAt", [](RiffFile& f) { return WriteAt(f, 0, "0123456789", 10); }},
        {"WriteGatherAt", [&](RiffFile& f) { return WriteGatherAt(f, 0, slices, 2); }},
        {"WriteChunkBufferAt", [&](RiffFile& f) { return WriteChunkBufferAt(f, 0, *chunk); }},
        {"WriteFileDataChunk",
         [](RiffFile& f) {
             return WriteFileDataChunk(f, FileDataChunk{0x64636261, 2, "HE"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RiffFile file;
        ASSERT_EQ(Create(file, Path()), S_OK);
        // Set after Create has emptied the file and lifted at the end of each round, so each
        // helper meets the same limit from an empty start.
        WriteLimit full(Path(), 4);
        EXPECT_EQ(c.write(file), kDiskFull);
        // A caller can tell from the position how much was stored: 4 of the 10 bytes, which
        // matches the file size below.
        EXPECT_EQ(file.position(), 4);
        int64_t size = 0;
        ASSERT_EQ(FileSize(file, &size), S_OK);
        EXPECT_EQ(size, 4);
    }
}

}  // namespace
}  // namespace kelvra::avi
