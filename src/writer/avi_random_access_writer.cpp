// AviRandomAccessWriter: sample writing with a per-chunk read-back record,
// and reading back any chunk already written.
#include "writer/avi_random_access_writer.h"

#include <algorithm>

namespace kelvra::avi {

namespace {

// Room for one more element, so that recording a chunk after it reached
// the disk cannot fail. May throw std::bad_alloc.
template <class T>
void ReserveOneMore(std::vector<T>& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, list.capacity() * 2));
}

}  // namespace

HRESULT AviRandomAccessWriter::Prepare(RiffFile& file, const std::vector<StreamRecord>& records) {
    // Sized first: running out of memory then leaves the file untouched.
    std::vector<ReadBackIndex> readBack(records.size());
    KELVRA_RETURN_IF_FAILED(WriteHeaders(file, records));
    readBack_.swap(readBack);
    return S_OK;
}

HRESULT AviRandomAccessWriter::Write(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                     bool key) {
    return WriteRecorded(s, data, ChunkRequest{size, count, key, false, 0}, nullptr);
}

HRESULT AviRandomAccessWriter::WriteExt(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                        bool key, const void* side, uint32_t sideSize) {
    return WriteRecorded(s, data, ChunkRequest{size, count, key, true, sideSize}, side);
}

HRESULT AviRandomAccessWriter::WriteRecorded(uint32_t s, const void* data,
                                             const ChunkRequest& request, const void* side) {
    if (s >= readBack_.size()) return E_INVALIDARG;
    ReadBackIndex& index = readBack_[s];
    ReserveOneMore(index.chunkOffsets);
    ReserveOneMore(index.sampleEnds);
    int64_t chunkOffset = 0;
    KELVRA_RETURN_IF_FAILED(WriteChunk(s, data, request, side, &chunkOffset));
    const uint32_t count = request.count;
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
    if (file() == nullptr) return E_INVALIDARG;
    uint8_t header[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(ReadAt(*file(), readBack_[s].chunkOffsets[c], header, sizeof header));
    *size = ChunkHeader::Decode(header).size;
    return S_OK;
}

HRESULT AviRandomAccessWriter::ReadChunk(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                         int32_t* outBytes) {
    const HRESULT hr = ReadChunkData(s, c, buffer, bufferSize, outBytes);
    RestorePosition();
    return hr;
}

HRESULT AviRandomAccessWriter::ReadChunkExt(uint32_t s, uint32_t c, void* buffer,
                                            int32_t bufferSize, int32_t* outBytes, void* side,
                                            int32_t* sideSize) {
    const HRESULT hr = ReadChunkDataExt(s, c, buffer, bufferSize, outBytes, side, sideSize);
    RestorePosition();
    return hr;
}

HRESULT AviRandomAccessWriter::ReadChunkData(uint32_t s, uint32_t c, void* buffer,
                                             int32_t bufferSize, int32_t* outBytes) {
    uint32_t size = 0;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeader(s, c, &size));
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    if (static_cast<int64_t>(size) > bufferSize) return E_INVALIDARG;
    return ReadExact(*file(), buffer, size);
}

HRESULT AviRandomAccessWriter::ReadChunkDataExt(uint32_t s, uint32_t c, void* buffer,
                                                int32_t bufferSize, int32_t* outBytes, void* side,
                                                int32_t* sideSize) {
    if (sideSize == nullptr) return E_POINTER;
    if (*sideSize < 0) return E_INVALIDARG;
    uint32_t size = 0;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeader(s, c, &size));
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    RiffFile& f = *file();
    if (buffer != nullptr) {
        if (static_cast<int64_t>(size) > bufferSize) return E_AVI_BUFFERTOOSMALL;
        KELVRA_RETURN_IF_FAILED(ReadExact(f, buffer, size));
        KELVRA_RETURN_IF_FAILED(SeekBy(f, size & 1));
    } else {
        KELVRA_RETURN_IF_FAILED(SeekBy(f, static_cast<int64_t>(PaddedSize(size))));
    }
    uint8_t header[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(ReadExact(f, header, sizeof header));
    const ChunkHeader sideHeader = ChunkHeader::Decode(header);
    if (sideHeader.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    // Side data longer than the caller's buffer is cut short, not refused.
    const uint32_t n = std::min(static_cast<uint32_t>(*sideSize), sideHeader.size);
    if (n != 0) {
        if (side == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(ReadExact(f, side, n));
    }
    *sideSize = static_cast<int32_t>(n);
    return S_OK;
}

}  // namespace kelvra::avi
