// The index headers check themselves against the chunk that holds them,
// and the slot helpers place the fields a writer rewrites in place.
#include <gtest/gtest.h>

#include <cstdint>

#include "layout/avi_layout.h"

namespace kelvra::avi {
namespace {

// Builds a valid index header, alters one copy per case and compares what Check returns with the
// expected result; the slot and entry helpers are then checked against worked file offsets. A
// header passes when its type and entry size fit its kind, its size covers the 24 header bytes and
// the entries in use fit in what remains. Cases start from a fresh copy of the good header, so no
// change leaks into the next one. No file is opened: the offsets are plain arithmetic on chunk
// positions.
TEST(IndexHeaderCheck, SuperIndex) {
    const SuperIndexHeader good =
        SuperIndexHeader::ForStream(ChunkIdFor(0, fcc::kVids, true), 2048);
    EXPECT_EQ(good.Capacity(), 2048u);
    struct Case {
        const char* what;
        void (*change)(SuperIndexHeader&);
        HRESULT expected;
    } cases[] = {
        {"as written", [](SuperIndexHeader&) {}, S_OK},
        {"every entry in use", [](SuperIndexHeader& h) { h.nEntriesInUse = 2048; }, S_OK},
        {"one entry more than the chunk holds", [](SuperIndexHeader& h) { h.nEntriesInUse = 2049; },
         E_AVI_BADFORMAT},
        {"entries in use far past the chunk",
         [](SuperIndexHeader& h) { h.nEntriesInUse = 0xFFFFFFFF; }, E_AVI_BADFORMAT},
        {"entries of another size", [](SuperIndexHeader& h) { h.wLongsPerEntry = 2; },
         E_AVI_BADFORMAT},
        {"an index of chunks", [](SuperIndexHeader& h) { h.bIndexType = kIndexOfChunks; },
         E_AVI_BADFORMAT},
        {"a chunk too small for its own header", [](SuperIndexHeader& h) { h.size = 23; },
         E_AVI_BADFORMAT},
        {"a chunk with room for one entry, one in use",
         [](SuperIndexHeader& h) {
             h.size = 24 + 16;
             h.nEntriesInUse = 1;
         },
         S_OK},
        {"room for one entry, two in use",
         [](SuperIndexHeader& h) {
             // The 15 bytes left after the first entry are one short of a second, so capacity
             // rounds down: (55 - 24) / 16 gives 1, and 2 in use is refused.
             h.size = 24 + 16 + 15;
             h.nEntriesInUse = 2;
         },
         E_AVI_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SuperIndexHeader h = good;
        c.change(h);
        EXPECT_EQ(h.Check(), c.expected);
    }
}

// Same scheme as for the super index, but entries take 8 bytes here. The limit comes from the
// chunk's own size and not from the 4096 used to build it.
TEST(IndexHeaderCheck, StandardIndex) {
    const StdIndexHeader good = StdIndexHeader::ForStream(3, ChunkIdFor(3, fcc::kAuds, true), 4096);
    EXPECT_EQ(good.Capacity(), 4096u);
    struct Case {
        const char* what;
        void (*change)(StdIndexHeader&);
        HRESULT expected;
    } cases[] = {
        {"as written", [](StdIndexHeader&) {}, S_OK},
        {"full", [](StdIndexHeader& h) { h.nEntriesInUse = 4096; }, S_OK},
        {"one past full", [](StdIndexHeader& h) { h.nEntriesInUse = 4097; }, E_AVI_BADFORMAT},
        {"a small index of another writer, full",
         [](StdIndexHeader& h) {
             // Ten 8-byte entries after the 24 header bytes give a capacity of 10, so a full index
             // much smaller than 4096 entries still passes.
             h.size = 24 + 8 * 10;
             h.nEntriesInUse = 10;
         },
         S_OK},
        {"field index entries", [](StdIndexHeader& h) { h.wLongsPerEntry = 3; }, E_AVI_BADFORMAT},
        {"an index of indexes", [](StdIndexHeader& h) { h.bIndexType = kIndexOfIndexes; },
         E_AVI_BADFORMAT},
        {"a chunk too small for its own header", [](StdIndexHeader& h) { h.size = 0; },
         E_AVI_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdIndexHeader h = good;
        c.change(h);
        EXPECT_EQ(h.Check(), c.expected);
    }
}

TEST(IndexSlots, FieldsRewrittenInPlace) {
    // The indx chunk of the one-stream example file at 226.
    EXPECT_EQ(SuperIndexHeader::EntriesInUseAt(226), 238);
    // Entries begin 32 bytes into the chunk: 8 for the chunk id and size, then 24 of header
    // fields. 226 + 32 is 258, and later entries follow at steps of 16.
    EXPECT_EQ(SuperIndexHeader::EntryAt(226, 0), 258);
    EXPECT_EQ(SuperIndexHeader::EntryAt(226, 2047), 226 + 32 + 16 * 2047);
    EXPECT_EQ(SuperIndexHeader::DurationAt(226, 1), 226 + 32 + 16 + 12);
    EXPECT_EQ(StdIndexHeader::EntriesInUseAt(33306), 33318);
    EXPECT_EQ(StdIndexHeader::EntryAt(33306, 2), 33306 + 32 + 16);
    EXPECT_EQ(MainHeader::CountersAt(24), 24 + 8 + 4);
    EXPECT_EQ(StreamHeader::CountersAt(100), 100 + 8 + 32);
    EXPECT_EQ(ExtendedHeader::TotalFramesAt(33038), 33046);
    EXPECT_EQ(SizeFieldAt(33294), 33298);
    EXPECT_EQ(ChunkPayloadAt(66106), 66114);
}

TEST(IndexSlots, StandardIndexEntryForAChunk) {
    // The entries of the example file: base 66106, chunks at 66106,
    // 67114 and 67624.
    const StdIndexEntry first = StdIndexEntry::For(66106, 66106, 1000, true);
    // The offset points at the chunk's data and not at its header, so a chunk that starts at the
    // base itself gives 8.
    EXPECT_EQ(first.dwOffset, 8u);
    EXPECT_EQ(first.dwSize, 1000u);
    const StdIndexEntry second = StdIndexEntry::For(67114, 66106, 501, false);
    EXPECT_EQ(second.dwOffset, 1016u);
    // Passing false as the last argument sets bit 31 of the size; the low bits still hold the
    // length, 501 being 0x1F5.
    EXPECT_EQ(second.dwSize, 0x800001F5u);
    // Distances are kept modulo 2^32.
    const StdIndexEntry far = StdIndexEntry::For(int64_t{1} << 32, 8, 1, true);
    // 2^32 plus the 8 header bytes minus the base of 8 is exactly 2^32, which wraps to 0 in the
    // 32-bit field.
    EXPECT_EQ(far.dwOffset, 0u);
}

}  // namespace
}  // namespace kelvra::avi
