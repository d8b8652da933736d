// Encoders, decoders and checks of the AVI 2.0 layout records.
#include "layout/avi_layout.h"

#include <cstring>

#include "riff/little_endian.h"

namespace kelvra::avi {

namespace {

// The first 20 bytes, which both index headers share: chunk id and size,
// wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId.
template <class Header>
void EncodeIndexPrefix(const Header& h, uint8_t* p) {
    // Header::kEntriesInUseOffset is 12 in both headers, so the fixed offsets around it leave no
    // gap and the prefix ends at byte 20. The caller fills the last 12 bytes, where the two kinds
    // of header differ.
    le::Put32(p + 0, h.id);
    le::Put32(p + 4, h.size);
    le::Put16(p + 8, h.wLongsPerEntry);
    p[10] = h.bIndexSubType;
    p[11] = h.bIndexType;
    le::Put32(p + Header::kEntriesInUseOffset, h.nEntriesInUse);
    le::Put32(p + 16, h.dwChunkId);
}

// Reads the same 20 bytes back as they stand. The id and the entry count are stored unchecked, so
// a decoded header needs its Check() before its count is used to walk entries.
template <class Header>
void DecodeIndexPrefix(const uint8_t* p, Header* h) {
    h->id = le::Get32(p + 0);
    h->size = le::Get32(p + 4);
    h->wLongsPerEntry = le::Get16(p + 8);
    h->bIndexSubType = p[10];
    h->bIndexType = p[11];
    h->nEntriesInUse = le::Get32(p + Header::kEntriesInUseOffset);
    h->dwChunkId = le::Get32(p + 16);
}

// Entries of `entrySize` bytes that fit in a chunk of payload size `size`
// after the 24 bytes of index header that follow the chunk header.
uint32_t EntriesThatFit(uint32_t size, size_t entrySize) {
    constexpr uint32_t kIndexHeaderPayload = 32 - ChunkHeader::kSize;
    // The subtraction below is unsigned: a size of 23 would wrap to about 4 billion and report a
    // huge capacity. The division rounds down, so a partial entry doesn't count: with 16-byte
    // entries a size of 40 holds one and a size of 39 none.
    if (size < kIndexHeaderPayload) return 0;
    return static_cast<uint32_t>((size - kIndexHeaderPayload) / entrySize);
}

// E_AVI_BADFORMAT unless the header has the entry width and index type
// given and its entries in use fit in its chunk.
template <class Header>
[[nodiscard]] HRESULT CheckIndex(const Header& h, uint8_t indexType, size_t entrySize) {
    if (h.wLongsPerEntry != Header::kLongsPerEntry || h.bIndexType != indexType)
        return E_AVI_BADFORMAT;
    // A chunk too short for its own index header has to be refused here. EntriesThatFit gives 0
    // for it, so with no entries in use the next test would let it pass.
    if (h.size < Header::kSize - ChunkHeader::kSize) return E_AVI_BADFORMAT;
    if (h.nEntriesInUse > EntriesThatFit(h.size, entrySize)) return E_AVI_BADFORMAT;
    return S_OK;
}

}  // namespace

// The offsets must agree with the constants in MainHeader, because header updates rewrite parts of
// the payload in place: kFlagsOffset is 12, kTotalFramesOffset 16 and kSuggestedBufferSizeOffset
// 28. Ten fields take 40 bytes and the four reserved ones the other 16 of the 56.
void MainHeader::EncodePayload(std::span<uint8_t, kPayloadSize> out) const {
    uint8_t* p = out.data();
    le::Put32(p + 0, dwMicroSecPerFrame);
    le::Put32(p + 4, dwMaxBytesPerSec);
    le::Put32(p + 8, dwPaddingGranularity);
    le::Put32(p + 12, dwFlags);
    le::Put32(p + 16, dwTotalFrames);
    le::Put32(p + 20, dwInitialFrames);
    le::Put32(p + 24, dwStreams);
    le::Put32(p + 28, dwSuggestedBufferSize);
    le::Put32(p + 32, dwWidth);
    le::Put32(p + 36, dwHeight);
    for (size_t i = 0; i < 4; ++i) le::Put32(p + 40 + 4 * i, dwReserved[i]);
}

void MainHeader::EncodeChunk(std::span<uint8_t, kChunkSize> out) const {
    // The size field counts the payload only, 56 and not 64. The first 8 and last 56 bytes of the
    // span meet exactly, so the whole chunk is written.
    ChunkHeader{fcc::kAvih, kPayloadSize}.Encode(out.first<ChunkHeader::kSize>());
    EncodePayload(out.last<kPayloadSize>());
}

// Mirrors EncodePayload offset for offset, so a change to one must be made in the other. Reserved
// values are kept, and a header that is decoded and encoded again gives the same bytes.
MainHeader MainHeader::DecodePayload(std::span<const uint8_t, kPayloadSize> in) {
    const uint8_t* p = in.data();
    MainHeader h;
    h.dwMicroSecPerFrame = le::Get32(p + 0);
    h.dwMaxBytesPerSec = le::Get32(p + 4);
    h.dwPaddingGranularity = le::Get32(p + 8);
    h.dwFlags = le::Get32(p + 12);
    h.dwTotalFrames = le::Get32(p + 16);
    h.dwInitialFrames = le::Get32(p + 20);
    h.dwStreams = le::Get32(p + 24);
    h.dwSuggestedBufferSize = le::Get32(p + 28);
    h.dwWidth = le::Get32(p + 32);
    h.dwHeight = le::Get32(p + 36);
    for (size_t i = 0; i < 4; ++i) h.dwReserved[i] = le::Get32(p + 40 + 4 * i);
    return h;
}

void StreamHeader::EncodePayload(std::span<uint8_t, kPayloadSize> out) const {
    uint8_t* p = out.data();
    le::Put32(p + 0, fccType);
    le::Put32(p + 4, fccHandler);
    le::Put32(p + 8, dwFlags);
    le::Put16(p + 12, wPriority);
    le::Put16(p + 14, wLanguage);
    le::Put32(p + 16, dwInitialFrames);
    le::Put32(p + 20, dwScale);
    le::Put32(p + 24, dwRate);
    le::Put32(p + 28, dwStart);
    // This field and the next are the 8 bytes that Counters::Encode also writes, at
    // kCountersOffset (32). Both encoders must keep the same order.
    le::Put32(p + 32, dwLength);
    le::Put32(p + 36, dwSuggestedBufferSize);
    le::Put32(p + 40, dwQuality);
    le::Put32(p + 44, dwSampleSize);
    // The casts keep the bit pattern of a negative edge: -1 is stored as 0xFFFF, and
    // DecodePayload's cast to int16_t turns it back into -1.
    le::Put16(p + 48, static_cast<uint16_t>(rcLeft));
    le::Put16(p + 50, static_cast<uint16_t>(rcTop));
    le::Put16(p + 52, static_cast<uint16_t>(rcRight));
    le::Put16(p + 54, static_cast<uint16_t>(rcBottom));
}

void StreamHeader::EncodeChunk(std::span<uint8_t, kChunkSize> out) const {
    ChunkHeader{fcc::kStrh, kPayloadSize}.Encode(out.first<ChunkHeader::kSize>());
    EncodePayload(out.last<kPayloadSize>());
}

StreamHeader StreamHeader::DecodePayload(std::span<const uint8_t, kPayloadSize> in) {
    const uint8_t* p = in.data();
    StreamHeader h;
    h.fccType = le::Get32(p + 0);
    h.fccHandler = le::Get32(p + 4);
    h.dwFlags = le::Get32(p + 8);
    h.wPriority = le::Get16(p + 12);
    h.wLanguage = le::Get16(p + 14);
    h.dwInitialFrames = le::Get32(p + 16);
    h.dwScale = le::Get32(p + 20);
    h.dwRate = le::Get32(p + 24);
    h.dwStart = le::Get32(p + 28);
    h.dwLength = le::Get32(p + 32);
    h.dwSuggestedBufferSize = le::Get32(p + 36);
    h.dwQuality = le::Get32(p + 40);
    h.dwSampleSize = le::Get32(p + 44);
    h.rcLeft = static_cast<int16_t>(le::Get16(p + 48));
    h.rcTop = static_cast<int16_t>(le::Get16(p + 50));
    h.rcRight = static_cast<int16_t>(le::Get16(p + 52));
    h.rcBottom = static_cast<int16_t>(le::Get16(p + 54));
    return h;
}

// Offsets here count from the first of the two fields, not from the payload. The bytes belong at
// CountersAt() of the strh chunk, which lets them be replaced without touching the rest of the
// header.
void StreamHeader::Counters::Encode(std::span<uint8_t, kCountersSize> out) const {
    le::Put32(out.data() + 0, dwLength);
    le::Put32(out.data() + 4, dwSuggestedBufferSize);
}

StreamHeader::Counters StreamHeader::Counters::Decode(std::span<const uint8_t, kCountersSize> in) {
    return Counters{le::Get32(in.data() + 0), le::Get32(in.data() + 4)};
}

void ExtendedHeader::EncodePayload(std::span<uint8_t, kPayloadSize> out) const {
    // Clearing comes first, since it covers the frame count's slot too. It also means the caller's
    // buffer may hold anything beforehand.
    std::memset(out.data(), 0, kPayloadSize);
    le::Put32(out.data() + kTotalFramesOffset, dwTotalFrames);
}

void ExtendedHeader::EncodeChunk(std::span<uint8_t, kChunkSize> out) const {
    ChunkHeader{fcc::kDmlh, kPayloadSize}.Encode(out.first<ChunkHeader::kSize>());
    EncodePayload(out.last<kPayloadSize>());
}

// Only the frame count is read. Whatever the other 244 bytes hold is dropped, and encoding the
// result again writes zeros there.
ExtendedHeader ExtendedHeader::DecodePayload(std::span<const uint8_t, kPayloadSize> in) {
    ExtendedHeader h;
    h.dwTotalFrames = le::Get32(in.data() + kTotalFramesOffset);
    return h;
}

void SuperIndexEntry::Encode(std::span<uint8_t, kSize> out) const {
    le::Put64(out.data() + 0, qwOffset);
    le::Put32(out.data() + 8, dwSize);
    // The duration has a named offset because DurationAt() finds this field in the file by it, so
    // that it can be rewritten alone.
    le::Put32(out.data() + kDurationOffset, dwDuration);
}

SuperIndexEntry SuperIndexEntry::Decode(std::span<const uint8_t, kSize> in) {
    SuperIndexEntry e;
    e.qwOffset = le::Get64(in.data() + 0);
    e.dwSize = le::Get32(in.data() + 8);
    e.dwDuration = le::Get32(in.data() + kDurationOffset);
    return e;
}

SuperIndexHeader SuperIndexHeader::ForStream(uint32_t chunkId, uint32_t capacity) {
    SuperIndexHeader h;
    // The size field leaves out the 8-byte chunk header: 2048 entries give 32 + 16 * 2048 - 8 =
    // 32792, from which Capacity() gets 2048 again. The result must fit 32 bits, which limits the
    // capacity to 268435454. The size covers the reserved room, while nEntriesInUse starts at 0.
    h.size = static_cast<uint32_t>(SuperIndexChunkLength(capacity) - ChunkHeader::kSize);
    h.dwChunkId = chunkId;
    return h;
}

void SuperIndexHeader::Encode(std::span<uint8_t, kSize> out) const {
    uint8_t* p = out.data();
    EncodeIndexPrefix(*this, p);
    for (size_t i = 0; i < 3; ++i) le::Put32(p + 20 + 4 * i, dwReserved[i]);
}

SuperIndexHeader SuperIndexHeader::Decode(std::span<const uint8_t, kSize> in) {
    const uint8_t* p = in.data();
    SuperIndexHeader h;
    DecodeIndexPrefix(p, &h);
    for (size_t i = 0; i < 3; ++i) h.dwReserved[i] = le::Get32(p + 20 + 4 * i);
    return h;
}

uint32_t SuperIndexHeader::Capacity() const { return EntriesThatFit(size, SuperIndexEntry::kSize); }

HRESULT SuperIndexHeader::Check() const {
    return CheckIndex(*this, kIndexOfIndexes, SuperIndexEntry::kSize);
}

void StdIndexEntry::Encode(std::span<uint8_t, kSize> out) const {
    le::Put32(out.data() + 0, dwOffset);
    le::Put32(out.data() + 4, dwSize);
}

StdIndexEntry StdIndexEntry::Decode(std::span<const uint8_t, kSize> in) {
    return StdIndexEntry{le::Get32(in.data() + 0), le::Get32(in.data() + 4)};
}

// The base must be the qwBaseOffset of the index that will hold the entry. With a base of 4096, a
// chunk header at 5000 has its payload at 5008 and gets offset 912; a non-key size of 300 is
// stored as 0x8000012C. Sizes must stay below 2^31, as bit 31 carries the flag.
StdIndexEntry StdIndexEntry::For(int64_t chunkOffset, uint64_t baseOffset, uint32_t size,
                                 bool key) {
    const uint64_t payload = static_cast<uint64_t>(ChunkPayloadAt(chunkOffset));
    // Modulo 2^32: the writer starts a new index before the distance
    // reaches 4 GiB.
    return StdIndexEntry{static_cast<uint32_t>(payload - baseOffset),
                         key ? size : (size | kIndexNonKeyFrame)};
}

StdIndexHeader StdIndexHeader::ForStream(uint32_t streamNumber, uint32_t chunkId,
                                         uint32_t capacity) {
    StdIndexHeader h;
    // Unlike a super index, whose id defaults to "indx", this id depends on the stream. The number
    // is cut to 16 bits and must be below 100 to give two decimal digits.
    h.id = StdIndexIdFor(static_cast<uint16_t>(streamNumber));
    h.size = static_cast<uint32_t>(StdIndexChunkLength(capacity) - ChunkHeader::kSize);
    h.dwChunkId = chunkId;
    return h;
}

void StdIndexHeader::Encode(std::span<uint8_t, kSize> out) const {
    uint8_t* p = out.data();
    EncodeIndexPrefix(*this, p);
    // The 64-bit base starts at byte 20, right after the shared prefix, and fills the place of the
    // super index's first two reserved fields.
    le::Put64(p + 20, qwBaseOffset);
    le::Put32(p + 28, dwReserved3);
}

StdIndexHeader StdIndexHeader::Decode(std::span<const uint8_t, kSize> in) {
    const uint8_t* p = in.data();
    StdIndexHeader h;
    DecodeIndexPrefix(p, &h);
    h.qwBaseOffset = le::Get64(p + 20);
    h.dwReserved3 = le::Get32(p + 28);
    return h;
}

uint32_t StdIndexHeader::Capacity() const { return EntriesThatFit(size, StdIndexEntry::kSize); }

HRESULT StdIndexHeader::Check() const {
    return CheckIndex(*this, kIndexOfChunks, StdIndexEntry::kSize);
}

void LegacyIndexEntry::Encode(std::span<uint8_t, kSize> out) const {
    le::Put32(out.data() + 0, ckid);
    le::Put32(out.data() + 4, dwFlags);
    le::Put32(out.data() + 8, dwChunkOffset);
    le::Put32(out.data() + 12, dwChunkLength);
}

// The offset is returned as stored. Its starting point can be the movi list or the file's start,
// and the entry itself doesn't say which, so the caller has to settle that.
LegacyIndexEntry LegacyIndexEntry::Decode(std::span<const uint8_t, kSize> in) {
    return LegacyIndexEntry{le::Get32(in.data() + 0), le::Get32(in.data() + 4),
                            le::Get32(in.data() + 8), le::Get32(in.data() + 12)};
}

// The tens go in the low byte because ids are written little-endian: 12 gives 0x3231, stored as
// '1', '2'. From 100 on the tens character is no longer a digit.
uint16_t StreamDigits(uint16_t streamNumber) {
    const auto tens = static_cast<uint8_t>('0' + streamNumber / 10);
    const auto ones = static_cast<uint8_t>('0' + streamNumber % 10);
    return static_cast<uint16_t>(tens | (ones << 8));
}

namespace {

// Joins two digits and two letters in file order. Stream 1 with 'w' and 'b', digits first, gives
// 0x62773130, "01wb"; with 'i' and 'x', letters first, it gives 0x31307869, "ix01". The casts
// through uint8_t stop a negative char from spreading its sign into the other bytes.
uint32_t WithDigits(uint16_t streamNumber, char c, char d, bool digitsFirst) {
    const uint32_t digits = StreamDigits(streamNumber);
    const uint32_t letters = static_cast<uint32_t>(static_cast<uint8_t>(c)) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 8);
    return digitsFirst ? (digits | (letters << 16)) : (letters | (digits << 16));
}

}  // namespace

