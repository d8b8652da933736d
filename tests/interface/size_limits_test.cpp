// Calls that would make a RIFF, list or chunk size pass 32 bits, or a
// stream's sample numbers pass 0x7FFFFFFF, are refused at that call with
// E_INVALIDARG, before anything is written or kept.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/codes.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace kelvra::avi::testing {
namespace {

constexpr int32_t kLargest = 0x7FFFFFFF;

// 2 GiB of readable zeros that take no memory until read: the bytes of
// the largest chunks a host can pass.
class ZeroPages {
public:
    ZeroPages() {
        void* p =
            mmap(nullptr, kLargest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bytes_ = p == MAP_FAILED ? nullptr : p;
    }
    ~ZeroPages() {
        if (bytes_ != nullptr) munmap(bytes_, kLargest);
    }
    const void* get() const { return bytes_; }

private:
    void* bytes_ = nullptr;
};

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

AVISTREAMINFOA Info(uint32_t type) {
    AVISTREAMINFOA info{};
    info.fccType = type;
    info.dwScale = 1;
    info.dwRate = 25;
    return info;
}

class SizeLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zeros.get(), nullptr);
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    }
    void TearDown() override {
        SetWriteLimitForTesting(path, -1);
        ReleaseStreams();
        // A release whose finishing failed keeps the handle; the next one
        // destroys it.
        if (file != nullptr && AVIFileRelease(file) < 0) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
        }
    }
    void ReleaseStreams() {
        for (PAVISTREAM& s : streams) {
            if (s != nullptr) {
                EXPECT_EQ(AVIStreamRelease(s), S_OK);
            }
            s = nullptr;
        }
    }
    PAVISTREAM AddStream(uint32_t type) {
        AVISTREAMINFOA info = Info(type);
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
        streams[count++] = stream;
        return stream;
    }
    // Releasing would write the 2 GiB chunks kept so far; the disk "fills"
    // right after the header area instead, which is all these tests need.
    void ReleaseOnASmallDisk() {
        SetWriteLimitForTesting(path, 1 << 20);
        const HRESULT first = AVIFileRelease(file);
        EXPECT_EQ(first, codes::kDiskFull);
        EXPECT_EQ(AVIFileRelease(file), S_OK);
        file = nullptr;
    }

    ZeroPages zeros;
    TempDir dir;
    std::string path = dir.File("limits.avi");
    PAVIFILE file = nullptr;
    PAVISTREAM streams[4] = {};
    int count = 0;
};

TEST_F(SizeLimits, FileDataChunksThatWouldTakeTheExtnRiffPast32BitsAreRefused) {
    ASSERT_EQ(AVIFileWriteData(file, 0x41414141, zeros.get(), kLargest), S_OK);
    // 4 + (8 + 0x80000000) so far; a second such chunk would pass
    // 0xFFFFFFFF - 12 (the trailer's limit, so that the filler covering
    // it while it is written fits 32 bits too), a small one still fits.
    EXPECT_EQ(AVIFileWriteData(file, 0x42424242, zeros.get(), kLargest), E_INVALIDARG);
    EXPECT_EQ(AVIFileWriteData(file, 0x43434343, zeros.get(), 0x7FFFFFF0 - 8 - 12 - 12), S_OK);
    EXPECT_EQ(AVIFileWriteData(file, 0x44444444, zeros.get(), 0), S_OK);  // exactly full
    EXPECT_EQ(AVIFileWriteData(file, 0x45454545, zeros.get(), 0), E_INVALIDARG);
    EXPECT_EQ(SizeOf(path), 0);  // nothing written yet
    ReleaseOnASmallDisk();
}

TEST_F(SizeLimits, HeaderChunksThatWouldTakeTheHeaderAreaPast32BitsAreRefused) {
    PAVISTREAM first = AddStream(streamtypeVIDEO);
    PAVISTREAM second = AddStream(streamtypeAUDIO);
    ASSERT_EQ(AVIStreamSetFormat(first, 0, zeros.get(), kLargest), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(second, 0, zeros.get(), kLargest), E_INVALIDARG);
    EXPECT_EQ(AVIStreamWriteData(second, 0x61746164, zeros.get(), kLargest), E_INVALIDARG);
    // Replacing the large format frees its room again.
    ASSERT_EQ(AVIStreamSetFormat(first, 0, "fmt", 3), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(second, 0, zeros.get(), kLargest), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(first, 0, zeros.get(), kLargest), E_INVALIDARG);
    EXPECT_EQ(SizeOf(path), 0);

    // The refused calls kept nothing: the file has the small format.
    ASSERT_EQ(AVIStreamSetFormat(second, 0, "pcm", 3), S_OK);
    ReleaseStreams();
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    file = nullptr;
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(ReadWholeFile(path), &top), "");
    EXPECT_EQ(SizeOf(path), 368 + 2 * (32876 + 12) + 24);
}

