// The index walker on files the writer engine wrote and on hand-built index
// images: entry searches, time positions, sequential walks, data reads and
// the refusal of damaged indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "reader/avi_super_index_stream.h"
#include "riff/byte_source.h"
#include "support/bytes.h"
#include "writer/engine_fixture.h"

namespace kelvra::avi {

// For test messages; found beside IndexPosition.
std::ostream& operator<<(std::ostream& out, const IndexPosition& at) {
    return out << "{" << at.chunk << ", " << at.entry << "}";
}

namespace {

using testing::EngineTest;
using testing::Le32Bytes;
using testing::Payload;
using testing::Put32;
using testing::Put64;

constexpr uint32_t kLastTime = 0xFFFFFFFFu;  // beyond every stream here

std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

std::string Le16Bytes(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Le64Bytes(uint64_t v) {
    return Le32Bytes(static_cast<uint32_t>(v)) + Le32Bytes(static_cast<uint32_t>(v >> 32));
}

// ---------------------------------------------------------------------
// Hand-built index images, laid out as a writer that starts one standard
// index per RIFF would: a RIFF header at 0, the super index at 12, then
// per standard index chunk its data chunks followed by the chunk itself.
// The last standard index chunk is the last thing in the image.

struct Group {
    uint32_t count = 0;     // entries of the standard index chunk
    uint32_t duration = 0;  // its super index duration
};

struct Image {
    std::string bytes;
    uint64_t indxOffset = 12;
    std::vector<uint64_t> ixOffsets;
    std::vector<uint64_t> payloadOffsets;  // per entry of the stream
    // Offsets of super index entry k and its fields.
    uint64_t SuperEntry(size_t k) const { return indxOffset + 32 + 16 * k; }
};

constexpr uint32_t kImageSuperCapacity = 8;            // room in the super index, by default
uint32_t SampleSize(uint32_t j) { return 3 + j % 4; }  // odd and even sizes
bool SampleKey(uint32_t j) { return j % 3 == 0; }
std::string SampleBytes(uint32_t j) { return Payload(SampleSize(j), static_cast<int>(j)); }

Image BuildImage(const std::vector<Group>& groups, uint32_t superCapacity = kImageSuperCapacity) {
    Image image;
    std::string& b = image.bytes;
    b = "RIFF" + Le32Bytes(0) + "AVI ";
    b += "indx" + Le32Bytes(24 + 16 * superCapacity) + Le16Bytes(4) + '\0' + '\0';
    b += Le32Bytes(static_cast<uint32_t>(groups.size())) + "00dc" + std::string(12, '\0');
    b += std::string(16 * superCapacity, '\0');
    uint32_t j = 0;
    for (size_t k = 0; k < groups.size(); ++k) {
        const uint64_t base = b.size();
        std::string entries;
        for (uint32_t e = 0; e < groups[k].count; ++e, ++j) {
            b += "00dc" + Le32Bytes(SampleSize(j));
            image.payloadOffsets.push_back(b.size());
            entries += Le32Bytes(static_cast<uint32_t>(b.size() - base));
            entries += Le32Bytes(SampleSize(j) | (SampleKey(j) ? 0 : kIndexNonKeyFrame));
            b += SampleBytes(j);
            if (SampleSize(j) & 1) b += '\0';
        }
        const uint64_t ix = b.size();
        image.ixOffsets.push_back(ix);
        b += "ix00" + Le32Bytes(24 + 8 * groups[k].count) + Le16Bytes(2) + '\0' + '\1';
        b += Le32Bytes(groups[k].count) + "00dc" + Le64Bytes(base) + Le32Bytes(0) + entries;
        Put64(&b, image.SuperEntry(k), ix);
        Put32(&b, image.SuperEntry(k) + 8, 32 + 8 * groups[k].count);
        Put32(&b, image.SuperEntry(k) + 12, groups[k].duration);
    }
    return image;
}

// The other-writer layout: standard indexes of 5, 1 and 7 entries, one
// time unit per entry.
const std::vector<Group> kUneven = {{5, 5}, {1, 1}, {7, 7}};

// The place of entry `n` of the stream (counted over all its entries):
// in the first standard index whose entries reach it.
IndexPosition At(const std::vector<Group>& groups, uint32_t n) {
    for (uint32_t k = 0; k < groups.size(); ++k) {
        if (n < groups[k].count) return {k, n};
        n -= groups[k].count;
    }
    ADD_FAILURE() << "no entry " << n;
    return {};
}
// The number over all the stream's entries of the entry at `at`.
uint32_t Numbered(const std::vector<Group>& groups, IndexPosition at) {
    uint32_t n = at.entry;
    for (uint32_t k = 0; k < at.chunk; ++k) n += groups.at(k).count;
    return n;
}

// A source over the caller's bytes that counts its reads (a gathered read
// counts once, as it is one system call on a file) and can be cut shorter,
// as a file another process shrinks.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(const std::string& bytes) : bytes_(&bytes), size_(bytes.size()) {}
    HRESULT Size(uint64_t* size) const override {
        *size = size_;
        return S_OK;
    }
    HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        ++reads_;
        if (offset > size_ || out.size() > size_ - offset) return E_AVI_BADFORMAT;
        std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return S_OK;
    }
    HRESULT ReadGatherAt(uint64_t offset,
                         std::span<const std::span<uint8_t>> pieces) const override {
        const uint64_t before = reads_;
        HRESULT hr = S_OK;
        for (const std::span<uint8_t> piece : pieces) {
            if ((hr = ReadAt(offset, piece)) < 0) break;
            offset += piece.size();
        }
        reads_ = before + 1;
        return hr;
    }
    void CutTo(uint64_t size) { size_ = size; }
    uint64_t Reads() const { return reads_; }

private:
    const std::string* bytes_;
    uint64_t size_;
    mutable uint64_t reads_ = 0;
};

// Reads every entry from the current one (entry `first` of the stream) on
// and checks its flags, its data and its place; returns the number read
// before the step that gives `end`.
uint32_t WalkImage(AviSuperIndexStream& walker, const Image& image, uint32_t first,
                   HRESULT end = E_AVI_NOMORESAMPLES) {
    uint32_t j = first;
    HRESULT hr = S_OK;
    for (; hr == S_OK; ++j) {
        EXPECT_EQ(walker.ReadEntry(), S_OK) << j;
        EXPECT_EQ(walker.Entry().dwSize & ~kIndexNonKeyFrame, SampleSize(j)) << j;
        EXPECT_EQ((walker.Entry().dwSize & kIndexNonKeyFrame) == 0, SampleKey(j)) << j;
        EXPECT_EQ(walker.DataOffset(), image.payloadOffsets.at(j)) << j;
        std::string got(SampleSize(j), '?');
        EXPECT_EQ(walker.ReadData(got.data()), S_OK) << j;
        EXPECT_EQ(got, SampleBytes(j)) << j;
        hr = walker.Advance();
    }
    EXPECT_EQ(hr, end);
    return j - first;
}

TEST(SuperIndexImageTest, UnevenStandardIndexesReadRight) {
    const Image image = BuildImage(kUneven);
    const MemoryByteSource source(Span(image.bytes));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
    EXPECT_EQ(walker.DurationEnds(), (std::vector<uint32_t>{4, 5, 12}));
    EXPECT_EQ(walker.Position(), (IndexPosition{0, 0}));
    EXPECT_EQ(WalkImage(walker, image, 0), 13u);

    const IndexPosition seeks[] = {{0, 0}, {0, 4}, {1, 0}, {2, 0}, {2, 6}};
    for (const IndexPosition& at : seeks) {
        SCOPED_TRACE(::testing::PrintToString(at));
        ASSERT_EQ(walker.SeekEntry(at), S_OK);
        EXPECT_EQ(walker.Position(), at);
        const uint32_t n = Numbered(kUneven, at);
        EXPECT_EQ(WalkImage(walker, image, n), 13u - n);
    }
    // A place that names no entry changes nothing.
    ASSERT_EQ(walker.SeekEntry({1, 0}), S_OK);
    const IndexPosition none[] = {{0, 5}, {1, 1}, {2, 7}, {3, 0}, {kLastTime, 0}, {2, kLastTime}};
    for (const IndexPosition& at : none) {
        EXPECT_EQ(walker.SeekEntry(at), E_AVI_NOMORESAMPLES) << ::testing::PrintToString(at);
        EXPECT_EQ(walker.Position(), (IndexPosition{1, 0}));
    }
    // One unit per entry: every time position is its own entry.
    for (uint32_t t = 0; t < 13; ++t) {
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(t, &at), S_OK);
        EXPECT_EQ(at, At(kUneven, t)) << t;
    }
    IndexPosition at{7, 7};
    EXPECT_EQ(walker.FindEntry(13, &at), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(at, (IndexPosition{7, 7}));
    EXPECT_EQ(walker.FindEntry(0, nullptr), E_POINTER);
    // Searching never moves the walker.
    EXPECT_EQ(walker.Position(), (IndexPosition{1, 0}));
}

// Entries are read ahead in blocks while reading steps from one to the
// next: chunks longer than a block, walks that begin inside a block, and
// a seek back into entries already read ahead all read the right ones.
TEST(SuperIndexImageTest, LongChunksReadInOrderAndAfterSeeks) {
    const Image image = BuildImage({{1300, 1300}, {2, 2}, {700, 700}});
    const MemoryByteSource source(Span(image.bytes));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
    EXPECT_EQ(WalkImage(walker, image, 0), 2002u);
    const std::vector<Group> groups = {{1300, 1300}, {2, 2}, {700, 700}};
    for (uint32_t n : {511u, 512u, 1299u, 1300u, 1302u, 5u, 2001u}) {
        ASSERT_EQ(walker.SeekEntry(At(groups, n)), S_OK) << n;
        EXPECT_EQ(WalkImage(walker, image, n), 2002u - n) << n;
    }
    // Stepping part of a block, then seeking back into it.
    ASSERT_EQ(walker.SeekEntry({0, 100}), S_OK);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        ASSERT_EQ(walker.Advance(), S_OK);
    }
    ASSERT_EQ(walker.SeekEntry({0, 120}), S_OK);
    EXPECT_EQ(WalkImage(walker, image, 120), 2002u - 120);
}

