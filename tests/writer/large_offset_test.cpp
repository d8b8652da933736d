// A standard index lists chunk offsets in 32 bits from its base offset: a
// chunk whose payload would lie 4 GiB or more past the base starts a new
// standard index. Writes a little over 4 GiB and reads it back whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/statvfs.h>

#include <string>

#include "engine_fixture.h"
#include "support/avi_file_view.h"

namespace kelvra::avi::testing {
namespace {

uint64_t FreeBytes(const std::string& dir) {
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// The data chunk of a movi list whose header is at `offset`; null when
// no movi list holds one there.
const ChunkView* MoviChunkAt(const AviFileView& view, uint64_t offset) {
    for (const RiffView& riff : view.riffs())
        for (const ChunkView& c : riff.moviChunks)
            if (c.offset == offset) return &c;
    return nullptr;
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

    std::string bytes;
    ASSERT_EQ(ReadFileInto(path, &bytes), "");
    const AviFileView view = AviFileView::Parse(bytes);
    ASSERT_EQ(view.error(), "");
    ASSERT_TRUE(view.stream(0).hasIndx);
    const SuperIndexView& super = view.indx(0);
    EXPECT_EQ(super.offset, uint64_t{12 + 12 + 64 + 12 + 64});  // one stream without format or name
    EXPECT_EQ(super.nEntriesInUse, 2u);
    EXPECT_EQ(super.entry(0).dwDuration, 2u);  // durations: two chunks, then one
    EXPECT_EQ(super.entry(1).dwDuration, 1u);

    // Every entry resolves to its chunk: id, size and, for the last, bytes.
    int found = 0;
    const uint32_t sizes[] = {kHuge, kHuge, 3};
    for (size_t k = 0; k < 2; ++k) {
        const StdIndexView& ix = view.ix(0, k);
        for (size_t e = 0; e < ix.entries.size(); ++e, ++found) {
            ASSERT_LT(found, 3);
            EXPECT_EQ(ix.entry(e).chunkSize(), sizes[found]);
            const ChunkView* chunk = MoviChunkAt(view, ix.chunkOffset(e));
            ASSERT_NE(chunk, nullptr) << "entry " << e << " of standard index " << k;
            EXPECT_EQ(chunk->size, sizes[found]);
            EXPECT_EQ(FourccString(chunk->id), found == 1 ? "00dc" : "00db");
            if (found == 2) {
                EXPECT_EQ(bytes.substr(chunk->payload(), 3), "abc");
            }
        }
    }
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace kelvra::avi::testing
