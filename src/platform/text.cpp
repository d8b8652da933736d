// Strict UTF-8 to UTF-16 conversion, the reverse with lone surrogates
// replaced, and the length of UTF-8 text without a character cut off at
// its end; narrow text is UTF-8 on this system.
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/system_error.h"

namespace kelvra::avi::platform {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The number of bytes of the sequence that `lead` begins: 1 to 4, or 0
// for a continuation byte or 0xF8..0xFF, which begin none.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80u) return 1;
    if ((lead & 0xE0u) == 0xC0u) return 2;
    if ((lead & 0xF0u) == 0xE0u) return 3;
    if ((lead & 0xF8u) == 0xF0u) return 4;
    return 0;
}

// Decodes the sequence starting at `p`, of which `available` bytes (at
// least 1) may be read. On success stores the code point and the sequence
// length and returns true. Rejects bad or missing continuation bytes (a
// sequence cut short by the end of the text included), overlong forms,
// surrogates and values above U+10FFFF.
bool DecodeOne(const unsigned char* p, size_t available, char32_t* codePoint, size_t* length) {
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
    if (available < count) return false;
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

// True when the `available` bytes at `p` (fewer than the sequence their
// first byte begins) are the start of a valid character: some
// continuation bytes after them would make one. The values a start can
// still become form one range, from all continuation bytes 0x80 to all
// 0xBF; the valid values are one range with the surrogates cut out, and
// the surrogates never lie strictly inside such a range, so trying its two
// ends is enough.
bool IsCutCharacter(const unsigned char* p, size_t available) {
    const size_t count = SequenceLength(p[0]);
    if (count < 2 || available >= count) return false;
    for (const unsigned char fill :
         {static_cast<unsigned char>(0x80u), static_cast<unsigned char>(0xBFu)}) {
        unsigned char whole[4] = {fill, fill, fill, fill};
        std::memcpy(whole, p, available);
        char32_t value;
        size_t length;
        if (DecodeOne(whole, count, &value, &length)) return true;
    }
    return false;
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

HRESULT DecodeUtf8(const char* text, std::u16string* out) {
    if (text == nullptr || out == nullptr) return E_POINTER;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::u16string wide;
    // Never more UTF-16 units than UTF-8 bytes.
    const size_t size = std::strlen(text);
    wide.reserve(size);
    const unsigned char* const end = p + size;
    while (p != end) {
        char32_t value;
        size_t length;
        if (!DecodeOne(p, static_cast<size_t>(end - p), &value, &length)) {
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

size_t Utf8WholeCharacterLength(std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = begin;
    const unsigned char* const end = begin + text.size();
    while (p != end) {
        const auto available = static_cast<size_t>(end - p);
        char32_t value;
        size_t length;
        if (DecodeOne(p, available, &value, &length)) {
            p += length;
        } else {
            // Only the start of a character at the very end is dropped; a
            // fault anywhere else leaves the text as it is.
            return IsCutCharacter(p, available) ? static_cast<size_t>(p - begin) : text.size();
        }
    }
    return text.size();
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
    *out = EncodeUtf8(text.data(), text.size());
    return S_OK;
}

std::string EncodeUtf8(const char16_t* text, size_t length) {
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
