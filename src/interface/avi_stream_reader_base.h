// AviStream_ReaderBase: what the stream handles of the two readers share:
// their file handle, the offsets of their stream list's chunks, the next
// sample number, and the operations that read the stream list through
// the file handle (stream information, format and data chunks).
#pragma once

#include <cstdint>

#include "interface/avi_stream.h"
#include "layout/avi_layout.h"
#include "reader/avi_stream_info_offset_parser.h"

namespace kelvra::avi {

class AviFile_Reader;

class AviStream_ReaderBase : public AviStream {
public:
    // The stream information from its stream header and name (at most 63
    // bytes of it). E_POINTER for null `psi`; E_AVI_BADFORMAT when the
    // stream header chunk is shorter than its 56 bytes.
    [[nodiscard]] HRESULT InfoA(AVISTREAMINFOA* psi) override;
    [[nodiscard]] HRESULT InfoW(AVISTREAMINFOW* psi) override;
    // The format's size in `*pcbFormat` when `format` is null, otherwise
    // up to `*pcbFormat` of its bytes. E_POINTER for null `pcbFormat`,
    // E_INVALIDARG for a negative capacity, E_AVI_BADFORMAT for a stream
    // without format.
    [[nodiscard]] HRESULT ReadFormat(void* format, int32_t* pcbFormat) override;
    // The stream's first extra header chunk with FOURCC `ckid`, as the
    // file handle's ReadData.
    [[nodiscard]] HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData) override;

protected:
    explicit AviStream_ReaderBase(AviFile_Reader* file) : file_(file) {}

    friend class AviFile_Reader;

    // The stream header. E_AVI_BADFORMAT when its chunk is shorter than
    // its 56 bytes; a failed read is its own code.
    [[nodiscard]] HRESULT ReadStreamHeader(StreamHeader* out);

    AviFile_Reader* file_;  // not owned
    int32_t sampleNumber_ = 0;
    AviStreamInfoOffsets headerRecord_;

private:
    template <class Description>
    [[nodiscard]] HRESULT FillInfo(Description* psi);
};

}  // namespace kelvra::avi
