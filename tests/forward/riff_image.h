// Hand-built RIFF images for the forward layer's tests: chunks, lists and
// the bytes of an image as a source sees them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace kelvra::avi::testing {

// A chunk: id, size, data and, for an odd size, the pad byte `pad`.
inline std::string Ck(std::string_view id, const std::string& data, char pad = '\0') {
    std::string out(id);
    out += Le32Bytes(static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() % 2 != 0) out += pad;
    return out;
}

// A RIFF or LIST: id, size, type and the children.
inline std::string Lst(std::string_view id, std::string_view type, const std::string& children) {
    return Ck(id, std::string(type) + children);
}

inline std::string Hdrl() { return Lst("LIST", "hdrl", Ck("avih", std::string(56, '\0'))); }

inline std::span<const uint8_t> Bytes(const std::string& image) {
    return {reinterpret_cast<const uint8_t*>(image.data()), image.size()};
}

}  // namespace kelvra::avi::testing
