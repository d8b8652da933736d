// The records of the AVI 2.0 file layout as explicit little-endian byte
// layouts on fixed-size spans: the main header (avih), the stream header
// (strh), the extended header (dmlh), the super index (indx) and standard
// index (ix##) headers and entries, and the data chunk ids. Named field
// offsets and slot helpers place every field that is rewritten in place,
// and each index header can check itself against the chunk that holds
// it. Engines and parsers use these records and never place fields by
// hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "KelvraAVI2.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace fcc {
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
inline constexpr uint32_t kIdx1 = Fourcc("idx1");
inline constexpr uint32_t kSideData = Fourcc("SxS ");
inline constexpr uint32_t kVids = Fourcc("vids");
inline constexpr uint32_t kAuds = Fourcc("auds");
}  // namespace fcc

// Capacities and limits of the layout.
inline constexpr uint32_t kDefaultSuperIndexCapacity = 2048;  // N entries per indx chunk
inline constexpr uint32_t kDefaultStdIndexCapacity = 4096;    // M entries per ix## chunk
inline constexpr uint32_t kFirstRiffLimit = 0x3FFFFFFF;       // "AVI " RIFF size limit
inline constexpr uint32_t kAvixRiffLimit = 0x7FFFFFFF;        // each "AVIX" RIFF
inline constexpr uint32_t kMaxStreams = 100;                  // two decimal digits in chunk ids
inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr uint32_t kAvifTrustCkType = 0x800;
// Set in files that hold side chunks: a reader that resyncs after an
// unknown chunk by the ids a stream used last may skip a key frame that
// follows one; with this flag it reads the file by its index.
inline constexpr uint32_t kAvifMustUseIndex = 0x20;
inline constexpr uint32_t kIndexNonKeyFrame = 0x80000000u;  // bit 31 of a standard index dwSize
inline constexpr uint8_t kIndexOfIndexes = 0;               // bIndexType of a super index
inline constexpr uint8_t kIndexOfChunks = 1;                // bIndexType of a standard index

// The payload of the chunk whose header is at `chunkOffset`.
constexpr int64_t ChunkPayloadAt(int64_t chunkOffset) {
    return chunkOffset + static_cast<int64_t>(ChunkHeader::kSize);
}
// The size field of the chunk, list or RIFF whose header is at `offset`.
constexpr int64_t SizeFieldAt(int64_t offset) {
    return offset + static_cast<int64_t>(ChunkHeader::kSizeOffset);
}

// avih payload.
struct MainHeader {
    static constexpr size_t kPayloadSize = 56;
    static constexpr size_t kChunkSize = ChunkHeader::kSize + kPayloadSize;
    // The part a header update rewrites: payload bytes 4 to 31
    // (dwMaxBytesPerSec through dwSuggestedBufferSize, dwFlags among them).
    static constexpr size_t kCountersOffset = 4;
    static constexpr size_t kCountersSize = 28;
    // The flags a repair may add to, and the two counters it recounts,
    // within the payload; the frame count follows the flags.
    static constexpr size_t kFlagsOffset = 12;
    static constexpr size_t kTotalFramesOffset = 16;
    static constexpr size_t kSuggestedBufferSizeOffset = 28;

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

    void EncodePayload(std::span<uint8_t, kPayloadSize> out) const;
    // "avih", 56, payload.
    void EncodeChunk(std::span<uint8_t, kChunkSize> out) const;
    static MainHeader DecodePayload(std::span<const uint8_t, kPayloadSize> in);
    // Where the rewritten counters of the avih chunk at `avihOffset` lie.
    static constexpr int64_t CountersAt(int64_t avihOffset) {
        return ChunkPayloadAt(avihOffset) + static_cast<int64_t>(kCountersOffset);
    }
    static constexpr int64_t FlagsAt(int64_t avihOffset) {
        return ChunkPayloadAt(avihOffset) + static_cast<int64_t>(kFlagsOffset);
    }
    static constexpr int64_t TotalFramesAt(int64_t avihOffset) {
        return ChunkPayloadAt(avihOffset) + static_cast<int64_t>(kTotalFramesOffset);
    }
    static constexpr int64_t SuggestedBufferSizeAt(int64_t avihOffset) {
        return ChunkPayloadAt(avihOffset) + static_cast<int64_t>(kSuggestedBufferSizeOffset);
    }
};

