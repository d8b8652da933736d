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
    KELVRA_RETURN_IF_FAILED(Engine().SyncFailure());
    if (!EngineReady()) return S_OK;  // there is no header area yet
    const HRESULT hr = Engine().UpdateHeaders();
    return hr < 0 ? hr : S_OK;
}

HRESULT AviFile_WriterBase::Flush() {
    if (!riffFile_.IsOpen()) return kInvalidHandle;
    uint64_t markable = 0;
    {
        platform::MutexLock hold(lock_);
        KELVRA_RETURN_IF_FAILED(Engine().SyncFailure());
        if (EngineReady()) {
            KELVRA_RETURN_IF_FAILED(Engine().CheckDataPresent(riffFile_));
            markable = Engine().MarkableEnd();
        }
    }
    // Samples may be written while the file syncs: the mark claims only
    // the end taken before.
    KELVRA_RETURN_IF_FAILED(Engine().SyncFile(riffFile_));
    if (markable == 0) return S_OK;
    {
        platform::MutexLock hold(lock_);
        KELVRA_RETURN_IF_FAILED(Engine().WriteDurableMark(markable));
    }
    return Engine().SyncFile(riffFile_);
}

HRESULT AviFile_WriterBase::Close() {
    platform::MutexLock hold(lock_);
    // Finished by an earlier Close that reported a failure: only a failed
    // sync is reported again.
    if (closed_) return closeFailure_;
    if (!riffFile_.IsOpen()) return E_INVALIDARG;
    // A sync that failed leaves the file as it stands: the engine writes
    // no trailer over data the system may have dropped.
    HRESULT hr = Engine().SyncFailure();
    if (hr >= 0) hr = FinishFile();
    // The engine closes the file it finished; one it never took is closed
    // here.
    riffFile_.Close();
    Engine().SetFileDataChunks(nullptr);
    fileChunks_.clear();
    ReleaseRecords();
    closed_ = true;
    closeFailure_ = Engine().SyncFailure();
    return hr < 0 ? hr : S_OK;
}

bool AviFile_WriterBase::FreedOnFailedClose() const {
    // Asked by the release, after every other use of the handle.
    return closed_ && closeFailure_ < 0;
}

}  // namespace kelvra::avi
