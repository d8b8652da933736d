// AviStream_ForwardReader: samples in file order through the stream's own
// scanner.
#include "interface/avi_stream_forward_reader.h"

#include <cstdint>

namespace kelvra::avi {

namespace {

// The last two characters of a data chunk id, as stored.
constexpr uint16_t Suffix(char a, char b) {
    return static_cast<uint16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8));
}

}  // namespace

bool AviStream_ForwardReader::IsKey() const {
    const auto suffix = static_cast<uint16_t>(scanner_.ChunkId() >> 16);
    return suffix == Suffix('d', 'b') || suffix == Suffix('w', 'b');
}

int32_t AviStream_ForwardReader::ReportedSize() const {
    // A sample larger than a signed 32-bit size is reported as the largest.
    const uint32_t size = scanner_.Size();
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

HRESULT AviStream_ForwardReader::Read(void* buffer, int32_t cbBuffer, int32_t lStart,
                                      int32_t lSamples, bool* pKey, int32_t* plBytes) {
    if (buffer == nullptr) return E_INVALIDARG;
    // Only the next sample in order can be read.
    if (lStart != sampleNumber_) return E_NOTIMPL;
    KELVRA_RETURN_IF_FAILED(scanner_.NextChunk());
    // A negative size holds nothing; the sample stays for the next read.
    if (cbBuffer < 0 || static_cast<uint32_t>(cbBuffer) < scanner_.Size()) {
        scanner_.PutBack();
        return E_AVI_BUFFERTOOSMALL;
    }
    if (pKey != nullptr) *pKey = IsKey();
    KELVRA_RETURN_IF_FAILED(scanner_.ReadChunkData(buffer));
    if (plBytes != nullptr) *plBytes = ReportedSize();
    sampleNumber_ = static_cast<int32_t>(static_cast<uint32_t>(sampleNumber_) +
                                         static_cast<uint32_t>(lSamples));
    return S_OK;
}

HRESULT AviStream_ForwardReader::Peek(bool* pKey, int32_t* plSize) {
    KELVRA_RETURN_IF_FAILED(scanner_.Peek());
    if (pKey != nullptr) *pKey = IsKey();
    if (plSize != nullptr) *plSize = ReportedSize();
    return S_OK;
}

HRESULT AviStream_ForwardReader::ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart,
                                         int32_t lSamples, bool* pKey, int32_t* plBytes,
                                         void* extBuffer, int32_t* plExtSize) {
    if (plExtSize == nullptr) return E_POINTER;
    if (*plExtSize < 0) return E_INVALIDARG;
    if (buffer != nullptr) {
        KELVRA_RETURN_IF_FAILED(Read(buffer, cbBuffer, lStart, lSamples, pKey, plBytes));
    } else {
        // The sample's data is passed over.
        if (cbBuffer != 0) return E_INVALIDARG;
        if (lStart != sampleNumber_) return E_NOTIMPL;
        KELVRA_RETURN_IF_FAILED(scanner_.NextChunk());
        if (pKey != nullptr) *pKey = IsKey();
        KELVRA_RETURN_IF_FAILED(scanner_.SkipChunkData());
        if (plBytes != nullptr) *plBytes = ReportedSize();
        sampleNumber_ = static_cast<int32_t>(static_cast<uint32_t>(sampleNumber_) +
                                             static_cast<uint32_t>(lSamples));
    }
    // The sample is consumed from here on; without a side chunk the next
    // read begins at the chunk that followed it.
    auto size = static_cast<uint32_t>(*plExtSize);
    KELVRA_RETURN_IF_FAILED(scanner_.ReadSideChunk(extBuffer, &size));
    *plExtSize = static_cast<int32_t>(size);
    return S_OK;
}

}  // namespace kelvra::avi
