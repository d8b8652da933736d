// Test support: stream descriptions for the creating calls, built from a
// few named values instead of filling the structures field by field.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraAVI2.h"

namespace kelvra::avi::testing {

struct StreamSpec {
    uint32_t type = streamtypeVIDEO;
    uint32_t scale = 1;
    uint32_t rate = 25;
    RECT frame{0, 0, 0, 0};
    std::string name;  // UTF-8; cut to the structure's 64 places
    uint32_t handler = 0;
    uint32_t sampleSize = 0;
    uint32_t suggestedBufferSize = 0;
};

// A video stream at rate/scale frames a second with frame rectangle `frame`.
StreamSpec VideoStream(uint32_t rate = 25, uint32_t scale = 1, RECT frame = RECT{0, 0, 0, 0});
// An audio stream at `rate` sample frames a second.
StreamSpec AudioStream(uint32_t rate = 8000, uint32_t scale = 1);
// A stream of any other type.
StreamSpec OtherStream(uint32_t type, uint32_t rate = 25, uint32_t scale = 1);

// The narrow description: the name is copied byte for byte.
AVISTREAMINFOA InfoA(const StreamSpec& spec);
// The wide description: the name is widened from UTF-8.
AVISTREAMINFOW InfoW(const StreamSpec& spec);

}  // namespace kelvra::avi::testing
