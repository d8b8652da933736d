// The checked walk over the children of a RIFF parent.
#include "riff/chunk_walker.h"

#include <cstddef>
#include <span>

namespace kelvra::avi {

HRESULT ChunkWalker::Next(Chunk* out) {
    if (out == nullptr) return E_POINTER;
    if (Failed(status_)) return status_;
    const uint64_t left = rest_.size();
    if (left == 0) return S_FALSE;
    if (count_ >= maxChildren_) return Fail(E_AVI_BADFORMAT);
    if (left < ChunkHeader::kSize) return Fail(E_AVI_BADFORMAT);

    // One read covers the type of a RIFF or LIST too, when the parent has
    // the bytes for it; with fewer than 12 bytes left no RIFF or LIST fits.
    uint8_t bytes[ListHeader::kSize] = {};
    const size_t want = left >= ListHeader::kSize ? ListHeader::kSize : ChunkHeader::kSize;
    const std::span<const uint8_t> read(bytes, want);
    const HRESULT hr = source_->ReadAt(rest_.offset(), std::span<uint8_t>(bytes, want));
    if (Failed(hr)) return Fail(hr);

    const ChunkHeader header = ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(read));
    const uint64_t total =
        ChunkTotalLength(header.size);  // 64-bit: a size of 0xFFFFFFFF cannot wrap
    if (total > left) return Fail(E_AVI_BADFORMAT);
    Chunk chunk;
    chunk.id = header.id;
    chunk.size = header.size;
    chunk.headerOffset = rest_.offset();
    // A RIFF or LIST too small for its type has none (0): it is passed
    // over, and cannot be entered.
    if (chunk.IsList() && header.size >= 4) {
        // total <= left with a size of 4 or more, so all 12 bytes were read.
        chunk.listType = ListHeader::Decode(FixedSpan<ListHeader::kSize>(read)).type;
    }
    KELVRA_RETURN_IF_FAILED(Fail(rest_.Sub(ChunkHeader::kSize, header.size, &chunk.payload)));
    ByteRange after;
    KELVRA_RETURN_IF_FAILED(Fail(rest_.Sub(total, left - total, &after)));
    rest_ = after;
    ++count_;
    *out = chunk;
    return S_OK;
}

HRESULT ChunkWalker::Enter(const Chunk& list, ChunkWalker* child) const {
    if (child == nullptr) return E_POINTER;
    if (!list.IsList() || list.payload.size() < 4) return E_INVALIDARG;
    ChunkWalker walker;
    // The children fill the list's padded size: a list of odd size ends
    // with a child of odd size whose pad byte the size leaves out, and
    // that byte is the list's own pad byte. A payload cut short by its
    // caller gets no pad byte.
    const bool whole = list.payload.size() == list.size;
    // A list its caller found in the source has its pad byte there; one
    // built by the caller may end the source without it.
    uint64_t sourceSize = 0;
    const bool padThere = source_ != nullptr && source_->Size(&sourceSize) >= 0 &&
                          list.payload.End() < sourceSize;
    const uint64_t begin = list.payload.offset() + 4;
    const uint64_t children =
        list.payload.size() - 4 + (whole && padThere ? (list.size & 1u) : 0);
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(begin + children, begin, children, &walker.rest_));
    walker.source_ = source_;
    walker.maxChildren_ = maxChildren_;
    *child = walker;
    return S_OK;
}

}  // namespace kelvra::avi
