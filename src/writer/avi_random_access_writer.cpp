// AviRandomAccessWriter: sample writing with a per-chunk read-back record,
// and reading back any chunk already written.
#include "writer/avi_random_access_writer.h"

#include <algorithm>
#include <new>

#include "riff/little_endian.h"

namespace kelvra::avi {

namespace {

// Room for one more element, so that recording a chunk after it reached
// the disk cannot fail.
template <class T>
HRESULT ReserveOneMore(std::vector<T>& list) {
    if (list.size() < list.capacity()) return S_OK;
    try {
        list.reserve(std::max<size_t>(16, list.capacity() * 2));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

HRESULT AviRandomAccessWriter::Prepare(RiffFile& file, const std::vector<StreamRecord>& records) {
    HRESULT hr = WriteHeaders(file, records);
    if (hr < 0) return hr;
    try {
        readBack_.assign(records.size(), ReadBackIndex{});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AviRandomAccessWriter::Write(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                     bool key) {
    return WriteRecorded(s, data, size, count, key, false, nullptr, 0);
}

HRESULT AviRandomAccessWriter::WriteExt(uint32_t s, const void* data, uint32_t size,
                                        uint32_t count, bool key, const void* side,
                                        uint32_t sideSize) {
    return WriteRecorded(s, data, size, count, key, true, side, sideSize);
}

HRESULT AviRandomAccessWriter::WriteRecorded(uint32_t s, const void* data, uint32_t size,
                                             uint32_t count, bool key, bool withSide,
                                             const void* side, uint32_t sideSize) {
    if (s >= readBack_.size()) return E_INVALIDARG;
    ReadBackIndex& index = readBack_[s];
    HRESULT hr = ReserveOneMore(index.chunkOffsets);
    if (hr < 0) return hr;
    if ((hr = ReserveOneMore(index.sampleEnds)) < 0) return hr;
    int64_t chunkOffset = 0;
    hr = AppendChunk(s, data, size, count, key, withSide, side, sideSize, &chunkOffset);
    if (hr < 0) return hr;
    index.samplesWritten += count;
    index.chunkOffsets.push_back(chunkOffset);
    index.sampleEnds.push_back(index.samplesWritten);
    return S_OK;
}

HRESULT AviRandomAccessWriter::FindChunk(uint32_t s, uint32_t sample, uint32_t* chunk) const {
    if (s >= readBack_.size()) return E_INVALIDARG;
    const std::vector<uint32_t>& ends = readBack_[s].sampleEnds;
    // The first chunk that ends after the sample.
    auto found = std::upper_bound(ends.begin(), ends.end(), sample);
    if (found == ends.end()) return E_AVI_NOMORESAMPLES;
    *chunk = static_cast<uint32_t>(found - ends.begin());
    return S_OK;
}

HRESULT AviRandomAccessWriter::ReadChunkHeader(uint32_t s, uint32_t c, uint32_t* size) {
    if (s >= readBack_.size()) return E_INVALIDARG;
    if (c >= readBack_[s].chunkOffsets.size()) return E_AVI_NOMORESAMPLES;
    // Once the file is finished nothing can be read back.
    if (file_ == nullptr) return E_INVALIDARG;
    uint8_t header[ChunkHeader::kSize];
    HRESULT hr = ReadAt(*file_, readBack_[s].chunkOffsets[c], header, sizeof header);
    if (hr < 0) return hr;
    *size = ChunkHeader::Decode(header).size;
    return S_OK;
}

HRESULT AviRandomAccessWriter::ReadChunk(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                         int32_t* outBytes) {
    HRESULT hr = ReadChunkData(s, c, buffer, bufferSize, outBytes);
    RestorePosition();
    return hr;
}

HRESULT AviRandomAccessWriter::ReadChunkExt(uint32_t s, uint32_t c, void* buffer,
                                            int32_t bufferSize, int32_t* outBytes, void* side,
                                            int32_t* sideSize) {
    HRESULT hr = ReadChunkDataExt(s, c, buffer, bufferSize, outBytes, side, sideSize);
    RestorePosition();
    return hr;
}

HRESULT AviRandomAccessWriter::ReadChunkData(uint32_t s, uint32_t c, void* buffer,
                                             int32_t bufferSize, int32_t* outBytes) {
    uint32_t size = 0;
    HRESULT hr = ReadChunkHeader(s, c, &size);
    if (hr < 0) return hr;
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    if (static_cast<int64_t>(size) > bufferSize) return E_INVALIDARG;
    return ReadExact(*file_, buffer, size);
}

HRESULT AviRandomAccessWriter::ReadChunkDataExt(uint32_t s, uint32_t c, void* buffer,
                                                int32_t bufferSize, int32_t* outBytes, void* side,
                                                int32_t* sideSize) {
    if (sideSize == nullptr) return E_POINTER;
    if (*sideSize < 0) return E_INVALIDARG;
    uint32_t size = 0;
    HRESULT hr = ReadChunkHeader(s, c, &size);
    if (hr < 0) return hr;
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    if (buffer != nullptr) {
        if (static_cast<int64_t>(size) > bufferSize) return E_AVI_BUFFERTOOSMALL;
        if ((hr = ReadExact(*file_, buffer, size)) < 0) return hr;
        if ((hr = SeekBy(*file_, size & 1)) < 0) return hr;
    } else {
        if ((hr = SeekBy(*file_, static_cast<int64_t>(PaddedSize(size)))) < 0) return hr;
    }
    uint8_t header[ChunkHeader::kSize];
    if ((hr = ReadExact(*file_, header, sizeof header)) < 0) return hr;
    const ChunkHeader sideHeader = ChunkHeader::Decode(header);
    if (sideHeader.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    // Side data longer than the caller's buffer is cut short, not refused.
    const uint32_t n = std::min(static_cast<uint32_t>(*sideSize), sideHeader.size);
    if (n != 0) {
        if (side == nullptr) return E_POINTER;
        if ((hr = ReadExact(*file_, side, n)) < 0) return hr;
    }
    *sideSize = static_cast<int32_t>(n);
    return S_OK;
}

}  // namespace kelvra::avi
