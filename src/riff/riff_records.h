// The generic RIFF records: FOURCCs, the 8-byte chunk header, the 12-byte
// list (and RIFF) header, and the padded length of a chunk on disk. Every
// record is encoded and decoded on fixed-size spans of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra::avi {

// A FOURCC as the 32-bit little-endian value of its four bytes in file
// order: Fourcc("RIFF") == 0x46464952.
constexpr uint32_t Fourcc(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

namespace fcc {
inline constexpr uint32_t kRiff = Fourcc("RIFF");
inline constexpr uint32_t kList = Fourcc("LIST");
inline constexpr uint32_t kJunk = Fourcc("JUNK");
}  // namespace fcc

// Bytes a chunk of payload size `size` occupies after its header: the
// payload and the pad byte of an odd size. 64-bit, so it cannot wrap.
constexpr uint64_t PaddedSize(uint64_t size) { return size + (size & 1); }
// Header, payload and pad byte.
constexpr uint64_t ChunkTotalLength(uint64_t size) { return 8 + PaddedSize(size); }

// Offset 0 holds a file's first top-level header, so no chunk that a
// record names can lie there: it is the one offset of a chunk that is
// absent, not found in a file or not written yet.
inline constexpr uint64_t kAbsentOffset = 0;

// The largest value a 32-bit size field can hold.
inline constexpr uint64_t kMaxSizeField = 0xFFFFFFFFu;

// Id, payload size (not counting the header or the pad byte).
struct ChunkHeader {
    static constexpr size_t kSize = 8;
    static constexpr size_t kSizeOffset = 4;  // the size field, from the first byte
    uint32_t id = 0;
    uint32_t size = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static ChunkHeader Decode(std::span<const uint8_t, kSize> in);
    // Total length on disk: header, payload and pad byte.
    uint64_t TotalLength() const { return ChunkTotalLength(size); }
};

// "LIST" or "RIFF", size, type. The size counts the type and every chunk
// inside.
struct ListHeader {
    static constexpr size_t kSize = 12;
    static constexpr size_t kSizeOffset = 4;
    uint32_t id = 0;
    uint32_t size = 4;
    uint32_t type = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static ListHeader Decode(std::span<const uint8_t, kSize> in);
};

// A fixed-size view of `N` bytes at `offset` in `bytes`, for encoding or
// decoding a record in place. The caller keeps `offset + N` within
// `bytes`.
template <size_t N, class T, size_t Extent>
std::span<T, N> FixedSpan(std::span<T, Extent> bytes, size_t offset = 0) {
    return bytes.subspan(offset).template first<N>();
}

}  // namespace kelvra::avi
