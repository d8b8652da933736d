// ChunkWalker: the one checked walk over the chunks of a RIFF parent (the
// whole file, or the children of a RIFF or LIST), for readers of untrusted
// files. Every child it reports lies, pad byte included, within its parent.
#pragma once

#include <cstdint>

#include "platform/result.h"
#include "riff/byte_range.h"
#include "riff/byte_source.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

// One child as found in the file.
struct Chunk {
    uint32_t id = 0;
    uint32_t size = 0;          // the size field: payload bytes, not the header or the pad byte
    uint32_t listType = 0;      // the type of a RIFF or LIST; 0 for every other chunk
    uint64_t headerOffset = 0;  // the first byte of the 8-byte header, in the source
    // The `size` bytes after the header, pad byte excluded; for a RIFF or
    // LIST it starts with the 4-byte type.
    ByteRange payload;

    bool IsList() const { return id == fcc::kRiff || id == fcc::kList; }
};

// Walks the children of one parent range front to back. Each Next() makes
// at most one read from the source and, on success, moves past the whole
// child (header, payload and pad byte) whatever the caller does with it,
// so the walk always advances by at least 8 bytes and ends.
//
// The first failure ends the walk: that Next() and every later one return
// the same code without reading or moving. Rest() then covers the bytes
// from the child that failed to the parent's end, so that a tolerant
// scanner can look at them itself; in particular a remainder of 1 to 7
// bytes (a lone pad byte, a cut header) is E_AVI_BADFORMAT with Rest()
// holding exactly those bytes.
class ChunkWalker {
public:
    static constexpr uint64_t kNoLimit = UINT64_MAX;

    // A walker over nothing: Next() gives S_FALSE.
    ChunkWalker() = default;
    // Walks `parent`, which the caller has placed within `source`
    // (ByteRange::Whole of the source's size at the top level, a
    // Chunk::payload or an Enter() below it). `source` must outlive the
    // walker. More than `maxChildren` children is E_AVI_BADFORMAT.
    ChunkWalker(const ByteSource& source, ByteRange parent, uint64_t maxChildren = kNoLimit)
        : source_(&source), rest_(parent), maxChildren_(maxChildren) {}

    // Reports the next child in `*out` and returns 0; S_FALSE (and `*out`
    // unchanged) when the parent's bytes are all walked. E_AVI_BADFORMAT
    // when the remaining bytes cannot hold a header, when the child's
    // header and padded payload run past the parent, or when the child
    // would be one more than maxChildren; a failed read is its own code.
    // A RIFF or LIST whose size is below 4 has no room for its type: it is
    // reported with list type 0 and cannot be entered.
    // E_POINTER for a null `out` (the walk is unchanged).
    [[nodiscard]] HRESULT Next(Chunk* out);
    // A walker over the children of `list` (its payload after the type),
    // on the same source and with the same maxChildren. E_INVALIDARG when
    // `list` is no RIFF or LIST or its payload cannot hold the type;
    // E_POINTER for a null `child`.
    [[nodiscard]] HRESULT Enter(const Chunk& list, ChunkWalker* child) const;

    // The bytes not walked yet: from the next header to the parent's end.
    ByteRange Rest() const { return rest_; }
    // The children reported so far.
    uint64_t count() const { return count_; }
    // 0 while the walk can go on; else the failure that ended it.
    [[nodiscard]] HRESULT status() const { return status_; }

private:
    [[nodiscard]] HRESULT Fail(HRESULT hr) {
        status_ = hr;
        return hr;
    }

    const ByteSource* source_ = nullptr;
    ByteRange rest_;
    uint64_t count_ = 0;
    uint64_t maxChildren_ = kNoLimit;
    HRESULT status_ = S_OK;
};

}  // namespace kelvra::avi
