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

// Whether `id` can begin a chunk: four printable ASCII characters, as
// every chunk id is. Zeros (bytes that never reached the disk) and
// other bytes are no chunk header, and what follows them cannot be
// numbered.
bool IsChunkId(uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = (id >> (8 * i)) & 0xFFu;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

uint32_t Le32At(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

AviRawStream::~AviRawStream() = default;

HRESULT AviRawStream::Open(const RiffFile& riffSource, uint16_t number,
                           const AviFileOffsets& offsets) {
    source_ = nullptr;
    readAhead_.reset();
    fileSource_.reset();
    if (file_.IsOpen()) file_.Close();
    KELVRA_RETURN_IF_FAILED(file_.Reopen(riffSource));
    fileSource_ = std::make_unique<FileByteSource>(file_);
    return OpenSource(*fileSource_, number, offsets.moviOffsets, offsets.moviToFileEnd);
}

HRESULT AviRawStream::OpenSource(const ByteSource& byteSource, uint16_t number,
                                 std::vector<uint64_t> offsets, bool lastToEnd,
                                 const ReadAheadSizes& sizes) {
    source_ = nullptr;
    readAhead_ = std::make_unique<ReadAheadSource>(byteSource, sizes);
    source_ = readAhead_.get();
    moviOffsets_ = std::move(offsets);
    lastToEnd_ = lastToEnd;
    streamTag_ = StreamDigits(number);
    position_ = Position{};
    before_ = Position{};
    chunk_ = Chunk{};
    const HRESULT hr = NextMovi();
    if (hr == E_AVI_NOMORESAMPLES) {
        position_.ended = true;
    } else if (Failed(hr)) {
        position_.failure = hr;
    }
    return hr;
}

HRESULT AviRawStream::NextMovi() {
    if (position_.moviIndex >= 0 &&
        static_cast<size_t>(position_.moviIndex) >= moviOffsets_.size()) {
        return E_AVI_NOMORESAMPLES;
    }
    ++position_.moviIndex;
    if (static_cast<size_t>(position_.moviIndex) >= moviOffsets_.size()) return E_AVI_NOMORESAMPLES;

    const uint64_t offset = moviOffsets_[static_cast<size_t>(position_.moviIndex)];
    std::array<uint8_t, ListHeader::kSize> header{};
    KELVRA_RETURN_IF_FAILED(source_->ReadAt(offset, header));
    const std::span<const uint8_t> bytes(header);
    const uint32_t size = Le32At(bytes, ListHeader::kSizeOffset);
    if (Le32At(bytes, 0) != fcc::kList || Le32At(bytes, 8) != fcc::kMovi) return E_AVI_BADFORMAT;
    uint64_t sourceSize = 0;
    KELVRA_RETURN_IF_FAILED(source_->Size(&sourceSize));
    if (lastToEnd_ && static_cast<size_t>(position_.moviIndex) + 1 == moviOffsets_.size()) {
        // Its size says nothing: the children are every byte after its
        // type.
        if (offset > sourceSize || sourceSize - offset < ListHeader::kSize) return E_AVI_BADFORMAT;
        ByteRange children;
        KELVRA_RETURN_IF_FAILED(ByteRange::Within(sourceSize, offset + ListHeader::kSize,
                                                  sourceSize - offset - ListHeader::kSize,
                                                  &children));
        position_.walker = ChunkWalker(*source_, children);
        position_.listEnd = sourceSize;
        position_.toEnd = true;
        return S_OK;
    }
    if (size < 4) return E_AVI_BADFORMAT;
    ByteRange whole;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(sourceSize, offset, ChunkTotalLength(size), &whole));
    // The children: after the type, up to the size (the pad byte is no child).
    ByteRange children;
    KELVRA_RETURN_IF_FAILED(whole.Sub(ListHeader::kSize, uint64_t{size} - 4, &children));
    position_.walker = ChunkWalker(*source_, children);
    position_.listEnd = whole.End();
    return S_OK;
}

HRESULT AviRawStream::EnterTail() {
    uint64_t sourceSize = 0;
    KELVRA_RETURN_IF_FAILED(source_->Size(&sourceSize));
    if (position_.listEnd > sourceSize) return E_AVI_BADFORMAT;
    ByteRange tail;
    KELVRA_RETURN_IF_FAILED(
        ByteRange::Within(sourceSize, position_.listEnd, sourceSize - position_.listEnd, &tail));
    position_.walker = ChunkWalker(*source_, tail);
    position_.inTail = true;
    position_.toEnd = false;
    position_.listEnd = sourceSize;
    return S_OK;
}

HRESULT AviRawStream::NextChunk() {
    if (source_ == nullptr) return kUnexpected;
    if (position_.ended) return E_AVI_NOMORESAMPLES;
    KELVRA_RETURN_IF_FAILED(position_.failure);
    const Position start = position_;
    for (;;) {
        Chunk found;
        const HRESULT hr = position_.walker.Next(&found);
        KELVRA_RETURN_IF_FAILED(hr);  // the walker keeps its failure
        if (hr == S_OK && position_.inTail && found.id == fcc::kRiff &&
            found.listType == fcc::kEnd) {
            // The "END " RIFF closes the file: what follows it is left by
            // a release that stopped part-way.
            position_.ended = true;
            return E_AVI_NOMORESAMPLES;
        }
        if (hr == S_OK && !IsChunkId(found.id)) {
            // A hole in the data (a page lost in a power cut, index room
            // never written): the samples after it are reached through
            // the index, or after the repair, never renumbered here.
            position_.failure = E_AVI_BADFORMAT;
            return E_AVI_BADFORMAT;
        }
        if (hr == S_OK && position_.toEnd && found.id == fcc::kRiff) {
            // A list whose size was left open cannot hold a RIFF: the list
            // ended before it, and so did its RIFF, which was not the last.
            position_.failure = E_AVI_BADFORMAT;
            return E_AVI_BADFORMAT;
        }
        if (hr == S_OK) {
            if ((found.id & 0xFFFFu) != streamTag_) continue;
            if (checkFollowing_) {
                const HRESULT followed = CheckFollowing(position_.walker);
                if (followed < 0) {
                    position_.failure = followed;
                    return followed;
                }
            }
            before_ = start;
            chunk_ = found;
            return S_OK;
        }
        // The current list or the tail is walked to its clean end.
        if (position_.inTail) {
            position_.ended = true;
            return E_AVI_NOMORESAMPLES;
        }
        HRESULT next = NextMovi();
        if (next == E_AVI_NOMORESAMPLES) next = EnterTail();
        if (Failed(next)) {
            position_.failure = next;
            return next;
        }
    }
}

HRESULT AviRawStream::CheckFollowing(ChunkWalker walker) const {
    Chunk next;
    const HRESULT hr = walker.Next(&next);
    if (hr == S_FALSE) return S_OK;  // the chunk ends its list
    if (hr == S_OK) return IsChunkId(next.id) ? S_OK : E_AVI_BADFORMAT;
    if (hr != E_AVI_BADFORMAT) return hr;
    // A chunk cut short, or part of a header: what is there of its id.
    std::array<uint8_t, 4> id{};
    const auto n = static_cast<size_t>(std::min<uint64_t>(walker.Rest().size(), id.size()));
    KELVRA_RETURN_IF_FAILED(source_->ReadAt(walker.Rest().offset(), std::span(id).first(n)));
    for (size_t i = 0; i < n; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return E_AVI_BADFORMAT;
    }
    return S_OK;
}

void AviRawStream::PutBack() { position_ = before_; }

HRESULT AviRawStream::ReadChunkData(void* buffer) {
    if (source_ == nullptr) return kUnexpected;
    if (chunk_.size == 0) return S_OK;
    if (buffer == nullptr) return E_POINTER;
    // The walker placed the payload within the source; the pad byte after
    // it is no part of the data.
    return source_->ReadAt(
        chunk_.payload.offset(),
        std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(chunk_.size)));
}

