// PlanChunk decides a sample write without a file: where the chunk goes,
// when an AVIX RIFF or a new standard index begins, and which writes are
// refused, at the exact boundaries.
#include "writer/chunk_plan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvra::avi {
namespace {

constexpr uint64_t kIndexLength = 32 + 8 * 4096;  // a standard index chunk

// A stream whose standard index holds `entries` (and so has begun), with
// the default capacities.
StreamRecord Stream(uint32_t entries, int64_t ixOffset = 1000) {
    StreamRecord st;
    st.strh.fccType = fcc::kVids;
    st.superIndexCapacity = kDefaultSuperIndexCapacity;
    st.stdIndexCapacity = kDefaultStdIndexCapacity;
    st.superIndexHeader =
        SuperIndexHeader::ForStream(ChunkIdFor(0, fcc::kVids, true), st.superIndexCapacity);
    st.stdIndexHeader =
        StdIndexHeader::ForStream(0, ChunkIdFor(0, fcc::kVids, true), st.stdIndexCapacity);
    st.indxOffset = 200;
    if (entries > 0) {
        st.superIndexHeader.nEntriesInUse = 1;
        st.superEntry = SuperIndexEntry{static_cast<uint64_t>(ixOffset),
                                        static_cast<uint32_t>(kIndexLength), entries};
        st.ixOffset = ixOffset;
        st.stdIndexHeader.nEntriesInUse = entries;
        st.stdIndexHeader.qwBaseOffset = static_cast<uint64_t>(ixOffset) + kIndexLength;
    }
    return st;
}

// The "AVI " RIFF at offset 0 whose data ends at `writeOffset`.
RiffState FirstRiff(int64_t writeOffset) {
    RiffState riff;
    riff.riffHeader = ListHeader{fcc::kRiff, static_cast<uint32_t>(writeOffset - 8), fcc::kAvi};
    riff.moviOffset = 400;
    riff.moviHeader =
        ListHeader{fcc::kList, static_cast<uint32_t>(writeOffset - 400 - 8), fcc::kMovi};
    riff.writeOffset = writeOffset;
    return riff;
}

constexpr RiffLimits kLimits{kFirstRiffLimit, kAvixRiffLimit};

TEST(ChunkPlan, FirstChunkOfAStreamBeginsItsStandardIndex) {
    const RiffState riff = FirstRiff(5000);
    const StreamRecord st = Stream(0);
    ChunkPlan plan;
    ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, ChunkRequest{1001, 3, false}, &plan), S_OK);
    EXPECT_FALSE(plan.newRiff);
    EXPECT_TRUE(plan.newIndex);
    EXPECT_EQ(plan.ixOffset, 5000);
    EXPECT_EQ(plan.dataOffset, 5000 + static_cast<int64_t>(kIndexLength));
    EXPECT_EQ(plan.stdIndexHeader.qwBaseOffset, 5000 + kIndexLength);
    EXPECT_EQ(plan.entry.dwOffset, 8u);
    EXPECT_EQ(plan.entry.dwSize, 1001u | kIndexNonKeyFrame);
    EXPECT_EQ(plan.superSlot, 0u);
    EXPECT_EQ(plan.stdSlot, 0u);
    EXPECT_EQ(plan.superIndexHeader.nEntriesInUse, 1u);
    EXPECT_EQ(plan.superEntry.qwOffset, 5000u);
    EXPECT_EQ(plan.superEntry.dwDuration, 3u);
    EXPECT_EQ(plan.chunkId, Fourcc("00dc"));
    // The index, the data and its pad byte.
    EXPECT_EQ(plan.riff.writeOffset, 5000 + static_cast<int64_t>(kIndexLength) + 8 + 1002);
    EXPECT_EQ(plan.riff.riffHeader.size, riff.riffHeader.size + kIndexLength + 8 + 1002);
    EXPECT_EQ(plan.riff.moviHeader.size, riff.moviHeader.size + kIndexLength + 8 + 1002);
}

