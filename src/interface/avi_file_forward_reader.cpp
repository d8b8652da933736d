// AviFile_ForwardReader: stream lookup for the forward reader.
#include "interface/avi_file_forward_reader.h"

#include <memory>

#include "interface/avi_stream_forward_reader.h"

namespace kelvra::avi {

// Hands out stream handles that need no index: the inherited FindStream picks the stream, and its
// number steers a scanner over the offsets parsed by Open.
AviFile_ForwardReader::~AviFile_ForwardReader() = default;

HRESULT AviFile_ForwardReader::GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) {
    if (ppStream == nullptr) return E_POINTER;
    *ppStream = nullptr;
    // Owned here until release(), so a failed lookup or scan destroys the half-built handle and
    // `*ppStream` stays null.
    auto stream = std::make_unique<AviStream_ForwardReader>(this);
    uint16_t number = 0;
    uint32_t type = 0;
    KELVRA_RETURN_IF_FAILED(FindStream(fccType, nth, &stream->headerRecord_, &number, &type));
    KELVRA_RETURN_IF_FAILED(stream->scanner_.Open(riffFile_, number, offsets_));
    *ppStream = stream.release();
    return S_OK;
}

}  // namespace kelvra::avi
