// AviFile_WriterBase: file-level data chunks, header updates, flush and
// the Close policy of the writer file handles.
#include "interface/avi_file_writer_base.h"

#include "riff/riff_records.h"
#include "writer/trailer_writer.h"

namespace kelvra::avi {

HRESULT AviFile_WriterBase::WriteData(uint32_t ckid, const void* data, int32_t cbData) {
    if (data == nullptr) return E_POINTER;
    if (cbData < 0) return E_INVALIDARG;
    // A chunk with a list's id would be read as a list header, and the
    // trailer, with the whole file, would no longer parse.
    if (ckid == fcc::kRiff || ckid == fcc::kList) return E_INVALIDARG;
    platform::MutexLock hold(lock_);
    const auto size = static_cast<uint32_t>(cbData);
    // Refused at the call, so that the trailer never holds a size that
    // wrapped, and can be written in its crash-safe steps.
    const uint64_t grown = extnSize_ + ChunkTotalLength(size);
    if (grown > kMaxExtnSize) return E_INVALIDARG;
    fileChunks_.push_back(FileDataChunk{ckid, size, data});
    extnSize_ = grown;
    return S_OK;
}

HRESULT AviFile_WriterBase::UpdateHeaders() {
    platform::MutexLock hold(lock_);
    if (!EngineReady()) return S_OK;  // there is no header area yet
    const HRESULT hr = Engine().UpdateHeaders();
    return hr < 0 ? hr : S_OK;
}

HRESULT AviFile_WriterBase::Flush() {
    // Takes no lock: the flush, then the engine's check of the file's size,
    // which reads only what the engine publishes for it.
    KELVRA_RETURN_IF_FAILED(FlushFile(riffFile_));
    return Engine().CheckDataPresent(riffFile_);
}

HRESULT AviFile_WriterBase::Close() {
    platform::MutexLock hold(lock_);
    if (closed_) return S_OK;  // finished by an earlier Close that reported a failure
    if (!riffFile_.IsOpen()) return E_INVALIDARG;
    const HRESULT hr = FinishFile();
    // The engine closes the file it finished; one it never took is closed
    // here.
    riffFile_.Close();
    Engine().SetFileDataChunks(nullptr);
    fileChunks_.clear();
    ReleaseRecords();
    closed_ = true;
    return hr < 0 ? hr : S_OK;
}

}  // namespace kelvra::avi
