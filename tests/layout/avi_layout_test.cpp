// The layout records: each field lands at its offset with its width,
// nothing else in the record moves when one field changes, fixed parts
// carry their fixed values, and decoding gives back every field.
#include "layout/avi_layout.h"
#include "layout/format_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "riff/little_endian.h"

namespace kelvra::avi {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixed-size views of test buffers, as the records take them.
template <size_t N>
std::span<uint8_t, N> Out(uint8_t* o) {
    // The extent is fixed at compile time but the pointer is not checked, so the caller must have
    // N writable bytes behind it. Encode below provides the record's size plus four.
    return std::span<uint8_t, N>(o, N);
}
// The const counterpart for decoders. The chunk tests pass in + 8 with the payload size, so the
// view covers only the bytes after the chunk header.
template <size_t N>
std::span<const uint8_t, N> In(const uint8_t* in) {
    return std::span<const uint8_t, N>(in, N);
}

// Builds expected byte strings.
struct Expect {
    // Each method appends to this and returns the object, so a chain of calls reads in file order
    // and its length is the sum of the widths named.
    Bytes bytes;
    // The reference to an array of five chars takes only a literal of four characters, and the
    // copy stops before its terminating zero.
    Expect& fcc(const char (&s)[5]) {
        bytes.insert(bytes.end(), s, s + 4);
        return *this;
    }
    Expect& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // Low byte first, built by shifts so that the expectation does not depend on the code under
    // test: 0x8000 becomes 00 80.
    Expect& u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // Low byte first again: 56 becomes 38 00 00 00.
    Expect& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Expect& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

// Takes the lowest byte as the first character, the order in which an id lies in the file:
// 0x62643030 gives "00db".
std::string FourccText(uint32_t v) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A value whose every byte is distinct, non-zero and has its top bit set,
// so a field of any width that is truncated, misplaced or read as the
// wrong signedness shows.
constexpr uint64_t kPattern = 0x88F7E6D5C4B3A291ull;

// Adds index to each byte of the pattern, so fields of one width differ and a swapped pair shows.
// With width 4, index 0 gives 0xC4B3A291 and index 1 gives 0xC5B4A392.
uint64_t FieldValue(size_t index, size_t width) {
    const uint64_t v = kPattern + index * 0x0101010101010101ull;
    // Width 8 has its own branch because shifting a 64-bit value by 64 is undefined. For width 2
    // the mask is 0xFFFF, so index 1 gives 0xA392.
    return width == 8 ? v : v & ((uint64_t{1} << (8 * width)) - 1);
}

// One field of a record R, with its type erased: values travel as raw bits in a uint64_t, so a
// single table can mix signed and unsigned fields of different widths. The accessors are plain
// function pointers, which the capture-free lambdas of FIELD convert to.
template <class R>
struct Field {
    const char* name;
    size_t offset;  // in the encoded bytes
    size_t width;
    void (*set)(R&, uint64_t);
    // Goes through the unsigned type of the same width, so a 16-bit -1 comes back as 0xFFFF and
    // not sign-extended to 64 bits, and compares equal to the value that was set.
    uint64_t (*get)(const R&);
};

// clang-format off
#define FIELD(R, member, offset, width)                                                  \
    Field<R> {                                                                           \
        #member, offset, width,                                                          \
            [](R& r, uint64_t v) {                                                       \
                using T = std::remove_reference_t<decltype(r.member)>;                   \
                static_assert(sizeof(T) == width, #member " has another width");         \
                r.member = static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));      \
            },                                                                           \
            [](const R& r) {                                                             \
                using T = std::remove_cvref_t<decltype(r.member)>;                       \
                return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(r.member)); \
            }                                                                            \
    }
// clang-format on

template <class R>
struct Layout {
    // Counts all bytes that encode writes. For records encoded as whole chunks that includes the
    // 8-byte chunk header, which is why their field offsets are written as 8 + n.
    size_t size;
    void (*encode)(const R&, uint8_t*);
    // Gets the start of the encoded bytes. For chunk records the lambda itself steps over the
    // header and decodes the payload alone, so their id and size are checked only as bytes.
    R (*decode)(const uint8_t*);
    Bytes defaultBytes;  // the encoding of a default record
    // The position in this list is the index given to FieldValue, so reordering the entries
    // changes the test values but not what is checked.
    std::vector<Field<R>> fields;
};

