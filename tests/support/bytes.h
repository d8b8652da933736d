// Test support: little-endian reads and writes on byte strings, FOURCC
// text, and the deterministic payloads tests write and compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::avi::testing {

// The little-endian value at `offset`; 0 when it would run past the end.
uint16_t Get16(const std::string& bytes, uint64_t offset);
uint32_t Get32(const std::string& bytes, uint64_t offset);
uint64_t Get64(const std::string& bytes, uint64_t offset);

// Stores `v` little-endian at `p`.
void Put16(uint8_t* p, uint32_t v);
void Put32(uint8_t* p, uint32_t v);
void Put64(uint8_t* p, uint64_t v);
// Overwrites bytes at `offset` of `bytes`, growing it when needed.
void Put32(std::string* bytes, uint64_t offset, uint32_t v);
void Put64(std::string* bytes, uint64_t offset, uint64_t v);
// Adds `n` to the size field of the chunk, list or RIFF whose header is
// at `headerOffset`: sizes fixed by hand after a splice.
void AddToSize(std::string* bytes, uint64_t headerOffset, int64_t n);

// The four little-endian bytes of `v`, e.g. to build chunk images.
std::string Le32Bytes(uint32_t v);

// "00dc" -> the FOURCC value; the text must be four characters.
constexpr uint32_t FourccOf(std::string_view text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}
// The FOURCC value as its four characters.
std::string FourccString(uint32_t fourcc);

// `size` bytes that differ for every seed and repeat only every 256
// bytes: distinct contents for each chunk a test writes.
std::string Payload(size_t size, int seed);

// The first offset where two byte strings differ, or -1 when equal.
int64_t FirstDifference(const std::string& a, const std::string& b);

}  // namespace kelvra::avi::testing