// strh payload. rcFrame is stored as four signed 16-bit values.
struct StreamHeader {
    static constexpr size_t kPayloadSize = 56;
    static constexpr size_t kChunkSize = ChunkHeader::kSize + kPayloadSize;
    // The part a header update or a repair rewrites: payload bytes 32 to
    // 39 (dwLength, dwSuggestedBufferSize).
    static constexpr size_t kCountersOffset = 32;
    static constexpr size_t kCountersSize = 8;

    // Those two fields, encoded on their own.
    struct Counters {
        uint32_t dwLength = 0;
        uint32_t dwSuggestedBufferSize = 0;

        void Encode(std::span<uint8_t, kCountersSize> out) const;
        static Counters Decode(std::span<const uint8_t, kCountersSize> in);
    };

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

    void EncodePayload(std::span<uint8_t, kPayloadSize> out) const;
    void EncodeChunk(std::span<uint8_t, kChunkSize> out) const;
    static StreamHeader DecodePayload(std::span<const uint8_t, kPayloadSize> in);
    Counters counters() const { return Counters{dwLength, dwSuggestedBufferSize}; }
    static constexpr int64_t CountersAt(int64_t strhOffset) {
        return ChunkPayloadAt(strhOffset) + static_cast<int64_t>(kCountersOffset);
    }
};

// dmlh payload: dwTotalFrames and 244 zero bytes.
struct ExtendedHeader {
    static constexpr size_t kPayloadSize = 248;
    static constexpr size_t kChunkSize = ChunkHeader::kSize + kPayloadSize;
    static constexpr size_t kTotalFramesOffset = 0;  // within the payload

    uint32_t dwTotalFrames = 0;

    void EncodePayload(std::span<uint8_t, kPayloadSize> out) const;
    void EncodeChunk(std::span<uint8_t, kChunkSize> out) const;
    static ExtendedHeader DecodePayload(std::span<const uint8_t, kPayloadSize> in);
    static constexpr int64_t TotalFramesAt(int64_t dmlhOffset) {
        return ChunkPayloadAt(dmlhOffset) + static_cast<int64_t>(kTotalFramesOffset);
    }
};

struct SuperIndexEntry {
    static constexpr size_t kSize = 16;
    static constexpr size_t kDurationOffset = 12;  // within the entry

    uint64_t qwOffset = 0;
    uint32_t dwSize = 0;
    uint32_t dwDuration = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static SuperIndexEntry Decode(std::span<const uint8_t, kSize> in);
};

// The first 32 bytes of an indx chunk (chunk header and index header).
struct SuperIndexHeader {
    static constexpr size_t kSize = 32;
    static constexpr size_t kEntriesInUseOffset = 12;  // from the chunk's first byte
    static constexpr uint16_t kLongsPerEntry = 4;

    uint32_t id = fcc::kIndx;
    uint32_t size = 0;
    uint16_t wLongsPerEntry = kLongsPerEntry;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = kIndexOfIndexes;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint32_t dwReserved[3] = {0, 0, 0};

    // An empty super index with room for `capacity` entries.
    static SuperIndexHeader ForStream(uint32_t chunkId, uint32_t capacity);
    void Encode(std::span<uint8_t, kSize> out) const;
    static SuperIndexHeader Decode(std::span<const uint8_t, kSize> in);
    // Entries the chunk has room for, from its size field.
    uint32_t Capacity() const;
    // E_AVI_BADFORMAT unless this is an index of indexes with 4-long
    // entries whose entries in use fit in the chunk; 0 otherwise. The id
    // is not looked at.
    [[nodiscard]] HRESULT Check() const;

    // Slots of the indx chunk whose header is at `indxOffset`.
    static constexpr int64_t EntriesInUseAt(int64_t indxOffset) {
        return indxOffset + static_cast<int64_t>(kEntriesInUseOffset);
    }
    static constexpr int64_t EntryAt(int64_t indxOffset, uint32_t k) {
        return indxOffset + static_cast<int64_t>(kSize) + int64_t{SuperIndexEntry::kSize} * k;
    }
    static constexpr int64_t DurationAt(int64_t indxOffset, uint32_t k) {
        return EntryAt(indxOffset, k) + static_cast<int64_t>(SuperIndexEntry::kDurationOffset);
    }
};

struct StdIndexEntry {
    static constexpr size_t kSize = 8;

    uint32_t dwOffset = 0;  // payload offset relative to qwBaseOffset
    uint32_t dwSize = 0;    // payload size; bit 31 set for a non-key frame