// The key flag changes the id of a video stream only; other types get the same id either way.
uint32_t ChunkIdFor(uint16_t streamNumber, uint32_t fccType, bool key) {
    if (fccType == fcc::kVids) return WithDigits(streamNumber, 'd', key ? 'b' : 'c', true);
    if (fccType == fcc::kAuds) return WithDigits(streamNumber, 'w', 'b', true);
    return WithDigits(streamNumber, 'X', 'X', true);
}

// Passing true fixes one id for the whole stream, so a video index carries "00db" even when it
// lists "00dc" chunks.
uint32_t IndexChunkIdFor(uint16_t streamNumber, uint32_t fccType) {
    return ChunkIdFor(streamNumber, fccType, true);
}

uint32_t StdIndexIdFor(uint16_t streamNumber) { return WithDigits(streamNumber, 'i', 'x', false); }

namespace {

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Byte `i` of a FOURCC, in file order.
uint32_t FourccByte(uint32_t id, int i) { return (id >> (8 * i)) & 0xFFu; }

}  // namespace

// An index id such as "ix00" gives -1 because its digits come last. Otherwise the result lies
// between 0 and 99, and the last two characters are not looked at.
int StreamNumberOf(uint32_t chunkId) {
    const uint32_t tens = FourccByte(chunkId, 0);
    const uint32_t ones = FourccByte(chunkId, 1);
    if (!IsDigit(tens) || !IsDigit(ones)) return -1;
    return static_cast<int>((tens - '0') * 10 + (ones - '0'));
}

