// ReadAheadSource: a byte source over another that answers the small reads
// of a walk front to back (chunk headers, one after another) from a window
// of the file read in one go, so that walking a movi list of many small
// chunks costs a system read per window, not one per chunk. Reads of more
// than a few headers go to the source beneath as they are, and a window
// that cannot be read (the file shrank) leaves the read to it too, so
// every outcome is the one the source beneath gives. The window starts
// small and doubles after each window that answered many reads (small
// chunks close together), and falls back to small after one that answered
// few, so that chunks far apart, or reads all over the file (a hostile
// index), cost a small window each, not a large one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "riff/byte_source.h"

namespace kelvra::tool {

class ReadAheadSource final : public avi::ByteSource {
public:
    // Reads into a buffer the allocator maps on its own (128 KiB or more)
    // were measured several times slower than into a smaller one, so the
    // window stays below that.
    static constexpr size_t kDefaultWindow = size_t{1} << 16;
    static constexpr size_t kSmallestWindow = size_t{4} << 10;
    // Larger reads (an index chunk, a block of entries) go to the source
    // beneath and leave the window as it is.
    static constexpr size_t kLargestAnswered = size_t{1} << 10;
    // The reads a window answers for the next to be twice as long.
    static constexpr uint64_t kServedToGrow = 8;

    // Reads `source`, `size` bytes long (as its Size gave it when the walk
    // began); no window reaches past `size` or grows beyond `window` bytes
    // (at least kSmallestWindow). `source` must outlive this.
    ReadAheadSource(const avi::ByteSource& source, uint64_t size, size_t window = kDefaultWindow)
        : source_(source),
          size_(size),
          window_(std::max(window, kSmallestWindow)),
          next_(kSmallestWindow) {}

    [[nodiscard]] HRESULT Size(uint64_t* size) const override { return source_.Size(size); }
    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    // The `length` bytes from `offset` (at most kLargestAnswered) where
    // they are held, with the outcomes of ReadAt, in place of a copy: `*at`
    // points at them until the next read.
    [[nodiscard]] HRESULT View(uint64_t offset, size_t length, const uint8_t** at) const {
        // Held bytes lie within the size: nothing more to check.
        if (held_ != 0 && length != 0 && length <= kLargestAnswered && offset >= windowOffset_ &&
            offset - windowOffset_ <= held_ && length <= held_ - (offset - windowOffset_)) {
            ++served_;
            *at = bytes_.get() + (offset - windowOffset_);
            return S_OK;
        }
        return ViewElsewhere(offset, length, at);
    }

    // View of at least `least` bytes from `offset`, and `*held` the bytes
    // held there from `offset` on (`least` or more), for a walk that reads
    // many headers from one view; it tells how many with Served.
    [[nodiscard]] HRESULT ViewHeld(uint64_t offset, size_t least, const uint8_t** at,
                                   size_t* held) const {
        KELVRA_RETURN_IF_FAILED(View(offset, least, at));
        const bool inWindow = *at != passed_;
        *held = inWindow ? held_ - static_cast<size_t>(offset - windowOffset_) : least;
        return S_OK;
    }
    // `reads` more reads answered from the window, as if each were a View.
    void Served(uint64_t reads) const { served_ += reads; }

    // The reads made of the source beneath, windows and passed-on reads.
    uint64_t reads() const { return reads_; }

private:
    // Reads the window that begins at `offset`, at least `least` bytes
    // long; false when it cannot be read whole (or no memory is left for
    // it), and the window is then empty.
    bool Fill(uint64_t offset, size_t least) const;
    // View of bytes the window does not hold.
    [[nodiscard]] HRESULT ViewElsewhere(uint64_t offset, size_t length, const uint8_t** at) const;

    const avi::ByteSource& source_;
    uint64_t size_;
    size_t window_;
    mutable size_t next_;  // the length of the next window read
    // held_ bytes of the file from windowOffset_ on, in a buffer of
    // capacity_; held_ is 0 when none are held.
    mutable std::unique_ptr<uint8_t[]> bytes_;
    mutable size_t capacity_ = 0;
    mutable size_t held_ = 0;
    mutable uint64_t windowOffset_ = 0;
    // A read the window could not answer, made of the source beneath.
    mutable uint8_t passed_[kLargestAnswered] = {};
    mutable uint64_t served_ = 0;  // reads the window now held answered
    mutable uint64_t reads_ = 0;
};

}  // namespace kelvra::tool
