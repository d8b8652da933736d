// AviFile_ForwardReader: the file handle of the forward reader, for files
// whose indexes are missing, incomplete or stale, such as a recording
// whose writer died. It opens and reads like the index-based reader's
// file handle; its streams read their samples in file order without any
// index.
#pragma once

#include "interface/avi_file_reader.h"

namespace kelvra::avi {

class AviFile_ForwardReader : public AviFile_Reader {
public:
    AviFile_ForwardReader() = default;
    ~AviFile_ForwardReader() override;

    // A new forward stream handle on the stream picked as the index-based
    // reader's GetStream picks it (type `fccType`, 0 for any, the `nth` of
    // that type), standing at its first sample. E_INVALIDARG when there is
    // no such stream; E_AVI_NOMORESAMPLES when the file has no movi list.
    // On failure `*ppStream` is null and nothing is handed out.
    [[nodiscard]] HRESULT GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) override;
};

}  // namespace kelvra::avi