// Without a sample size, an entry is placed by the ratio of its standard
// index's own entries to its own duration.
TEST(SuperIndexImageTest, TimePositionsOverUnevenChunks) {
    const struct {
        const char* what;
        std::vector<Group> groups;
        std::vector<uint32_t> durationEnds;
        std::vector<std::pair<uint32_t, uint32_t>> times;  // t -> entry
    } cases[] = {
        {"ten units per entry",
         {{5, 50}, {1, 10}, {7, 70}},
         {49, 59, 129},
         {{0, 0}, {9, 0}, {10, 1}, {49, 4}, {50, 5}, {59, 5}, {60, 6}, {129, 12}}},
        // Each standard index counts its own ratio: a long one of few
        // entries changes nothing for the ones after it.
        {"uneven durations",
         {{5, 5}, {1, 100}, {7, 7}},
         {4, 104, 111},
         {{4, 4}, {5, 5}, {50, 5}, {104, 5}, {105, 6}, {108, 9}, {111, 12}}},
        // Two units per entry, then one: a ratio counted from the stream's
        // start would put t = 7 at entry 4.
        {"ratio of each index's own",
         {{2, 4}, {8, 8}},
         {3, 11},
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 5}, {11, 9}}},
        // Later zero durations add nothing; their chunks are passed.
        {"zero duration later",
         {{5, 5}, {1, 0}, {7, 7}},
         {4, 4, 11},
         {{0, 0}, {4, 4}, {5, 6}, {11, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = BuildImage(c.groups);
        const MemoryByteSource source(Span(image.bytes));
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
        EXPECT_EQ(walker.DurationEnds(), c.durationEnds);
        for (const auto& [t, entry] : c.times) {
            IndexPosition at;
            EXPECT_EQ(walker.FindEntry(t, &at), S_OK) << t;
            EXPECT_EQ(at, At(c.groups, entry)) << t;
            EXPECT_EQ(walker.SeekEntry(at), S_OK) << t;
        }
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(c.durationEnds.back() + 1, &at), E_AVI_NOMORESAMPLES);
    }
}

