// FOURCC and number rendering shared by the commands.
#include "fourcc_text.h"

#include <cstdio>

namespace kelvra::tool {

// Turns FOURCC values, offsets and counts into text for the commands' output. A value with a byte
// outside 0x20 to 0x7E is shown as a number, so a damaged id puts no control bytes on the
// terminal.
bool IsPrintableFourcc(uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<uint8_t>(value >> (8 * i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string FourccText(uint32_t value) {
    if (!IsPrintableFourcc(value)) return Hex(value);
    std::string text(4, ' ');
    // The lowest byte comes first, the order the characters have in the file: 0x73646976 gives
    // "vids".
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return text;
}

std::string QuotedFourcc(uint32_t value) {
    std::string text(1, '\'');
    text.append(FourccText(value));
    text.push_back('\'');
    return text;
}

std::string Hex(uint64_t value) {
    char text[24];
    // At least eight digits, so 42 gives 0x0000002A; 0x100000000 takes the nine it needs.
    if (value <= 0xFFFFFFFFu) {
        std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    } else {
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    }
    return text;
}

std::string Counted(uint64_t count, const std::string& noun, const std::string& plural) {
    std::string text = std::to_string(count);
    text.append(" ");
    if (count == 1) return text.append(noun);
    return plural.empty() ? text.append(noun).append("s") : text.append(plural);
}

}  // namespace kelvra::tool
