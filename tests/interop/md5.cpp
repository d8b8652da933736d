// MD5 as the message digest is defined: 64-byte blocks, four rounds of
// sixteen steps, the length in bits appended after a 0x80 byte and zeros.
#include "md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvra::avi::interop {

namespace {

// Per-step left rotations, four for each round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The additive constants: the integer part of 2^32 * |sin(i + 1)|.
struct Constants {
    // One constant for each of the 64 steps, indexed by the step number across the rounds.
    uint32_t k[64];
    Constants() {
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

// The table is computed on the first call and shared by every later one; a function-local static
// is initialised only once, even with several threads.
const Constants& Table() {
    static const Constants table;
    return table;
}

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the rotations in
// kShift run from 4 to 23.
uint32_t Rotate(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Assembles the word low byte first, so the result depends neither on the host's byte order nor on
// the alignment of p.
uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

// Reads exactly 64 bytes and changes only state_; the length and the pending bytes are the
// caller's business.
void Md5::Block(const uint8_t* block) {
    const uint32_t* k = Table().k;
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                // Each round visits all sixteen words in its own order: step 16 reads word 1 here,
                // step 17 reads word 6.
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        const uint32_t next = b + Rotate(a + f + k[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// Between calls pendingSize_ stays below 64: full blocks are hashed at once and only the remainder
// is kept.
void Md5::Update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += size;
    if (pendingSize_ != 0) {
        const size_t take = std::min(size, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        size -= take;
        // Still short of a block, so all input is used up and the bytes wait for the next call.
        if (pendingSize_ < sizeof pending_) return;
        Block(pending_);
        pendingSize_ = 0;
    }
    while (size >= 64) {
        Block(p);
        p += 64;
        size -= 64;
    }
    if (size != 0) {
        std::memcpy(pending_, p, size);
        pendingSize_ = size;
    }
}

std::string Md5::HexDigest() {
    // Taken before the padding goes through Update, which adds to length_ as well.
    const uint64_t bits = length_ * 8;
    uint8_t tail[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 pending, padding is
    // 1 and one block is completed; with 56 it is 64, which fills all 72 bytes of tail and ends a
    // second block.
    const size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, padding + 8);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : state_)
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    return out;
}

std::string Md5::Of(const void* data, size_t size) {
    Md5 md5;
    md5.Update(data, size);
    return md5.HexDigest();
}

}  // namespace kelvra::avi::interop
