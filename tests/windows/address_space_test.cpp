// What a 32-bit process does with sizes it cannot hold: a header chunk a
// host hands over (copied at the call) that is longer than the address
// space is refused with E_OUTOFMEMORY before its bytes are read, and
// keeps nothing; so is a stream whose index, by its sizes in the file,
// needs more memory than that; a file region longer than the address
// space is not mapped. Built for the 32-bit Windows build only, where
// size_t and the address space are 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "KelvraAVI2.h"
#include "hand_made.h"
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

uint32_t Le32(const fuzz::Blob& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
void SetLe32(fuzz::Blob* b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void AddLe32(fuzz::Blob* b, size_t at, uint32_t n) { SetLe32(b, at, Le32(*b, at) + n); }
size_t Find(const fuzz::Blob& b, std::string_view id) {
    for (size_t at = 0; at + id.size() <= b.size(); ++at) {
        if (std::memcmp(b.data() + at, id.data(), id.size()) == 0) return at;
    }
    return b.size();
}

// A recording whose super index holds 2 GiB of entries: a hole of 2 GiB
// spliced in after the one entry it had (a sparse file of 2 GiB and a few
// hundred bytes), every size around it and every offset after it moved
// on. Its entries in use lie within its chunk and the file, so only the
// memory they need stops a reader: a 32-bit process cannot hold them.
TEST(AddressSpace, ASuperIndexLongerThanTheAddressSpaceIsOutOfMemory) {
    constexpr uint32_t kHole = 0x80000000u;
    fuzz::Blob bytes = fuzz::CompactFile(1, 1, false);
    const size_t indx = Find(bytes, "indx");
    const size_t strl = Find(bytes, "strl") - 8;
    const size_t hdrl = Find(bytes, "hdrl") - 8;
    const size_t ix = Find(bytes, "ix00");
    ASSERT_LT(ix, bytes.size());
    ASSERT_EQ(Le32(bytes, indx + 12), 1u);  // entries in use
    const size_t entriesEnd = indx + 8 + Le32(bytes, indx + 4);
    for (size_t header : {size_t{0}, hdrl, strl, indx}) AddLe32(&bytes, header + 4, kHole);
    SetLe32(&bytes, indx + 12, 1 + kHole / 16);
    AddLe32(&bytes, indx + 8 + 24, kHole);  // the entry's qwOffset, low half
    // The standard index's three entries hold file offsets (its base is 0).
    for (size_t e = 0; e < 3; ++e) AddLe32(&bytes, ix + 8 + 24 + 8 * e, kHole);

    TempDir dir;
    const std::string path = dir.File("large-index.avi");
    {
        platform::File file;
        ASSERT_EQ(file.Open(path, platform::kAccessRead | platform::kAccessWrite,
                            platform::kShareRead, platform::kCreateNew,
                            platform::kAttributeNormal),
                  S_OK);
        uint32_t written = 0;
        ASSERT_EQ(file.WriteAt(0, bytes.data(), static_cast<uint32_t>(entriesEnd), &written), S_OK);
        const auto rest = static_cast<uint32_t>(bytes.size() - entriesEnd);
        ASSERT_EQ(file.WriteAt(int64_t{entriesEnd} + kHole, bytes.data() + entriesEnd, rest,
                               &written),
                  S_OK);
        ASSERT_EQ(written, rest);
    }
    // The file opens (its index is read when a stream is); the stream
    // does not, and the file is released as usual.
    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileGetStream(reader, &stream, streamtypeVIDEO, 0), E_OUTOFMEMORY);
    EXPECT_EQ(stream, nullptr);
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