TEST(ChunkPlan, StandardIndexFillsToItsCapacityThenANewOneBegins) {
    struct Case {
        uint32_t entries;
        bool newIndex;
    } cases[] = {{1, false}, {4095, false}, {4096, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const StreamRecord st = Stream(c.entries);
        const RiffState riff = FirstRiff(1000000);
        ChunkPlan plan;
        ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, ChunkRequest{10, 1, true}, &plan), S_OK);
        EXPECT_EQ(plan.newIndex, c.newIndex);
        if (c.newIndex) {
            EXPECT_EQ(plan.superSlot, 1u);
            EXPECT_EQ(plan.stdSlot, 0u);
            EXPECT_EQ(plan.superEntry.dwDuration, 1u);
        } else {
            EXPECT_EQ(plan.superSlot, 0u);
            EXPECT_EQ(plan.stdSlot, c.entries);
            EXPECT_EQ(plan.stdIndexHeader.nEntriesInUse, c.entries + 1);
            EXPECT_EQ(plan.superEntry.dwDuration, c.entries + 1);
            EXPECT_EQ(plan.entry.dwOffset,
                      static_cast<uint32_t>(1000000 + 8 - (1000 + kIndexLength)));
        }
    }
}

// Room must stay for the chunk and one more standard index: a chunk that
// brings the projected size exactly to the limit stays, one more byte
// begins an AVIX RIFF. A plain write counts its data without the pad
// byte, a write with side data both padded chunks, whose even total can
// come no closer to the odd limit than one byte below it.
TEST(ChunkPlan, RiffLimitIsExact) {
    const StreamRecord st = Stream(1);
    const uint64_t firstRoom = kFirstRiffLimit - kIndexLength - 8;  // data bytes that still fit
    const int64_t writeOffset = 1 << 20;
    const RiffState riff = FirstRiff(writeOffset);
    const uint64_t used = riff.riffHeader.size;
    // Data bytes (even) beside a 10-byte side chunk that bring the
    // projected size to one below the limit.
    const uint64_t sideRoom = firstRoom - used - 8 - 10 - 1;
    struct Case {
        const char* what;
        ChunkRequest request;
        bool newRiff;
    } cases[] = {
        {"fills the RIFF to its limit", {static_cast<uint32_t>(firstRoom - used), 1, true}, false},
        {"one byte more", {static_cast<uint32_t>(firstRoom - used + 1), 1, true}, true},
        {"with side data, one byte below the limit",
         {static_cast<uint32_t>(sideRoom), 1, true, true, 10},
         false},
        {"with side data, an odd side size counts its pad byte",
         {static_cast<uint32_t>(sideRoom), 1, true, true, 9},
         false},
        {"with side data, one byte past the limit",
         {static_cast<uint32_t>(sideRoom), 1, true, true, 11},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkPlan plan;
        ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, c.request, &plan), S_OK);
        EXPECT_EQ(plan.newRiff, c.newRiff);
        if (c.newRiff) {
            EXPECT_EQ(plan.riff.riffOffset, writeOffset);
            EXPECT_EQ(plan.riff.moviOffset, writeOffset + 12);
            EXPECT_FALSE(plan.riff.inFirstRiff);
            EXPECT_EQ(plan.riff.riffHeader.type, fcc::kAvix);
            EXPECT_EQ(plan.dataOffset, writeOffset + 24);
            EXPECT_EQ(plan.riff.riffHeader.size, 4 + 12 + plan.dataTotal + plan.sideTotal);
            EXPECT_EQ(plan.riff.moviHeader.size, 4 + plan.dataTotal + plan.sideTotal);
        } else {
            EXPECT_TRUE(plan.riff.inFirstRiff);
            EXPECT_EQ(plan.dataOffset, writeOffset);
            EXPECT_LE(plan.riff.riffHeader.size, kFirstRiffLimit);
        }
    }
}