TEST(SuperIndexImageTest, ChunksWithoutEntriesArePassed) {
    const struct {
        const char* what;
        std::vector<Group> groups;
        uint32_t entries;  // of the stream
        // A time position in or next to the empty indexes and the place
        // found for it: the last entry before, or the first when none is.
        std::vector<std::pair<uint32_t, IndexPosition>> times;
    } cases[] = {
        {"in the middle",
         {{5, 5}, {0, 1}, {0, 1}, {7, 7}},
         12,
         {{4, {0, 4}}, {5, {0, 4}}, {6, {0, 4}}, {7, {3, 0}}}},
        {"leading", {{0, 2}, {0, 2}, {3, 3}}, 3, {{0, {2, 0}}, {3, {2, 0}}, {4, {2, 0}}, {6, {2, 2}}}},
        {"trailing", {{3, 3}, {0, 2}}, 3, {{2, {0, 2}}, {3, {0, 2}}, {4, {0, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = BuildImage(c.groups);
        const MemoryByteSource source(Span(image.bytes));
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
        // Open stands at entry 0 of the first index with entries.
        EXPECT_EQ(walker.Position(), At(c.groups, 0));
        // Stepping passes over the empty ones.
        EXPECT_EQ(WalkImage(walker, image, 0), c.entries);
        for (const auto& [t, expected] : c.times) {
            IndexPosition at;
            ASSERT_EQ(walker.FindEntry(t, &at), S_OK) << t;
            EXPECT_EQ(at, expected) << t;
            ASSERT_EQ(walker.SeekEntry(at), S_OK) << t;
        }
        // An empty index holds no place to stand at.
        for (uint32_t k = 0; k < c.groups.size(); ++k) {
            if (c.groups[k].count == 0) {
                EXPECT_EQ(walker.SeekEntry({k, 0}), E_AVI_NOMORESAMPLES) << k;
            }
        }
    }
}

// Damage in the super index or in the standard indexes open reads (those
// up to the first with entries) is refused at open; damage in a later
// standard index by the first search, seek or step that reaches it, with
// nothing changed, while the indexes before it still read.
constexpr uint32_t kAtOpen = 0xFFFFFFFFu;

TEST(SuperIndexImageTest, DamagedIndexesAreRefused) {
    const Image image = BuildImage(kUneven);
    const uint64_t indx = image.indxOffset;
    const uint64_t ix0 = image.ixOffsets[0];
    const uint64_t ix1 = image.ixOffsets[1];
    const uint64_t ix2 = image.ixOffsets[2];
    const struct {
        const char* what;
        uint64_t offset;
        std::string bytes;
        HRESULT expected;
        uint32_t chunk;  // the standard index whose first read refuses it, or kAtOpen
    } cases[] = {
        {"super index id", indx, "ix00", E_AVI_BADFORMAT, kAtOpen},
        {"super index longs per entry", indx + 8, Le16Bytes(2), E_AVI_BADFORMAT, kAtOpen},
        {"super index subtype", indx + 10, "\1", E_AVI_BADFORMAT, kAtOpen},
        {"super index type", indx + 11, "\1", E_AVI_BADFORMAT, kAtOpen},
        {"super index entries beyond its chunk", indx + 12, Le32Bytes(kImageSuperCapacity + 1),
         E_AVI_BADFORMAT, kAtOpen},
        // The largest count its size field allows, 4 GiB of entries: refused
        // before anything is allocated for it.
        {"super index entries beyond the source", indx + 4,
         Le32Bytes(0xFFFFFFFFu) + Le16Bytes(4) + '\0' + '\0' + Le32Bytes((0xFFFFFFFFu - 24) / 16),
         E_AVI_BADFORMAT, kAtOpen},
        {"no super index entries", indx + 12, Le32Bytes(0), E_AVI_NOMORESAMPLES, kAtOpen},
        {"super entry beyond the source", image.SuperEntry(1), Le64Bytes(image.bytes.size() - 31),
         E_AVI_BADFORMAT, 1},
        {"super entry past 64 bits", image.SuperEntry(1), Le64Bytes(~uint64_t{0} - 8),
         E_AVI_BADFORMAT, 1},
        {"super entry at the RIFF header", image.SuperEntry(2), Le64Bytes(0), E_AVI_BADFORMAT, 2},
        {"super entry at the super index", image.SuperEntry(0), Le64Bytes(indx), E_AVI_BADFORMAT,
         kAtOpen},
        {"first standard index entries beyond its chunk", ix0 + 12, Le32Bytes(6), E_AVI_BADFORMAT,
         kAtOpen},
        {"standard index type", ix1 + 11, std::string(1, '\0'), E_AVI_BADFORMAT, 1},
        {"standard index longs per entry", ix1 + 8, Le16Bytes(4), E_AVI_BADFORMAT, 1},
        {"standard index subtype", ix2 + 10, "\1", E_AVI_BADFORMAT, 2},
        {"standard index entries beyond its chunk", ix1 + 12, Le32Bytes(2), E_AVI_BADFORMAT, 1},
        {"standard index entries beyond the source", ix2 + 4,
         Le32Bytes(0xFFFFFFFFu) + Le16Bytes(2) + '\0' + '\1' + Le32Bytes(8), E_AVI_BADFORMAT, 2},
        {"leading zero duration", image.SuperEntry(0) + 12, Le32Bytes(0), E_AVI_BADFORMAT,
         kAtOpen},
        {"durations past 32 bits", image.SuperEntry(2) + 12, Le32Bytes(0xFFFFFFFFu - 5),
         E_AVI_BADFORMAT, kAtOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = image.bytes;
        bytes.replace(c.offset, c.bytes.size(), c.bytes);
        const MemoryByteSource source(Span(bytes));
        AviSuperIndexStream walker;
        if (c.chunk == kAtOpen) {
            EXPECT_EQ(walker.OpenSource(source, source, indx, 0, fcc::kVids), c.expected);
            // A walker that failed to open has nothing to give.
            EXPECT_TRUE(walker.DurationEnds().empty());
            EXPECT_EQ(walker.SeekEntry({0, 0}), E_AVI_NOMORESAMPLES);
            EXPECT_EQ(walker.ReadEntry(), E_AVI_NOMORESAMPLES);
            IndexPosition at;
            EXPECT_EQ(walker.FindEntry(0, &at), E_AVI_NOMORESAMPLES);
            continue;
        }
        ASSERT_EQ(walker.OpenSource(source, source, indx, 0, fcc::kVids), S_OK);
        // Stepping stops at the last entry before the damaged index, which
        // stays the current one however often the step is tried.
        const uint32_t before = Numbered(kUneven, {c.chunk, 0});
        EXPECT_EQ(WalkImage(walker, image, 0, c.expected), before);
        EXPECT_EQ(walker.Advance(), c.expected);
        EXPECT_EQ(walker.Position(), At(kUneven, before - 1));
        // A search for a time in it, and a seek into it.
        IndexPosition at{9, 9};
        EXPECT_EQ(walker.FindEntry(before, &at), c.expected);
        EXPECT_EQ(at, (IndexPosition{9, 9}));
        EXPECT_EQ(walker.SeekEntry({c.chunk, 0}), c.expected);
        EXPECT_EQ(walker.Position(), At(kUneven, before - 1));
        // The other indexes still read.
        for (uint32_t k = 0; k < kUneven.size(); ++k) {
            if (k != c.chunk) {
                EXPECT_EQ(walker.SeekEntry({k, 0}), S_OK) << k;
            }
        }
    }
    // The undamaged image opens and reads through, so each case above
    // failed for its damage.
    const MemoryByteSource source(Span(image.bytes));
    AviSuperIndexStream walker;
    EXPECT_EQ(walker.OpenSource(source, source, indx, 0, fcc::kVids), S_OK);
    EXPECT_EQ(WalkImage(walker, image, 0), 13u);
}

TEST(SuperIndexImageTest, NoEntriesAtAll) {
    const Image image = BuildImage({{0, 1}, {0, 4}});
    const MemoryByteSource source(Span(image.bytes));
    AviSuperIndexStream walker;
    EXPECT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids),
              E_AVI_NOMORESAMPLES);
    EXPECT_TRUE(walker.DurationEnds().empty());
    EXPECT_EQ(walker.Advance(), E_AVI_NOMORESAMPLES);
}

TEST(SuperIndexImageTest, SourceEndsAndOffsets) {
    const Image image = BuildImage(kUneven);
    const struct {
        const char* what;
        uint64_t keep;    // bytes of the image in the source
        uint64_t offset;  // of the super index
        HRESULT atOpen;
        HRESULT atLastIndex;  // at the first seek into the last standard index
    } cases[] = {
        {"last standard index ends the source", image.bytes.size(), image.indxOffset, S_OK, S_OK},
        {"last standard index one byte short", image.bytes.size() - 1, image.indxOffset, S_OK,
         E_AVI_BADFORMAT},
        {"last standard index header only", image.ixOffsets[2] + 32, image.indxOffset, S_OK,
         E_AVI_BADFORMAT},
        {"super index entries cut", image.SuperEntry(2) + 15, image.indxOffset, E_AVI_BADFORMAT, S_OK},
        {"no indx: offset 0", image.bytes.size(), 0, E_AVI_BADFORMAT, S_OK},
        {"offset past the end", image.bytes.size(), image.bytes.size() + 1, E_AVI_BADFORMAT, S_OK},
        {"header past the end", image.bytes.size(), image.bytes.size() - 31, E_AVI_BADFORMAT, S_OK},
        {"offset near 2^64", image.bytes.size(), ~uint64_t{0} - 3, E_AVI_BADFORMAT, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryByteSource source(Span(image.bytes).first(static_cast<size_t>(c.keep)));
        AviSuperIndexStream walker;
        EXPECT_EQ(walker.OpenSource(source, source, c.offset, 0, fcc::kVids), c.atOpen);
        if (c.atOpen == S_OK) {
            EXPECT_EQ(walker.SeekEntry({2, 0}), c.atLastIndex);
        }
    }
}

TEST(SuperIndexImageTest, FaultsMetWhileWalking) {
    const Image image = BuildImage(kUneven);
    std::string bytes = image.bytes;  // changed in place under the open walker
    const auto restore = [&] { std::copy(image.bytes.begin(), image.bytes.end(), bytes.begin()); };
    const MemoryByteSource source(Span(bytes));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
    EXPECT_EQ(walker.KeptHeaders(), 1u);

    // A standard index not read yet that does not check out when first
    // needed: nothing changes, and it is not kept, so it is read again.
    ASSERT_EQ(walker.SeekEntry({0, 4}), S_OK);
    bytes[image.ixOffsets[1] + 11] = '\0';
    EXPECT_EQ(walker.SeekEntry({1, 0}), E_AVI_BADFORMAT);
    EXPECT_EQ(walker.Advance(), E_AVI_BADFORMAT);
    EXPECT_EQ(walker.Position(), (IndexPosition{0, 4}));
    EXPECT_EQ(walker.SeekEntry({2, 0}), S_OK);  // the others still read
    restore();
    ASSERT_EQ(walker.SeekEntry({0, 4}), S_OK);
    EXPECT_EQ(walker.Advance(), S_OK);
    EXPECT_EQ(walker.Position(), (IndexPosition{1, 0}));
    EXPECT_EQ(walker.KeptHeaders(), 3u);

    // Entry 0 of chunk 2 with its data beyond the source: entries are read
    // as the file holds them at each seek.
    const uint32_t remaining = static_cast<uint32_t>(image.bytes.size() - image.payloadOffsets[6]);
    const struct {
        const char* what;
        uint64_t offset;  // of the entry's field
        uint32_t value;
    } entries[] = {
        {"size beyond the end", image.ixOffsets[2] + 36, remaining + 1},
        {"offset beyond the end", image.ixOffsets[2] + 32, 0xFFFFFFF0u},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        restore();
        Put32(&bytes, e.offset, e.value);
        ASSERT_EQ(walker.SeekEntry({2, 0}), S_OK);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        const uint64_t before = walker.DataOffset();
        std::string got(remaining + 1, '\0');
        EXPECT_EQ(walker.ReadData(got.data()), E_AVI_BADFORMAT);  // got holds either size
        EXPECT_EQ(walker.ReadBytes(got.data(), remaining + 1), E_AVI_BADFORMAT);
        EXPECT_EQ(walker.ReadDataPadded(got.data()), E_AVI_BADFORMAT);
        EXPECT_EQ(walker.DataOffset(), before);
    }
    // Unchanged, the same reads succeed.
    restore();
    ASSERT_EQ(walker.SeekEntry({2, 0}), S_OK);
    ASSERT_EQ(walker.ReadEntry(), S_OK);
    std::string got(SampleSize(6), '\0');
    EXPECT_EQ(walker.ReadData(got.data()), S_OK);
    EXPECT_EQ(walker.ReadBytes(got.data(), SampleSize(6)), S_OK);

    // A base offset that passes 64 bits with an entry's offset, in an
    // index first read after the change.
    Put64(&bytes, image.ixOffsets[2] + 20, ~uint64_t{0} - 4);
    AviSuperIndexStream fresh;
    ASSERT_EQ(fresh.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
    ASSERT_EQ(fresh.SeekEntry({2, 0}), S_OK);
    EXPECT_EQ(fresh.ReadEntry(), E_AVI_BADFORMAT);
}

// A header is kept from when it was read. A file that then shrinks under
// the walker gives E_AVI_BADFORMAT at the entry or data read that passes
// its new end, never bytes from outside it, while what lies before the
// end still reads.
TEST(SuperIndexImageTest, SourceShrinksUnderKeptHeaders) {
    const Image image = BuildImage(kUneven);
    CountingSource index(image.bytes);
    CountingSource data(image.bytes);
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(index, data, image.indxOffset, 0, fcc::kVids), S_OK);
    ASSERT_EQ(walker.SeekEntry({2, 0}), S_OK);  // chunk 2's header is kept
    ASSERT_EQ(walker.SeekEntry({0, 0}), S_OK);  // and its entries read with it dropped
    // The index keeps only the first three of chunk 2's seven entries.
    index.CutTo(image.ixOffsets[2] + StdIndexHeader::kSize + 3 * StdIndexEntry::kSize);
    ASSERT_EQ(walker.SeekEntry({2, 0}), S_OK);
    // Stepping reads entries ahead in a block, which now passes the end:
    // those before the end still read, one at a time.
    for (uint32_t j = 6; j < 9; ++j) {
        SCOPED_TRACE(j);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        EXPECT_EQ(walker.DataOffset(), image.payloadOffsets[j]);
        std::string got(SampleSize(j), '?');
        EXPECT_EQ(walker.ReadData(got.data()), S_OK);
        EXPECT_EQ(got, SampleBytes(j));
        ASSERT_EQ(walker.Advance(), S_OK);
    }
    EXPECT_EQ(walker.ReadEntry(), E_AVI_BADFORMAT);
    EXPECT_EQ(walker.Position(), (IndexPosition{2, 3}));
    ASSERT_EQ(walker.SeekEntry({2, 6}), S_OK);
    EXPECT_EQ(walker.ReadEntry(), E_AVI_BADFORMAT);

    // The data cut inside sample 7: its read fails, the buffer is no
    // sample and the data position stays; sample 6 before it still reads.
    index.CutTo(image.bytes.size());
    data.CutTo(image.payloadOffsets[7] + 1);
    ASSERT_EQ(walker.SeekEntry({2, 1}), S_OK);
    ASSERT_EQ(walker.ReadEntry(), S_OK);
    std::string got(SampleSize(7), '?');
    EXPECT_EQ(walker.ReadData(got.data()), E_AVI_BADFORMAT);
    EXPECT_EQ(walker.ReadDataPadded(got.data()), E_AVI_BADFORMAT);
    EXPECT_EQ(got, std::string(SampleSize(7), '?'));
    EXPECT_EQ(walker.DataOffset(), image.payloadOffsets[7]);
    ASSERT_EQ(walker.SeekEntry({2, 0}), S_OK);
    ASSERT_EQ(walker.ReadEntry(), S_OK);
    got.assign(SampleSize(6), '?');
    EXPECT_EQ(walker.ReadData(got.data()), S_OK);
    EXPECT_EQ(got, SampleBytes(6));
}

// What each step reads: open reads the super index (header, then its
// entries) and the standard index headers up to the first with entries,
// however many there are; a random read reads the entry (or, the first
// time in its index, the index's header with its entries) and then the
// data with its chunk header: two reads.
TEST(SuperIndexImageTest, ReadsPerOpenAndPerRandomRead) {
    const struct {
        const char* what;
        std::vector<Group> groups;
        uint64_t openReads;
    } cases[] = {
        {"one standard index", {{3, 3}}, 3},
        {"eight", {{3, 3}, {1, 1}, {2, 2}, {5, 5}, {1, 1}, {4, 4}, {2, 2}, {3, 3}}, 3},
        {"two empty ones first", {{0, 1}, {0, 1}, {3, 3}, {4, 4}}, 5},
    };
    for (const auto& c : cases) {
        // Without a sample size the entry is placed by ratio; with one (1
        // byte) from the position table of the index, built from one read
        // of its entries, which the read of the entry then uses.
        for (const uint32_t sampleSize : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.what) + (sampleSize == 0 ? "" : ", with a sample size"));
            const Image image = BuildImage(c.groups);
            const CountingSource source(image.bytes);
            AviSuperIndexStream walker;
            walker.SetSampleSize(sampleSize);
            ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
            EXPECT_EQ(source.Reads(), c.openReads);
            const auto last = static_cast<uint32_t>(c.groups.size() - 1);
            // Jumping to the stream's last time unit and back to its first:
            // the first time in the last index its header is read, with its
            // entries, in place of the entry; then never again.
            for (const bool far : {true, false, true, false, true}) {
                const uint64_t before = source.Reads();
                IndexPosition at;
                ASSERT_EQ(walker.FindEntry(far ? walker.DurationEnds().back() : 0, &at), S_OK);
                const IndexPosition lastEntry{last, c.groups.back().count - 1};
                if (sampleSize == 0) {
                    EXPECT_EQ(at, far ? lastEntry : At(c.groups, 0));
                }
                ASSERT_EQ(walker.SeekEntry(at), S_OK);
                ASSERT_EQ(walker.ReadEntry(), S_OK);
                std::string got(walker.Entry().dwSize & ~kIndexNonKeyFrame, '?');
                ASSERT_EQ(walker.ReadData(got.data()), S_OK);
                EXPECT_EQ(got, SampleBytes(Numbered(c.groups, at)));
                EXPECT_EQ(source.Reads() - before, 2u) << (far ? "far" : "first");
            }
        }
    }
}

// Reading in order, a small sample's read takes in the chunks of the next
// entries that lie close after it: a standard index of small samples costs
// one read of its entries and one of their data. The chunk header of each
// sample read ahead is checked all the same, and a run that would pass the
// end of a cut source gives way to reading the sample alone.
TEST(SuperIndexImageTest, SmallSamplesReadInOrderAreReadAhead) {
    const std::vector<Group> groups = {{40, 40}, {30, 30}};
    const Image image = BuildImage(groups);
    {
        SCOPED_TRACE("intact");
        const CountingSource source(image.bytes);
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
        const uint64_t before = source.Reads();
        EXPECT_EQ(WalkImage(walker, image, 0), 70u);
        // The first index's data; the second's header with its entries,
        // then its data.
        EXPECT_EQ(source.Reads() - before, 1u + 2u);
    }
    constexpr uint32_t kDamaged = 10;
    const uint64_t damagedHeader = image.payloadOffsets[kDamaged] - ChunkHeader::kSize;
    const struct {
        const char* what;
        std::string bytes;
        uint64_t cut;            // the source's size
        uint32_t firstRefused;   // the first sample that fails to read
    } cases[] = {
        {"a header read ahead names another stream",
         std::string(image.bytes).replace(damagedHeader, 4, "01dc"), image.bytes.size(), kDamaged},
        {"the source cut inside a chunk read ahead", image.bytes, image.payloadOffsets[20] + 1, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The index read whole, the data from a source that may be cut.
        const MemoryByteSource index(Span(c.bytes));
        CountingSource data(c.bytes);
        data.CutTo(c.cut);
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(index, data, image.indxOffset, 0, fcc::kVids), S_OK);
        for (uint32_t j = 0; j <= c.firstRefused; ++j) {
            ASSERT_EQ(walker.ReadEntry(), S_OK) << j;
            std::string got(SampleSize(j), '?');
            const HRESULT hr = walker.ReadData(got.data());
            if (j < c.firstRefused) {
                EXPECT_EQ(hr, S_OK) << j;
                EXPECT_EQ(got, SampleBytes(j)) << j;
                ASSERT_EQ(walker.Advance(), S_OK) << j;
            } else {
                EXPECT_EQ(hr, E_AVI_BADFORMAT) << j;
            }
        }
    }
}

// A sample's chunk header comes with its data and must name the walker's
// stream (0, video) and give the entry's size; otherwise the read gives no
// sample and the data position stays. The ids of each stream type are the
// layout's to judge (ChunkIdNamesStream).
TEST(SuperIndexImageTest, SampleHeadersMustMatchTheirEntries) {
    const Image image = BuildImage(kUneven);
    constexpr uint32_t kSample = 2;  // non-key, of odd size, between samples 1 and 3
    const uint32_t size = SampleSize(kSample);
    const uint64_t header = image.payloadOffsets[kSample] - ChunkHeader::kSize;
    const uint64_t sizeWord =
        image.ixOffsets[0] + StdIndexHeader::kSize + StdIndexEntry::kSize * kSample + 4;
    const struct {
        const char* what;
        std::string header;  // in place of the sample's chunk header
        uint32_t entrySize;  // the entry's size; its non-key bit stays set
        HRESULT expected;
    } cases[] = {
        {"intact", "00dc" + Le32Bytes(size), size, S_OK},
        {"a key chunk's id", "00db" + Le32Bytes(size), size, S_OK},
        {"zeroed", std::string(8, '\0'), size, E_AVI_BADFORMAT},
        {"another stream's number", "01dc" + Le32Bytes(size), size, E_AVI_BADFORMAT},
        {"an audio id", "00wb" + Le32Bytes(size), size, E_AVI_BADFORMAT},
        {"a size one more", "00dc" + Le32Bytes(size + 1), size, E_AVI_BADFORMAT},
        {"a size one less", "00dc" + Le32Bytes(size - 1), size, E_AVI_BADFORMAT},
        {"the non-key bit in the size", "00dc" + Le32Bytes(size | kIndexNonKeyFrame), size,
         E_AVI_BADFORMAT},
        {"an entry of size 0", "00dc" + Le32Bytes(0), 0, S_OK},
        {"an entry of size 0, zeroed", std::string(8, '\0'), 0, E_AVI_BADFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = image.bytes;
        bytes.replace(header, ChunkHeader::kSize, c.header);
        Put32(&bytes, sizeWord, c.entrySize | kIndexNonKeyFrame);
        const MemoryByteSource source(Span(bytes));
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
        ASSERT_EQ(walker.SeekEntry({0, kSample}), S_OK);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        const uint64_t at = walker.DataOffset();
        std::string got(c.entrySize, '?');
        EXPECT_EQ(walker.ReadData(got.data()), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(got, SampleBytes(kSample).substr(0, c.entrySize));
        }
        EXPECT_EQ(walker.ReadDataPadded(got.data()), c.expected);
        EXPECT_EQ(walker.DataOffset(), c.expected == S_OK ? at + PaddedSize(c.entrySize) : at);
        // The samples either side read as ever.
        for (uint32_t j : {kSample - 1, kSample + 1}) {
            std::string neighbour(SampleSize(j), '?');
            ASSERT_EQ(walker.SeekEntry({0, j}), S_OK);
            ASSERT_EQ(walker.ReadEntry(), S_OK);
            EXPECT_EQ(walker.ReadData(neighbour.data()), S_OK) << j;
            EXPECT_EQ(neighbour, SampleBytes(j)) << j;
        }
    }
}

TEST(SuperIndexImageTest, IndexAndDataFromTheirOwnSources) {
    const Image image = BuildImage(kUneven);
    // The same chunks in the data source, their payloads inverted.
    std::string data = image.bytes;
    for (uint32_t j = 0; j < image.payloadOffsets.size(); ++j) {
        for (uint32_t i = 0; i < SampleSize(j); ++i) {
            char& c = data[image.payloadOffsets[j] + i];
            c = static_cast<char>(~c);
        }
    }
    const MemoryByteSource indexSource(Span(image.bytes));
    const MemoryByteSource dataSource(Span(data));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(indexSource, dataSource, image.indxOffset, 0, fcc::kVids), S_OK);
    ASSERT_EQ(walker.SeekEntry(At(kUneven, 7)), S_OK);
    ASSERT_EQ(walker.ReadEntry(), S_OK);
    std::string got(SampleSize(7), '\0');
    ASSERT_EQ(walker.ReadData(got.data()), S_OK);
    std::string expected = SampleBytes(7);
    for (char& c : expected) c = static_cast<char>(~c);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(walker.ReadData(nullptr), E_POINTER);
}

// A source of `size` bytes whose first bytes are `head` and the rest
// zeros, for indexes that claim more entries than any test could write.
class SparseSource final : public ByteSource {
public:
    SparseSource(std::string head, uint64_t size) : head_(std::move(head)), size_(size) {}
    HRESULT Size(uint64_t* size) const override {
        *size = size_;
        return S_OK;
    }
    HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) return E_AVI_BADFORMAT;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = offset + i < head_.size() ? static_cast<uint8_t>(head_[offset + i]) : 0;
        return S_OK;
    }

private:
    std::string head_;
    uint64_t size_;
};

