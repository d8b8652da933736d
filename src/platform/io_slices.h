// Checks shared by both systems' positioned reads and writes: the largest
// file offset, and the total length of a gathered write's slices (IoSlice)
// or a scattered read's buffers (IoBuffer).
#pragma once

#include <cstdint>
#include <limits>

#include "platform/result.h"

namespace kelvra::avi::platform {

inline constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

// The slices' total length after checking their pointers; the system's
// invalid-parameter error when it would reach past the largest offset.
template <class Slice>
[[nodiscard]] HRESULT GatherTotal(int64_t offset, const Slice* slices, int count, uint64_t* total) {
    if (count < 0 || (count > 0 && slices == nullptr)) return E_INVALIDARG;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        if (slices[i].size != 0 && slices[i].data == nullptr) return E_INVALIDARG;
        sum += slices[i].size;
    }
    if (sum > static_cast<uint64_t>(kMaxOffset - offset)) {
        return HresultFromSystemError(kErrorInvalidParameter);
    }
    *total = sum;
    return S_OK;
}

}  // namespace kelvra::avi::platform