TEST(ChunkPlan, AvixRiffsUseTheirOwnLimit) {
    RiffState riff;
    riff.inFirstRiff = false;
    riff.riffOffset = int64_t{3} << 30;
    riff.moviOffset = riff.riffOffset + 12;
    riff.riffHeader = ListHeader{fcc::kRiff, 0x40000000, fcc::kAvix};
    riff.moviHeader = ListHeader{fcc::kList, 0x40000000 - 12, fcc::kMovi};
    riff.writeOffset = riff.riffOffset + 8 + 0x40000000;
    const StreamRecord st = Stream(1, riff.writeOffset - 40000);
    const uint32_t room =
        static_cast<uint32_t>(kAvixRiffLimit - riff.riffHeader.size - kIndexLength - 8);
    ChunkPlan plan;
    ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, ChunkRequest{room, 1, true}, &plan), S_OK);
    EXPECT_FALSE(plan.newRiff);
    ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, ChunkRequest{room + 1, 1, true}, &plan), S_OK);
    EXPECT_TRUE(plan.newRiff);
}

// Entries hold 32-bit distances from the index's base offset: a payload
// 4 GiB or more past it needs a standard index of its own.
TEST(ChunkPlan, PayloadFourGibPastTheBaseOffsetBeginsANewIndex) {
    const StreamRecord st = Stream(10, 1000);
    const uint64_t base = st.stdIndexHeader.qwBaseOffset;
    struct Case {
        uint64_t payloadDistance;
        bool newIndex;
    } cases[] = {{UINT32_MAX, false}, {uint64_t{UINT32_MAX} + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloadDistance);
        RiffState riff;
        riff.inFirstRiff = false;
        riff.riffOffset = static_cast<int64_t>(base + c.payloadDistance) - 8 - 1000;
        riff.moviOffset = riff.riffOffset + 12;
        riff.riffHeader = ListHeader{fcc::kRiff, 1000 - 8, fcc::kAvix};
        riff.moviHeader = ListHeader{fcc::kList, 1000 - 20, fcc::kMovi};
        riff.writeOffset = static_cast<int64_t>(base + c.payloadDistance) - 8;
        ChunkPlan plan;
        ASSERT_EQ(PlanChunk(riff, kLimits, st, 0, ChunkRequest{4, 1, true}, &plan), S_OK);
        EXPECT_EQ(plan.newIndex, c.newIndex);
        if (!c.newIndex) {
            EXPECT_EQ(plan.entry.dwOffset, UINT32_MAX);
        }
    }
}

TEST(ChunkPlan, RefusedWrites) {
    StreamRecord full = Stream(4096);
    full.superIndexHeader.nEntriesInUse = kDefaultSuperIndexCapacity;
    ChunkPlan plan;
    // The super index has no slot for another standard index; a chunk the
    // current standard index still takes is fine.
    EXPECT_EQ(PlanChunk(FirstRiff(1 << 20), kLimits, full, 0, ChunkRequest{4, 1, true}, &plan),
              E_INVALIDARG);
    full.stdIndexHeader.nEntriesInUse = 4095;
    EXPECT_EQ(PlanChunk(FirstRiff(1 << 20), kLimits, full, 0, ChunkRequest{4, 1, true}, &plan),
              S_OK);

    // A chunk and side chunk that no 32-bit RIFF size can hold, even in an
    // AVIX RIFF of their own; one that fits alone is taken.
    const StreamRecord st = Stream(1);
    EXPECT_EQ(PlanChunk(FirstRiff(1 << 20), kLimits, st, 0,
                        ChunkRequest{0x7FFFFFFF, 1, true, true, 0x7FFFFFFF}, &plan),
              E_INVALIDARG);
    ASSERT_EQ(PlanChunk(FirstRiff(1 << 20), kLimits, st, 0,
                        ChunkRequest{0x7FFFFFFF, 1, true, true, 0x7FFFFFD0}, &plan),
              S_OK);
    EXPECT_TRUE(plan.newRiff);
    EXPECT_EQ(plan.riff.riffHeader.size, 4 + 12 + (8 + 0x80000000ull) + (8 + 0x7FFFFFD0ull));
    EXPECT_EQ(plan.riff.riffHeader.size, 0xFFFFFFF0u);
}

}  // namespace
}  // namespace kelvra::avi
