// ReadAheadSource: a byte source in front of another that reads ahead, so
// that walking a file's chunks in order costs one system read for many
// small chunks and one for each large one: bytes near the last read come
// from a bounded window read in one go, and a large read goes straight
// into the caller's buffer with the bytes after it gathered into the
// window in the same system read.
//
// The window only ever saves reads; it never changes a result. Bytes past
// what the window holds are read from the source again when asked for, so
// a window that met the end of a file still being written hides nothing
// appended since, and a read that the window cannot serve whole (a
// failure, or the end of the source) is made again as a plain read of
// exactly the bytes asked, whose outcome is the result. Bytes once read
// are taken not to change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"
#include "riff/byte_source.h"

namespace kelvra::avi {

// How much the window reads, in bytes.
struct ReadAheadSizes {
    // The window's capacity: what one read ahead fetches while the reads
    // asked for are small.
    size_t window = size_t{128} << 10;
    // A read of at least this many bytes not in the window goes straight
    // into the caller's buffer.
    size_t direct = size_t{16} << 10;
    // What is read ahead after a read of that kind, gathered with it; and
    // what a fill right after one fetches, since large reads are likely to
    // follow.
    size_t tail = size_t{4} << 10;
};

class ReadAheadSource final : public ByteSource {
public:
    // `source` must outlive this one. Sizes of 0 are taken as 1; `tail`
    // and `direct` are held to at most `window`. Throws std::bad_alloc
    // when there is no memory for the window.
    explicit ReadAheadSource(const ByteSource& source, const ReadAheadSizes& sizes = {});

    // The source's own size, asked each time.
    [[nodiscard]] HRESULT Size(uint64_t* size) const override;
    // As the source's ReadAt, through the window.
    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override;

private:
    // Fills the window from `offset` with up to `size` bytes, or all of
    // `direct` and then up to `size` bytes in the window, in one read of
    // the source. False (the window then empty) when the read failed or
    // fewer than `need` bytes came.
    bool Fill(uint64_t offset, std::span<uint8_t> direct, size_t size, size_t need) const;

    const ByteSource* source_;
    ReadAheadSizes sizes_;
    // The window, kept across const reads: its bytes are those of the
    // source from start_, valid_ of them.
    mutable std::vector<uint8_t> window_;
    mutable uint64_t start_ = 0;
    mutable size_t valid_ = 0;
    // The window holds the bytes after a read straight into the caller's.
    mutable bool afterDirect_ = false;
};

}  // namespace kelvra::avi
