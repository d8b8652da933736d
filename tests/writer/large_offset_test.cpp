// A standard index lists chunk offsets in 32 bits from its base offset: a
// chunk whose payload would lie 4 GiB or more past the base starts a new
// standard index. Writes a little over 4 GiB and follows its indexes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/statvfs.h>

#include <string>

#include "engine_fixture.h"
#include "support/bytes.h"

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

    // The file is read where the indexes point, not whole: it is larger
    // than the memory a test should take. The records are decoded with the
    // layout's own decoders, whose field placement the layout tests check.
    RiffFile in;
    std::u16string wide;
    ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    ASSERT_EQ(in.Open(wide.c_str(), platform::kAccessRead, platform::kShareRead,
                      platform::kOpenExisting, platform::kAttributeNormal),
              S_OK);
    const int64_t indxOffset = 12 + 12 + 64 + 12 + 64;  // one stream without format or name
    uint8_t indx[SuperIndexHeader::kSize + 2 * SuperIndexEntry::kSize];
    ASSERT_EQ(ReadAt(in, indxOffset, indx, sizeof indx), S_OK);
    const std::span<const uint8_t> indxBytes(indx);
    const SuperIndexHeader super =
        SuperIndexHeader::Decode(FixedSpan<SuperIndexHeader::kSize>(indxBytes));
    ASSERT_EQ(super.id, fcc::kIndx);
    EXPECT_EQ(super.nEntriesInUse, 2u);
    SuperIndexEntry entries[2];
    for (size_t k = 0; k < 2; ++k)
        entries[k] = SuperIndexEntry::Decode(FixedSpan<SuperIndexEntry::kSize>(
            indxBytes, SuperIndexHeader::kSize + SuperIndexEntry::kSize * k));
    EXPECT_EQ(entries[0].dwDuration, 2u);  // durations: two chunks, then one
    EXPECT_EQ(entries[1].dwDuration, 1u);

    // Every entry resolves to its chunk: id, size and, for the last, bytes.
    int found = 0;
    const uint32_t sizes[] = {kHuge, kHuge, 3};
    for (const SuperIndexEntry& superEntry : entries) {
        uint8_t ix[StdIndexHeader::kSize + 2 * StdIndexEntry::kSize];
        ASSERT_EQ(ReadAt(in, static_cast<int64_t>(superEntry.qwOffset), ix, sizeof ix), S_OK);
        const std::span<const uint8_t> ixBytes(ix);
        const StdIndexHeader header =
            StdIndexHeader::Decode(FixedSpan<StdIndexHeader::kSize>(ixBytes));
        ASSERT_LE(header.nEntriesInUse, 2u);
        for (uint32_t e = 0; e < header.nEntriesInUse; ++e, ++found) {
            ASSERT_LT(found, 3);
            const StdIndexEntry entry = StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(
                ixBytes, StdIndexHeader::kSize + StdIndexEntry::kSize * e));
            EXPECT_EQ(entry.dwSize & ~kIndexNonKeyFrame, sizes[found]);
            const uint64_t payload = header.qwBaseOffset + entry.dwOffset;
            uint8_t chunk[ChunkHeader::kSize + 3];
            ASSERT_EQ(
                ReadAt(in, static_cast<int64_t>(payload - ChunkHeader::kSize), chunk, sizeof chunk),
                S_OK);
            const ChunkHeader chunkHeader =
                ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(std::span<const uint8_t>(chunk)));
            EXPECT_EQ(chunkHeader.size, sizes[found]);
            EXPECT_EQ(FourccString(chunkHeader.id), found == 1 ? "00dc" : "00db");
            if (found == 2) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk + ChunkHeader::kSize), 3),
                          "abc");
            }
        }
    }
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace kelvra::avi::testing
