// AviFile_RandomAccessWriter: creating a file and its streams, laying out
// the header area, and finishing the file on release.
#include "interface/avi_file_random_access_writer.h"

#include <memory>

#include "interface/avi_stream_random_access_writer.h"
#include "interface/stream_info.h"
#include "platform/file.h"

namespace kelvra::avi {

AviFile_RandomAccessWriter::AviFile_RandomAccessWriter(RiffLimits limits) : engine_(limits) {
    engine_.SetFileDataChunks(&fileChunks_);
}

// Members go in reverse order: the records, the engine, then (in the
// base) the chunk list and the file, which is closed if still open.
AviFile_RandomAccessWriter::~AviFile_RandomAccessWriter() = default;

HRESULT AviFile_RandomAccessWriter::Open(const char16_t* name) {
    headerLaidOut_ = false;
    return riffFile_.Open(name, platform::kAccessRead | platform::kAccessWrite,
                          platform::kShareRead, platform::kCreateAlways,
                          platform::kAttributeNormal | platform::kFlagRandomAccess);
}

HRESULT AviFile_RandomAccessWriter::CheckHeaderAreaGrowth(int64_t growth) const {
    // The "AVI " RIFF is the outermost size of the header area: when it
    // fits, the hdrl and strl lists inside it fit too. Records that no
    // longer reach the file are counted as well, which errs on the safe
    // side.
    const int64_t size = static_cast<int64_t>(HeaderAreaRiffSize(streamRecords_)) + growth;
    return size > static_cast<int64_t>(kMaxSizeField) ? E_INVALIDARG : S_OK;
}

template <class Info>
HRESULT AviFile_RandomAccessWriter::CreateStream(const Info* psi, AviStream** ppStream) {
    if (ppStream == nullptr || psi == nullptr) return E_POINTER;
    platform::MutexLock hold(lock_);
    // Chunk ids carry the stream number as two decimal digits.
    if (streamRecords_.size() >= kMaxStreams) return E_INVALIDARG;
    StreamRecord record = MakeStreamRecord(*psi);
    KELVRA_RETURN_IF_FAILED(CheckHeaderAreaGrowth(static_cast<int64_t>(StrlListLength(record))));
    auto stream = std::make_unique<AviStream_RandomAccessWriter>(
        this, static_cast<int32_t>(streamRecords_.size()));
    streamRecords_.push_back(std::move(record));
    *ppStream = stream.release();
    return S_OK;
}

HRESULT AviFile_RandomAccessWriter::CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream) {
    return CreateStream(psi, ppStream);
}

HRESULT AviFile_RandomAccessWriter::CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream) {
    return CreateStream(psi, ppStream);
}

HRESULT AviFile_RandomAccessWriter::EnsureHeaderLaidOut() {
    if (headerLaidOut_) return S_OK;
    KELVRA_RETURN_IF_FAILED(engine_.Prepare(riffFile_, streamRecords_));
    headerLaidOut_ = true;
    return S_OK;
}

HRESULT AviFile_RandomAccessWriter::FinishFile() {
    // A file released without any sample written still gets its header
    // area; a layout that fails leaves the file as it stands, unfinished.
    const HRESULT laidOut = EnsureHeaderLaidOut();
    const HRESULT finished = engine_.Finish();
    return laidOut < 0 ? laidOut : finished;
}

}  // namespace kelvra::avi
