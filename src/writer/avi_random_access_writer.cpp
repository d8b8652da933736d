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
    // Doubling keeps repeated calls cheap, since a vector is only reallocated when full: an empty
    // one gets room for 16, a full 16 becomes 32.
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, list.capacity() * 2));
}

}  // namespace

// While uniform, the end is computed: with 5 samples per chunk, chunk 2 ends at 15. Otherwise it
// is looked up: chunk 5000 is slot 904 of block 1.
uint32_t SampleEnds::EndOf(uint32_t c) const {
    if (uniform()) return (c + 1) * uniformCount_;
    return blocks_[c / kBlock][c % kBlock];
}

uint32_t SampleEnds::ChunkHolding(uint32_t sample) const {
    if (uniform()) {
        // Chunks that all count zero samples hold none, and the division below needs a non-zero
        // count.
        if (uniformCount_ == 0) return chunks_;
        // With 3 chunks of 5 samples, sample 14 gives chunk 2, while sample 15 gives 3, which
        // equals chunks() and so means not found.
        return std::min(chunks_, sample / uniformCount_);
    }
    // Ends never decrease: the first chunk whose end passes the sample.
    uint32_t low = 0;
    // Starting one past the last chunk lets the search end at chunks_ when no end passes the
    // sample.
    uint32_t high = chunks_;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        // Equality moves on, because an end is one past the chunk's last sample. This also skips
        // chunks of zero samples: with ends 3, 3, 7, sample 3 leads to chunk 2.
        if (EndOf(mid) <= sample) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void SampleEnds::Reserve(uint32_t count) {
    if (uniform()) {
        // The first chunk may have any count, as Add then takes it for the uniform one.
        if (chunks_ == 0 || count == uniformCount_) return;
        // The first chunk with another count: the ends so far are written out.
        std::vector<std::unique_ptr<uint32_t[]>> blocks;
        // The bound includes chunks_ itself, so the chunk about to be added has a slot too: 4096
        // chunks so far give two blocks.
        for (uint32_t c = 0; c <= chunks_; c += kBlock)
            blocks.push_back(std::make_unique<uint32_t[]>(kBlock));
        // EndOf still computes the ends here, because blocks_ stays empty until the swap. An
        // allocation that throws before it leaves the record as it was.
        for (uint32_t c = 0; c < chunks_; ++c) blocks[c / kBlock][c % kBlock] = EndOf(c);
        blocks_.swap(blocks);
        return;
    }
    // True only when every block is full. If a write fails after its Reserve, the block added for
    // it is still free and the next call adds none.
    if (chunks_ / kBlock == blocks_.size()) {
        ReserveOneMore(blocks_);
        blocks_.push_back(std::make_unique<uint32_t[]>(kBlock));
    }
}

void SampleEnds::Add(uint32_t count) {
    if (uniform() && chunks_ == 0) uniformCount_ = count;
    samples_ += count;
    // samples_ already includes this chunk, so the stored value is its end and not its start.
    if (!uniform()) blocks_[chunks_ / kBlock][chunks_ % kBlock] = samples_;
    ++chunks_;
}

HRESULT AviRandomAccessWriter::Prepare(RiffFile& file, const std::vector<StreamRecord>& records) {
    // Sized first: running out of memory then leaves the file untouched.
    std::vector<ReadBackIndex> readBack(records.size());
    KELVRA_RETURN_IF_FAILED(WriteHeaders(file, records));
    // Reached only when the whole header area was written; a failed layout leaves the previous
    // record in place.
    readBack_.swap(readBack);
    return S_OK;
}

HRESULT AviRandomAccessWriter::Write(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                     bool key) {
    return WriteRecorded(s, data, ChunkRequest{size, count, key, false, 0}, nullptr);
}

HRESULT AviRandomAccessWriter::WriteExt(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                        bool key, const void* side, uint32_t sideSize) {
    // The side chunk is requested even when sideSize is 0, so ReadChunkExt then finds an empty one
    // instead of reporting none.
    return WriteRecorded(s, data, ChunkRequest{size, count, key, true, sideSize}, side);
}

HRESULT AviRandomAccessWriter::WriteRecorded(uint32_t s, const void* data,
                                             const ChunkRequest& request, const void* side) {
    if (s >= readBack_.size()) return E_INVALIDARG;
    ReadBackIndex& index = readBack_[s];
    // Both reservations come before WriteChunk. A throw after it would leave a chunk on disk and
    // in the stream's counters that the record does not know, and all later chunk numbers would be
    // off by one.
    index.ends.Reserve(request.count);
    ReserveOneMore(index.spans);
    int64_t chunkOffset = 0;
    KELVRA_RETURN_IF_FAILED(WriteChunk(s, data, request, side, &chunkOffset));
    const StreamRecord& st = stream(s);
    // The chunk is the first of a standard index just begun.
    if (st.stdIndexHeader.nEntriesInUse == 1)
        index.spans.push_back(
            ReadBackSpan{st.ixOffset, st.stdIndexHeader.qwBaseOffset, index.ends.chunks()});
    // Must follow the span above, which takes chunks() as the number of the chunk just written,
    // before Add raises it.
    index.ends.Add(request.count);
    return S_OK;
}

HRESULT AviRandomAccessWriter::FindChunk(uint32_t s, uint32_t sample, uint32_t* chunk) const {
    if (s >= readBack_.size()) return E_INVALIDARG;
    const SampleEnds& ends = readBack_[s].ends;
    const uint32_t found = ends.ChunkHolding(sample);
    // ChunkHolding reports a sample beyond the last end as chunks(), and the caller's variable is
    // then left untouched.
    if (found >= ends.chunks()) return E_AVI_NOMORESAMPLES;
    *chunk = found;
    return S_OK;
}

HRESULT AviRandomAccessWriter::LocateChunk(uint32_t s, uint32_t c, uint32_t* size,
                                           int64_t* dataOffset) {
    if (s >= readBack_.size()) return E_INVALIDARG;
    const ReadBackIndex& index = readBack_[s];
    // Also guards the search below: a stream's first chunk begins its first standard index, so a
    // recorded chunk has a span at or before it.
    if (c >= index.ends.chunks()) return E_AVI_NOMORESAMPLES;
    // Once the file is finished nothing can be read back.
    if (file() == nullptr) return E_INVALIDARG;
    // The last standard index that begins at or before the chunk.
    const auto span = std::prev(std::upper_bound(
        index.spans.begin(), index.spans.end(), c,
        [](uint32_t chunk, const ReadBackSpan& x) { return chunk < x.firstChunk; }));
    // The entry's slot counts from the span's first chunk: if an index begins at chunk 4096, chunk
    // 5000 is its entry 904.
    uint8_t entryBytes[StdIndexEntry::kSize];
    KELVRA_RETURN_IF_FAILED(ReadAt(*file(),
                                   StdIndexHeader::EntryAt(span->ixOffset, c - span->firstChunk),
                                   entryBytes, sizeof entryBytes));
    const StdIndexEntry entry = StdIndexEntry::Decode(entryBytes);
    *size = entry.dwSize & ~kIndexNonKeyFrame;
    *dataOffset = static_cast<int64_t>(span->baseOffset + entry.dwOffset);
    return S_OK;
}

HRESULT AviRandomAccessWriter::ReadCheckedData(uint32_t s, int64_t dataOffset, void* buffer,
                                               uint32_t size) {
    // The chunk header comes in the same call as the data: data that never
    // reached the disk reads back as zeros, and the header shows it.
    if (dataOffset < static_cast<int64_t>(ChunkHeader::kSize)) return E_AVI_BADFORMAT;
    uint8_t headerBytes[ChunkHeader::kSize];
    const platform::IoBuffer pieces[] = {{headerBytes, sizeof headerBytes}, {buffer, size}};
    KELVRA_RETURN_IF_FAILED(
        ReadGatherAt(*file(), dataOffset - static_cast<int64_t>(sizeof headerBytes), pieces, 2));
    const ChunkHeader header = ChunkHeader::Decode(headerBytes);
    // The engine numbers its streams below kMaxStreams.
    if (header.size != size ||
        !ChunkIdNamesStream(header.id, static_cast<uint16_t>(s), stream(s).strh.fccType))
        return E_AVI_BADFORMAT;
    return S_OK;
}

HRESULT AviRandomAccessWriter::ReadChunk(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                         int32_t* outBytes) {
    const HRESULT hr = ReadChunkData(s, c, buffer, bufferSize, outBytes);
    // Runs on failure as well, since the read may have moved the position before it failed.
    // Without an attached file it does nothing.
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
    int64_t dataOffset = 0;
    KELVRA_RETURN_IF_FAILED(LocateChunk(s, c, &size, &dataOffset));
    // Set before the buffer is checked, so a caller whose buffer was too small learns the size to
    // retry with.
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    // Compared as signed 64-bit values, so a negative bufferSize is refused instead of turning
    // into a huge unsigned one.
    if (static_cast<int64_t>(size) > bufferSize) return E_INVALIDARG;
    return ReadCheckedData(s, dataOffset, buffer, size);
}

HRESULT AviRandomAccessWriter::ReadChunkDataExt(uint32_t s, uint32_t c, void* buffer,
                                                int32_t bufferSize, int32_t* outBytes, void* side,
                                                int32_t* sideSize) {
    if (sideSize == nullptr) return E_POINTER;
    // Refused before any read, because the cast to unsigned further down would turn a negative
    // length into a huge limit.
    if (*sideSize < 0) return E_INVALIDARG;
    uint32_t size = 0;
    int64_t dataOffset = 0;
    KELVRA_RETURN_IF_FAILED(LocateChunk(s, c, &size, &dataOffset));
    if (outBytes != nullptr) *outBytes = static_cast<int32_t>(size);
    RiffFile& f = *file();
    if (buffer != nullptr) {
        if (static_cast<int64_t>(size) > bufferSize) return E_AVI_BUFFERTOOSMALL;
        KELVRA_RETURN_IF_FAILED(ReadCheckedData(s, dataOffset, buffer, size));
        // The checked read ends right after the data; an odd size has a pad byte before the side
        // chunk, so 1001 bytes skip one more.
        KELVRA_RETURN_IF_FAILED(SeekBy(f, size & 1));
    } else {
        KELVRA_RETURN_IF_FAILED(
            Seek(f, dataOffset + static_cast<int64_t>(PaddedSize(size)), SeekOrigin::kBegin));
    }
    uint8_t header[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(ReadExact(f, header, sizeof header));
    const ChunkHeader sideHeader = ChunkHeader::Decode(header);
    if (sideHeader.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    // Side data longer than the caller's buffer is cut short, not refused.
    const uint32_t n = std::min(static_cast<uint32_t>(*sideSize), sideHeader.size);
    // With nothing to deliver, because the side chunk is empty or the caller passed 0, a null side
    // pointer is accepted and the call succeeds with a length of 0.
    if (n != 0) {
        if (side == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(ReadExact(f, side, n));
    }
    *sideSize = static_cast<int32_t>(n);
    return S_OK;
}

}  // namespace kelvra::avi
