// Strict UTF-8 to UTF-16 conversion, and the reverse with lone surrogates
// replaced.
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/system_error.h"

namespace kelvra::avi::platform {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Decodes the sequence starting at `p` (a zero-terminated string). On
// success stores the code point and the sequence length and returns true.
// Rejects bad or missing continuation bytes (the terminating zero is not
// a continuation byte, so a sequence cut short by the end of the text is
// caught the same way), overlong forms, surrogates and values above
// U+10FFFF.
bool DecodeOne(const unsigned char* p, char32_t* codePoint, size_t* length) {
    const unsigned char lead = p[0];
    if (lead < 0x80u) {
        *codePoint = lead;
        *length = 1;
        return true;
    }
    size_t count;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0u) == 0xC0u) {
        count = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
        count = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
        count = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return false;  // a continuation byte or 0xF8..0xFF as a lead byte
    }
    for (size_t i = 1; i < count; ++i) {
        if (!IsContinuation(p[i])) return false;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < minimum) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    if (value > 0x10FFFF) return false;
    *codePoint = value;
    *length = count;
    return true;
}

void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

}  // namespace

HRESULT Utf8ToUtf16(const char* text, std::u16string* out) {
    if (text == nullptr || out == nullptr) return E_POINTER;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::u16string wide;
    // Never more UTF-16 units than UTF-8 bytes.
    wide.reserve(std::strlen(text));
    while (*p != 0) {
        char32_t value;
        size_t length;
        if (!DecodeOne(p, &value, &length)) {
            return HresultFromSystemError(kErrorNoUnicodeTranslation);
        }
        p += length;
        if (value >= 0x10000) {
            value -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(value));
        }
    }
    out->swap(wide);
    return S_OK;
}

HRESULT CheckUtf16(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;  // a whole pair
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return HresultFromSystemError(kErrorNoUnicodeTranslation);
        }
    }
    return S_OK;
}

HRESULT Utf16ToUtf8Strict(const std::u16string& text, std::string* out) {
    KELVRA_RETURN_IF_FAILED(CheckUtf16(text));
    *out = Utf16ToUtf8(text);
    return S_OK;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t value =
                0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, value);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back('?');  // a high surrogate without its low half, or a lone low one
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace kelvra::avi::platform
