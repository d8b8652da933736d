// StreamRecord: one stream's description (stream header, format, name and
// extra header chunks) together with the writer's per-stream state. The
// file handle keeps the master records; the writer works on its own copy,
// taken when it lays out the header area. Chunk buffers are shared between
// the two, so a copy never outlives the bytes it points to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/chunk_buffer.h"
#include "writer/avi_layout.h"

namespace kelvra::avi {

struct StreamRecord {
    StreamHeader strh;
    std::shared_ptr<const ChunkBuffer> strf;  // null without a format
    std::shared_ptr<const ChunkBuffer> strn;  // null without a name
    std::vector<std::shared_ptr<const ChunkBuffer>> extraChunks;
    uint32_t superIndexCapacity = 0;  // 0: the default of 2048
    uint32_t stdIndexCapacity = 0;    // 0: the default of 4096

    // The writer's state; a master record has these zero.
    bool isVideo = false;
    int64_t strhOffset = 0;
    int64_t strfOffset = 0;
    int64_t strnOffset = 0;
    int64_t indxOffset = 0;
    int64_t ixOffset = 0;  // the standard index being filled
    SuperIndexHeader superIndexHeader;
    SuperIndexEntry superEntry;  // the super index entry being filled
    StdIndexHeader stdIndexHeader;
};

// A new master record from the host's stream description: the copied
// fields, rcFrame cut to its low 16 bits, and a "strn" chunk holding the
// bytes of `name` and a zero byte (none for an empty name).
// Returns 0 or E_OUTOFMEMORY.
HRESULT MakeStreamRecord(const AVISTREAMINFOA& info, const std::string& name, StreamRecord* out);
HRESULT MakeStreamRecord(const AVISTREAMINFOW& info, const std::string& name, StreamRecord* out);

// The stream name of a wide description: up to the first zero of its 64
// characters, converted to narrow text. May throw std::bad_alloc.
std::string NarrowStreamName(const AVISTREAMINFOW& info);
// The same for a narrow description, unchanged.
std::string NarrowStreamName(const AVISTREAMINFOA& info);

}  // namespace kelvra::avi