TEST_F(SizeLimits, SampleWhoseChunksNoRiffCanHoldIsRefused) {
    PAVISTREAM video = AddStream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "key", 3, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    const int64_t before = SizeOf(path);
    // Data and side chunk of 2 GiB each pass a 32-bit RIFF size even in an
    // AVIX RIFF of their own.
    EXPECT_EQ(AVIStreamWriteExt(video, 1, 1, zeros.get(), kLargest, 0, nullptr, nullptr,
                                zeros.get(), kLargest),
              E_INVALIDARG);
    EXPECT_EQ(SizeOf(path), before);
    // The stream goes on where it was.
    ASSERT_EQ(AVIStreamWrite(video, 1, 1, "next", 4, 0, nullptr, nullptr), S_OK);
    char back[8] = {};
    int32_t bytes = 0;
    ASSERT_EQ(AVIStreamRead(video, 1, 1, back, sizeof back, &bytes, nullptr), S_OK);
    EXPECT_EQ(std::string(back, static_cast<size_t>(bytes)), "next");
}

TEST_F(SizeLimits, SampleNumbersStopAt0x7FFFFFFF) {
    PAVISTREAM audio = AddStream(streamtypeAUDIO);
    ASSERT_EQ(AVIStreamWrite(audio, 0, 0x7FFFFFF0, "a", 1, 0, nullptr, nullptr), S_OK);
    const int64_t before = SizeOf(path);
    EXPECT_EQ(AVIStreamWrite(audio, 0x7FFFFFF0, 0x10, "b", 1, 0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(AVIStreamWriteExt(audio, 0x7FFFFFF0, kLargest, "b", 1, 0, nullptr, nullptr, "s", 1),
              E_INVALIDARG);
    EXPECT_EQ(SizeOf(path), before);
    ASSERT_EQ(AVIStreamWrite(audio, 0x7FFFFFF0, 0xF, "c", 1, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamWrite(audio, kLargest, 0, "d", 1, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(AVIStreamWrite(audio, kLargest, 1, "e", 1, 0, nullptr, nullptr), E_INVALIDARG);
    // The last samples can be asked for.
    char back[2] = {};
    int32_t bytes = 0;
    ASSERT_EQ(AVIStreamRead(audio, 0x7FFFFFFE, 1, back, sizeof back, &bytes, nullptr), S_OK);
    EXPECT_EQ(std::string(back, static_cast<size_t>(bytes)), "c");
}

// ---- The header area exactly full ------------------------------------------

// The names of the streams at the boundary: video "ab", audio "cdef" and
// "gh". Each name is stored with its terminating zero and padded, so a
// count that left out the name or its zero would be two bytes short.
const char* const kNames[] = {"ab", "cdef", "gh"};

AVISTREAMINFOA NamedInfo(uint32_t type, const char* name) {
    AVISTREAMINFOA info = Info(type);
    std::strncpy(info.szName, name, sizeof info.szName - 1);
    return info;
}

// A writer with the three named streams; released on a disk that fills
// after 1 MiB, since its header area is 4 GiB.
struct NamedStreams {
    explicit NamedStreams(const std::string& path) : path(path) {
        EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(AddStream(s == 0 ? streamtypeVIDEO : streamtypeAUDIO, kNames[s]), S_OK);
    }
    ~NamedStreams() {
        SetWriteLimitForTesting(path, 1 << 20);
        for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        if (file != nullptr && AVIFileRelease(file) < 0) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
        }
        SetWriteLimitForTesting(path, -1);
    }
    HRESULT AddStream(uint32_t type, const char* name) {
        AVISTREAMINFOA info = NamedInfo(type, name);
        PAVISTREAM stream = nullptr;
        const HRESULT hr = AVIFileCreateStreamA(file, &stream, &info);
        if (hr >= 0) streams.push_back(stream);
        return hr;
    }
    std::string path;
    PAVIFILE file = nullptr;
    std::vector<PAVISTREAM> streams;
};

// A call that would take the header area's RIFF size past 0xFFFFFFFF is
// refused, one that leaves it at most that is taken, whichever call adds
// the bytes: a named stream (its name counts), an extra chunk, a format,
// an odd-sized format (its pad byte counts). The chunks of the header
// area are all of even length, so exactly full is 0xFFFFFFFE and one step
// past is 0x100000000. What each call adds is measured on a small file
// that has the same streams and calls without the large chunks; those
// are a format and an extra chunk of about 2 GiB each, and an odd-sized
// format replaced before each call to leave the room wanted.
TEST(HeaderAreaLimit, RefusedOneStepPastExactlyFullWithTheNamesCounted) {
    ZeroPages zeros;
    ASSERT_NE(zeros.get(), nullptr);
    TempDir dir;
    const std::string path = dir.File("full.avi");
    const std::string small = dir.File("small.avi");
    using Call = std::function<HRESULT(NamedStreams&)>;
    struct Case {
        const char* what;
        Call call;
    };
    const Case cases[] = {
        {"a named stream", [](NamedStreams& w) { return w.AddStream(streamtypeAUDIO, "ij"); }},
        {"an extra chunk",
         [&](NamedStreams& w) {
             return AVIStreamWriteData(w.streams[2], FourccOf("strd"), zeros.get(), 100);
         }},
        {"a format",
         [&](NamedStreams& w) { return AVIStreamSetFormat(w.streams[2], 0, zeros.get(), 100); }},
        {"an odd-sized format",
         [&](NamedStreams& w) { return AVIStreamSetFormat(w.streams[3], 0, zeros.get(), 101); }},
    };
    // The RIFF size of the small file after the first `n` calls.
    auto laidOut = [&](size_t n) -> uint64_t {
        NamedStreams w(small);
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(cases[k].call(w), S_OK);
        for (PAVISTREAM st : w.streams) EXPECT_EQ(AVIStreamRelease(st), S_OK);
        w.streams.clear();
        EXPECT_EQ(AVIFileRelease(w.file), S_OK);
        w.file = nullptr;
        const std::string bytes = ReadWholeFile(small);
        std::vector<WalkChunk> top;
        EXPECT_EQ(WalkFile(bytes, &top), "");
        return Get32(bytes, 4);
    };
    // A chunk's length in the header area: header, data and pad byte.
    auto total = [](uint64_t size) { return 8 + size + (size & 1); };

    NamedStreams w(path);
    const uint64_t base = laidOut(0);
    ASSERT_EQ(base % 2, 0u);
    // The large chunks leave 64 KiB besides the replaced format's room.
    const uint64_t extraSize = 0xFFFFFFFEull - 0x10000 - base - total(kLargest) - 9;
    const uint64_t bulk = total(kLargest) + total(extraSize);
    ASSERT_EQ(AVIStreamSetFormat(w.streams[0], 0, zeros.get(), kLargest), S_OK);
    ASSERT_EQ(AVIStreamWriteData(w.streams[0], FourccOf("bulk"), zeros.get(),
                                 static_cast<int32_t>(extraSize)),
              S_OK);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        const uint64_t after = laidOut(k + 1);
        // The replaced format, odd-sized, takes the room the call leaves.
        const uint64_t room = 0xFFFFFFFEull - bulk - after;
        ASSERT_EQ(room % 2, 0u);
        const auto odd = static_cast<int32_t>(room - 8 - 1);
        ASSERT_EQ(AVIStreamSetFormat(w.streams[1], 0, zeros.get(), odd + 2), S_OK);
        EXPECT_EQ(cases[k].call(w), E_INVALIDARG) << "one step past";
        ASSERT_EQ(AVIStreamSetFormat(w.streams[1], 0, zeros.get(), odd), S_OK);
        EXPECT_EQ(cases[k].call(w), S_OK) << "exactly full";
    }
    // Nothing more fits, not even an empty chunk, and nothing was written.
    EXPECT_EQ(AVIStreamWriteData(w.streams[0], FourccOf("more"), zeros.get(), 0), E_INVALIDARG);
    EXPECT_EQ(SizeOf(path), 0);
    // The layout agrees: it goes ahead, and stops only on the full disk.
    SetWriteLimitForTesting(path, 1 << 20);
    for (PAVISTREAM st : w.streams) EXPECT_EQ(AVIStreamRelease(st), S_OK);
    w.streams.clear();
    EXPECT_EQ(AVIFileRelease(w.file), codes::kDiskFull);
}

}  // namespace
}  // namespace kelvra::avi::testing