// Encodes into a buffer filled with 0xCC and four bytes too long. A byte inside the record that
// the encoder skips keeps 0xCC and fails the later comparison with the expected bytes; a changed
// byte after the record fails here.
template <class R>
Bytes Encode(const Layout<R>& layout, const R& record) {
    Bytes out(layout.size + 4, 0xCC);
    layout.encode(record, out.data());
    // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
    // function returning Bytes.
    for (size_t i = layout.size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xCC) << "wrote past the record at " << i;
    // Drops the guard bytes so that the result compares equal in length to defaultBytes.
    out.resize(layout.size);
    return out;
}

// Checks a record in three steps: its default encoding against fixed bytes, then each field alone
// through encoder and decoder, then all fields together. The single-field step finds wrong offsets
// and widths; the last one finds fields that disturb each other.
template <class R>
void CheckLayout(const Layout<R>& layout) {
    // Guards the test's own table: an Expect chain that adds up to another length than the stated
    // size ends this check at once. It returns from CheckLayout only, and the calling test goes
    // on.
    ASSERT_EQ(layout.defaultBytes.size(), layout.size);
    // The field loop compares with this actual encoding and not with defaultBytes, so a wrong
    // default is reported once and not again for each field.
    const Bytes base = Encode(layout, R{});
    EXPECT_EQ(base, layout.defaultBytes);

    // One field at a time: its bytes hold the value, all others stay.
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const Field<R>& f = layout.fields[i];
        SCOPED_TRACE(f.name);
        const uint64_t value = FieldValue(i, f.width);
        // A fresh record each time, so that no value set for an earlier field remains and base
        // holds for all other bytes.
        R record{};
        f.set(record, value);
        const Bytes out = Encode(layout, record);
        for (size_t b = 0; b < layout.size; ++b) {
            const bool inField = b >= f.offset && b < f.offset + f.width;
            // Picks the byte of value that belongs at b, low byte first. A 2-byte field third in
            // the list at offset 8 has the value 0xA493, so byte 8 must be 0x93 and byte 9 must be
            // 0xA4.
            const uint8_t want =
                inField ? static_cast<uint8_t>(value >> (8 * (b - f.offset))) : base[b];
            EXPECT_EQ(out[b], want) << "byte " << b;
        }
        // The bytes were just compared with independent expectations, so an encoder and a decoder
        // that are wrong in the same way cannot hide each other here.
        EXPECT_EQ(f.get(layout.decode(out.data())), value) << "decoded";
    }

    // All fields at once survive a round trip.
    R record{};
    for (size_t i = 0; i < layout.fields.size(); ++i)
        layout.fields[i].set(record, FieldValue(i, layout.fields[i].width));
    // The temporary vector lives until the end of this statement, and decode returns a record by
    // value, so the pointer is not used after its buffer is gone.
    const R decoded = layout.decode(Encode(layout, record).data());
    for (const Field<R>& f : layout.fields) EXPECT_EQ(f.get(decoded), f.get(record)) << f.name;
}

// A default list has size 4 and not 0, because a RIFF list's size counts the four bytes of its
// type, which are there even when the list is empty.
TEST(AviLayoutTest, ListHeader) {
    CheckLayout(Layout<ListHeader>{12,
                                   [](const ListHeader& r, uint8_t* o) { r.Encode(Out<12>(o)); },
                                   [](const uint8_t* in) { return ListHeader::Decode(In<12>(in)); },
                                   Expect{}.u32(0).u32(4).u32(0).bytes,
                                   {FIELD(ListHeader, id, 0, 4), FIELD(ListHeader, size, 4, 4),
                                    FIELD(ListHeader, type, 8, 4)}});
}

// Unlike a list, a default chunk has size 0: the size counts the payload alone, without these 8
// bytes.
TEST(AviLayoutTest, ChunkHeader) {
    CheckLayout(
        Layout<ChunkHeader>{8,
                            [](const ChunkHeader& r, uint8_t* o) { r.Encode(Out<8>(o)); },
                            [](const uint8_t* in) { return ChunkHeader::Decode(In<8>(in)); },
                            Expect{}.zeros(8).bytes,
                            {FIELD(ChunkHeader, id, 0, 4), FIELD(ChunkHeader, size, 4, 4)}});
}

