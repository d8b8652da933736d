// AviStream_ForwardReader: a stream read strictly in order, chunk after
// chunk, by its own scanner of the movi data: samples with their key
// flags and side data, and a look at the next sample without consuming it.
#pragma once

#include <cstdint>

#include "forward/avi_raw_stream.h"
#include "interface/avi_stream_reader_base.h"

namespace kelvra::avi {

class AviFile_ForwardReader;

class AviStream_ForwardReader : public AviStream_ReaderBase {
public:
    explicit AviStream_ForwardReader(AviFile_Reader* file) : AviStream_ReaderBase(file) {}

    // Reads the next sample into `buffer`: exactly the size in its chunk
    // header, without the pad byte of an odd size. E_INVALIDARG for a null buffer;
    // E_NOTIMPL unless `lStart` is the next sample number (the sum of the
    // lSamples read so far); E_AVI_BUFFERTOOSMALL, nothing consumed, for a
    // buffer smaller than the sample; E_AVI_NOMORESAMPLES after the last.
    [[nodiscard]] HRESULT Read(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                               bool* pKey, int32_t* plBytes) override;
    // The next sample's key flag and size, nothing consumed.
    [[nodiscard]] HRESULT Peek(bool* pKey, int32_t* plSize) override;
    // As Read (a null `buffer` with `cbBuffer` 0 passes over the data and
    // reports its size), then up to `*plExtSize` bytes of the side chunk
    // that follows the sample. E_AVI_NOSIDECHUNK, with the sample consumed,
    // when none follows; the next read then begins at the chunk that
    // followed the sample.
    [[nodiscard]] HRESULT ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                                  bool* pKey, int32_t* plBytes, void* extBuffer,
                                  int32_t* plExtSize) override;

private:
    friend class AviFile_ForwardReader;

    // A key sample is named "..db" (video) or "..wb" (audio).
    bool IsKey() const;
    // The found sample's size as the interface reports sizes.
    int32_t ReportedSize() const;

    AviRawStream scanner_;
};

}  // namespace kelvra::avi
