// InPlaceUndo: a fixed set of remembered fields, refused past its capacity.
#include "writer/in_place_undo.h"

#include <algorithm>

namespace kelvra::avi {

// Hands out the slot at count_ and advances it. A refusal leaves count_ as it was, so callers have
// nothing to roll back.
InPlaceUndo::Field* InPlaceUndo::Next(uint32_t size) {
    if (count_ >= kCapacity || size > kMaxFieldSize) return nullptr;
    return &fields_[static_cast<size_t>(count_++)];
}

HRESULT InPlaceUndo::Remember(int64_t offset, std::span<const uint8_t> before) {
    // Clamped, since a plain cast would wrap: 0x100000004 bytes would become 4 and pass the check
    // in Next.
    const auto size = static_cast<uint32_t>(std::min<size_t>(before.size(), UINT32_MAX));
    Field* f = Next(size);
    if (f == nullptr) return kUnexpected;
    f->offset = offset;
    f->size = size;
    std::copy(before.begin(), before.end(), f->bytes.begin());
    return S_OK;
}

HRESULT InPlaceUndo::RememberZeros(int64_t offset, uint32_t size) {
    Field* f = Next(size);
    if (f == nullptr) return kUnexpected;
    f->offset = offset;
    f->size = size;
    std::fill_n(f->bytes.begin(), size, uint8_t{0});
    return S_OK;
}

void InPlaceUndo::Undo(RiffFile& file) {
    while (count_ > 0) {
        // Going backwards, the oldest bytes are written last and win where two records cover the
        // same offset.
        const Field& f = fields_[static_cast<size_t>(--count_)];
        (void)WriteAt(file, f.offset, f.bytes.data(), f.size);
    }
}

}  // namespace kelvra::avi