bool ChunkIdNamesStream(uint32_t id, uint16_t streamNumber, uint32_t fccType) {
    // The limit is tested first, since StreamDigits gives two decimal digits only below 100.
    if (streamNumber >= kMaxStreams || (id & 0xFFFFu) != StreamDigits(streamNumber)) return false;
    if (fccType == fcc::kVids) {
        return id == ChunkIdFor(streamNumber, fccType, true) ||
               id == ChunkIdFor(streamNumber, fccType, false);
    }
    if (fccType == fcc::kAuds) return id == ChunkIdFor(streamNumber, fccType, true);
    return true;
}

// The stream's type isn't known here, so each of the four data chunk forms is accepted for any two
// digits. An id such as "01wc" matches none and is refused.
bool IsWrittenMoviChunkId(uint32_t id) {
    if (id == fcc::kSideData) return true;
    // Index ids are tested before StreamNumberOf, which would return -1 for them and have them
    // refused.
    if (FourccByte(id, 0) == 'i' && FourccByte(id, 1) == 'x') {
        return IsDigit(FourccByte(id, 2)) && IsDigit(FourccByte(id, 3));
    }
    const int stream = StreamNumberOf(id);
    if (stream < 0) return false;
    const auto number = static_cast<uint16_t>(stream);
    // Type 0 is neither video nor audio, so the last of these calls gives the "XX" form.
    return id == ChunkIdFor(number, fcc::kVids, true) ||
           id == ChunkIdFor(number, fcc::kVids, false) ||
           id == ChunkIdFor(number, fcc::kAuds, true) || id == ChunkIdFor(number, 0, true);
}

// The size of 4 counts just the type "END ", so the RIFF holds no chunks.
ListHeader EndRiffHeader() { return ListHeader{fcc::kRiff, 4, fcc::kEnd}; }

}  // namespace kelvra::avi
