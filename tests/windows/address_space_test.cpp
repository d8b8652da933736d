// What a 32-bit process does with sizes it cannot hold: a header chunk a
// host hands over (copied at the call) that is longer than the address
// space is refused with E_OUTOFMEMORY before its bytes are read, and
// keeps nothing; a file
// region longer than the address space is not mapped. Built for the
// 32-bit Windows build only, where size_t and the address space are 32
// bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/file_map.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

static_assert(sizeof(void*) == 4, "these cases are for a 32-bit process");

// The largest chunk a host can pass; with its header it is more than a
// 32-bit process's containers can hold.
constexpr int32_t kLargest = 0x7FFFFFFF;

AVISTREAMINFOA VideoInfo() {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    return info;
}

// The bytes handed over are a few: each call must fail before it reads
// past them.
TEST(AddressSpace, HostChunksLongerThanTheAddressSpaceAreOutOfMemory) {
    TempDir dir;
    const std::string path = dir.File("large.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOA info = VideoInfo();
    PAVISTREAM video = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &video, &info), S_OK);
    const char few[16] = "fmt";
    const struct {
        const char* what;
        int32_t size;
    } sizes[] = {{"the largest size", kLargest}, {"2 GiB with its header", kLargest - 7}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(AVIStreamSetFormat(video, 0, few, s.size), E_OUTOFMEMORY);
        EXPECT_EQ(AVIStreamWriteData(video, FourccOf("strd"), few, s.size), E_OUTOFMEMORY);
    }
    // The handles go on as before, and the file holds none of it.
    ASSERT_EQ(AVIStreamSetFormat(video, 0, few, 3), S_OK);
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamRelease(video), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);

    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(reader, &stream, streamtypeVIDEO, 0), S_OK);
    char bytes[16] = {};
    int32_t size = sizeof bytes;
    ASSERT_EQ(AVIStreamReadFormat(stream, 0, bytes, &size), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), "fmt");
    size = sizeof bytes;
    EXPECT_LT(AVIStreamReadData(stream, FourccOf("strd"), bytes, &size), 0);
    int32_t got = 0;
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, bytes, sizeof bytes, &got, nullptr), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(got)), "frame");
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

// A file of 5 GiB (a hole but for its last bytes): a view of all of it
// would pass 32 bits, and is refused rather than made shorter than asked;
// a view of its last bytes, past 4 GiB, is made and stores reach the file.
TEST(AddressSpace, AMappingLongerThanTheAddressSpaceIsRefused) {
    TempDir dir;
    const std::string path = dir.File("mapped.bin");
    constexpr int64_t kSize = int64_t{5} << 30;
    platform::File file;
    ASSERT_EQ(file.Open(path, platform::kAccessRead | platform::kAccessWrite, platform::kShareRead,
                        platform::kCreateNew, platform::kAttributeNormal),
              S_OK);
    uint32_t written = 0;
    ASSERT_EQ(file.WriteAt(kSize - 8, "12345678", 8, &written), S_OK);
    ASSERT_EQ(written, 8u);
    platform::FileMap whole;
    EXPECT_EQ(whole.Map(file, 0, static_cast<uint64_t>(kSize)), E_OUTOFMEMORY);
    EXPECT_FALSE(whole.IsMapped());
    EXPECT_EQ(whole.Map(file, 16, static_cast<uint64_t>(kSize - 16)), E_OUTOFMEMORY);
    EXPECT_FALSE(whole.IsMapped());

    platform::FileMap tail;
    ASSERT_EQ(tail.Map(file, kSize - 8, 8), S_OK);
    tail.Store(kSize - 4, "abcd", 4);
    tail.Unmap();
    char back[8] = {};
    uint32_t read = 0;
    ASSERT_EQ(file.ReadAt(kSize - 8, back, sizeof back, &read), S_OK);
    ASSERT_EQ(read, sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "1234abcd");
}

}  // namespace
}  // namespace kelvra::avi::testing
