// The legacy index image on a movi list held in memory: key flags and
// sizes of the entries kept for a stream, and what the image refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "layout/avi_layout.h"
#include "reader/avi_super_index_stream.h"
#include "reader/legacy_index_image.h"
#include "riff/byte_source.h"
#include "support/bytes.h"

namespace kelvra::avi::testing {
namespace {

struct Chunk {
    std::string id;
    std::string payload;
    uint32_t flags;  // of its idx1 entry
};

// "movi" at 12 with `chunks` (padded to even sizes), then an idx1 with one
// entry per chunk counting from the movi list's type, then `entries`
// extra raw entries.
struct Image {
    std::string bytes;
    uint64_t moviOffset = 12;
    uint64_t idx1Offset = 0;
};
Image Build(const std::vector<Chunk>& chunks, const std::string& extraEntries = "") {
    Image image;
    std::string movi = "movi";
    std::string idx1;
    for (const Chunk& c : chunks) {
        idx1.append(c.id).append(Le32Bytes(c.flags));
        idx1.append(Le32Bytes(static_cast<uint32_t>(movi.size())));
        idx1.append(Le32Bytes(static_cast<uint32_t>(c.payload.size())));
        movi.append(c.id).append(Le32Bytes(static_cast<uint32_t>(c.payload.size()))).append(c.payload);
        if (c.payload.size() % 2 != 0) movi += '\0';
    }
    idx1 += extraEntries;
    std::string& bytes = image.bytes;
    bytes.append("RIFF").append(Le32Bytes(0)).append("AVI ");
    bytes.append("LIST").append(Le32Bytes(static_cast<uint32_t>(movi.size()))).append(movi);
    image.idx1Offset = bytes.size();
    bytes.append("idx1").append(Le32Bytes(static_cast<uint32_t>(idx1.size()))).append(idx1);
    Put32(&image.bytes, 4, static_cast<uint32_t>(image.bytes.size() - 8));
    return image;
}

std::span<const uint8_t> Span(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const std::vector<Chunk> kChunks = {
    {"00db", Payload(5, 1), 0x10}, {"01wb", Payload(8, 2), 0x10}, {"00dc", Payload(6, 3), 0},
    {"JUNK", Payload(4, 4), 0},    {"00dc", Payload(0, 5), 0},    {"00db", Payload(9, 6), 0x10},
    {"01wb", Payload(2, 7), 0x10}, {"00pc", Payload(4, 8), 0},
};

TEST(LegacyIndexImage, KeepsTheStreamsEntriesWithSizesAndKeyFlags) {
    const Image image = Build(kChunks);
    const MemoryByteSource source(Span(image.bytes));
    AviSuperIndexStream walker;
    ASSERT_EQ(walker.OpenLegacySource(source, image.idx1Offset, image.moviOffset, 0, 0,
                                      fcc::kVids),
              S_OK);
    EXPECT_EQ(walker.LegacyBase(), LegacyOffsetBase::kMoviListType);
    // Video: the db/dc chunks of stream 0, not the palette change or JUNK.
    const std::vector<std::pair<size_t, bool>> expected = {{0, true}, {2, false}, {4, false},
                                                           {5, true}};
    for (uint32_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(walker.SeekEntry({0, n}), S_OK);
        ASSERT_EQ(walker.ReadEntry(), S_OK);
        const Chunk& chunk = kChunks[expected[n].first];
        EXPECT_EQ(walker.Entry().dwSize & ~kIndexNonKeyFrame, chunk.payload.size());
        EXPECT_EQ((walker.Entry().dwSize & kIndexNonKeyFrame) == 0, expected[n].second);
        std::string data(chunk.payload.size(), '\0');
        ASSERT_EQ(walker.ReadData(data.data()), S_OK);
        EXPECT_EQ(data, chunk.payload);
    }
    EXPECT_EQ(walker.SeekEntry({0, 4}), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(walker.DurationEnds(), std::vector<uint32_t>{3});

    // Audio of 2-byte samples: 5 samples, its durations from the sizes.
    ASSERT_EQ(walker.OpenLegacySource(source, image.idx1Offset, image.moviOffset, 2, 1,
                                      fcc::kAuds),
              S_OK);
    EXPECT_EQ(walker.DurationEnds(), std::vector<uint32_t>{4});
    for (uint32_t t = 0; t < 5; ++t) {
        IndexPosition at;
        ASSERT_EQ(walker.FindEntry(t, &at), S_OK);
        EXPECT_EQ(at.chunk, 0u) << t;
        EXPECT_EQ(at.entry, t < 4 ? 0u : 1u) << t;
    }
}

TEST(LegacyIndexImage, RefusesWhatItCannotPlace) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::string extra;
        int64_t idx1Cut;  // bytes cut off the end of the file
        HRESULT code;
    };
    const std::vector<Case> cases = {
        {"no entry of the stream", {{"01wb", Payload(4, 1), 0x10}}, "", 0, E_AVI_NOMORESAMPLES},
        {"a size of 2 GiB or more", {{"00db", Payload(4, 1), 0x10}},
         "00dc" + Le32Bytes(0) + Le32Bytes(4) + Le32Bytes(0x80000004u), 0, E_AVI_BADFORMAT},
        {"an idx1 running past the file", kChunks, "", 3, E_AVI_BADFORMAT},
        {"a first entry on no chunk of the stream", {{"00db", Payload(4, 1), 0x10}},
         "", -1, E_AVI_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = Build(c.chunks, c.extra);
        if (c.idx1Cut > 0) image.bytes.erase(image.bytes.end() - c.idx1Cut, image.bytes.end());
        // Moves the first entry by 2 bytes: neither from the movi list nor
        // from the file's start does it reach a chunk header.
        const uint64_t firstOffset = image.idx1Offset + 16;
        if (c.idx1Cut < 0) Put32(&image.bytes, firstOffset, Get32(image.bytes, firstOffset) + 2);
        const MemoryByteSource source(Span(image.bytes));
        LegacyIndexImage built;
        EXPECT_EQ(BuildLegacyIndexImage(source, image.idx1Offset, image.moviOffset, 0, fcc::kVids,
                                        0, &built),
                  c.code);
        EXPECT_TRUE(built.bytes.empty());
    }
    // Not an idx1 at the offset.
    const Image image = Build(kChunks);
    const MemoryByteSource source(Span(image.bytes));
    LegacyIndexImage built;
    EXPECT_EQ(BuildLegacyIndexImage(source, image.moviOffset, image.moviOffset, 0, fcc::kVids, 0,
                                    &built),
              E_AVI_BADFORMAT);
}

}  // namespace
}  // namespace kelvra::avi::testing
