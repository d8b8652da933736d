// Calls that would make a RIFF, list or chunk size pass 32 bits, or a
// stream's sample numbers pass 0x7FFFFFFF, are refused at that call with
// E_INVALIDARG, before anything is written or kept.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "KelvraAVI2.h"
#include "support/avi_walk.h"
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
        EXPECT_LT(first, 0);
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
    // 0xFFFFFFFF, a small one still fits.
    EXPECT_EQ(AVIFileWriteData(file, 0x42424242, zeros.get(), kLargest), E_INVALIDARG);
    EXPECT_EQ(AVIFileWriteData(file, 0x43434343, zeros.get(), 0x7FFFFFF0 - 8 - 12), S_OK);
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

}  // namespace
}  // namespace kelvra::avi::testing
