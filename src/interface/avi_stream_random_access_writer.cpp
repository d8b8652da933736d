// AviStream_RandomAccessWriter: format, extra header chunks, in-order
// sample writes and read-back, each under the file handle's lock.
#include "interface/avi_stream_random_access_writer.h"

#include <cstdint>

#include "interface/avi_file_random_access_writer.h"
#include "layout/avi_layout.h"
#include "platform/mutex.h"

namespace kelvra::avi {

namespace {

// Whether a stream's extra chunk may carry `ckid`. A list's id would be
// read as a list header and break the stream list; the ids of the list's
// own header, format, name and index would be taken for them by a reader,
// which keeps the last of each it meets, and the stream would read
// wrongly (or under another name).
bool IsExtraChunkId(uint32_t ckid) {
    return ckid != fcc::kRiff && ckid != fcc::kList && ckid != fcc::kStrh && ckid != fcc::kStrf &&
           ckid != fcc::kStrn && ckid != fcc::kIndx;
}

}  // namespace

namespace {

// The largest sample number a stream reaches: sample numbers are signed
// 32-bit at the interface.
constexpr int64_t kMaxSampleNumber = INT32_MAX;

}  // namespace

HRESULT AviStream_RandomAccessWriter::SetFormat(const void* format, int32_t cbFormat) {
    if (format == nullptr) return E_POINTER;
    if (cbFormat < 0) return E_INVALIDARG;
    platform::MutexLock hold(parent_->lock_);
    if (static_cast<size_t>(streamIndex_) >= parent_->streamRecords_.size()) return E_INVALIDARG;
    StreamRecord& record = parent_->streamRecords_[static_cast<size_t>(streamIndex_)];
    // The sizes are checked before the bytes are copied.
    const uint64_t before = record.strf ? record.strf->TotalLength() : 0;
    const int64_t growth = static_cast<int64_t>(ChunkTotalLength(static_cast<uint32_t>(cbFormat))) -
                           static_cast<int64_t>(before);
    KELVRA_RETURN_IF_FAILED(parent_->CheckHeaderAreaGrowth(growth));
    record.strf = ChunkBuffer::Create(fcc::kStrf, format, static_cast<uint32_t>(cbFormat));
    return S_OK;
}

HRESULT AviStream_RandomAccessWriter::WriteData(uint32_t ckid, const void* data, int32_t cbData) {
    if (data == nullptr) return E_POINTER;
    if (cbData < 0) return E_INVALIDARG;
    if (!IsExtraChunkId(ckid)) return E_INVALIDARG;
    platform::MutexLock hold(parent_->lock_);
    if (static_cast<size_t>(streamIndex_) >= parent_->streamRecords_.size()) return E_INVALIDARG;
    StreamRecord& record = parent_->streamRecords_[static_cast<size_t>(streamIndex_)];
    const auto growth = static_cast<int64_t>(ChunkTotalLength(static_cast<uint32_t>(cbData)));
    KELVRA_RETURN_IF_FAILED(parent_->CheckHeaderAreaGrowth(growth));
    // Made before it is added: running out of memory leaves the list as it was.
    std::shared_ptr<const ChunkBuffer> chunk =
        ChunkBuffer::Create(ckid, data, static_cast<uint32_t>(cbData));
    record.extraChunks.push_back(std::move(chunk));
    return S_OK;
}

HRESULT AviStream_RandomAccessWriter::Write(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                            int32_t lSamples, bool key) {
    return WriteCommon(buffer, cbBuffer, lStart, lSamples, key, false, nullptr, 0);
}

HRESULT AviStream_RandomAccessWriter::WriteExt(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                               int32_t lSamples, bool key, const void* extBuffer,
                                               int32_t cbExt) {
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
    platform::MutexLock hold(parent_->lock_);
    // Samples of a stream are written strictly in order.
    if (lStart != nextWriteSample_) return E_INVALIDARG;
    // A sample number past 0x7FFFFFFF could not be asked for again.
    if (int64_t{nextWriteSample_} + lSamples > kMaxSampleNumber) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(parent_->EnsureHeaderLaidOut());
    const auto s = static_cast<uint32_t>(streamIndex_);
    const auto size = static_cast<uint32_t>(cbBuffer);
    const auto count = static_cast<uint32_t>(lSamples);
    // On failure the cursor stays, so the same lStart may be tried again.
    KELVRA_RETURN_IF_FAILED(withSide
                                ? parent_->engine_.WriteExt(s, buffer, size, count, key, extBuffer,
                                                            static_cast<uint32_t>(cbExt))
                                : parent_->engine_.Write(s, buffer, size, count, key));
    nextWriteSample_ += lSamples;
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
    platform::MutexLock hold(parent_->lock_);
    const auto s = static_cast<uint32_t>(streamIndex_);
    if (lStart != readSample_) {
        uint32_t chunk = 0;
        // On failure the cursor stays, so a later read of the same sample
        // searches again.
        KELVRA_RETURN_IF_FAILED(
            parent_->engine_.FindChunk(s, static_cast<uint32_t>(lStart), &chunk));
        readSample_ = lStart;
        readChunk_ = chunk;
    }
    KELVRA_RETURN_IF_FAILED(
        withSide ? parent_->engine_.ReadChunkExt(s, readChunk_, buffer, cbBuffer, plBytes,
                                                 extBuffer, plExtSize)
                 : parent_->engine_.ReadChunk(s, readChunk_, buffer, cbBuffer, plBytes));
    // One chunk per read; lSamples only moves the cursor.
    readSample_ =
        static_cast<int32_t>(static_cast<uint32_t>(readSample_) + static_cast<uint32_t>(lSamples));
    readChunk_ += 1;
    return S_OK;
}

}  // namespace kelvra::avi
