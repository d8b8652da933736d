// Narrow text on Windows is the system's ANSI code page: names convert to
// and from UTF-16 through it, with no conversion flags.
#include <climits>
#include <cstring>
#include <new>

#include "platform/system_error_win32.h"
#include "platform/text.h"
#include "platform/win32_system.h"

namespace kelvra::avi::platform {

HRESULT Utf8ToUtf16(const char* text, std::u16string* out) {
    if (text == nullptr || out == nullptr) return E_POINTER;
    const size_t size = std::strlen(text);
    if (size == 0) {
        out->clear();
        return S_OK;
    }
    if (size > static_cast<size_t>(INT_MAX)) return HresultFromSystemError(kErrorInvalidParameter);
    const int length = static_cast<int>(size);
    int needed = 0;
    uint32_t error = win32::AnsiToWide(text, length, nullptr, 0, &needed);
    if (error != 0) return HresultFromWin32(error);
    std::u16string wide;
    try {
        wide.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    int made = 0;
    error = win32::AnsiToWide(text, length, wide.data(), needed, &made);
    if (error != 0) return HresultFromWin32(error);
    wide.resize(static_cast<size_t>(made));
    out->swap(wide);
    return S_OK;
}

size_t WholeCharacterLength(std::string_view text) {
    // Only a double-byte code page has characters to cut: walk the lead
    // bytes, and drop a lead byte left alone at the very end.
    if (!win32::AnsiHasDoubleBytes()) return text.size();
    size_t i = 0;
    while (i < text.size()) {
        if (win32::IsAnsiLeadByte(static_cast<unsigned char>(text[i]))) {
            if (i + 1 == text.size()) return i;
            i += 2;
        } else {
            ++i;
        }
    }
    return text.size();
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    if (text == nullptr || length == 0) return out;
    if (length > static_cast<size_t>(INT_MAX)) throw std::bad_alloc();
    const int count = static_cast<int>(length);
    int needed = 0;
    // Characters the code page lacks become its default character, so
    // only a failure of the system itself leaves nothing.
    if (win32::WideToAnsi(text, count, nullptr, 0, &needed) != 0) return out;
    out.resize(static_cast<size_t>(needed));
    int made = 0;
    if (win32::WideToAnsi(text, count, out.data(), needed, &made) != 0) made = 0;
    out.resize(static_cast<size_t>(made));
    return out;
}

}  // namespace kelvra::avi::platform
