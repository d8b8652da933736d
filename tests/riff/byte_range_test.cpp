// ByteRange: placement within a parent and within another range, sums that
// would wrap 64 bits, and the count check made before an allocation.
#include "riff/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvra::avi {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

struct PlaceCase {
    const char* what;
    uint64_t parentSize;
    uint64_t offset;
    uint64_t size;
    bool fits;
};

// Both placement tests run these rows, so a new row must hold for Within and for Sub. In the
// wrapping rows the 64-bit sum looks harmless: 5 + kMax is 4, which would pass a plain offset +
// size <= 10 check although the size is far too large.
const PlaceCase kPlaceCases[] = {
    {"empty at the start", 10, 0, 0, true},
    {"empty at the end", 10, 10, 0, true},
    {"the whole parent", 10, 0, 10, true},
    {"the last byte of the largest parent", kMax, kMax - 1, 1, true},
    {"one byte past the end", 10, 1, 10, false},
    {"an offset past the end", 10, 11, 0, false},
    {"offset + size wraps to 4, inside the parent", 10, 5, kMax, false},
    {"offset + size wraps to 0", kMax, 1, kMax, false},
};

TEST(ByteRangeTest, WithinAcceptsExactlyTheRangesInsideTheParent) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.what);
        // A range of offset 1 and size 2 rather than a default one, so a failing call that cleared
        // its output would show up as a change.
        ByteRange untouched;
        ASSERT_EQ(ByteRange::Within(3, 1, 2, &untouched), S_OK);
        ByteRange out = untouched;
        ASSERT_EQ(ByteRange::Within(c.parentSize, c.offset, c.size, &out),
                  c.fits ? S_OK : E_AVI_BADFORMAT);
        if (c.fits) {
            EXPECT_EQ(out.offset(), c.offset);
            EXPECT_EQ(out.size(), c.size);
            // The plain sum can't wrap for a row that fits; the largest is (kMax - 1) + 1, exactly
            // kMax.
            EXPECT_EQ(out.End(), c.offset + c.size);
        } else {
            EXPECT_EQ(out, untouched);
        }
    }
}

// The same cases on a range that does not start at 0 in a parent far larger
// than it: Sub is checked against the range, and its result sits in the
// range's parent.
TEST(ByteRangeTest, SubChecksAgainstTheRangeAndPlacesInItsParent) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.what);
        // The base is 7 so that range offsets and parent offsets differ. Rows with a kMax parent
        // need base 0, because a range of that size placed at 7 would pass the end of the outer
        // parent and the setup call would fail.
        const uint64_t base = c.parentSize == kMax ? 0 : 7;
        ByteRange range;
        ASSERT_EQ(ByteRange::Within(kMax, base, c.parentSize, &range), S_OK);
        ByteRange out;
        // For offset 1 and size 10 the range covers 7 up to 17, and the request would end at 18.
        // That is well inside the outer parent, so only a check against the range itself rejects
        // it.
        ASSERT_EQ(range.Sub(c.offset, c.size, &out), c.fits ? S_OK : E_AVI_BADFORMAT);
        if (c.fits) {
            EXPECT_EQ(out.offset(), base + c.offset);
            EXPECT_EQ(out.size(), c.size);
        }
    }
}

// The wrapping counts give products that seem to fit in 16 bytes: 2^62 * 4 becomes 0 and (2^63 +
// 1) * 2 becomes 2.
TEST(ByteRangeTest, CountFitsWithoutMultiplying) {
    struct Case {
        const char* what;
        uint64_t rangeSize;
        uint64_t count;
        uint64_t elementSize;
        HRESULT expected;
    } const cases[] = {
        {"exactly full", 16, 4, 4, S_OK},
        {"no elements", 16, 0, 4, S_OK},
        {"one element too many", 16, 5, 4, E_AVI_BADFORMAT},
        {"one byte short", 15, 4, 4, E_AVI_BADFORMAT},
        {"count * size wraps to 0", 16, uint64_t{1} << 62, 4, E_AVI_BADFORMAT},
        {"count * size wraps to 2", 16, (uint64_t{1} << 63) + 1, 2, E_AVI_BADFORMAT},
        {"one element of the largest size", kMax, 1, kMax, S_OK},
        {"elements of no size", 16, 1, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteRange range;
        ASSERT_EQ(ByteRange::Within(kMax, 0, c.rangeSize, &range), S_OK);
        EXPECT_EQ(range.CountFits(c.count, c.elementSize), c.expected);
    }
}

// A header with counted records: the header and every record must lie in
// the parent, however large the count, and the range covers them all.
TEST(ByteRangeTest, RecordsFitBehindTheirHeaderWithoutWrapping) {
    // Exactly full means 8 + 24 + 2 * 16 = 64. A record size of 0 is accepted with a count of 0
    // but is E_INVALIDARG once there is a record. In the row where offset + header wraps, kMax - 4
    // + 32 comes out as 27.
    struct Case {
        const char* what;
        uint64_t parentSize, offset, headerSize, count, recordSize;
        HRESULT expected;
    } const cases[] = {
        {"header and records exactly fill the parent", 64, 8, 24, 2, 16, S_OK},
        {"no records", 32, 8, 24, 0, 16, S_OK},
        {"no records, and records of no size", 32, 8, 24, 0, 0, S_OK},
        {"one record too many", 64, 8, 24, 3, 16, E_AVI_BADFORMAT},
        {"the header alone passes the end", 30, 8, 24, 0, 16, E_AVI_BADFORMAT},
        {"an offset past the end", 30, 31, 0, 0, 16, E_AVI_BADFORMAT},
        {"count * size wraps to 0", kMax, 0, 32, uint64_t{1} << 60, 16, E_AVI_BADFORMAT},
        {"offset + header wraps", kMax, kMax - 4, 32, 1, 16, E_AVI_BADFORMAT},
        {"records of no size", 64, 8, 24, 1, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteRange out;
        ASSERT_EQ(
            ByteRange::Records(c.parentSize, c.offset, c.headerSize, c.count, c.recordSize, &out),
            c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(out.offset(), c.offset);
            // Evaluated only for rows that succeed, whose totals are small, so this arithmetic
            // doesn't wrap.
            EXPECT_EQ(out.size(), c.headerSize + c.count * c.recordSize);
        } else {
            EXPECT_EQ(out, ByteRange()) << "changed on failure";
        }
    }
    // The numbers describe a valid range, 2 bytes in a parent of 10, so the null output is the
    // only cause for an error.
    EXPECT_EQ(ByteRange::Records(10, 0, 1, 1, 1, nullptr), E_POINTER);
}

}  // namespace
}  // namespace kelvra::avi
