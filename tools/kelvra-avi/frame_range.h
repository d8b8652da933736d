// FrameRange: which samples of a stream extract writes, as the command line
// gives them: "A:B" sample numbers (from A up to B, B not included; either
// may be left out), "A" one sample, or times with an "s", "5s:10s" (the
// samples whose time lies from 5 s up to 10 s).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "packet_list.h"
#include "stream_description.h"

namespace kelvra::tool {

struct FrameRange {
    bool inSeconds = false;
    uint64_t first = 0;
    uint64_t end = UINT64_MAX;  // one past the last; UINT64_MAX: to the end
    double firstSeconds = 0;
    double endSeconds = -1;  // -1: to the end

    // E_INVALIDARG for text that is no range this way.
    [[nodiscard]] static HRESULT Parse(const std::string& text, FrameRange* out);
    // The sample numbers [first, end) the range names among `packets`, the
    // packets of one stream, for a range in seconds.
    void Resolve(const StreamDescription& stream, const std::vector<Packet>& packets);
};

}  // namespace kelvra::tool
