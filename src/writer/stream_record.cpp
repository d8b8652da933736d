// Building a stream's master record from the host's stream description.
#include "writer/stream_record.h"

#include <cstring>
#include <new>

#include "platform/text.h"

namespace kelvra::avi {

namespace {

template <class Info>
HRESULT MakeRecord(const Info& info, const std::string& name, StreamRecord* out) {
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
        std::unique_ptr<ChunkBuffer> strn;
        // The name and its terminating zero.
        HRESULT hr = ChunkBuffer::Create(fcc::kStrn, name.c_str(),
                                         static_cast<uint32_t>(name.size() + 1), &strn);
        if (hr < 0) return hr;
        try {
            record.strn = std::move(strn);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    *out = std::move(record);
    return S_OK;
}

}  // namespace

HRESULT MakeStreamRecord(const AVISTREAMINFOA& info, const std::string& name, StreamRecord* out) {
    return MakeRecord(info, name, out);
}

HRESULT MakeStreamRecord(const AVISTREAMINFOW& info, const std::string& name, StreamRecord* out) {
    return MakeRecord(info, name, out);
}

std::string NarrowStreamName(const AVISTREAMINFOW& info) {
    size_t length = 0;
    while (length < 64 && info.szName[length] != 0) ++length;
    return platform::Utf16ToUtf8(info.szName, length);
}

std::string NarrowStreamName(const AVISTREAMINFOA& info) {
    size_t length = 0;
    while (length < 64 && info.szName[length] != 0) ++length;
    return std::string(info.szName, length);
}

}  // namespace kelvra::avi
