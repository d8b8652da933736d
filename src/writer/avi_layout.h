// The records of the AVI 2.0 file layout as explicit little-endian byte
// layouts: list and chunk headers, the main header (avih), the stream
// header (strh), the extended header (dmlh), the super index (indx) and
// standard index (ix##) headers and entries, and the data chunk ids.
// Engines and parsers use these records and never place fields by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "riff/chunk_buffer.h"

namespace kelvra::avi {

constexpr uint32_t Fourcc(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

namespace fcc {
inline constexpr uint32_t kRiff = Fourcc("RIFF");
inline constexpr uint32_t kList = Fourcc("LIST");
inline constexpr uint32_t kAvi = Fourcc("AVI ");
inline constexpr uint32_t kAvix = Fourcc("AVIX");
inline constexpr uint32_t kExtn = Fourcc("EXTN");
inline constexpr uint32_t kEnd = Fourcc("END ");
inline constexpr uint32_t kHdrl = Fourcc("hdrl");
inline constexpr uint32_t kAvih = Fourcc("avih");
inline constexpr uint32_t kStrl = Fourcc("strl");
inline constexpr uint32_t kStrh = Fourcc("strh");
inline constexpr uint32_t kStrf = Fourcc("strf");
inline constexpr uint32_t kStrn = Fourcc("strn");
inline constexpr uint32_t kIndx = Fourcc("indx");
inline constexpr uint32_t kOdml = Fourcc("odml");
inline constexpr uint32_t kDmlh = Fourcc("dmlh");
inline constexpr uint32_t kMovi = Fourcc("movi");
inline constexpr uint32_t kJunk = Fourcc("JUNK");
inline constexpr uint32_t kIdx1 = Fourcc("idx1");
inline constexpr uint32_t kSideData = Fourcc("SxS ");
inline constexpr uint32_t kVids = Fourcc("vids");
inline constexpr uint32_t kAuds = Fourcc("auds");
}  // namespace fcc

// Capacities and limits of the layout.
inline constexpr uint32_t kDefaultSuperIndexCapacity = 2048;  // N entries per indx chunk
inline constexpr uint32_t kDefaultStdIndexCapacity = 4096;    // M entries per ix## chunk
inline constexpr uint32_t kFirstRiffLimit = 0x3FFFFFFF;        // "AVI " RIFF size limit
inline constexpr uint32_t kAvixRiffLimit = 0x7FFFFFFF;         // each "AVIX" RIFF
inline constexpr uint32_t kMaxStreams = 100;                   // two decimal digits in chunk ids
inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr uint32_t kAvifTrustCkType = 0x800;
inline constexpr uint32_t kIndexNonKeyFrame = 0x80000000u;  // bit 31 of a standard index dwSize

// "LIST"/"RIFF", size, type.
struct ListHeader {
    static constexpr size_t kSize = 12;
    uint32_t id = 0;
    uint32_t size = 4;  // counts the type and every chunk inside
    uint32_t type = 0;

    void Encode(uint8_t* out) const;
    static ListHeader Decode(const uint8_t* in);
};

// Id, payload size.
struct ChunkHeader {
    static constexpr size_t kSize = 8;
    uint32_t id = 0;
    uint32_t size = 0;

    void Encode(uint8_t* out) const;
    static ChunkHeader Decode(const uint8_t* in);
};

// avih payload.
struct MainHeader {
    static constexpr size_t kPayloadSize = 56;
    static constexpr size_t kChunkSize = 8 + kPayloadSize;
    // The part a header update rewrites: payload bytes 4 to 31
    // (dwMaxBytesPerSec through dwSuggestedBufferSize).
    static constexpr size_t kCountersOffset = 4;
    static constexpr size_t kCountersSize = 28;

    uint32_t dwMicroSecPerFrame = 0;
    uint32_t dwMaxBytesPerSec = 0;
    uint32_t dwPaddingGranularity = 0;
    uint32_t dwFlags = 0;
    uint32_t dwTotalFrames = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwStreams = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    uint32_t dwReserved[4] = {0, 0, 0, 0};

    void EncodePayload(uint8_t* out) const;
    // "avih", 56, payload: kChunkSize bytes.
    void EncodeChunk(uint8_t* out) const;
    static MainHeader DecodePayload(const uint8_t* in);
};

// strh payload. rcFrame is stored as four signed 16-bit values.
struct StreamHeader {
    static constexpr size_t kPayloadSize = 56;
    static constexpr size_t kChunkSize = 8 + kPayloadSize;
    // The part a header update rewrites: payload bytes 32 to 39
    // (dwLength, dwSuggestedBufferSize).
    static constexpr size_t kCountersOffset = 32;
    static constexpr size_t kCountersSize = 8;

    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    int16_t rcLeft = 0;
    int16_t rcTop = 0;
    int16_t rcRight = 0;
    int16_t rcBottom = 0;

    void EncodePayload(uint8_t* out) const;
    void EncodeChunk(uint8_t* out) const;
    static StreamHeader DecodePayload(const uint8_t* in);
};

// dmlh payload: dwTotalFrames and 244 zero bytes.
struct ExtendedHeader {
    static constexpr size_t kPayloadSize = 248;
    static constexpr size_t kChunkSize = 8 + kPayloadSize;
    static constexpr size_t kTotalFramesOffset = 0;  // within the payload

    uint32_t dwTotalFrames = 0;

    void EncodePayload(uint8_t* out) const;
    void EncodeChunk(uint8_t* out) const;
    static ExtendedHeader DecodePayload(const uint8_t* in);
};

// The first 32 bytes of an indx chunk (header and index header).
struct SuperIndexHeader {
    static constexpr size_t kSize = 32;
    static constexpr size_t kEntriesInUseOffset = 12;  // from the chunk's first byte

    uint32_t id = fcc::kIndx;
    uint32_t size = 0;
    uint16_t wLongsPerEntry = 4;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = 0;  // index of indexes
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint32_t dwReserved[3] = {0, 0, 0};

    // An empty super index with room for `capacity` entries.
    static SuperIndexHeader ForStream(uint32_t chunkId, uint32_t capacity);
    void Encode(uint8_t* out) const;
    static SuperIndexHeader Decode(const uint8_t* in);
};

struct SuperIndexEntry {
    static constexpr size_t kSize = 16;
    static constexpr size_t kDurationOffset = 12;  // within the entry

    uint64_t qwOffset = 0;
    uint32_t dwSize = 0;
    uint32_t dwDuration = 0;

    void Encode(uint8_t* out) const;
    static SuperIndexEntry Decode(const uint8_t* in);
};

// The first 32 bytes of a standard index chunk.
struct StdIndexHeader {
    static constexpr size_t kSize = 32;
    static constexpr size_t kEntriesInUseOffset = 12;

    uint32_t id = 0;  // "ix" and the stream's two digits
    uint32_t size = 0;
    uint16_t wLongsPerEntry = 2;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = 1;  // index of chunks
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint64_t qwBaseOffset = 0;
    uint32_t dwReserved3 = 0;

    static StdIndexHeader ForStream(uint32_t streamNumber, uint32_t chunkId, uint32_t capacity);
    void Encode(uint8_t* out) const;
    static StdIndexHeader Decode(const uint8_t* in);
};

struct StdIndexEntry {
    static constexpr size_t kSize = 8;

    uint32_t dwOffset = 0;  // payload offset relative to qwBaseOffset
    uint32_t dwSize = 0;    // payload size; bit 31 set for a non-key frame

    void Encode(uint8_t* out) const;
    static StdIndexEntry Decode(const uint8_t* in);
};

// Total lengths of the two index chunks, header included.
constexpr uint64_t SuperIndexChunkLength(uint32_t capacity) { return 32 + 16 * uint64_t{capacity}; }
constexpr uint64_t StdIndexChunkLength(uint32_t capacity) { return 32 + 8 * uint64_t{capacity}; }

// The stream number's two characters, tens first.
uint16_t StreamDigits(uint16_t streamNumber);
// Data chunk id: digits, then "db"/"dc" (vids, key/non-key), "wb" (auds)
// or "XX" (any other type).
uint32_t ChunkIdFor(uint16_t streamNumber, uint32_t fccType, bool key);
// The dwChunkId both index headers of a stream carry: as a key data chunk.
uint32_t IndexChunkIdFor(uint16_t streamNumber, uint32_t fccType);
// "ix" and the stream's two digits.
uint32_t StdIndexIdFor(uint16_t streamNumber);

// The 12 bytes of the empty RIFF that closes a finished file.
ListHeader EndRiffHeader();

}  // namespace kelvra::avi
