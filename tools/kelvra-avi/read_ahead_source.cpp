// The read-ahead window.
#include "read_ahead_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kelvra::tool {

bool ReadAheadSource::Fill(uint64_t offset, size_t least) const {
    // A window that served many reads was worth reading: the next is
    // larger. One that served a few was not: back to small.
    next_ = served_ >= kServedToGrow ? std::min(next_ * 2, window_) : kSmallestWindow;
    served_ = 0;
    held_ = 0;
    // The window never reaches past the size the walk began with, so what
    // it holds is bounded by the file; the caller placed `least` bytes
    // from `offset` within it.
    const auto length =
        static_cast<size_t>(std::min<uint64_t>(std::max(next_, least), size_ - offset));
    if (length > capacity_) {
        // Not zeroed: every byte is read into before it is looked at.
        bytes_.reset(new (std::nothrow) uint8_t[length]);
        capacity_ = bytes_ ? length : 0;
        if (!bytes_) return false;
    }
    ++reads_;
    if (source_.ReadAt(offset, std::span<uint8_t>(bytes_.get(), length)) < 0) return false;
    windowOffset_ = offset;
    held_ = length;
    return true;
}

HRESULT ReadAheadSource::ViewElsewhere(uint64_t offset, size_t length, const uint8_t** at) const {
    if (length > kLargestAnswered) return E_INVALIDARG;
    const bool fitsFile = offset <= size_ && length <= size_ - offset;
    if (length != 0 && fitsFile && Fill(offset, length)) {
        ++served_;
        *at = bytes_.get() + (offset - windowOffset_);
        return S_OK;
    }
    ++reads_;
    *at = passed_;
    return source_.ReadAt(offset, std::span<uint8_t>(passed_, length));
}

HRESULT ReadAheadSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
    if (out.size() > kLargestAnswered) {
        ++reads_;
        return source_.ReadAt(offset, out);
    }
    const uint8_t* at = nullptr;
    KELVRA_RETURN_IF_FAILED(View(offset, out.size(), &at));
    if (!out.empty()) std::memcpy(out.data(), at, out.size());
    return S_OK;
}

}  // namespace kelvra::tool