// A recording that stopped: a power loss may keep a standard index's entry
// count and its super index duration from different moments. With the
// stream's chunk timing (one unit per chunk here), each index is held to
// what both vouch for, so that no position maps to another sample; the
// durable mark shows the indexes before it whole. A finished file takes
// them as they stand.
TEST(SuperIndexImageTest, ARecordingsIndexesReadAsFarAsCountAndDurationAgree) {
    constexpr uint32_t kOneUnitPerChunk = 0x80000001u;
    struct Case {
        const char* name;
        std::vector<Group> groups;  // as stored: the counts and durations disagree
        bool beforeMark;            // the second index began before the durable mark
        uint32_t samples;           // the positions that read
    };
    const Case cases[] = {
        {"the count newer than the duration", {{10, 8}}, false, 8},
        {"the duration newer than the count", {{6, 8}}, false, 6},
        {"an index that does not agree ends the stream", {{5, 4}, {3, 3}}, false, 4},
        {"one the mark shows whole is taken as it stands", {{5, 5}, {3, 2}}, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = BuildImage(c.groups);
        Put32(&image.bytes, image.indxOffset + 28, kOneUnitPerChunk);
        const MemoryByteSource source(Span(image.bytes));
        IndexTrust trust;
        trust.finished = false;
        trust.durableEnd = c.beforeMark ? image.ixOffsets.back() + 1 : 0;
        AviSuperIndexStream walker;
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids, trust), S_OK);
        for (uint32_t t = 0; t < c.samples; ++t) {
            IndexPosition at;
            ASSERT_EQ(walker.FindEntry(t, &at), S_OK) << t;
            EXPECT_EQ(Numbered(c.groups, at), t);
        }
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(c.samples, &at), E_AVI_NOMORESAMPLES);
        // In order, the same samples and no more.
        ASSERT_EQ(walker.SeekEntry({0, 0}), S_OK);
        uint32_t read = 1;
        while (walker.Advance() == S_OK) ++read;
        EXPECT_EQ(read, c.samples);
    }
    // The same file finished: the first case maps by the stored ratio.
    const Image finished = BuildImage({{10, 8}});
    const MemoryByteSource source(Span(finished.bytes));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(source, source, finished.indxOffset, 0, fcc::kVids), S_OK);
    IndexPosition at;
    ASSERT_EQ(walker.FindEntry(7, &at), S_OK);
    EXPECT_EQ(at.entry, 8u);
}

