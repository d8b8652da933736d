// Default AviFile operations: nothing supported.
#include "interface/avi_file.h"

namespace kelvra::avi {

// An HRESULT operation that a handle class does not override fails here without touching its
// arguments, so output pointers and byte counts keep whatever the caller put in them.
AviFile::~AviFile() = default;
HRESULT AviFile::Open(const char16_t*) { return E_NOTIMPL; }
HRESULT AviFile::WriteData(uint32_t, const void*, int32_t) { return E_NOTIMPL; }
HRESULT AviFile::ReadData(uint32_t, void*, int32_t*) { return E_NOTIMPL; }
HRESULT AviFile::CreateStreamA(const AVISTREAMINFOA*, AviStream**) { return E_NOTIMPL; }
HRESULT AviFile::CreateStreamW(const AVISTREAMINFOW*, AviStream**) { return E_NOTIMPL; }
HRESULT AviFile::GetStream(uint32_t, uint32_t, AviStream**) { return E_NOTIMPL; }
HRESULT AviFile::UpdateHeaders() { return E_NOTIMPL; }
HRESULT AviFile::Flush() { return E_NOTIMPL; }
HRESULT AviFile::Close() { return E_NOTIMPL; }
// This pairs with the default Close, whose E_NOTIMPL counts as a failure: the handle stays alive
// after it.
bool AviFile::FreedOnFailedClose() const { return false; }

}  // namespace kelvra::avi