    void Encode(std::span<uint8_t, kSize> out) const;
    static StdIndexEntry Decode(std::span<const uint8_t, kSize> in);
    // The entry of a data chunk whose header is at `chunkOffset`: its
    // payload's distance from `baseOffset` (low 32 bits), its size and
    // the key flag.
    static StdIndexEntry For(int64_t chunkOffset, uint64_t baseOffset, uint32_t size, bool key);
};

// The first 32 bytes of a standard index chunk.
struct StdIndexHeader {
    static constexpr size_t kSize = 32;
    static constexpr size_t kEntriesInUseOffset = 12;
    static constexpr uint16_t kLongsPerEntry = 2;

    uint32_t id = 0;  // "ix" and the stream's two digits
    uint32_t size = 0;
    uint16_t wLongsPerEntry = kLongsPerEntry;
    uint8_t bIndexSubType = 0;
    uint8_t bIndexType = kIndexOfChunks;
    uint32_t nEntriesInUse = 0;
    uint32_t dwChunkId = 0;
    uint64_t qwBaseOffset = 0;
    uint32_t dwReserved3 = 0;

    static StdIndexHeader ForStream(uint32_t streamNumber, uint32_t chunkId, uint32_t capacity);
    void Encode(std::span<uint8_t, kSize> out) const;
    static StdIndexHeader Decode(std::span<const uint8_t, kSize> in);
    uint32_t Capacity() const;
    // E_AVI_BADFORMAT unless this is an index of chunks with 2-long
    // entries whose entries in use fit in the chunk; 0 otherwise.
    [[nodiscard]] HRESULT Check() const;

    static constexpr int64_t EntriesInUseAt(int64_t ixOffset) {
        return ixOffset + static_cast<int64_t>(kEntriesInUseOffset);
    }
    static constexpr int64_t EntryAt(int64_t ixOffset, uint32_t k) {
        return ixOffset + static_cast<int64_t>(kSize) + int64_t{StdIndexEntry::kSize} * k;
    }
};

// One 16-byte entry of a legacy index ("idx1"): the chunk's id, its
// flags, where it lies (from the first movi list's type, or from the
// file's start) and its payload size.
struct LegacyIndexEntry {
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kKeyFrame = 0x10;  // dwFlags: the chunk is a key frame

    uint32_t ckid = 0;
    uint32_t dwFlags = 0;
    uint32_t dwChunkOffset = 0;
    uint32_t dwChunkLength = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static LegacyIndexEntry Decode(std::span<const uint8_t, kSize> in);
    bool IsKeyFrame() const { return (dwFlags & kKeyFrame) != 0; }
};

// Total lengths of the two index chunks, header included.
constexpr uint64_t SuperIndexChunkLength(uint32_t capacity) {
    return SuperIndexHeader::kSize + SuperIndexEntry::kSize * uint64_t{capacity};
}
constexpr uint64_t StdIndexChunkLength(uint32_t capacity) {
    return StdIndexHeader::kSize + StdIndexEntry::kSize * uint64_t{capacity};
}

// The stream number's two characters, tens first.
uint16_t StreamDigits(uint16_t streamNumber);
// Data chunk id: digits, then "db"/"dc" (vids, key/non-key), "wb" (auds)
// or "XX" (any other type).
uint32_t ChunkIdFor(uint16_t streamNumber, uint32_t fccType, bool key);
// The dwChunkId both index headers of a stream carry: as a key data chunk.
uint32_t IndexChunkIdFor(uint16_t streamNumber, uint32_t fccType);
// "ix" and the stream's two digits.
uint32_t StdIndexIdFor(uint16_t streamNumber);
// The stream number of a chunk id that begins with two decimal digits
// ("01wb" is 1), or -1 for any other id.
int StreamNumberOf(uint32_t chunkId);
// Whether data chunk id `id` names stream `streamNumber` of type
// `fccType`: its first two characters are the stream's two digits, and its
// last two "db" or "dc" for a video stream, "wb" for an audio stream and
// any two for a stream of another type. A number from 100 on has no two
// digits and is named by no id.
bool ChunkIdNamesStream(uint32_t id, uint16_t streamNumber, uint32_t fccType);
// Whether `id` is one of the chunks this library writes inside a movi
// list: a stream's data chunk ("00db", "00dc", "01wb", "02XX"), a side
// chunk ("SxS ") or a standard index ("ix00").
bool IsWrittenMoviChunkId(uint32_t id);

// The 12 bytes of the empty RIFF that closes a finished file.
ListHeader EndRiffHeader();

}  // namespace kelvra::avi