// In a recording, entries stored after the last sync may be zeros or cut
// at a sector boundary. Where positions count bytes, an entry whose chunk
// header does not give its size ends what the index vouches for, so the
// positions after it do not move; and a sample reads only where the chunk
// after it begins.
TEST(SuperIndexImageTest, ARecordingsEntriesAndSamplesMustStandOnTheirChunks) {
    constexpr uint32_t kBytesPerChunk = 0xC0000000u;  // each chunk counts its bytes
    const std::vector<Group> groups = {{6, 0}};
    Image image = BuildImage(groups);
    uint32_t bytes = 0;
    for (uint32_t j = 0; j < 6; ++j) bytes += SampleSize(j);
    Put32(&image.bytes, image.SuperEntry(0) + 12, bytes);
    Put32(&image.bytes, image.indxOffset + 28, kBytesPerChunk);
    IndexTrust trust;
    trust.finished = false;
    {
        // Entry 3 cut short: its size half lost.
        std::string b = image.bytes;
        const uint64_t entry3 = image.ixOffsets[0] + 32 + 8 * 3;
        Put32(&b, entry3 + 4, 1);
        const MemoryByteSource source(Span(b));
        AviSuperIndexStream walker;
        walker.SetSampleSize(1);
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids, trust), S_OK);
        const uint32_t vouched = SampleSize(0) + SampleSize(1) + SampleSize(2);
        IndexPosition at;
        ASSERT_EQ(walker.FindEntry(vouched - 1, &at), S_OK);
        EXPECT_EQ(at.entry, 2u);
        EXPECT_EQ(walker.FindEntry(vouched, &at), E_AVI_NOMORESAMPLES);
    }
    {
        // The chunk after sample 1 never reached the disk.
        std::string b = image.bytes;
        const uint64_t header2 = image.payloadOffsets[2] - 8;
        b.replace(header2, 8, std::string(8, '\0'));
        const MemoryByteSource source(Span(b));
        AviSuperIndexStream walker;
        walker.SetSampleSize(1);
        ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
        ASSERT_EQ(walker.SeekEntry({0, 1}), S_OK);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        std::string out(SampleSize(1), '\0');
        EXPECT_EQ(walker.ReadData(out.data()), S_OK) << "a finished file reads it";
        AviSuperIndexStream recording;
        recording.SetSampleSize(1);
        ASSERT_EQ(recording.OpenSource(source, source, image.indxOffset, 0, fcc::kVids, trust),
                  S_OK);
        ASSERT_EQ(recording.SeekEntry({0, 1}), S_OK);
        ASSERT_EQ(recording.ReadEntry(), S_OK);
        EXPECT_EQ(recording.ReadData(out.data()), E_AVI_BADFORMAT);
    }
}