HRESULT AviRawStream::SkipChunkData() { return source_ == nullptr ? kUnexpected : S_OK; }

HRESULT AviRawStream::ReadSideChunk(void* buffer, uint32_t* size) {
    if (size == nullptr) return E_POINTER;
    if (source_ == nullptr) return kUnexpected;
    KELVRA_RETURN_IF_FAILED(position_.failure);
    if (position_.ended) return E_AVI_NOSIDECHUNK;
    ChunkWalker ahead = position_.walker;
    Chunk side;
    const HRESULT hr = ahead.Next(&side);
    if (hr == E_AVI_BADFORMAT && ahead.Rest().size() > 0) {
        // A chunk that runs past its list, or a header cut short: no side
        // chunk unless the bytes of its id that are there begin "SxS " (a
        // side chunk cut short, then); the next NextChunk meets it.
        std::array<uint8_t, 4> id{};
        const auto n = static_cast<size_t>(std::min<uint64_t>(ahead.Rest().size(), id.size()));
        KELVRA_RETURN_IF_FAILED(source_->ReadAt(ahead.Rest().offset(), std::span(id).first(n)));
        std::array<uint8_t, 4> side{};
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = static_cast<uint8_t>(fcc::kSideData >> (8 * i));
        if (!std::equal(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(n), side.begin()))
            return E_AVI_NOSIDECHUNK;
    }
    KELVRA_RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) {
        // A side chunk cannot open the next list, and a sample that ends
        // the file (the last one of a recording whose writer died) is
        // whole without one. Fewer bytes than a header after it are a
        // header cut short.
        uint64_t sourceSize = 0;
        KELVRA_RETURN_IF_FAILED(source_->Size(&sourceSize));
        const uint64_t after = sourceSize > position_.listEnd ? sourceSize - position_.listEnd : 0;
        return after > 0 && after < ChunkHeader::kSize ? E_AVI_BADFORMAT : E_AVI_NOSIDECHUNK;
    }
    if (side.id != fcc::kSideData) return E_AVI_NOSIDECHUNK;
    const uint32_t count = std::min(*size, side.size);
    if (count > 0) {
        if (buffer == nullptr) return E_POINTER;
        KELVRA_RETURN_IF_FAILED(source_->ReadAt(
            side.payload.offset(), std::span<uint8_t>(static_cast<uint8_t*>(buffer), count)));
    }
    *size = count;
    position_.walker = ahead;
    return S_OK;
}

HRESULT AviRawStream::Peek() {
    const Position saved = position_;
    const Position savedBefore = before_;
    KELVRA_RETURN_IF_FAILED(NextChunk());
    position_ = saved;
    before_ = savedBefore;
    return S_OK;
}

}  // namespace kelvra::avi