// The id and the size 56 have no FIELD entry. The expected default bytes fix them, and each
// single-field pass then checks that they stay as they were.
TEST(AviLayoutTest, MainHeaderChunk) {
    using R = MainHeader;
    // Ends the test if the constant differs from the 64 given below. Encode allocates by that 64,
    // while the lambda makes its view by kChunkSize.
    ASSERT_EQ(R::kChunkSize, 64u);
    CheckLayout(
        Layout<R>{64,
                  [](const R& r, uint8_t* o) { r.EncodeChunk(Out<R::kChunkSize>(o)); },
                  [](const uint8_t* in) { return R::DecodePayload(In<R::kPayloadSize>(in + 8)); },
                  Expect{}.fcc("avih").u32(56).zeros(56).bytes,
                  {FIELD(R, dwMicroSecPerFrame, 8 + 0, 4), FIELD(R, dwMaxBytesPerSec, 8 + 4, 4),
                   FIELD(R, dwPaddingGranularity, 8 + 8, 4), FIELD(R, dwFlags, 8 + 12, 4),
                   FIELD(R, dwTotalFrames, 8 + 16, 4), FIELD(R, dwInitialFrames, 8 + 20, 4),
                   FIELD(R, dwStreams, 8 + 24, 4), FIELD(R, dwSuggestedBufferSize, 8 + 28, 4),
                   FIELD(R, dwWidth, 8 + 32, 4), FIELD(R, dwHeight, 8 + 36, 4),
                   FIELD(R, dwReserved[0], 8 + 40, 4), FIELD(R, dwReserved[1], 8 + 44, 4),
                   FIELD(R, dwReserved[2], 8 + 48, 4), FIELD(R, dwReserved[3], 8 + 52, 4)}});
}

// Two pairs of fields are 16 bits wide here: priority with language, and the four frame edges. The
// payload adds up as 48 bytes up to the frame plus 4 times 2, which is 56.
TEST(AviLayoutTest, StreamHeaderChunk) {
    using R = StreamHeader;
    ASSERT_EQ(R::kChunkSize, 64u);
    CheckLayout(Layout<R>{
        64,
        [](const R& r, uint8_t* o) { r.EncodeChunk(Out<R::kChunkSize>(o)); },
        [](const uint8_t* in) { return R::DecodePayload(In<R::kPayloadSize>(in + 8)); },
        Expect{}.fcc("strh").u32(56).zeros(56).bytes,
        {FIELD(R, fccType, 8 + 0, 4), FIELD(R, fccHandler, 8 + 4, 4), FIELD(R, dwFlags, 8 + 8, 4),
         FIELD(R, wPriority, 8 + 12, 2), FIELD(R, wLanguage, 8 + 14, 2),
         FIELD(R, dwInitialFrames, 8 + 16, 4), FIELD(R, dwScale, 8 + 20, 4),
         FIELD(R, dwRate, 8 + 24, 4), FIELD(R, dwStart, 8 + 28, 4), FIELD(R, dwLength, 8 + 32, 4),
         FIELD(R, dwSuggestedBufferSize, 8 + 36, 4), FIELD(R, dwQuality, 8 + 40, 4),
         FIELD(R, dwSampleSize, 8 + 44, 4), FIELD(R, rcLeft, 8 + 48, 2), FIELD(R, rcTop, 8 + 50, 2),
         FIELD(R, rcRight, 8 + 52, 2), FIELD(R, rcBottom, 8 + 54, 2)}});
}

// CheckLayout compares raw bits through unsigned types, so it would accept a frame edge of the
// wrong signedness. This test uses both ends of the 16-bit range and small negative values to tell
// the difference.
TEST(AviLayoutTest, StreamHeaderFrameIsSigned) {
    StreamHeader h;
    h.rcLeft = -1;
    h.rcTop = -32768;
    h.rcRight = 32767;
    h.rcBottom = -2;
    uint8_t out[StreamHeader::kPayloadSize];
    h.EncodePayload(out);
    // The payload is encoded without its chunk header, so the frame begins at 48 and not at 8 +
    // 48. As an example, -2 is 0xFFFE and lies as FE FF.
    EXPECT_EQ(Bytes(out + 48, out + 56),
              Expect{}.u16(0xFFFF).u16(0x8000).u16(0x7FFF).u16(0xFFFE).bytes);
    const StreamHeader d = StreamHeader::DecodePayload(out);
    EXPECT_EQ(d.rcLeft, -1);
    EXPECT_EQ(d.rcTop, -32768);
    EXPECT_EQ(d.rcRight, 32767);
    EXPECT_EQ(d.rcBottom, -2);
}