TEST(SuperIndexImageTest, EntryCountsPast32Bits) {
    // Every super entry lists the same standard index of the most entries
    // its size field allows, four to a time unit; the source is just long
    // enough for them. Nine of them hold more entries than 32 bits count:
    // places are taken within each index, so no count over the stream is
    // needed.
    constexpr uint32_t kPerChunk = (0xFFFFFFFFu - 24) / 8;
    constexpr uint32_t kUnits = kPerChunk / 4;
    constexpr uint32_t kChunks = 9;
    constexpr uint32_t kRoom = 16;
    const Image image = BuildImage({{1, 1}}, kRoom);
    const uint64_t ix = image.ixOffsets[0];
    const uint64_t size = ix + 32 + uint64_t{8} * kPerChunk;
    std::string bytes = image.bytes;
    Put32(&bytes, ix + 4, 0xFFFFFFFFu);
    Put32(&bytes, ix + 12, kPerChunk);
    Put32(&bytes, image.indxOffset + 12, kChunks);
    for (uint32_t k = 0; k < kChunks; ++k) {
        Put64(&bytes, image.SuperEntry(k), ix);
        Put32(&bytes, image.SuperEntry(k) + 12, kUnits);
    }
    const SparseSource source(bytes, size);
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenSource(source, source, image.indxOffset, 0, fcc::kVids), S_OK);
    EXPECT_EQ(walker.DurationEnds().back(), kChunks * kUnits - 1);
    const IndexPosition last{kChunks - 1, kPerChunk - 1};
    ASSERT_EQ(walker.SeekEntry(last), S_OK);
    EXPECT_EQ(walker.Advance(), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(walker.Position(), last);
    EXPECT_EQ(walker.SeekEntry({kChunks - 1, kPerChunk}), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(walker.SeekEntry({kChunks, 0}), E_AVI_NOMORESAMPLES);
    // A step from one index's last entry to the next index's first.
    ASSERT_EQ(walker.SeekEntry({3, kPerChunk - 1}), S_OK);
    ASSERT_EQ(walker.Advance(), S_OK);
    EXPECT_EQ(walker.Position(), (IndexPosition{4, 0}));
    // Four entries a unit throughout; the products pass 32 bits.
    for (uint32_t t : {0u, kUnits - 1, kUnits, 4 * kUnits + 5, kChunks * kUnits - 1}) {
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(t, &at), S_OK) << t;
        EXPECT_EQ(at, (IndexPosition{t / kUnits, 4 * (t % kUnits)})) << t;
    }
    IndexPosition at;
    EXPECT_EQ(walker.FindEntry(kChunks * kUnits, &at), E_AVI_NOMORESAMPLES);
}

