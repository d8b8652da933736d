// Conversion between narrow and wide (UTF-16) text, for file names and
// stream names, and between UTF-8 and UTF-16 whatever the narrow form is.
// Narrow text is UTF-8 on Linux and the system's ANSI code page on
// Windows; the library's own path strings are UTF-8 everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KelvraAVI2.h"

namespace kelvra::avi::platform {

// ---- Narrow text (UTF-8 here, the ANSI code page on Windows) -----------

// Converts zero-terminated narrow text. Returns 0, or the system's error
// when `text` has no wide form: 0x80070459 (no Unicode translation) for
// text that is not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF included); on Windows, the conversion's own error.
HRESULT Utf8ToUtf16(const char* text, std::u16string* out);

// The length of narrow `text` without a character cut off at its end:
// when the text is valid except for the first bytes of a multi-byte
// character at its very end (text cut short inside a character, as a
// stream name cut to the 63 bytes a description holds), the length before
// that character; otherwise text.size(), also for text that is not valid
// elsewhere.
[[nodiscard]] size_t WholeCharacterLength(std::string_view text);

// Converts `length` UTF-16 units to narrow text. A lone surrogate becomes
// '?' (on Windows, a character the code page lacks becomes its default
// character). May throw std::bad_alloc.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
inline std::string Utf16ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

// ---- UTF-8 on every system -----------------------------------------------

// 0, or 0x80070459 (no Unicode translation) when `text` holds a lone
// surrogate and so has no UTF-8 form.
[[nodiscard]] HRESULT CheckUtf16(std::u16string_view text);

// Converts UTF-16 text that must name one thing only, such as a file
// name, to UTF-8. Returns 0, or 0x80070459 (no Unicode translation) for a
// lone surrogate, which the lenient form below would turn into '?' and so
// into another name. May throw std::bad_alloc.
HRESULT Utf16ToUtf8Strict(const std::u16string& text, std::string* out);

// UTF-8 to UTF-16 as Utf8ToUtf16 does here, on every system.
HRESULT DecodeUtf8(const char* text, std::u16string* out);
// UTF-16 to UTF-8 as Utf16ToUtf8 does here, on every system.
std::string EncodeUtf8(const char16_t* text, size_t length);
// WholeCharacterLength of UTF-8 text, on every system.
[[nodiscard]] size_t Utf8WholeCharacterLength(std::string_view text);

}  // namespace kelvra::avi::platform
