// Conversion between narrow (UTF-8, the narrow code page here) and wide
// (UTF-16) text, for file names and stream names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KelvraAVI2.h"

namespace kelvra::avi::platform {

// Converts a zero-terminated UTF-8 string. Returns 0, or
// 0x80070459 (no Unicode translation) when `text` is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
HRESULT Utf8ToUtf16(const char* text, std::u16string* out);

// The length of `text` without a character cut off at its end: when the
// text is valid UTF-8 except for the first bytes of a multi-byte character
// at its very end (text cut short inside a character, as a stream name cut
// to the 63 bytes a description holds), the length before that character;
// otherwise text.size(), also for text that is not UTF-8 elsewhere.
[[nodiscard]] size_t WholeCharacterLength(std::string_view text);

// 0, or 0x80070459 (no Unicode translation) when `text` holds a lone
// surrogate and so has no UTF-8 form.
[[nodiscard]] HRESULT CheckUtf16(std::u16string_view text);

// Converts UTF-16 text that must name one thing only, such as a file
// name. Returns 0, or 0x80070459 (no Unicode translation) for a lone
// surrogate, which the lenient form below would turn into '?' and so into
// another name. May throw std::bad_alloc.
HRESULT Utf16ToUtf8Strict(const std::u16string& text, std::string* out);

// Converts `length` UTF-16 units. A lone surrogate becomes '?'.
// May throw std::bad_alloc.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
inline std::string Utf16ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

}  // namespace kelvra::avi::platform
