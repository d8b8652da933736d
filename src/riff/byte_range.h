// ByteRange: an offset and a size, in 64 bits, that are known to lie within
// a parent (a source or an enclosing range). Ranges are made only through
// checks, so a size read from a file cannot describe bytes its parent lacks.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace kelvra::avi {

class ByteRange {
public:
    // The empty range at offset 0.
    constexpr ByteRange() = default;

    // The whole of a parent of `size` bytes: offset 0, always valid.
    static constexpr ByteRange Whole(uint64_t size) { return ByteRange(0, size); }
    // The `size` bytes at `offset` in a parent of `parentSize` bytes.
    // E_AVI_BADFORMAT when offset + size passes the parent's end (an
    // offset + size that does not fit 64 bits passes it too); E_POINTER
    // for a null `out`. `*out` is changed only on success.
    [[nodiscard]] static HRESULT Within(uint64_t parentSize, uint64_t offset, uint64_t size,
                                        ByteRange* out);

    // A header of `headerSize` bytes at `offset` followed by `count`
    // records of `recordSize` bytes each, all within a parent of
    // `parentSize` bytes: the one check for a size, count or offset read
    // from a file before anything is read, allocated or written for it.
    // `*out` covers the header and the records. E_AVI_BADFORMAT when they
    // pass the parent's end (the count is compared by division, so no
    // product or sum can wrap); E_INVALIDARG for records of no size;
    // E_POINTER for a null `out`, which is changed only on success. With
    // a count of 0 it is Within(parentSize, offset, headerSize, out).
    [[nodiscard]] static HRESULT Records(uint64_t parentSize, uint64_t offset, uint64_t headerSize,
                                         uint64_t count, uint64_t recordSize, ByteRange* out);

    // The `size` bytes at `offset` from the start of this range, placed in
    // the same parent as this range (its offset is this->offset() +
    // `offset`). Codes and `*out` as Within.
    [[nodiscard]] HRESULT Sub(uint64_t offset, uint64_t size, ByteRange* out) const;
    // 0 when `count` elements of `elementSize` bytes each fit in this
    // range (count <= size() / elementSize), E_AVI_BADFORMAT when they do
    // not, E_INVALIDARG for an `elementSize` of 0. For checking a count
    // read from a file before anything is allocated for it.
    [[nodiscard]] HRESULT CountFits(uint64_t count, uint64_t elementSize) const;

    constexpr uint64_t offset() const { return offset_; }
    constexpr uint64_t size() const { return size_; }
    // One past the last byte; cannot wrap, since the range lies within its
    // parent.
    constexpr uint64_t End() const { return offset_ + size_; }
    constexpr bool empty() const { return size_ == 0; }

    friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;

private:
    constexpr ByteRange(uint64_t offset, uint64_t size) : offset_(offset), size_(size) {}

    uint64_t offset_ = 0;
    uint64_t size_ = 0;
};

}  // namespace kelvra::avi
