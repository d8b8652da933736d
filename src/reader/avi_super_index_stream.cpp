// AviSuperIndexStream: opening a stream's index and walking its entries.
#include "reader/avi_super_index_stream.h"

namespace kelvra::avi {

AviSuperIndexStream::~AviSuperIndexStream() = default;

HRESULT AviSuperIndexStream::Open(const RiffFile&, const AviStreamInfoOffsets&) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::OpenSource(const ByteSource&, const ByteSource&, uint64_t) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::TimeToEntry(uint32_t*) const { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::SeekEntry(uint32_t) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::ReadEntry() { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::ReadData(void*) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::ReadDataPadded(void*, uint32_t) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::ReadBytes(void*, uint32_t) { return E_NOTIMPL; }
HRESULT AviSuperIndexStream::Advance() { return E_NOTIMPL; }

}  // namespace kelvra::avi
