// AviFile_ForwardReader: stream lookup for the forward reader.
#include "interface/avi_file_forward_reader.h"

#include <memory>

#include "interface/avi_stream_forward_reader.h"
#include "layout/avi_layout.h"
#include "layout/recording_marks.h"

namespace kelvra::avi {

// Hands out stream handles that need no index: the inherited FindStream picks the stream, and its
// number steers a scanner over the offsets parsed by Open.
AviFile_ForwardReader::~AviFile_ForwardReader() = default;

HRESULT AviFile_ForwardReader::GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) {
    if (ppStream == nullptr) return E_POINTER;
    *ppStream = nullptr;
    auto stream = std::make_unique<AviStream_ForwardReader>(this);
    uint16_t number = 0;
    uint32_t type = 0;
    KELVRA_RETURN_IF_FAILED(FindStream(fccType, nth, &stream->headerRecord_, &number, &type));
    KELVRA_RETURN_IF_FAILED(stream->scanner_.Open(riffFile_, number, offsets_));
    // A recording not finished (its durable mark, or its stream's chunk
    // timing, says it is one): a chunk is delivered only where the chunk
    // after it begins.
    bool recording = false;
    if (!trust_.finished) {
        recording = trust_.durableEnd != 0;
        const uint64_t indx = stream->headerRecord_.indxOffset;
        if (!recording && indx != 0) {
            uint8_t bytes[SuperIndexHeader::kSize];
            const HRESULT hr = ReadAt(riffFile_, static_cast<int64_t>(indx), bytes, sizeof bytes);
            if (hr != E_AVI_BADFORMAT) KELVRA_RETURN_IF_FAILED(hr);
            recording = hr >= 0 && ChunkTiming::Of(SuperIndexHeader::Decode(bytes)).recorded();
        }
    }
    stream->scanner_.SetCheckFollowing(recording);
    *ppStream = stream.release();
    return S_OK;
}

}  // namespace kelvra::avi
