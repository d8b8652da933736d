// AviStream_RandomAccessWriter: format, extra header chunks, in-order
// sample writes and read-back, each under the file handle's lock.
#include "interface/avi_stream_random_access_writer.h"

#include <memory>
#include <new>

#include "interface/avi_file_random_access_writer.h"
#include "platform/mutex.h"

namespace kelvra::avi {

HRESULT AviStream_RandomAccessWriter::SetFormat(const void* format, int32_t cbFormat) {
    if (format == nullptr) return E_POINTER;
    if (cbFormat < 0) return E_INVALIDARG;
    platform::MutexLock hold(parent->lock);
    if (static_cast<size_t>(streamIndex) >= parent->streamRecords.size()) return E_INVALIDARG;
    std::unique_ptr<ChunkBuffer> strf;
    HRESULT hr = ChunkBuffer::Create(fcc::kStrf, format, static_cast<uint32_t>(cbFormat), &strf);
    if (hr < 0) return hr;
    try {
        parent->streamRecords[streamIndex].strf = std::move(strf);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AviStream_RandomAccessWriter::WriteData(uint32_t ckid, const void* data, int32_t cbData) {
    if (data == nullptr) return E_POINTER;
    if (cbData < 0) return E_INVALIDARG;
    platform::MutexLock hold(parent->lock);
    if (static_cast<size_t>(streamIndex) >= parent->streamRecords.size()) return E_INVALIDARG;
    std::unique_ptr<ChunkBuffer> chunk;
    HRESULT hr = ChunkBuffer::Create(ckid, data, static_cast<uint32_t>(cbData), &chunk);
    if (hr < 0) return hr;
    try {
        parent->streamRecords[streamIndex].extraChunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AviStream_RandomAccessWriter::Write(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                            int32_t lSamples, bool key) {
    return WriteCommon(buffer, cbBuffer, lStart, lSamples, key, false, nullptr, 0);
}

HRESULT AviStream_RandomAccessWriter::WriteExt(const void* buffer, int32_t cbBuffer,
                                               int32_t lStart, int32_t lSamples, bool key,
                                               const void* extBuffer, int32_t cbExt) {
    return WriteCommon(buffer, cbBuffer, lStart, lSamples, key, true, extBuffer, cbExt);
}

HRESULT AviStream_RandomAccessWriter::WriteCommon(const void* buffer, int32_t cbBuffer,
                                                  int32_t lStart, int32_t lSamples, bool key,
                                                  bool withSide, const void* extBuffer,
                                                  int32_t cbExt) {
    if (buffer == nullptr) return E_POINTER;
    // Negative sizes or counts would make a file no reader can use.
    if (cbBuffer < 0 || lSamples < 0 || (withSide && cbExt < 0)) return E_INVALIDARG;
    if (withSide && extBuffer == nullptr && cbExt > 0) return E_POINTER;
    platform::MutexLock hold(parent->lock);
    // Samples of a stream are written strictly in order.
    if (lStart != nextWriteSample) return E_INVALIDARG;
    HRESULT hr = parent->EnsureHeaderLaidOut();
    if (hr < 0) return hr;
    const auto s = static_cast<uint32_t>(streamIndex);
    const auto size = static_cast<uint32_t>(cbBuffer);
    const auto count = static_cast<uint32_t>(lSamples);
    hr = withSide ? parent->engine.WriteExt(s, buffer, size, count, key, extBuffer,
                                            static_cast<uint32_t>(cbExt))
                  : parent->engine.Write(s, buffer, size, count, key);
    if (hr < 0) return hr;  // the cursor stays, so the same lStart may be tried again
    nextWriteSample = static_cast<int32_t>(static_cast<uint32_t>(nextWriteSample) + count);
    return S_OK;
}

HRESULT AviStream_RandomAccessWriter::Read(void* buffer, int32_t cbBuffer, int32_t lStart,
                                           int32_t lSamples, bool* pKey, int32_t* plBytes) {
    return ReadCommon(buffer, cbBuffer, lStart, lSamples, pKey, plBytes, false, nullptr, nullptr);
}

HRESULT AviStream_RandomAccessWriter::ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart,
                                              int32_t lSamples, bool* pKey, int32_t* plBytes,
                                              void* extBuffer, int32_t* plExtSize) {
    return ReadCommon(buffer, cbBuffer, lStart, lSamples, pKey, plBytes, true, extBuffer,
                      plExtSize);
}

HRESULT AviStream_RandomAccessWriter::ReadCommon(void* buffer, int32_t cbBuffer, int32_t lStart,
                                                 int32_t lSamples, bool* pKey, int32_t* plBytes,
                                                 bool withSide, void* extBuffer,
                                                 int32_t* plExtSize) {
    if (buffer == nullptr) return E_POINTER;
    if (lStart < 0) return E_INVALIDARG;
    if (pKey != nullptr) return E_NOTIMPL;  // no key flag is reported here
    platform::MutexLock hold(parent->lock);
    const auto s = static_cast<uint32_t>(streamIndex);
    if (lStart != readSample) {
        uint32_t chunk = 0;
        // On failure the cursor stays, so a later read of the same sample
        // searches again.
        HRESULT hr = parent->engine.FindChunk(s, static_cast<uint32_t>(lStart), &chunk);
        if (hr < 0) return hr;
        readSample = lStart;
        readChunk = chunk;
    }
    HRESULT hr = withSide ? parent->engine.ReadChunkExt(s, readChunk, buffer, cbBuffer, plBytes,
                                                        extBuffer, plExtSize)
                          : parent->engine.ReadChunk(s, readChunk, buffer, cbBuffer, plBytes);
    if (hr < 0) return hr;
    // One chunk per read; lSamples only moves the cursor.
    readSample = static_cast<int32_t>(static_cast<uint32_t>(readSample) + static_cast<uint32_t>(lSamples));
    readChunk += 1;
    return S_OK;
}

}  // namespace kelvra::avi
