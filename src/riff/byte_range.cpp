// The checked constructors of ByteRange.
#include "riff/byte_range.h"

namespace kelvra::avi {

HRESULT ByteRange::Within(uint64_t parentSize, uint64_t offset, uint64_t size, ByteRange* out) {
    if (out == nullptr) return E_POINTER;
    // Compared by subtraction, so that no sum can wrap.
    if (offset > parentSize || size > parentSize - offset) return E_AVI_BADFORMAT;
    *out = ByteRange(offset, size);
    return S_OK;
}

// A count is accepted when the bytes left after the header hold that many whole records. With a
// parent of 100, offset 10, header 8 and records of 16, 82 bytes are left and 82 / 16 is 5: a
// count of 5 passes, 6 fails.
HRESULT ByteRange::Records(uint64_t parentSize, uint64_t offset, uint64_t headerSize,
                           uint64_t count, uint64_t recordSize, ByteRange* out) {
    if (out == nullptr) return E_POINTER;
    // Must come before the division below; a record size of 0 with a count of 0 goes on, and the
    // count test there skips the division.
    if (recordSize == 0 && count != 0) return E_INVALIDARG;
    ByteRange header;
    KELVRA_RETURN_IF_FAILED(Within(parentSize, offset, headerSize, &header));
    const uint64_t left = parentSize - header.End();
    if (count != 0 && count > left / recordSize) return E_AVI_BADFORMAT;
    *out = ByteRange(offset, headerSize + count * recordSize);
    return S_OK;
}

HRESULT ByteRange::Sub(uint64_t offset, uint64_t size, ByteRange* out) const {
    if (out == nullptr) return E_POINTER;
    ByteRange inner;
    // Checked against this range's own size, not the parent's, so the result stays inside this
    // range and adding the two offsets cannot wrap.
    KELVRA_RETURN_IF_FAILED(Within(size_, offset, size, &inner));
    *out = ByteRange(offset_ + inner.offset_, inner.size_);
    return S_OK;
}

HRESULT ByteRange::CountFits(uint64_t count, uint64_t elementSize) const {
    if (elementSize == 0) return E_INVALIDARG;
    return count <= size_ / elementSize ? S_OK : E_AVI_BADFORMAT;
}

}  // namespace kelvra::avi
