// Stream descriptions for the tests.
#include "support/stream_info.h"

namespace kelvra::avi::testing {

namespace {

// Turns a StreamSpec into the narrow or wide stream description. The makers fill in a spec's type,
// rate and scale, and a test may set further fields before InfoA or InfoW converts it. Both
// conversions share this template for the fields the two structures have in common, then add the
// name in their own character width. Value-initialization zeroes every field not set here, which
// the name copies rely on.
template <class Info>
Info Common(const StreamSpec& spec) {
    Info info{};
    info.fccType = spec.type;
    info.fccHandler = spec.handler;
    info.dwScale = spec.scale;
    info.dwRate = spec.rate;
    info.dwSampleSize = spec.sampleSize;
    info.dwSuggestedBufferSize = spec.suggestedBufferSize;
    info.rcFrame = spec.frame;
    return info;
}

// UTF-8 to UTF-16 for the names tests use.
std::u16string Widen(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = b;
        size_t n = 1;
        // The lead byte gives the sequence length and the top bits of the code point; each
        // following byte adds six more.
        if (b >= 0xF0)
            cp = b & 0x07, n = 4;
        else if (b >= 0xE0)
            cp = b & 0x0F, n = 3;
        else if (b >= 0xC0)
            cp = b & 0x1F, n = 2;
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

StreamSpec VideoStream(uint32_t rate, uint32_t scale, RECT frame) {
    StreamSpec s;
    s.type = streamtypeVIDEO;
    s.rate = rate;
    s.scale = scale;
    s.frame = frame;
    return s;
}

StreamSpec AudioStream(uint32_t rate, uint32_t scale) {
    StreamSpec s;
    s.type = streamtypeAUDIO;
    s.rate = rate;
    s.scale = scale;
    return s;
}

StreamSpec OtherStream(uint32_t type, uint32_t rate, uint32_t scale) {
    StreamSpec s;
    s.type = type;
    s.rate = rate;
    s.scale = scale;
    return s;
}

AVISTREAMINFOA InfoA(const StreamSpec& spec) {
    AVISTREAMINFOA info = Common<AVISTREAMINFOA>(spec);
    // `copy` adds no terminator: a shorter name ends at the zeros already there, while one that
    // fills the array has none.
    spec.name.copy(info.szName, sizeof info.szName);
    return info;
}

AVISTREAMINFOW InfoW(const StreamSpec& spec) {
    AVISTREAMINFOW info = Common<AVISTREAMINFOW>(spec);
    // The limit counts UTF-16 units, not bytes, hence the division.
    Widen(spec.name).copy(info.szName, sizeof info.szName / sizeof info.szName[0]);
    return info;
}

}  // namespace kelvra::avi::testing
