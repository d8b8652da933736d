// StreamChoice: which stream a command line names: a stream number ("1"),
// or a type with the position among the streams of that type ("vids" the
// first video stream, "auds:1" the second audio stream, any FOURCC).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "stream_description.h"

namespace kelvra::tool {

struct StreamChoice {
    bool byNumber = false;
    uint32_t number = 0;   // byNumber
    uint32_t fccType = 0;  // otherwise: the type
    uint32_t nth = 0;      // and which of that type, from 0
    std::string text;      // as given

    // E_INVALIDARG for text that names no stream this way.
    [[nodiscard]] static HRESULT Parse(const std::string& text, StreamChoice* out);
    // The number of the stream it names among `streams`, or -1.
    int64_t Find(const std::vector<StreamDescription>& streams) const;
};

}  // namespace kelvra::tool
