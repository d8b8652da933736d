// AviRawStream: walking the movi lists and the file's tail for one
// stream's chunks, by offsets kept here and positioned reads only.
#include "forward/avi_raw_stream.h"

#include <algorithm>
#include <array>
#include <span>

#include "layout/avi_layout.h"
#include "platform/result.h"

namespace kelvra::avi {

namespace {

uint32_t Le32At(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

AviRawStream::~AviRawStream() = default;

HRESULT AviRawStream::Open(const RiffFile& riffSource, uint16_t number,
                           const AviFileOffsets& offsets) {
    source = nullptr;
    fileSource.reset();
    if (file.IsOpen()) file.Close();
    KELVRA_RETURN_IF_FAILED(file.Reopen(riffSource));
    fileSource = std::make_unique<FileByteSource>(file);
    return OpenSource(*fileSource, number, offsets.moviOffsets);
}

HRESULT AviRawStream::OpenSource(const ByteSource& byteSource, uint16_t number,
                                 std::vector<uint64_t> offsets) {
    source = &byteSource;
    moviOffsets = std::move(offsets);
    streamTag = StreamDigits(number);
    position = Position{};
    before = Position{};
    chunk = Chunk{};
    paddedSize = 0;
    const HRESULT hr = NextMovi();
    if (hr == E_AVI_NOMORESAMPLES) {
        position.ended = true;
    } else if (Failed(hr)) {
        position.failure = hr;
    }
    return hr;
}

HRESULT AviRawStream::NextMovi() {
    if (position.moviIndex >= 0 && static_cast<size_t>(position.moviIndex) >= moviOffsets.size()) {
        return E_AVI_NOMORESAMPLES;
    }
    ++position.moviIndex;
    if (static_cast<size_t>(position.moviIndex) >= moviOffsets.size()) return E_AVI_NOMORESAMPLES;

    const uint64_t offset = moviOffsets[static_cast<size_t>(position.moviIndex)];
    std::array<uint8_t, ListHeader::kSize> header{};
    KELVRA_RETURN_IF_FAILED(source->ReadAt(offset, header));
    const std::span<const uint8_t> bytes(header);
    const uint32_t size = Le32At(bytes, ListHeader::kSizeOffset);
    if (Le32At(bytes, 0) != fcc::kList || Le32At(bytes, 8) != fcc::kMovi || size < 4) {
        return E_AVI_BADFORMAT;
    }
    uint64_t sourceSize = 0;
    KELVRA_RETURN_IF_FAILED(source->Size(&sourceSize));
    ByteRange whole;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(sourceSize, offset, ChunkTotalLength(size), &whole));
    // The children: after the type, up to the size (the pad byte is no child).
    ByteRange children;
    KELVRA_RETURN_IF_FAILED(whole.Sub(ListHeader::kSize, uint64_t{size} - 4, &children));
    position.walker = ChunkWalker(*source, children);
    position.listEnd = whole.End();
    return S_OK;
}

HRESULT AviRawStream::EnterTail() {
    uint64_t sourceSize = 0;
    KELVRA_RETURN_IF_FAILED(source->Size(&sourceSize));
    if (position.listEnd > sourceSize) return E_AVI_BADFORMAT;
    ByteRange tail;
    KELVRA_RETURN_IF_FAILED(
        ByteRange::Within(sourceSize, position.listEnd, sourceSize - position.listEnd, &tail));
    position.walker = ChunkWalker(*source, tail);
    position.inTail = true;
    position.listEnd = sourceSize;
    return S_OK;
}

HRESULT AviRawStream::NextChunk() {
    if (source == nullptr) return kUnexpected;
    if (position.ended) return E_AVI_NOMORESAMPLES;
    KELVRA_RETURN_IF_FAILED(position.failure);
    const Position start = position;
    for (;;) {
        Chunk found;
        const HRESULT hr = position.walker.Next(&found);
        KELVRA_RETURN_IF_FAILED(hr);  // the walker keeps its failure
        if (hr == S_OK) {
            if ((found.id & 0xFFFFu) != streamTag) continue;
            before = start;
            chunk = found;
            paddedSize = ChunkTotalLength(found.size) - ChunkHeader::kSize;
            return S_OK;
        }
        // The current list or the tail is walked to its clean end.
        if (position.inTail) {
            position.ended = true;
            return E_AVI_NOMORESAMPLES;
        }
        HRESULT next = NextMovi();
        if (next == E_AVI_NOMORESAMPLES) next = EnterTail();
        if (Failed(next)) {
            position.failure = next;
            return next;
        }
    }
}

void AviRawStream::PutBack() { position = before; }

HRESULT AviRawStream::ReadChunkData(void* buffer) {
    if (source == nullptr) return kUnexpected;
    if (paddedSize == 0) return S_OK;
    if (buffer == nullptr) return E_POINTER;
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (paddedSize > SIZE_MAX) return E_AVI_BADFORMAT;
    }
    // The walker placed the payload and its pad byte within the source.
    return source->ReadAt(
        chunk.payload.offset(),
        std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(paddedSize)));
}

HRESULT AviRawStream::SkipChunkData() { return source == nullptr ? kUnexpected : S_OK; }

HRESULT AviRawStream::ReadSideChunk(void* buffer, uint32_t* size) {
    if (size == nullptr) return E_POINTER;
    if (source == nullptr) return kUnexpected;
    KELVRA_RETURN_IF_FAILED(position.failure);
    if (position.ended) return E_AVI_NOSIDECHUNK;
    ChunkWalker ahead = position.walker;
    Chunk side;
    const HRESULT hr = ahead.Next(&side);
    KELVRA_RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) {
        // A side chunk cannot open the next list, and a sample that ends
        // the file (the last one of a recording whose writer died) is
        // whole without one. Fewer bytes than a header after it are a
        // header cut short.
        uint64_t sourceSize = 0;
        KELVRA_RETURN_IF_FAILED(source->Size(&sourceSize));
        const uint64_t after = sourceSize > position.listEnd ? sourceSize - position.listEnd : 0;
        return after > 0 && after < ChunkHeader::kSize ? E_AVI_BADFORMAT : E_AVI_NOSIDECHUNK;
    }
    if (side.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    const uint32_t count = std::min(*size, side.size);
    if (count > 0) {
        if (buffer == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(source->ReadAt(
            side.payload.offset(), std::span<uint8_t>(static_cast<uint8_t*>(buffer), count)));
    }
    *size = count;
    position.walker = ahead;
    return S_OK;
}

HRESULT AviRawStream::Peek() {
    const Position saved = position;
    const Position savedBefore = before;
    KELVRA_RETURN_IF_FAILED(NextChunk());
    position = saved;
    before = savedBefore;
    return S_OK;
}

}  // namespace kelvra::avi