// ---------------------------------------------------------------------
// Files the writer engine wrote, opened through the walker's own handles.

struct Written {
    uint32_t chunks = 0;
    uint32_t unitsPerChunk = 1;
    uint32_t stdIndexCapacity = 0;  // 0: the default
    uint32_t type = fcc::kVids;
};

std::string FileSample(uint32_t i) { return Le32Bytes(i) + std::string(i % 3, 'x'); }
bool FileKey(uint32_t i) { return i % 7 == 0; }

class SuperIndexFileTest : public EngineTest {
protected:
    // Writes one stream of `w.chunks` chunks of FileSample(i) (or of one
    // byte each with `tiny`) and opens the walker on the finished file.
    void WriteAndOpen(const Written& w, bool tiny = false) {
        OpenFile();
        StreamRecord record = testing::Record(testing::StreamInfo(w.type));
        record.stdIndexCapacity = w.stdIndexCapacity;
        AviRandomAccessWriter writer;
        ASSERT_EQ(writer.Prepare(file, {record}), S_OK);
        for (uint32_t i = 0; i < w.chunks; ++i) {
            const std::string s = tiny ? std::string(1, static_cast<char>(i)) : FileSample(i);
            ASSERT_EQ(writer.Write(0, s.data(), static_cast<uint32_t>(s.size()), w.unitsPerChunk,
                                   FileKey(i)),
                      S_OK);
        }
        offsets.indxOffset = static_cast<uint64_t>(writer.Snapshot().streams.at(0).indxOffset);
        ASSERT_EQ(writer.Finish(), S_OK);
        file.Close();
        OpenForReading();
        type = w.type;
        ASSERT_EQ(walker.Open(reading, offsets, 0, type), S_OK);
    }
    void OpenForReading() {
        std::u16string wide;
        ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
        ASSERT_EQ(reading.Open(wide.c_str(), platform::kAccessRead, platform::kShareRead,
                               platform::kOpenExisting, platform::kAttributeNormal),
                  S_OK);
    }

    RiffFile reading;
    AviStreamInfoOffsets offsets;
    uint32_t type = fcc::kVids;  // of stream 0, the one written
    AviSuperIndexStream walker;
};

