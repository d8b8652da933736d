// LegacyIndexImage: one stream's entries of a file's legacy index
// ("idx1"), laid out in memory as a super index with a single standard
// index, so that the index walker reads a file indexed only the old way
// (as every file under 1 GiB from other writers is) exactly as it reads
// one with OpenDML indexes: random access by sample position, key flags,
// and the chunk-header check of every sample.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/byte_source.h"

namespace kelvra::avi {

// Where the legacy index's entries point from: the position of the first
// movi list's type (the usual convention), or the start of the file.
enum class LegacyOffsetBase { kMoviListType, kFileStart };

struct LegacyIndexImage {
    // At offset 0: an "indx" chunk with one entry, for the standard index
    // chunk that follows it.
    std::vector<uint8_t> bytes;
    LegacyOffsetBase base = LegacyOffsetBase::kMoviListType;
    uint32_t entries = 0;   // of the stream
    uint32_t duration = 0;  // its time units: entries, or samples counted from sizes
};

// Reads the idx1 chunk whose header is at `idx1Offset` in `source` and
// keeps, in file order, the entries whose chunk ids name stream
// `streamNumber` of type `fccType` (ChunkIdNamesStream). `moviOffset` is
// the header of the first movi list. The offset convention is decided on
// the stream's first entry: a chunk header with the entry's id and size
// must stand where it points, from the movi list's type or else from the
// file's start. Durations are one unit per entry, or for a stream with a
// fixed `sampleSize` the samples its chunk sizes hold.
// E_AVI_BADFORMAT: no idx1 chunk there or one running past the source's
// end, a first entry neither convention places on a chunk of the stream,
// an entry size of 2 GiB or more, or a sample count that passes 32 bits
// or is 0; E_AVI_NOMORESAMPLES when the index holds no entry of the
// stream; a failed read is its own code. `*image` is set only on success.
// May throw std::bad_alloc.
[[nodiscard]] HRESULT BuildLegacyIndexImage(const ByteSource& source, uint64_t idx1Offset,
                                            uint64_t moviOffset, uint16_t streamNumber,
                                            uint32_t fccType, uint32_t sampleSize,
                                            LegacyIndexImage* image);

}  // namespace kelvra::avi
