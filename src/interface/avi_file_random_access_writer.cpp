// AviFile_RandomAccessWriter: creating a file, its streams and file-level
// data chunks, header updates, and finishing the file on release.
#include "interface/avi_file_random_access_writer.h"

#include <new>

#include "interface/avi_stream_random_access_writer.h"
#include "platform/file.h"

namespace kelvra::avi {

AviFile_RandomAccessWriter::AviFile_RandomAccessWriter(uint32_t firstRiffLimit,
                                                       uint32_t avixRiffLimit)
    : engine(firstRiffLimit, avixRiffLimit) {}

// Members go in reverse order: the chunk records, the engine, then the
// file, which is closed if the engine did not close it.
AviFile_RandomAccessWriter::~AviFile_RandomAccessWriter() = default;

HRESULT AviFile_RandomAccessWriter::Open(const char16_t* name) {
    headerLaidOut = false;
    closed = false;
    return riffFile.Open(name, platform::kAccessRead | platform::kAccessWrite,
                         platform::kShareRead, platform::kCreateAlways,
                         platform::kAttributeNormal | platform::kFlagRandomAccess);
}

HRESULT AviFile_RandomAccessWriter::WriteData(uint32_t ckid, const void* data, int32_t cbData) {
    if (data == nullptr) return E_POINTER;
    if (cbData < 0) return E_INVALIDARG;
    platform::MutexLock hold(lock);
    try {
        auto chunk = std::make_unique<FileDataChunk>();
        chunk->id = ckid;
        chunk->size = static_cast<uint32_t>(cbData);
        chunk->data = data;
        fileChunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    try {
        engine.AddFileDataChunk(fileChunks.back().get());
    } catch (const std::bad_alloc&) {
        fileChunks.pop_back();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <class Info>
HRESULT AviFile_RandomAccessWriter::CreateStream(const Info* psi, AviStream** ppStream) {
    if (ppStream == nullptr || psi == nullptr) return E_POINTER;
    platform::MutexLock hold(lock);
    // Chunk ids carry the stream number as two decimal digits.
    if (streamRecords.size() >= kMaxStreams) return E_INVALIDARG;
    StreamRecord record;
    try {
        HRESULT hr = MakeStreamRecord(*psi, NarrowStreamName(*psi), &record);
        if (hr < 0) return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto* stream = new (std::nothrow)
        AviStream_RandomAccessWriter(this, static_cast<int32_t>(streamRecords.size()));
    if (stream == nullptr) return E_OUTOFMEMORY;
    try {
        streamRecords.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        delete stream;
        return E_OUTOFMEMORY;
    }
    *ppStream = stream;
    return S_OK;
}

HRESULT AviFile_RandomAccessWriter::CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream) {
    return CreateStream(psi, ppStream);
}

HRESULT AviFile_RandomAccessWriter::CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream) {
    return CreateStream(psi, ppStream);
}

HRESULT AviFile_RandomAccessWriter::EnsureHeaderLaidOut() {
    if (headerLaidOut) return S_OK;
    HRESULT hr = engine.Prepare(riffFile, streamRecords);
    if (hr < 0) return hr;
    headerLaidOut = true;
    return S_OK;
}

HRESULT AviFile_RandomAccessWriter::UpdateHeaders() {
    platform::MutexLock hold(lock);
    if (!headerLaidOut) return S_OK;  // there is no header area yet
    HRESULT hr = engine.UpdateHeaders();
    return hr < 0 ? hr : S_OK;
}

HRESULT AviFile_RandomAccessWriter::Flush() {
    // A single system call; takes no lock.
    return FlushFile(riffFile);
}

HRESULT AviFile_RandomAccessWriter::Close() {
    platform::MutexLock hold(lock);
    if (closed) return S_OK;  // finished by an earlier Close that reported a failure
    if (!riffFile.IsOpen()) return E_INVALIDARG;
    HRESULT first = S_OK;
    // A file released without any sample written still gets its header
    // area; the engine finishes the file with whatever it has.
    if (!headerLaidOut) {
        first = engine.Prepare(riffFile, streamRecords);
        if (first >= 0) headerLaidOut = true;
    }
    HRESULT hr = engine.Finish();
    if (first >= 0 && hr < 0) first = hr;
    engine.ClearFileDataChunks();
    fileChunks.clear();
    streamRecords.clear();
    closed = true;
    return first < 0 ? first : S_OK;
}

}  // namespace kelvra::avi