TEST_F(SuperIndexFileTest, OneFramePerSampleVideo) {
    ASSERT_NO_FATAL_FAILURE(WriteAndOpen({10000}));
    EXPECT_EQ(walker.DurationEnds(), (std::vector<uint32_t>{4095, 8191, 9999}));
    EXPECT_EQ(walker.KeptHeaders(), 1u);
    for (uint32_t t = 0; t < 10000; ++t) {
        IndexPosition at;
        ASSERT_EQ(walker.FindEntry(t, &at), S_OK) << t;
        ASSERT_EQ(at, (IndexPosition{t / 4096, t % 4096}));
    }
    for (uint32_t t : {10000u, 10001u, kLastTime}) {
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(t, &at), E_AVI_NOMORESAMPLES) << t;
    }
    // The whole stream from entry 0, data and key flags checked.
    uint32_t visited = 0;
    HRESULT hr = S_OK;
    for (; hr == S_OK; hr = walker.Advance(), ++visited) {
        ASSERT_EQ(walker.ReadEntry(), S_OK) << visited;
        const std::string expected = FileSample(visited);
        ASSERT_EQ(walker.Entry().dwSize & ~kIndexNonKeyFrame, expected.size()) << visited;
        ASSERT_EQ((walker.Entry().dwSize & kIndexNonKeyFrame) == 0, FileKey(visited)) << visited;
        std::string got(expected.size(), '?');
        ASSERT_EQ(walker.ReadData(got.data()), S_OK) << visited;
        ASSERT_EQ(got, expected) << visited;
    }
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    EXPECT_EQ(visited, 10000u);
    EXPECT_EQ(walker.ChunkNumber(), 2u);  // stays at the last entry
    EXPECT_EQ(walker.EntryInChunk(), 10000u - 8192 - 1);

    const IndexPosition seeks[] = {{1, 0}, {0, 4095}, {0, 0}, {2, 0}, {2, 1807}};
    for (const IndexPosition& at : seeks) {
        const uint32_t n = at.chunk * 4096 + at.entry;
        SCOPED_TRACE(n);
        ASSERT_EQ(walker.SeekEntry(at), S_OK);
        EXPECT_EQ(walker.Position(), at);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        uint8_t got[4] = {};
        ASSERT_EQ(walker.ReadBytes(got, 4), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), Le32Bytes(n));
    }
    EXPECT_EQ(walker.SeekEntry({2, 1808}), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(walker.SeekEntry({3, 0}), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(walker.Position(), (IndexPosition{2, 1807}));
}

TEST_F(SuperIndexFileTest, AudioOf1024UnitsPerSample) {
    ASSERT_NO_FATAL_FAILURE(WriteAndOpen({6000, 1024, 0, fcc::kAuds}));
    EXPECT_EQ(walker.DurationEnds(), (std::vector<uint32_t>{4194303, 6143999}));
    const struct {
        uint32_t t, entry;
    } times[] = {{0, 0},          {1023, 0},       {1024, 1},      {4194303, 4095},
                 {4194304, 4096}, {5120017, 5000}, {6143999, 5999}};
    for (const auto& tc : times) {
        IndexPosition at;
        EXPECT_EQ(walker.FindEntry(tc.t, &at), S_OK) << tc.t;
        EXPECT_EQ(at, (IndexPosition{tc.entry / 4096, tc.entry % 4096})) << tc.t;
    }
    IndexPosition at;
    EXPECT_EQ(walker.FindEntry(6144000, &at), E_AVI_NOMORESAMPLES);
}

TEST_F(SuperIndexFileTest, SmallStandardIndexes) {
    ASSERT_NO_FATAL_FAILURE(WriteAndOpen({100, 1, 16}));
    std::vector<uint32_t> ends;
    for (uint32_t e = 15; e < 100; e += 16) ends.push_back(e);
    ends.push_back(99);
    EXPECT_EQ(walker.DurationEnds(), ends);
    uint32_t visited = 0;
    for (HRESULT hr = S_OK; hr == S_OK; hr = walker.Advance(), ++visited) {
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        std::string got(FileSample(visited).size(), '?');
        ASSERT_EQ(walker.ReadData(got.data()), S_OK);
        ASSERT_EQ(got, FileSample(visited));
    }
    EXPECT_EQ(visited, 100u);
}

TEST_F(SuperIndexFileTest, MoreThan1101728Samples) {
    constexpr uint32_t kSamples = 1101800;
    ASSERT_NO_FATAL_FAILURE(WriteAndOpen({kSamples}, true));
    EXPECT_EQ(walker.DurationEnds().size(), (kSamples + 4095) / 4096);
    EXPECT_EQ(walker.KeptHeaders(), 1u);
    for (uint32_t t : {0u, 4095u, 4096u, 1048575u, 1101727u, 1101728u, 1101729u, kSamples - 1}) {
        IndexPosition at;
        ASSERT_EQ(walker.FindEntry(t, &at), S_OK) << t;
        EXPECT_EQ(at, (IndexPosition{t / 4096, t % 4096}));
        ASSERT_EQ(walker.SeekEntry(at), S_OK);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        uint8_t got = 0;
        ASSERT_EQ(walker.ReadData(&got), S_OK);
        EXPECT_EQ(got, static_cast<uint8_t>(t));
    }
    IndexPosition at;
    EXPECT_EQ(walker.FindEntry(kSamples, &at), E_AVI_NOMORESAMPLES);
}

TEST_F(SuperIndexFileTest, DataAndSideChunks) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {testing::Record(testing::StreamInfo(fcc::kVids))}), S_OK);
    const struct {
        uint32_t dataSize, sideSize;
    } chunks[] = {{5, 3}, {6, 0}, {1, 8}, {0, 1}, {4, 4}};
    for (uint32_t i = 0; i < std::size(chunks); ++i) {
        const std::string d = Payload(chunks[i].dataSize, static_cast<int>(i));
        const std::string s = Payload(chunks[i].sideSize, static_cast<int>(100 + i));
        ASSERT_EQ(
            writer.WriteExt(0, d.data(), chunks[i].dataSize, 1, true, s.data(), chunks[i].sideSize),
            S_OK);
    }
    offsets.indxOffset = static_cast<uint64_t>(writer.Snapshot().streams.at(0).indxOffset);
    ASSERT_EQ(writer.Finish(), S_OK);
    file.Close();
    OpenForReading();
    ASSERT_EQ(walker.Open(reading, offsets, 0, type), S_OK);

    for (uint32_t i = 0; i < std::size(chunks); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        const uint32_t size = walker.Entry().dwSize & ~kIndexNonKeyFrame;
        ASSERT_EQ(size, chunks[i].dataSize);
        const uint64_t start = walker.DataOffset();
        std::string data(size, '?');
        ASSERT_EQ(walker.ReadData(data.data()), S_OK);
        EXPECT_EQ(walker.DataOffset(), start);  // ReadData stays
        ASSERT_EQ(walker.ReadDataPadded(data.data()), S_OK);
        EXPECT_EQ(data, Payload(size, static_cast<int>(i)));
        // An odd count passes over the pad byte too.
        EXPECT_EQ(walker.DataOffset(), start + size + (size & 1));
        uint8_t header[8] = {};
        ASSERT_EQ(walker.ReadBytes(header, 8), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 8),
                  "SxS " + Le32Bytes(chunks[i].sideSize));
        std::string side(chunks[i].sideSize, '?');
        ASSERT_EQ(walker.ReadBytes(side.data(), chunks[i].sideSize), S_OK);
        EXPECT_EQ(side, Payload(chunks[i].sideSize, static_cast<int>(100 + i)));
        EXPECT_EQ(walker.DataOffset(), start + PaddedSize(size) + 8 + chunks[i].sideSize);
        const HRESULT next = walker.Advance();
        EXPECT_EQ(next, i + 1 < std::size(chunks) ? S_OK : E_AVI_NOMORESAMPLES);
    }
    // A null buffer with a count, and reads past the end of the file.
    EXPECT_EQ(walker.ReadBytes(nullptr, 1), E_POINTER);
    EXPECT_EQ(walker.ReadDataPadded(nullptr), E_POINTER);
    EXPECT_EQ(walker.ReadBytes(nullptr, 0), S_OK);
    int64_t fileSize = testing::FileSize(path);
    ASSERT_GT(fileSize, 0);
    std::string rest(static_cast<size_t>(fileSize) + 1, '\0');
    const uint64_t before = walker.DataOffset();
    EXPECT_EQ(walker.ReadBytes(rest.data(), static_cast<uint32_t>(rest.size())), E_AVI_BADFORMAT);
    EXPECT_EQ(walker.DataOffset(), before);
}

TEST_F(SuperIndexFileTest, OpenFailures) {
    ASSERT_NO_FATAL_FAILURE(WriteAndOpen({3}));
    // No indx: the offset 0 of a stream without one.
    AviStreamInfoOffsets none;
    EXPECT_EQ(walker.Open(reading, none, 0, type), E_AVI_BADFORMAT);
    EXPECT_TRUE(walker.DurationEnds().empty());
    // The walker opens again after a failure, on its own handles.
    ASSERT_EQ(walker.Open(reading, offsets, 0, type), S_OK);
    EXPECT_EQ(walker.DurationEnds(), (std::vector<uint32_t>{2}));
    // A file that is not open anywhere has no name to open again.
    RiffFile closed;
    EXPECT_EQ(walker.Open(closed, offsets, 0, type), E_INVALIDARG);
    EXPECT_TRUE(walker.DurationEnds().empty());
}

TEST_F(SuperIndexFileTest, HandBuiltImageOnDisk) {
    // The last standard index chunk ends the file exactly.
    const Image image = BuildImage(kUneven);
    ASSERT_TRUE(testing::WriteWholeFile(path, image.bytes));
    OpenForReading();
    offsets.indxOffset = image.indxOffset;
    ASSERT_EQ(walker.Open(reading, offsets, 0, type), S_OK);
    EXPECT_EQ(walker.DurationEnds(), (std::vector<uint32_t>{4, 5, 12}));
    ASSERT_EQ(walker.SeekEntry({2, 6}), S_OK);
    EXPECT_EQ(WalkImage(walker, image, 12), 1u);
}

}  // namespace
}  // namespace kelvra::avi
