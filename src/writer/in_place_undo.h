// InPlaceUndo: the index fields a sample write rewrites in place, each
// with its bytes before, so that a failed write can put them back.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

class InPlaceUndo {
public:
    // The most fields one sample write rewrites in place: a standard index
    // entry, its count and the super index duration.
    static constexpr int kCapacity = 3;
    // The longest field: a super index entry.
    static constexpr uint32_t kMaxFieldSize = SuperIndexEntry::kSize;

    // Remembers `before` as the bytes at `offset`, which the caller is
    // about to rewrite. E_UNEXPECTED (0x8000FFFF) when kCapacity fields
    // are remembered already or `before` is longer than kMaxFieldSize:
    // nothing is remembered then, and the field must not be written.
    [[nodiscard]] HRESULT Remember(int64_t offset, std::span<const uint8_t> before);
    // The same for a slot that was never written: its bytes before are
    // zeros.
    [[nodiscard]] HRESULT RememberZeros(int64_t offset, uint32_t size);
    // Best effort: the values go back newest first, and are then
    // forgotten.
    void Undo(RiffFile& file);
    int count() const { return count_; }

private:
    struct Field {
        int64_t offset = 0;
        uint32_t size = 0;
        std::array<uint8_t, kMaxFieldSize> bytes{};
    };
    // The next free record, or null when none is left for `size` bytes.
    Field* Next(uint32_t size);

    std::array<Field, kCapacity> fields_{};
    int count_ = 0;
};

}  // namespace kelvra::avi
