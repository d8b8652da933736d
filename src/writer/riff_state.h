// RiffState: where the writer stands in the file: the RIFF and the movi
// list being filled, their offsets and the end of the data. One value, so
// that a write that fails puts it back in one assignment and the append
// writer can rebuild it from a parsed file.
#pragma once

#include <cstdint>

#include "riff/riff_records.h"

namespace kelvra::avi {

struct RiffState {
    ListHeader riffHeader;  // "RIFF", size, "AVI " or "AVIX"
    ListHeader moviHeader;  // "LIST", size, "movi"
    bool inFirstRiff = true;
    int64_t riffOffset = 0;
    int64_t moviOffset = kAbsentOffset;
    int64_t writeOffset = kAbsentOffset;  // where the next chunk of movi data goes

    // The RIFF size field the limits are compared with.
    uint32_t RiffSize() const { return riffHeader.size; }
};

// The RIFF size limits: the "AVI " RIFF's and each "AVIX" RIFF's.
struct RiffLimits {
    uint32_t firstRiff;
    uint32_t avixRiff;
};

}  // namespace kelvra::avi
