// AviRawStream: walking the movi lists and the file's tail for one
// stream's chunks.
#include "forward/avi_raw_stream.h"

namespace kelvra::avi {

AviRawStream::~AviRawStream() = default;

HRESULT AviRawStream::Open(const RiffFile&, uint16_t, const AviFileOffsets&) { return E_NOTIMPL; }
HRESULT AviRawStream::OpenSource(const ByteSource&, uint16_t, std::vector<uint64_t>) { return E_NOTIMPL; }
HRESULT AviRawStream::NextMovi() { return E_NOTIMPL; }
HRESULT AviRawStream::NextChunk() { return E_NOTIMPL; }
void AviRawStream::PutBack() {}
HRESULT AviRawStream::ReadChunkData(void*) { return E_NOTIMPL; }
HRESULT AviRawStream::SkipChunkData() { return E_NOTIMPL; }
HRESULT AviRawStream::ReadSideChunk(void*, uint32_t*) { return E_NOTIMPL; }
HRESULT AviRawStream::Peek() { return E_NOTIMPL; }

}  // namespace kelvra::avi
