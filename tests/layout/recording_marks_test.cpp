// The marks of a recording: the durable mark's encoding and its check
// word, and how a stream's chunk timing follows the chunks written.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "layout/recording_marks.h"

namespace kelvra::avi {
namespace {

TEST(DurableMark, ReadsBackOnlyWhereItsCheckWordHolds) {
    for (const uint64_t end : {uint64_t{1}, uint64_t{99108}, uint64_t{1} << 40, ~uint64_t{0}}) {
        std::array<uint8_t, DurableMark::kSize> bytes{};
        DurableMark{end}.Encode(bytes);
        EXPECT_EQ(DurableMark::Decode(bytes).dataEnd, end);
        // Any byte changed (a torn write, another writer's reserved words)
        // is no mark.
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::array<uint8_t, DurableMark::kSize> changed = bytes;
            changed[i] ^= 0x01;
            EXPECT_EQ(DurableMark::Decode(changed).dataEnd, 0u) << end << " byte " << i;
        }
    }
    // Zeros, a finished file's reserved words, are no mark and encode as
    // zeros.
    std::array<uint8_t, DurableMark::kSize> zeros{};
    EXPECT_EQ(DurableMark::Decode(zeros).dataEnd, 0u);
    std::array<uint8_t, DurableMark::kSize> encoded{};
    encoded.fill(0xAA);
    DurableMark{}.Encode(encoded);
    EXPECT_EQ(encoded, zeros);
    // In the main header's reserved words, at payload offset 40.
    MainHeader header;
    std::array<uint8_t, DurableMark::kSize> mark{};
    DurableMark{4096}.Encode(mark);
    for (size_t i = 0; i < 3; ++i) {
        header.dwReserved[i] = static_cast<uint32_t>(mark[4 * i]) |
                               (static_cast<uint32_t>(mark[4 * i + 1]) << 8) |
                               (static_cast<uint32_t>(mark[4 * i + 2]) << 16) |
                               (static_cast<uint32_t>(mark[4 * i + 3]) << 24);
    }
    EXPECT_EQ(DurableMark::FromMainHeader(header).dataEnd, 4096u);
    EXPECT_EQ(DurableMark::At(24), 24 + 8 + 40);
}

// The timing after each of a stream's chunks: {count, bytes}, with a
// sample size of 4.
struct TimingCase {
    const char* name;
    std::vector<std::array<uint32_t, 2>> chunks;
    uint32_t samplesPerChunk;
    bool countsBytes;
};

const TimingCase kTimingCases[] = {
    {"one sample per chunk", {{1, 100}, {1, 7}, {1, 4096}}, 1, false},
    {"two per chunk", {{2, 100}, {2, 100}}, 2, false},
    {"bytes over the sample size, uneven", {{1024, 4096}, {512, 2048}, {3, 12}}, 0, true},
    {"both, while they hold", {{1024, 4096}, {1024, 4096}}, 1024, true},
    {"counts that change", {{1, 4}, {2, 8}, {1, 4}}, 0, true},
    {"neither", {{1, 4}, {2, 4}}, 0, false},
    {"a count of 0", {{0, 0}, {0, 0}}, 0, true},
};

TEST(ChunkTiming, HoldsWhatEveryChunkSoFarAgreesOn) {
    for (const TimingCase& c : kTimingCases) {
        SCOPED_TRACE(c.name);
        ChunkTiming timing;
        EXPECT_FALSE(timing.recorded());
        for (const auto& chunk : c.chunks) timing = timing.With(chunk[0], chunk[1], 4);
        EXPECT_TRUE(timing.recorded());
        EXPECT_EQ(timing.samplesPerChunk(), c.samplesPerChunk);
        EXPECT_EQ(timing.countsBytes(), c.countsBytes);
        EXPECT_EQ(timing.exact(), c.samplesPerChunk != 0 || c.countsBytes);
        // It only ever weakens.
        const ChunkTiming after = timing.With(7, 5, 4);
        EXPECT_TRUE(after.samplesPerChunk() == 0 || after.samplesPerChunk() == 7);
        EXPECT_LE(after.countsBytes(), timing.countsBytes());
    }
    // A stream without a sample size never counts bytes.
    EXPECT_FALSE(ChunkTiming::First(1, 100, 0).countsBytes());
    // In the last reserved word of the super index header.
    SuperIndexHeader header;
    header.dwReserved[2] = ChunkTiming::First(1, 10, 0).word();
    EXPECT_EQ(ChunkTiming::Of(header).samplesPerChunk(), 1u);
    EXPECT_EQ(ChunkTiming::At(226), 226 + 28);
}

}  // namespace
}  // namespace kelvra::avi