// Only the first four payload bytes carry a field. The byte comparison in CheckLayout also shows
// that the other 244 stay zero when it is set.
TEST(AviLayoutTest, ExtendedHeaderChunk) {
    using R = ExtendedHeader;
    ASSERT_EQ(R::kChunkSize, 256u);
    CheckLayout(
        Layout<R>{256,
                  [](const R& r, uint8_t* o) { r.EncodeChunk(Out<R::kChunkSize>(o)); },
                  [](const uint8_t* in) { return R::DecodePayload(In<R::kPayloadSize>(in + 8)); },
                  Expect{}.fcc("dmlh").u32(248).zeros(248).bytes,
                  {FIELD(R, dwTotalFrames, 8 + 0, 4)}});
}

// The default wLongsPerEntry of 4 matches the 16-byte entry tested next, counted in 32-bit units.
// The size stays 0 until ForStream is given a capacity.
TEST(AviLayoutTest, SuperIndexHeader) {
    using R = SuperIndexHeader;
    CheckLayout(Layout<R>{
        32,
        [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
        [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
        Expect{}.fcc("indx").u32(0).u16(4).u8(0).u8(0).zeros(20).bytes,
        {FIELD(R, id, 0, 4), FIELD(R, size, 4, 4), FIELD(R, wLongsPerEntry, 8, 2),
         FIELD(R, bIndexSubType, 10, 1), FIELD(R, bIndexType, 11, 1),
         FIELD(R, nEntriesInUse, 12, 4), FIELD(R, dwChunkId, 16, 4), FIELD(R, dwReserved[0], 20, 4),
         FIELD(R, dwReserved[1], 24, 4), FIELD(R, dwReserved[2], 28, 4)}});
}

TEST(AviLayoutTest, SuperIndexEntry) {
    using R = SuperIndexEntry;
    CheckLayout(
        Layout<R>{16,
                  [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                  [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                  Expect{}.zeros(16).bytes,
                  {FIELD(R, qwOffset, 0, 8), FIELD(R, dwSize, 8, 4), FIELD(R, dwDuration, 12, 4)}});
}

// The id defaults to 0, since it depends on the stream number, while wLongsPerEntry is 2 for the
// 8-byte entries. The 64-bit qwBaseOffset lies at 20, which is no multiple of 8, so copying a
// normally aligned struct would misplace it.
TEST(AviLayoutTest, StdIndexHeader) {
    using R = StdIndexHeader;
    CheckLayout(Layout<R>{32,
                          [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                          [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                          Expect{}.u32(0).u32(0).u16(2).u8(0).u8(1).zeros(20).bytes,
                          {FIELD(R, id, 0, 4), FIELD(R, size, 4, 4), FIELD(R, wLongsPerEntry, 8, 2),
                           FIELD(R, bIndexSubType, 10, 1), FIELD(R, bIndexType, 11, 1),
                           FIELD(R, nEntriesInUse, 12, 4), FIELD(R, dwChunkId, 16, 4),
                           FIELD(R, qwBaseOffset, 20, 8), FIELD(R, dwReserved3, 28, 4)}});
}

TEST(AviLayoutTest, StdIndexEntry) {
    using R = StdIndexEntry;
    CheckLayout(Layout<R>{8,
                          [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                          [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                          Expect{}.zeros(8).bytes,
                          {FIELD(R, dwOffset, 0, 4), FIELD(R, dwSize, 4, 4)}});
}

TEST(AviLayoutTest, LegacyIndexEntry) {
    using R = LegacyIndexEntry;
    CheckLayout(Layout<R>{16,
                          [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                          [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                          Expect{}.zeros(16).bytes,
                          {FIELD(R, ckid, 0, 4), FIELD(R, dwFlags, 4, 4),
                           FIELD(R, dwChunkOffset, 8, 4), FIELD(R, dwChunkLength, 12, 4)}});
    // The members are ckid, flags, offset and length in that order. The key flag is the single bit
    // 0x10, so a nonzero dwFlags is not enough, as the 0x01 on the next line shows.
    EXPECT_TRUE((R{0, 0x10, 0, 0}).IsKeyFrame());
    EXPECT_FALSE((R{0, 0x01, 0, 0}).IsKeyFrame()) << "a list entry";
}

// Counters is the part of a stream header that changes as samples are added, encoded by itself.
// Its 8 bytes must equal the same stretch of a full header, or writing only the pair would leave a
// different header than encoding it whole.
TEST(AviLayoutTest, StreamHeaderCounters) {
    using R = StreamHeader::Counters;
    CheckLayout(
        Layout<R>{8,
                  [](const R& r, uint8_t* o) { r.Encode(Out<StreamHeader::kCountersSize>(o)); },
                  [](const uint8_t* in) { return R::Decode(In<StreamHeader::kCountersSize>(in)); },
                  Expect{}.zeros(8).bytes,
                  {FIELD(R, dwLength, 0, 4), FIELD(R, dwSuggestedBufferSize, 4, 4)}});
    // The pair as it lies in a whole stream header.
    StreamHeader h;
    // The two values share no byte, so a swapped or shifted pair cannot match by chance.
    h.dwLength = 0x11223344;
    h.dwSuggestedBufferSize = 0x55667788;
    uint8_t payload[StreamHeader::kPayloadSize];
    h.EncodePayload(payload);
    uint8_t counters[StreamHeader::kCountersSize];
    h.counters().Encode(counters);
    EXPECT_EQ(Bytes(counters, counters + 8), Bytes(payload + StreamHeader::kCountersOffset,
                                                   payload + StreamHeader::kCountersOffset + 8));
}

// The default is all zeros, biSize included, so whoever fills in a record must set the 40 there as
// well.
TEST(AviLayoutTest, BitmapInfoHeader) {
    using R = BitmapInfoHeader;
    CheckLayout(
        Layout<R>{40,
                  [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                  [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                  Expect{}.zeros(40).bytes,
                  {FIELD(R, biSize, 0, 4), FIELD(R, biWidth, 4, 4), FIELD(R, biHeight, 8, 4),
                   FIELD(R, biPlanes, 12, 2), FIELD(R, biBitCount, 14, 2),
                   FIELD(R, biCompression, 16, 4), FIELD(R, biSizeImage, 20, 4),
                   FIELD(R, biXPelsPerMeter, 24, 4), FIELD(R, biYPelsPerMeter, 28, 4),
                   FIELD(R, biClrUsed, 32, 4), FIELD(R, biClrImportant, 36, 4)}});
}

// These are the 16 bytes common to wave formats, without the extra-size field that WAVEFORMATEX
// adds after them.
TEST(AviLayoutTest, WaveFormat) {
    using R = WaveFormat;
    CheckLayout(Layout<R>{16,
                          [](const R& r, uint8_t* o) { r.Encode(Out<R::kSize>(o)); },
                          [](const uint8_t* in) { return R::Decode(In<R::kSize>(in)); },
                          Expect{}.zeros(16).bytes,
                          {FIELD(R, wFormatTag, 0, 2), FIELD(R, nChannels, 2, 2),
                           FIELD(R, nSamplesPerSec, 4, 4), FIELD(R, nAvgBytesPerSec, 8, 4),
                           FIELD(R, nBlockAlign, 12, 2), FIELD(R, wBitsPerSample, 14, 2)}});
}

// The size and the flag share one 32-bit field, leaving 31 bits for the size. 100 with the flag is
// 0x80000064, stored as 64 00 00 80, so the flag must be masked off before the size is used.
TEST(AviLayoutTest, StdIndexEntryMarksNonKeyFramesInBit31) {
    EXPECT_EQ(kIndexNonKeyFrame, 0x80000000u);
    const StdIndexEntry entry{0x10, 100 | kIndexNonKeyFrame};
    uint8_t out[8];
    entry.Encode(out);
    EXPECT_EQ(Bytes(out, out + 8), Expect{}.u32(0x10).u8(100).u8(0).u8(0).u8(0x80).bytes);
}

// The empty indexes a writer lays down for a stream, at the default
// capacities.
TEST(AviLayoutTest, IndexHeadersForAStream) {
    // Both lengths include the 32-byte header: 32 + 16 * 2048 for the super index and 32 + 8 *
    // 4096 for the standard index, which come to the same 32800.
    EXPECT_EQ(SuperIndexChunkLength(kDefaultSuperIndexCapacity), 32800u);
    EXPECT_EQ(StdIndexChunkLength(kDefaultStdIndexCapacity), 32800u);

    const uint32_t chunkId = ChunkIdFor(0, fcc::kVids, true);
    uint8_t out[32];
    // The size field covers the whole reserved capacity although no entry is in use: 24 + 16 *
    // 2048 is 32792, the chunk length less its 8-byte header. Going by the size therefore steps
    // over the unused entries too.
    SuperIndexHeader::ForStream(chunkId, kDefaultSuperIndexCapacity).Encode(out);
    EXPECT_EQ(Bytes(out, out + 32), Expect{}
                                        .fcc("indx")
                                        .u32(24 + 16 * 2048)
                                        .u16(4)
                                        .u8(0)
                                        .u8(0)
                                        .u32(0)
                                        .fcc("00db")
                                        .zeros(12)
                                        .bytes);

    // The stream number shapes the index's own id, here "ix00", while chunkId names the chunks it
    // lists. The base offset is still zero at this point.
    StdIndexHeader::ForStream(0, chunkId, kDefaultStdIndexCapacity).Encode(out);
    EXPECT_EQ(Bytes(out, out + 32), Expect{}
                                        .fcc("ix00")
                                        .u32(24 + 8 * 4096)
                                        .u16(2)
                                        .u8(0)
                                        .u8(1)
                                        .u32(0)
                                        .fcc("00db")
                                        .zeros(12)
                                        .bytes);

    // The smallest useful case, with one entry and so a size of 24 + 8 = 32, on a stream other
    // than 0, so that the digits in both ids are seen to come from the arguments.
    StdIndexHeader::ForStream(7, ChunkIdFor(7, fcc::kAuds, true), 1).Encode(out);
    EXPECT_EQ(Bytes(out, out + 32),
              Expect{}.fcc("ix07").u32(32).u16(2).u8(0).u8(1).u32(0).fcc("07wb").zeros(12).bytes);
}

// Writers patch these fields in place through the offset constants.
TEST(AviLayoutTest, PatchOffsetsPointAtTheirFields) {
    uint8_t out[32];
    SuperIndexHeader sh;
    // Each value in this test ends in a different byte, so a stale value left in a reused buffer
    // cannot pass for the next one.
    sh.nEntriesInUse = 0xA1B2C3D4;
    sh.Encode(out);
    EXPECT_EQ(le::Get32(out + SuperIndexHeader::kEntriesInUseOffset), 0xA1B2C3D4u);

    StdIndexHeader ih;
    ih.nEntriesInUse = 0xA1B2C3D5;
    ih.Encode(out);
    EXPECT_EQ(le::Get32(out + StdIndexHeader::kEntriesInUseOffset), 0xA1B2C3D5u);

    SuperIndexEntry se;
    se.dwDuration = 0xA1B2C3D6;
    // The entry takes a view of exactly 16 bytes, and a 32-byte array does not convert to that,
    // hence Out.
    se.Encode(Out<SuperIndexEntry::kSize>(out));
    EXPECT_EQ(le::Get32(out + SuperIndexEntry::kDurationOffset), 0xA1B2C3D6u);

    uint8_t payload[ExtendedHeader::kPayloadSize];
    ExtendedHeader{0xA1B2C3D7}.EncodePayload(payload);
    EXPECT_EQ(le::Get32(payload + ExtendedHeader::kTotalFramesOffset), 0xA1B2C3D7u);

    MainHeader mh;
    mh.dwTotalFrames = 0xA1B2C3D8;
    mh.dwSuggestedBufferSize = 0xA1B2C3D9;
    // Reuses the 248-byte buffer through a view of its first 56 bytes, overwriting the dmlh fields
    // encoded there before.
    mh.EncodePayload(
        std::span<uint8_t, MainHeader::kPayloadSize>(payload, MainHeader::kPayloadSize));
    EXPECT_EQ(le::Get32(payload + MainHeader::kTotalFramesOffset), 0xA1B2C3D8u);
    EXPECT_EQ(le::Get32(payload + MainHeader::kSuggestedBufferSizeOffset), 0xA1B2C3D9u);
    // The slots of a chunk at a given offset point past its 8-byte header.
    EXPECT_EQ(MainHeader::TotalFramesAt(100), 108 + int64_t{MainHeader::kTotalFramesOffset});
    // For a chunk at file offset 100 the payload begins at 108. dwSuggestedBufferSize lies 28
    // bytes into it, so its slot is at 136; dwTotalFrames, 16 bytes in, is at 124.
    EXPECT_EQ(MainHeader::SuggestedBufferSizeAt(100),
              108 + int64_t{MainHeader::kSuggestedBufferSizeOffset});
}

// Header updates rewrite only the counter ranges; every field in them, and
// no other, is a counter.
TEST(AviLayoutTest, CounterRangesCoverTheCounters) {
    MainHeader m;
    uint8_t mainBefore[56];
    m.EncodePayload(mainBefore);
    // These seven fields lie next to each other at payload bytes 4 to 31. The frame duration
    // before them and the width after them are left out, so they must fall outside the range.
    m.dwMaxBytesPerSec = m.dwPaddingGranularity = m.dwFlags = m.dwTotalFrames = 0xFFFFFFFF;
    m.dwInitialFrames = m.dwStreams = m.dwSuggestedBufferSize = 0xFFFFFFFF;
    uint8_t mainAfter[56];
    m.EncodePayload(mainAfter);

    StreamHeader s;
    uint8_t streamBefore[56];
    s.EncodePayload(streamBefore);
    // The same for the stream header, where the two counters take payload bytes 32 to 39.
    s.dwLength = s.dwSuggestedBufferSize = 0xFFFFFFFF;
    uint8_t streamAfter[56];
    s.EncodePayload(streamAfter);

    const struct {
        const char* what;
        size_t offset, size;
        const uint8_t *before, *after;
    } cases[] = {
        {"avih", MainHeader::kCountersOffset, MainHeader::kCountersSize, mainBefore, mainAfter},
        {"strh", StreamHeader::kCountersOffset, StreamHeader::kCountersSize, streamBefore,
         streamAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t b = 0; b < 56; ++b) {
            const bool inRange = b >= c.offset && b < c.offset + c.size;
            // Works in both directions: a counter outside the range shows 0xFF where the old byte
            // is expected, and another field inside it shows its old byte where 0xFF is expected.
            // A new counter must therefore be added to the range and to the assignments above
            // together.
            EXPECT_EQ(c.after[b], inRange ? 0xFF : c.before[b]) << "byte " << b;
        }
    }
}

TEST(AviLayoutTest, ChunkIds) {
    // Stands for any type that is neither video nor audio; such streams get the suffix XX.
    const uint32_t kOther = Fourcc("txts");
    const struct {
        uint16_t stream;
        uint32_t type;
        bool key;
        // The key flag matters for video only: "db" for a key frame and "dc" for others. Audio and
        // other types give the same id either way.
        const char* chunk;  // ChunkIdFor
        // Takes no key flag, because one index covers key and other frames alike; for video it is
        // the "db" form even where the chunk is "dc".
        const char* index;  // IndexChunkIdFor
    } cases[] = {
        {0, fcc::kVids, true, "00db", "00db"},   {0, fcc::kVids, false, "00dc", "00db"},
        {1, fcc::kAuds, true, "01wb", "01wb"},   {1, fcc::kAuds, false, "01wb", "01wb"},
        {12, kOther, true, "12XX", "12XX"},      {12, kOther, false, "12XX", "12XX"},
        {99, fcc::kVids, false, "99dc", "99db"}, {40, fcc::kVids, true, "40db", "40db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stream << " " << FourccText(c.type) << " " << c.key);
        EXPECT_EQ(FourccText(ChunkIdFor(c.stream, c.type, c.key)), c.chunk);
        EXPECT_EQ(FourccText(IndexChunkIdFor(c.stream, c.type)), c.index);
    }
}

TEST(AviLayoutTest, StreamDigitsAndStdIndexIds) {
    const struct {
        uint16_t stream;
        const char* digits;
        const char* index;
    } cases[] = {{0, "00", "ix00"},
                 {3, "03", "ix03"},
                 {10, "10", "ix10"},
                 {47, "47", "ix47"},
                 {99, "99", "ix99"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const uint16_t d = StreamDigits(c.stream);
        // The tens digit is in the low byte, so that it comes first when the number is stored: 47
        // gives 0x3734, which reads "47".
        EXPECT_EQ(std::string({static_cast<char>(d & 0xFF), static_cast<char>(d >> 8)}), c.digits);
        EXPECT_EQ(FourccText(StdIndexIdFor(c.stream)), c.index);
    }
}

TEST(AviLayoutTest, StreamNumbersOfChunkIds) {
    const struct {
        const char* id;
        // -1 when the id does not begin with two digits. "0xdc" and "x0dc" show that one digit is
        // not enough.
        int stream;
        // Independent of the stream number: "01pc" names stream 1 yet is not an id that gets
        // written, while "ix00" and "SxS " are written but begin with no number. "ix9x" fails
        // because both characters after "ix" must be digits.
        bool written;  // IsWrittenMoviChunkId
    } cases[] = {
        {"00db", 0, true},   {"00dc", 0, true},   {"07wb", 7, true},   {"42XX", 42, true},
        {"99dc", 99, true},  {"01pc", 1, false},  {"ix00", -1, true},  {"ix9x", -1, false},
        {"SxS ", -1, true},  {"JUNK", -1, false}, {"RIFF", -1, false}, {"idx1", -1, false},
        {"0xdc", -1, false}, {"x0dc", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const uint32_t id = Fourcc({c.id[0], c.id[1], c.id[2], c.id[3], '\0'});
        EXPECT_EQ(StreamNumberOf(id), c.stream);
        EXPECT_EQ(IsWrittenMoviChunkId(id), c.written);
    }
    // A zero id, as read from a zero-filled stretch of a file, must not pass for a chunk.
    EXPECT_FALSE(IsWrittenMoviChunkId(0));
}

TEST(AviLayoutTest, ChunkIdsNamingAStream) {
    const uint32_t kOther = Fourcc("txts");
    const struct {
        const char* id;
        uint16_t stream;
        uint32_t type;
        // The digits must match first. Then video accepts "db" and "dc", audio accepts "wb", and
        // any other type accepts whatever two characters follow, which is why "42dc" and "42wb"
        // name stream 42 there.
        bool names;
    } cases[] = {
        {"00db", 0, fcc::kVids, true},   {"00dc", 0, fcc::kVids, true},
        {"00wb", 0, fcc::kVids, false},  {"00XX", 0, fcc::kVids, false},
        {"01dc", 0, fcc::kVids, false},  {"12dc", 12, fcc::kVids, true},
        {"21dc", 12, fcc::kVids, false},  // tens first
        {"07wb", 7, fcc::kAuds, true},   {"07db", 7, fcc::kAuds, false},
        {"07dc", 7, fcc::kAuds, false},  {"70wb", 7, fcc::kAuds, false},
        {"42XX", 42, kOther, true},      {"42dc", 42, kOther, true},
        {"42wb", 42, kOther, true},      {"43XX", 42, kOther, false},
        {"99dc", 99, fcc::kVids, true},  {"ix00", 0, fcc::kVids, false},
        {"ix00", 0, kOther, false},      {"SxS ", 0, kOther, false},
        {"\0\0\0\0", 0, kOther, false},  // a page that never reached the disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.stream << " " << FourccText(c.type));
        // Copies the characters by position and not up to a terminator, so the row of four zero
        // bytes really becomes the id 0.
        const uint32_t id = Fourcc({c.id[0], c.id[1], c.id[2], c.id[3], '\0'});
        EXPECT_EQ(ChunkIdNamesStream(id, c.stream, c.type), c.names);
    }
    // From 100 on a number has no two digits, and no id names it.
    EXPECT_FALSE(ChunkIdNamesStream(ChunkIdFor(100, fcc::kVids, true), 100, fcc::kVids));
    // Guards against taking the number modulo 100, by which stream 100 would answer to the chunks
    // of stream 0.
    EXPECT_FALSE(ChunkIdNamesStream(Fourcc("00dc"), 100, fcc::kVids));
}

// The size 4 covers just the type "END ", so this RIFF holds no chunks and is 12 bytes long in
// all.
TEST(AviLayoutTest, EndRiffHeader) {
    uint8_t out[ListHeader::kSize];
    EndRiffHeader().Encode(out);
    EXPECT_EQ(Bytes(out, out + 12), Expect{}.fcc("RIFF").u32(4).fcc("END ").bytes);
}

TEST(AviLayoutTest, PaddedSizes) {
    const struct {
        // Padding rounds an odd size up to the next even one, and the total adds the 8-byte
        // header: 5 becomes 6, then 14. The type is 64 bits wide because the largest 32-bit size,
        // being odd, pads to 0x100000000.
        uint64_t size, padded, total;
    } cases[] = {
        {0, 0, 8}, {1, 2, 10}, {5, 6, 14}, {6, 6, 14}, {0xFFFFFFFF, 0x100000000, 0x100000008}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(PaddedSize(c.size), c.padded);
        EXPECT_EQ(ChunkTotalLength(c.size), c.total);
    }
}

}  // namespace
}  // namespace kelvra::avi
