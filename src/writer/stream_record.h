// StreamRecord: one stream's description (stream header, format, name and
// extra header chunks) together with the writer's per-stream state. The
// file handle keeps the master records; the writer works on its own copy,
// taken when it lays out the header area. Chunk buffers are shared between
// the two, so a copy never outlives the bytes it points to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "layout/avi_layout.h"
#include "layout/recording_marks.h"
#include "riff/chunk_buffer.h"

namespace kelvra::avi {

struct StreamRecord {
    StreamHeader strh;
    std::shared_ptr<const ChunkBuffer> strf;  // null without a format
    std::shared_ptr<const ChunkBuffer> strn;  // null without a name
    std::vector<std::shared_ptr<const ChunkBuffer>> extraChunks;
    uint32_t superIndexCapacity = 0;  // 0: the default of 2048
    uint32_t stdIndexCapacity = 0;    // 0: the default of 4096

    // The writer's state; a master record has these zero, its offsets
    // absent.
    bool isVideo = false;
    int64_t strhOffset = kAbsentOffset;
    int64_t strfOffset = kAbsentOffset;
    int64_t strnOffset = kAbsentOffset;
    int64_t indxOffset = kAbsentOffset;
    int64_t ixOffset = kAbsentOffset;  // the standard index being filled
    SuperIndexHeader superIndexHeader;
    SuperIndexEntry superEntry;  // the super index entry being filled
    StdIndexHeader stdIndexHeader;
    // How the stream's chunks count their samples, as its super index
    // header records it (not recorded before the first chunk).
    ChunkTiming timing;
};

// Bytes the stream's strl list occupies in the header area, list header
// included, with the index capacities its record asks for (0 meaning the
// defaults). 64-bit: a record whose list would not fit a 32-bit size shows
// as more than 0xFFFFFFFF + 8.
uint64_t StrlListLength(const StreamRecord& record);

// Size field of the "AVI " RIFF just after the header area for `records`:
// the form type, the hdrl list and the empty movi list. The header area
// can be laid out only while this is at most 0xFFFFFFFF.
uint64_t HeaderAreaRiffSize(const std::vector<StreamRecord>& records);

}  // namespace kelvra::avi
