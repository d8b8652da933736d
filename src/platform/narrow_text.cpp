// Narrow text on this system is UTF-8.
#include "platform/text.h"

namespace kelvra::avi::platform {

HRESULT Utf8ToUtf16(const char* text, std::u16string* out) { return DecodeUtf8(text, out); }

size_t WholeCharacterLength(std::string_view text) { return Utf8WholeCharacterLength(text); }

std::string Utf16ToUtf8(const char16_t* text, size_t length) { return EncodeUtf8(text, length); }

}  // namespace kelvra::avi::platform
