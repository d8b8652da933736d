// WriteTrailer: the trailer written where nothing is overwritten, switched
// to with one small write, then moved into its place.
#include "writer/trailer_writer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "layout/avi_layout.h"
#include "riff/chunk_buffer.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

constexpr uint8_t kZeroPad[1] = {0};

// The new trailer's bytes, as slices over its headers and the callers'
// chunk data.
class TrailerBytes {
public:
    // E_INVALIDARG when the "EXTN" RIFF's size would not fit 32 bits.
    [[nodiscard]] HRESULT Build(std::span<const FileDataChunk> chunks) {
        uint64_t extnSize = 4;
        for (const FileDataChunk& chunk : chunks) extnSize += ChunkTotalLength(chunk.size);
        if (extnSize > kMaxExtnSize) return E_INVALIDARG;
        ListHeader{fcc::kRiff, static_cast<uint32_t>(extnSize), fcc::kExtn}.Encode(extn_);
        EndRiffHeader().Encode(end_);
        headers_.resize(chunks.size() * ChunkHeader::kSize);
        slices_.reserve(2 + 3 * chunks.size());
        slices_.push_back({extn_, sizeof extn_});
        for (size_t i = 0; i < chunks.size(); ++i) {
            const FileDataChunk& chunk = chunks[i];
            const std::span<uint8_t, ChunkHeader::kSize> header(
                headers_.data() + i * ChunkHeader::kSize, ChunkHeader::kSize);
            ChunkHeader{chunk.id, chunk.size}.Encode(header);
            slices_.push_back({header.data(), ChunkHeader::kSize});
            if (chunk.size != 0) slices_.push_back({chunk.data, chunk.size});
            if (chunk.size & 1) slices_.push_back({kZeroPad, 1});
        }
        slices_.push_back({end_, sizeof end_});
        extnSize_ = static_cast<uint32_t>(extnSize);
        length_ = ChunkHeader::kSize + extnSize + sizeof end_;
        return S_OK;
    }

    // The whole trailer's length, and the "EXTN" RIFF's size field.
    uint64_t length() const { return length_; }
    uint32_t extnSize() const { return extnSize_; }

    // Writes the trailer at `offset`, leaving out its first `skip` bytes
    // (fewer than those of the first slice).
    [[nodiscard]] HRESULT WriteAt(RiffFile& file, int64_t offset, uint32_t skip) {
        std::vector<platform::IoSlice> slices(slices_);
        slices[0].data = static_cast<const uint8_t*>(slices[0].data) + skip;
        slices[0].size -= skip;
        if (slices.size() > INT32_MAX) return E_INVALIDARG;
        return WriteGatherAt(file, offset + static_cast<int64_t>(skip), slices.data(),
                             static_cast<int>(slices.size()));
    }

private:
    uint8_t extn_[ListHeader::kSize] = {};
    uint8_t end_[ListHeader::kSize] = {};
    std::vector<uint8_t> headers_;
    std::vector<platform::IoSlice> slices_;
    uint64_t length_ = 0;
    uint32_t extnSize_ = 0;
};

// A write that may have made the file longer failed: the file is cut back
// to `end`, as far as the system allows, so that no part of it stays.
HRESULT CutBackAfter(RiffFile& file, int64_t end, HRESULT failure, const SyncStep& sync) {
    if (Seek(file, end, SeekOrigin::kBegin) >= 0) (void)Truncate(file);
    (void)sync();
    return failure;
}

[[nodiscard]] HRESULT WriteFields(RiffFile& file, std::span<const FieldBytes> fields) {
    for (const FieldBytes& field : fields) {
        KELVRA_RETURN_IF_FAILED(WriteAt(file, field.offset, field.bytes.data(),
                                        static_cast<uint32_t>(field.bytes.size())));
    }
    return S_OK;
}

[[nodiscard]] HRESULT WriteChunkHeaderAt(RiffFile& file, int64_t offset, ChunkHeader header) {
    uint8_t bytes[ChunkHeader::kSize];
    header.Encode(bytes);
    return WriteAt(file, offset, bytes, sizeof bytes);
}

[[nodiscard]] HRESULT Steps(RiffFile& file, const TrailerPlace& place,
                            std::span<const FileDataChunk> chunks,
                            std::span<const FieldBytes> clear, const SyncStep& sync) {
    TrailerBytes trailer;
    KELVRA_RETURN_IF_FAILED(trailer.Build(chunks));
    const int64_t dataEnd = place.dataEnd;
    int64_t oldEnd = std::max(place.oldEnd, dataEnd);
    const bool addEnd = !place.oldFinished || place.oldEnd <= dataEnd;
    const auto length = static_cast<int64_t>(trailer.length());
    // The copy lies after the old trailer and after the place of the new
    // one, so that writing either never touches it; the "JUNK" chunk
    // covers everything before it.
    const int64_t copyAt =
        std::max(oldEnd + (addEnd ? int64_t{ListHeader::kSize} : 0), dataEnd + length);
    const uint64_t junkSize = static_cast<uint64_t>(copyAt - dataEnd) - ChunkHeader::kSize;
    if (junkSize > kMaxSizeField) return E_INVALIDARG;

    // Everything the trailer vouches for reaches the disk before it.
    KELVRA_RETURN_IF_FAILED(sync());
    if (addEnd) {
        uint8_t end[ListHeader::kSize];
        EndRiffHeader().Encode(end);
        const HRESULT hr = WriteAt(file, oldEnd, end, sizeof end);
        if (hr < 0) return CutBackAfter(file, oldEnd, hr, sync);
        oldEnd += static_cast<int64_t>(sizeof end);
        KELVRA_RETURN_IF_FAILED(sync());
    }
    // The file reads as finished from here on: what only a file being
    // recorded carries goes, made durable with the next step.
    KELVRA_RETURN_IF_FAILED(WriteFields(file, clear));
    HRESULT hr = trailer.WriteAt(file, copyAt, 0);
    if (hr < 0) return CutBackAfter(file, oldEnd, hr, sync);
    KELVRA_RETURN_IF_FAILED(sync());
    // The switch: the old trailer, and whatever lies up to the copy,
    // become filler.
    KELVRA_RETURN_IF_FAILED(
        WriteChunkHeaderAt(file, dataEnd, ChunkHeader{fcc::kJunk, static_cast<uint32_t>(junkSize)}));
    KELVRA_RETURN_IF_FAILED(sync());
    // The trailer in its place: all inside the filler but its first 8
    // bytes, then those.
    KELVRA_RETURN_IF_FAILED(trailer.WriteAt(file, dataEnd, ChunkHeader::kSize));
    KELVRA_RETURN_IF_FAILED(sync());
    uint8_t extn[ListHeader::kSize];
    ListHeader{fcc::kRiff, trailer.extnSize(), fcc::kExtn}.Encode(extn);
    KELVRA_RETURN_IF_FAILED(WriteAt(file, dataEnd, extn, ChunkHeader::kSize));
    KELVRA_RETURN_IF_FAILED(sync());
    KELVRA_RETURN_IF_FAILED(Seek(file, dataEnd + length, SeekOrigin::kBegin));
    KELVRA_RETURN_IF_FAILED(Truncate(file));
    return sync();
}

}  // namespace

HRESULT WriteTrailer(RiffFile& file, const TrailerPlace& place,
                     std::span<const FileDataChunk> chunks, std::span<const FieldBytes> clear,
                     const SyncStep& sync) {
    try {
        return Steps(file, place, chunks, clear, sync);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kelvra::avi
