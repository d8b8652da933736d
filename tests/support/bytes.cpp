// Little-endian access, FOURCC text and payloads for the tests.
#include "support/bytes.h"

#include <algorithm>

namespace kelvra::avi::testing {

// Converts between integers and little-endian bytes with shifts, so results don't depend on the
// host's byte order. The getters test the offset before subtracting it from the size, because the
// unsigned difference would wrap for an offset past the end. The string forms of the setters grow
// the string first, then hand over to the pointer forms, which check nothing and need room for the
// whole value. The remaining helpers build, patch and compare byte strings on top of these.
uint16_t Get16(const std::string& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

uint32_t Get32(const std::string& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    uint32_t v = 0;
    // Starts at the highest byte, so 01 02 00 00 gives 0x0201 = 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return v;
}

uint64_t Get64(const std::string& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8) return 0;
    return uint64_t{Get32(bytes, offset)} | (uint64_t{Get32(bytes, offset + 4)} << 32);
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put32(std::string* bytes, uint64_t offset, uint32_t v) {
    // Growth fills any gap with zeros: offset 10 in a 4-byte string makes 14 bytes, with 4 to 9
    // zero.
    if (bytes->size() < offset + 4) bytes->resize(offset + 4);
    Put32(reinterpret_cast<uint8_t*>(bytes->data() + offset), v);
}

void Put64(std::string* bytes, uint64_t offset, uint64_t v) {
    if (bytes->size() < offset + 8) bytes->resize(offset + 8);
    Put64(reinterpret_cast<uint8_t*>(bytes->data() + offset), v);
}

void AddToSize(std::string* bytes, uint64_t headerOffset, int64_t n) {
    // Sums in 64 bits so a negative `n` can shrink the size; the result is then cut to 32 bits.
    Put32(bytes, headerOffset + 4,
          static_cast<uint32_t>(static_cast<int64_t>(Get32(*bytes, headerOffset + 4)) + n));
}

std::string Le32Bytes(uint32_t v) {
    std::string s(4, '\0');
    Put32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

std::string FourccString(uint32_t fourcc) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

std::string Payload(size_t size, int seed) {
    std::string s(size, '\0');
    // 7 is odd, so `i * 7` takes all 256 byte values before repeating; seed 0 gives 1, 8, 15.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed * 53 + i * 7 + 1) & 0xFF);
    return s;
}

int64_t FirstDifference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    // When one string is a prefix of the other, they differ at the shorter one's end: "ab" and
    // "abc" give 2.
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace kelvra::avi::testing
