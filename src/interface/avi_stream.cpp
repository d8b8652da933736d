// Default AviStream operations: nothing supported.
#include "interface/avi_stream.h"

namespace kelvra::avi {

// Answers each stream operation with E_NOTIMPL without looking at its arguments, so a derived
// handle overrides just what it supports and a call to anything else fails cleanly at run time.
AviStream::~AviStream() = default;
HRESULT AviStream::InfoA(AVISTREAMINFOA*) { return E_NOTIMPL; }
HRESULT AviStream::InfoW(AVISTREAMINFOW*) { return E_NOTIMPL; }
HRESULT AviStream::SetFormat(const void*, int32_t) { return E_NOTIMPL; }
HRESULT AviStream::ReadFormat(void*, int32_t*) { return E_NOTIMPL; }
HRESULT AviStream::WriteData(uint32_t, const void*, int32_t) { return E_NOTIMPL; }
HRESULT AviStream::ReadData(uint32_t, void*, int32_t*) { return E_NOTIMPL; }
HRESULT AviStream::Write(const void*, int32_t, int32_t, int32_t, bool) { return E_NOTIMPL; }
HRESULT AviStream::Read(void*, int32_t, int32_t, int32_t, bool*, int32_t*) { return E_NOTIMPL; }
HRESULT AviStream::Peek(bool*, int32_t*) { return E_NOTIMPL; }
HRESULT AviStream::WriteExt(const void*, int32_t, int32_t, int32_t, bool, const void*, int32_t) {
    return E_NOTIMPL;
}
// Null pointers are harmless here, and *plExtSize still holds the caller's capacity afterwards,
// not a count of bytes delivered.
HRESULT AviStream::ReadExt(void*, int32_t, int32_t, int32_t, bool*, int32_t*, void*, int32_t*) {
    return E_NOTIMPL;
}

}  // namespace kelvra::avi
