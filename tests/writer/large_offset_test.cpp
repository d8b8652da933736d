// A standard index lists chunk offsets in 32 bits from its base offset: a
// chunk whose payload would lie 4 GiB or more past the base starts a new
// standard index. Writes a little over 4 GiB.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/statvfs.h>

#include <string>

#include "engine_fixture.h"
#include "riff/little_endian.h"

namespace kelvra::avi::testing {
namespace {

uint64_t FreeBytes(const std::string& dir) {
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

TEST_F(EngineTest, ChunkFourGiBPastTheIndexBaseStartsANewIndex) {
    if (FreeBytes(dir.path()) < (5ull << 30))
        GTEST_SKIP() << "needs 5 GiB free in " << dir.path() << " for a 4.3 GiB file";
    constexpr uint32_t kHuge = 0x7FFFFFFF;  // the largest sample a host can pass
    // Zero pages that are never touched: the sample bytes cost no memory.
    void* zeros = mmap(nullptr, kHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);

    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids))}), S_OK);
    ASSERT_EQ(writer.Write(0, zeros, kHuge, 1, true), S_OK);
    ASSERT_EQ(writer.Write(0, zeros, kHuge, 1, false), S_OK);
    ASSERT_EQ(writer.Write(0, "abc", 3, 1, true), S_OK);
    munmap(zeros, kHuge);
    ASSERT_EQ(writer.Finish(), S_OK);

    RiffFile in;
    std::u16string wide;
    ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    ASSERT_EQ(in.Open(wide.c_str(), platform::kAccessRead, platform::kShareRead,
                      platform::kOpenExisting, platform::kAttributeNormal),
              S_OK);
    const int64_t indx = 12 + 12 + 64 + 12 + 64;  // one stream without format or name
    uint8_t super[32 + 2 * 16];
    ASSERT_EQ(ReadAt(in, indx, super, sizeof super), S_OK);
    ASSERT_EQ(le::Get32(super), Fourcc("indx"));
    EXPECT_EQ(le::Get32(super + 12), 2u);
    EXPECT_EQ(le::Get32(super + 32 + 12), 2u);  // durations: two chunks, then one
    EXPECT_EQ(le::Get32(super + 48 + 12), 1u);

    // Every entry resolves to its chunk: id, size and, for the last, bytes.
    int found = 0;
    const uint32_t sizes[] = {kHuge, kHuge, 3};
    for (int k = 0; k < 2; ++k) {
        uint8_t ix[32 + 2 * 8];
        ASSERT_EQ(ReadAt(in, static_cast<int64_t>(le::Get64(super + 32 + 16 * k)), ix, sizeof ix), S_OK);
        const uint64_t base = le::Get64(ix + 20);
        for (uint32_t e = 0; e < le::Get32(ix + 12); ++e, ++found) {
            ASSERT_LT(found, 3);
            const uint64_t payload = base + le::Get32(ix + 32 + 8 * e);
            EXPECT_EQ(le::Get32(ix + 36 + 8 * e) & 0x7FFFFFFFu, sizes[found]);
            uint8_t header[8 + 3];
            ASSERT_EQ(ReadAt(in, static_cast<int64_t>(payload - 8), header, sizeof header), S_OK);
            EXPECT_EQ(le::Get32(header + 4), sizes[found]);
            EXPECT_EQ(le::Get32(header), Fourcc(found == 1 ? "00dc" : "00db"));
            if (found == 2) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 8), 3), "abc");
            }
        }
    }
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace kelvra::avi::testing
