// PlanChunk: everything a sample write decides before it writes anything:
// whether an AVIX RIFF or a new standard index begins, where the data
// chunk goes, the index records as they will stand on disk, and the RIFF
// state afterwards. It touches no file, so a refused write leaves no trace
// and the decisions can be tested on their own.
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "writer/riff_state.h"
#include "writer/stream_record.h"

namespace kelvra::avi {

// One write call: its data chunk and, with side data, its "SxS " chunk.
struct ChunkRequest {
    uint32_t size = 0;   // data bytes
    uint32_t count = 0;  // samples the caller counts in them
    bool key = false;
    bool withSide = false;
    uint32_t sideSize = 0;
};

struct ChunkPlan {
    bool newRiff = false;    // an AVIX RIFF and its movi list begin first
    bool newIndex = false;   // a standard index chunk stands right before the data
    int64_t dataOffset = 0;  // header of the data chunk
    uint64_t dataTotal = 0;  // data chunk with header and pad byte
    uint64_t sideTotal = 0;  // side chunk with header and pad byte; 0 without
    uint32_t chunkId = 0;
    StdIndexEntry entry;                // the chunk's standard index entry
    uint32_t stdSlot = 0;               // its slot in the standard index
    uint32_t superSlot = 0;             // the super index slot of that standard index
    SuperIndexHeader superIndexHeader;  // the stream's index records afterwards
    SuperIndexEntry superEntry;
    StdIndexHeader stdIndexHeader;
    int64_t ixOffset = 0;
    // The stream's chunk timing with this chunk, and whether it differs
    // from the one recorded (the stream's first chunk, or the first that
    // counts otherwise than those before it).
    ChunkTiming timing;
    bool timingChanges = false;
    RiffState riff;  // the RIFF state afterwards
};

// Plans the write of `request` to stream `streamNumber`, whose record is
// `stream`, at the end of the data `riff` describes.
// - An AVIX RIFF begins when the RIFF's size, plus the coming bytes (the
//   data without its pad byte for a plain write; both padded chunks with
//   side data) and room for one more standard index, passes its limit.
// - A new standard index begins for a stream's first chunk, when the
//   current one is full, or when the payload would lie 4 GiB or more past
//   its base offset (whose entries hold 32-bit distances).
// Returns E_INVALIDARG, with `*plan` unspecified, when the super index is
// full or when the RIFF's size would pass 0xFFFFFFFF.
[[nodiscard]] HRESULT PlanChunk(const RiffState& riff, const RiffLimits& limits,
                                const StreamRecord& stream, uint16_t streamNumber,
                                const ChunkRequest& request, ChunkPlan* plan);

}  // namespace kelvra::avi
