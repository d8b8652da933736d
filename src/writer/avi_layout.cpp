// Encoders and decoders of the AVI 2.0 layout records.
#include "writer/avi_layout.h"

#include <cstring>

#include "riff/little_endian.h"

namespace kelvra::avi {

// Converts the headers and index records of an AVI file between structs and their bytes on disk,
// and builds the chunk ids that tie data and indexes to a stream. Each field goes through a
// little-endian helper or a single byte store at a fixed offset, so struct layout never reaches
// the file. Encoders and decoders take bare pointers: the caller provides room for the whole
// record, and decoders accept whatever values they find. EncodeChunk puts an 8-byte chunk header
// before what EncodePayload writes. The ForStream makers fill in size and ids, leaving the other
// fields at their defaults.
void ListHeader::Encode(uint8_t* out) const {
    le::Put32(out, id);
    le::Put32(out + 4, size);
    le::Put32(out + 8, type);
}

ListHeader ListHeader::Decode(const uint8_t* in) {
    ListHeader h;
    h.id = le::Get32(in);
    h.size = le::Get32(in + 4);
    h.type = le::Get32(in + 8);
    return h;
}

void ChunkHeader::Encode(uint8_t* out) const {
    le::Put32(out, id);
    le::Put32(out + 4, size);
}

ChunkHeader ChunkHeader::Decode(const uint8_t* in) {
    ChunkHeader h;
    h.id = le::Get32(in);
    h.size = le::Get32(in + 4);
    return h;
}

// Ten fields fill bytes 0 to 39 and the four reserved words bytes 40 to 55. DecodePayload must use
// the same offsets.
void MainHeader::EncodePayload(uint8_t* out) const {
    le::Put32(out + 0, dwMicroSecPerFrame);
    le::Put32(out + 4, dwMaxBytesPerSec);
    le::Put32(out + 8, dwPaddingGranularity);
    le::Put32(out + 12, dwFlags);
    le::Put32(out + 16, dwTotalFrames);
    le::Put32(out + 20, dwInitialFrames);
    le::Put32(out + 24, dwStreams);
    le::Put32(out + 28, dwSuggestedBufferSize);
    le::Put32(out + 32, dwWidth);
    le::Put32(out + 36, dwHeight);
    for (int i = 0; i < 4; ++i) le::Put32(out + 40 + 4 * i, dwReserved[i]);
}

// `out` needs 8 bytes more than the payload; the size field counts the payload only.
void MainHeader::EncodeChunk(uint8_t* out) const {
    ChunkHeader{fcc::kAvih, kPayloadSize}.Encode(out);
    EncodePayload(out + 8);
}

MainHeader MainHeader::DecodePayload(const uint8_t* in) {
    MainHeader h;
    h.dwMicroSecPerFrame = le::Get32(in + 0);
    h.dwMaxBytesPerSec = le::Get32(in + 4);
    h.dwPaddingGranularity = le::Get32(in + 8);
    h.dwFlags = le::Get32(in + 12);
    h.dwTotalFrames = le::Get32(in + 16);
    h.dwInitialFrames = le::Get32(in + 20);
    h.dwStreams = le::Get32(in + 24);
    h.dwSuggestedBufferSize = le::Get32(in + 28);
    h.dwWidth = le::Get32(in + 32);
    h.dwHeight = le::Get32(in + 36);
    for (int i = 0; i < 4; ++i) h.dwReserved[i] = le::Get32(in + 40 + 4 * i);
    return h;
}

void StreamHeader::EncodePayload(uint8_t* out) const {
    le::Put32(out + 0, fccType);
    le::Put32(out + 4, fccHandler);
    le::Put32(out + 8, dwFlags);
    // Priority and language share one 32-bit slot, so the next field is at 16.
    le::Put16(out + 12, wPriority);
    le::Put16(out + 14, wLanguage);
    le::Put32(out + 16, dwInitialFrames);
    le::Put32(out + 20, dwScale);
    le::Put32(out + 24, dwRate);
    le::Put32(out + 28, dwStart);
    le::Put32(out + 32, dwLength);
    le::Put32(out + 36, dwSuggestedBufferSize);
    le::Put32(out + 40, dwQuality);
    le::Put32(out + 44, dwSampleSize);
    // The rectangle is four signed 16-bit values. The cast keeps the bits, so -1 is stored as
    // 0xFFFF.
    le::Put16(out + 48, static_cast<uint16_t>(rcLeft));
    le::Put16(out + 50, static_cast<uint16_t>(rcTop));
    le::Put16(out + 52, static_cast<uint16_t>(rcRight));
    le::Put16(out + 54, static_cast<uint16_t>(rcBottom));
}

void StreamHeader::EncodeChunk(uint8_t* out) const {
    ChunkHeader{fcc::kStrh, kPayloadSize}.Encode(out);
    EncodePayload(out + 8);
}

StreamHeader StreamHeader::DecodePayload(const uint8_t* in) {
    StreamHeader h;
    h.fccType = le::Get32(in + 0);
    h.fccHandler = le::Get32(in + 4);
    h.dwFlags = le::Get32(in + 8);
    h.wPriority = le::Get16(in + 12);
    h.wLanguage = le::Get16(in + 14);
    h.dwInitialFrames = le::Get32(in + 16);
    h.dwScale = le::Get32(in + 20);
    h.dwRate = le::Get32(in + 24);
    h.dwStart = le::Get32(in + 28);
    h.dwLength = le::Get32(in + 32);
    h.dwSuggestedBufferSize = le::Get32(in + 36);
    h.dwQuality = le::Get32(in + 40);
    h.dwSampleSize = le::Get32(in + 44);
    // Cast back to signed, so that a stored 0xFFFF is read as -1 and not as 65535.
    h.rcLeft = static_cast<int16_t>(le::Get16(in + 48));
    h.rcTop = static_cast<int16_t>(le::Get16(in + 50));
    h.rcRight = static_cast<int16_t>(le::Get16(in + 52));
    h.rcBottom = static_cast<int16_t>(le::Get16(in + 54));
    return h;
}

void ExtendedHeader::EncodePayload(uint8_t* out) const {
    // Clears the payload before the one known field is stored; otherwise the other bytes would
    // carry whatever the caller's buffer held. The order matters, since clearing afterwards would
    // erase the frame count.
    std::memset(out, 0, kPayloadSize);
    le::Put32(out + kTotalFramesOffset, dwTotalFrames);
}

void ExtendedHeader::EncodeChunk(uint8_t* out) const {
    ChunkHeader{fcc::kDmlh, kPayloadSize}.Encode(out);
    EncodePayload(out + 8);
}

// Reads the frame count alone; the other payload bytes are ignored, so decoding and encoding again
// turns them into zeros.
ExtendedHeader ExtendedHeader::DecodePayload(const uint8_t* in) {
    ExtendedHeader h;
    h.dwTotalFrames = le::Get32(in + kTotalFramesOffset);
    return h;
}

SuperIndexHeader SuperIndexHeader::ForStream(uint32_t chunkId, uint32_t capacity) {
    SuperIndexHeader h;
    // The size comes from the capacity, not from the entries in use, so it covers the full table
    // from the start. The 8 taken off are the id and the size field itself, which a RIFF size
    // leaves out.
    h.size = static_cast<uint32_t>(SuperIndexChunkLength(capacity) - 8);
    h.dwChunkId = chunkId;
    return h;
}

void SuperIndexHeader::Encode(uint8_t* out) const {
    le::Put32(out + 0, id);
    le::Put32(out + 4, size);
    le::Put16(out + 8, wLongsPerEntry);
    out[10] = bIndexSubType;
    out[11] = bIndexType;
    le::Put32(out + 12, nEntriesInUse);
    le::Put32(out + 16, dwChunkId);
    for (int i = 0; i < 3; ++i) le::Put32(out + 20 + 4 * i, dwReserved[i]);
}

// nEntriesInUse and size come straight from the file, so a caller must check them against the
// bytes it holds before using them to walk entries.
SuperIndexHeader SuperIndexHeader::Decode(const uint8_t* in) {
    SuperIndexHeader h;
    h.id = le::Get32(in + 0);
    h.size = le::Get32(in + 4);
    h.wLongsPerEntry = le::Get16(in + 8);
    h.bIndexSubType = in[10];
    h.bIndexType = in[11];
    h.nEntriesInUse = le::Get32(in + 12);
    h.dwChunkId = le::Get32(in + 16);
    for (int i = 0; i < 3; ++i) h.dwReserved[i] = le::Get32(in + 20 + 4 * i);
    return h;
}

// One entry takes 16 bytes, so entry i of a table starts 16 * i bytes after the first.
void SuperIndexEntry::Encode(uint8_t* out) const {
    le::Put64(out + 0, qwOffset);
    le::Put32(out + 8, dwSize);
    le::Put32(out + 12, dwDuration);
}

SuperIndexEntry SuperIndexEntry::Decode(const uint8_t* in) {
    SuperIndexEntry e;
    e.qwOffset = le::Get64(in + 0);
    e.dwSize = le::Get32(in + 8);
    e.dwDuration = le::Get32(in + 12);
    return e;
}

StdIndexHeader StdIndexHeader::ForStream(uint32_t streamNumber, uint32_t chunkId,
                                         uint32_t capacity) {
    StdIndexHeader h;
    // The index has its own id, such as "ix01" for stream 1, while dwChunkId names the data chunks
    // it lists.
    h.id = StdIndexIdFor(static_cast<uint16_t>(streamNumber));
    h.size = static_cast<uint32_t>(StdIndexChunkLength(capacity) - 8);
    h.dwChunkId = chunkId;
    return h;
}

void StdIndexHeader::Encode(uint8_t* out) const {
    le::Put32(out + 0, id);
    le::Put32(out + 4, size);
    le::Put16(out + 8, wLongsPerEntry);
    out[10] = bIndexSubType;
    out[11] = bIndexType;
    le::Put32(out + 12, nEntriesInUse);
    le::Put32(out + 16, dwChunkId);
    // The 64-bit base sits at byte 20, which is no multiple of 8; a plain struct copy could place
    // it at 24.
    le::Put64(out + 20, qwBaseOffset);
    le::Put32(out + 28, dwReserved3);
}

StdIndexHeader StdIndexHeader::Decode(const uint8_t* in) {
    StdIndexHeader h;
    h.id = le::Get32(in + 0);
    h.size = le::Get32(in + 4);
    h.wLongsPerEntry = le::Get16(in + 8);
    h.bIndexSubType = in[10];
    h.bIndexType = in[11];
    h.nEntriesInUse = le::Get32(in + 12);
    h.dwChunkId = le::Get32(in + 16);
    h.qwBaseOffset = le::Get64(in + 20);
    h.dwReserved3 = le::Get32(in + 28);
    return h;
}

// An entry takes 8 bytes, and its offset has only 32 bits, unlike the 64-bit qwOffset of a
// SuperIndexEntry.
void StdIndexEntry::Encode(uint8_t* out) const {
    le::Put32(out + 0, dwOffset);
    le::Put32(out + 4, dwSize);
}

StdIndexEntry StdIndexEntry::Decode(const uint8_t* in) {
    StdIndexEntry e;
    e.dwOffset = le::Get32(in + 0);
    e.dwSize = le::Get32(in + 4);
    return e;
}

// Gives two ASCII digits with the tens in the low byte, so that they come first in the file: 12
// gives '1' (0x31) and '2' (0x32), hence 0x3231. The number must be below 100 to give two decimal
// digits.
uint16_t StreamDigits(uint16_t streamNumber) {
    const auto tens = static_cast<uint8_t>('0' + streamNumber / 10);
    const auto ones = static_cast<uint8_t>('0' + streamNumber % 10);
    return static_cast<uint16_t>(tens | (ones << 8));
}

namespace {

// The half that comes first in the file goes into the low 16 bits. Stream 0 with 'd' and 'b',
// digits first, gives 0x62643030, which is "00db" on disk.
uint32_t WithDigits(uint16_t streamNumber, char c, char d, bool digitsFirst) {
    const uint32_t digits = StreamDigits(streamNumber);
    const uint32_t letters = static_cast<uint32_t>(static_cast<uint8_t>(c)) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 8);
    return digitsFirst ? (digits | (letters << 16)) : (letters | (digits << 16));
}

}  // namespace

// `key` matters for video only: stream 1 gets "01db" for a key frame and "01dc" for another. Audio
// gives "01wb", and any other type "01XX".
uint32_t ChunkIdFor(uint16_t streamNumber, uint32_t fccType, bool key) {
    if (fccType == fcc::kVids) return WithDigits(streamNumber, 'd', key ? 'b' : 'c', true);
    if (fccType == fcc::kAuds) return WithDigits(streamNumber, 'w', 'b', true);
    return WithDigits(streamNumber, 'X', 'X', true);
}

// An index names one id for the whole stream, so video takes the key form, "00db" for stream 0,
// even where some of its chunks are "00dc".
uint32_t IndexChunkIdFor(uint16_t streamNumber, uint32_t fccType) {
    return ChunkIdFor(streamNumber, fccType, true);
}

// Letters come first here, the reverse of the data chunks: stream 0 gives "ix00", or 0x30307869.
uint32_t StdIndexIdFor(uint16_t streamNumber) { return WithDigits(streamNumber, 'i', 'x', false); }

// A size of 4 counts the type alone, so the header describes a RIFF with no chunks inside.
ListHeader EndRiffHeader() { return ListHeader{fcc::kRiff, 4, fcc::kEnd}; }

}  // namespace kelvra::avi
