// Host stream descriptions to stream records, and stream headers back to
// host stream descriptions.
#include "interface/stream_info.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace kelvra::avi {

namespace {

constexpr size_t kNameLength = 64;  // characters of szName

template <class Info>
StreamRecord MakeRecord(const Info& info, const std::string& name) {
    StreamRecord record;
    StreamHeader& h = record.strh;
    h.fccType = info.fccType;
    h.fccHandler = info.fccHandler;
    h.dwFlags = info.dwFlags;
    h.wPriority = info.wPriority;
    h.wLanguage = info.wLanguage;
    h.dwScale = info.dwScale;
    h.dwRate = info.dwRate;
    h.dwStart = info.dwStart;
    h.dwInitialFrames = info.dwInitialFrames;
    h.dwQuality = info.dwQuality;
    h.dwSampleSize = info.dwSampleSize;
    // Only the low 16 bits of each rectangle member are stored.
    h.rcLeft = static_cast<int16_t>(info.rcFrame.left);
    h.rcTop = static_cast<int16_t>(info.rcFrame.top);
    h.rcRight = static_cast<int16_t>(info.rcFrame.right);
    h.rcBottom = static_cast<int16_t>(info.rcFrame.bottom);
    if (!name.empty()) {
        // The name and its terminating zero.
        record.strn =
            ChunkBuffer::Create(fcc::kStrn, name.c_str(), static_cast<uint32_t>(name.size() + 1));
    }
    return record;
}

template <class Info>
void FillCommon(const StreamHeader& h, Info* out) {
    std::memset(out, 0, sizeof *out);
    out->fccType = h.fccType;
    out->fccHandler = h.fccHandler;
    out->dwFlags = h.dwFlags;
    out->wPriority = h.wPriority;
    out->wLanguage = h.wLanguage;
    out->dwScale = h.dwScale;
    out->dwRate = h.dwRate;
    out->dwStart = h.dwStart;
    out->dwLength = h.dwLength;
    out->dwInitialFrames = h.dwInitialFrames;
    out->dwSuggestedBufferSize = h.dwSuggestedBufferSize;
    out->dwQuality = h.dwQuality;
    out->dwSampleSize = h.dwSampleSize;
    out->rcFrame.left = h.rcLeft;
    out->rcFrame.top = h.rcTop;
    out->rcFrame.right = h.rcRight;
    out->rcFrame.bottom = h.rcBottom;
}

// The name as stored: at most 63 bytes, up to its first zero, and without
// the start of a character cut off at its end (a longer name cut at 63
// bytes, or by its writer, inside a character), which would otherwise
// leave a stray byte in the narrow form and make the whole name unreadable
// as UTF-8 in the wide form.
std::string_view StoredName(std::string_view name) {
    name = name.substr(0, std::min(name.size(), kNameLength - 1));
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    return name.substr(0, platform::WholeCharacterLength(name));
}

}  // namespace

StreamRecord MakeStreamRecord(const AVISTREAMINFOA& info) {
    return MakeRecord(info, NarrowStreamName(info));
}

StreamRecord MakeStreamRecord(const AVISTREAMINFOW& info) {
    return MakeRecord(info, NarrowStreamName(info));
}

std::string NarrowStreamName(const AVISTREAMINFOA& info) {
    size_t length = 0;
    while (length < kNameLength && info.szName[length] != 0) ++length;
    return std::string(info.szName, length);
}

std::string NarrowStreamName(const AVISTREAMINFOW& info) {
    size_t length = 0;
    while (length < kNameLength && info.szName[length] != 0) ++length;
    return platform::Utf16ToUtf8(info.szName, length);
}

void FillStreamInfo(const StreamHeader& strh, std::string_view name, AVISTREAMINFOA* out) {
    FillCommon(strh, out);
    const std::string_view stored = StoredName(name);
    std::memcpy(out->szName, stored.data(), stored.size());
}

void FillStreamInfo(const StreamHeader& strh, std::string_view name, AVISTREAMINFOW* out) {
    FillCommon(strh, out);
    const std::string narrow(StoredName(name));
    std::u16string wide;
    if (platform::Utf8ToUtf16(narrow.c_str(), &wide) < 0) {
        // Not UTF-8: every byte outside ASCII stands for one unknown character.
        wide.clear();
        for (const char c : narrow)
            wide.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'?');
    }
    const size_t n = std::min(wide.size(), kNameLength - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), out->szName);
}

}  // namespace kelvra::avi
