// AviStream_Reader: samples read through the stream's index walker.
#include "interface/avi_stream_reader.h"

#include <algorithm>

#include "interface/avi_file_reader.h"
#include "layout/avi_layout.h"

namespace kelvra::avi {

HRESULT AviStream_Reader::SeekTo(int32_t lStart) {
    if (lStart == sampleNumber_ && stepPending_) {
        const HRESULT hr = walker_.Advance();
        if (hr == E_AVI_NOMORESAMPLES) {
            stepPending_ = false;
            endOfStream_ = true;  // the sample read last was the last
        }
        KELVRA_RETURN_IF_FAILED(hr);
        stepPending_ = false;
        return S_OK;
    }
    // After the last sample the walker stands at no entry: the next read
    // in order finds none, and any other position is sought.
    if (endOfStream_ && lStart == sampleNumber_) return E_AVI_NOMORESAMPLES;
    if (lStart == sampleNumber_ && !endOfStream_) return S_OK;
    // A negative position, taken as unsigned, lies beyond every stream. A
    // position that finds no sample changes nothing.
    IndexPosition at;
    HRESULT hr = walker_.FindEntry(static_cast<uint32_t>(lStart), &at);
    if (hr >= 0) hr = walker_.SeekEntry(at);
    KELVRA_RETURN_IF_FAILED(hr);
    sampleNumber_ = lStart;
    endOfStream_ = false;
    stepPending_ = false;
    return S_OK;
}

HRESULT AviStream_Reader::LearnSampleSize() {
    // A stream header cut shorter counts as giving no sample size.
    StreamHeader header;
    const HRESULT hr = ReadStreamHeader(&header);
    if (hr != E_AVI_BADFORMAT) KELVRA_RETURN_IF_FAILED(hr);
    sampleSize_ = hr >= 0 ? header.dwSampleSize : 0;
    walker_.SetSampleSize(sampleSize_);
    return S_OK;
}

HRESULT AviStream_Reader::ReadEntry(int32_t cbBuffer, bool* pKey, uint32_t* size) {
    KELVRA_RETURN_IF_FAILED(walker_.ReadEntry());
    const uint32_t word = walker_.Entry().dwSize;
    *size = word & ~kIndexNonKeyFrame;
    // A negative buffer size holds nothing; the sample stays unread.
    if (cbBuffer < 0 || static_cast<uint32_t>(cbBuffer) < *size) return E_INVALIDARG;
    if (pKey != nullptr) *pKey = (word & kIndexNonKeyFrame) == 0;
    return S_OK;
}

void AviStream_Reader::Consume(int32_t lSamples) {
    // The caller's count moves the position, whatever span the index
    // gives the sample.
    sampleNumber_ = static_cast<int32_t>(static_cast<uint32_t>(sampleNumber_) +
                                         static_cast<uint32_t>(lSamples));
    stepPending_ = true;
}

HRESULT AviStream_Reader::Read(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                               bool* pKey, int32_t* plBytes) {
    if (buffer == nullptr) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(SeekTo(lStart));
    uint32_t size = 0;
    // Until Consume the walker stays at this entry: a failure leaves the
    // sample for the next read at the same position.
    KELVRA_RETURN_IF_FAILED(ReadEntry(cbBuffer, pKey, &size));
    KELVRA_RETURN_IF_FAILED(walker_.ReadData(buffer));
    if (plBytes != nullptr) *plBytes = static_cast<int32_t>(size);
    Consume(lSamples);
    return S_OK;
}

HRESULT AviStream_Reader::ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                                  bool* pKey, int32_t* plBytes, void* extBuffer,
                                  int32_t* plExtSize) {
    if (buffer == nullptr) return E_INVALIDARG;
    if (plExtSize == nullptr) return E_POINTER;
    if (*plExtSize < 0) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(SeekTo(lStart));
    uint32_t size = 0;
    KELVRA_RETURN_IF_FAILED(ReadEntry(cbBuffer, pKey, &size));
    KELVRA_RETURN_IF_FAILED(walker_.ReadDataPadded(buffer));
    if (plBytes != nullptr) *plBytes = static_cast<int32_t>(size);
    uint8_t header[ChunkHeader::kSize];
    const HRESULT read = walker_.ReadBytes(header, sizeof header);
    // A sample that ends the file (the last one of a repaired recording)
    // is whole and has no side chunk; the sample stays for a plain read.
    if (read == E_AVI_BADFORMAT && walker_.DataAtEnd()) return E_AVI_NOSIDECHUNK;
    KELVRA_RETURN_IF_FAILED(read);
    const ChunkHeader side = ChunkHeader::Decode(header);
    // The data is delivered; the sample stays for a plain read.
    if (side.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    const uint32_t n = std::min(static_cast<uint32_t>(*plExtSize), side.size);
    if (n != 0) {
        if (extBuffer == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(walker_.ReadBytes(extBuffer, n));
    }
    *plExtSize = static_cast<int32_t>(n);
    Consume(lSamples);
    return S_OK;
}

}  // namespace kelvra::avi
