// Self-identifying payloads: layout [tag][stream][chunk][position][size]
// [filler][checksum], each field 32-bit little-endian, the checksum a 64-bit
// multiply-xor hash over the bytes before it, taken eight at a time so that
// payloads of hundreds of KB are cheap to make and to check.
#include "support/crash_payload.h"

#include <algorithm>
#include <cstring>

#include "support/bytes.h"

namespace kelvra::avi::testing {

namespace {

// Builds payloads whose every byte follows from a ChunkIdentity, and reads the identity back out
// of bytes. IdentifiedPayload writes the header, fills the middle from a generator seeded with the
// header's checksum, and seals both with a second checksum. IdentifyPayload runs cheap tests first
// and ends by building the payload again to compare, so a change to the layout has to be made on
// both sides.
constexpr uint32_t kDataTag = FourccOf("KcsD");
constexpr uint32_t kSideTag = FourccOf("KcsS");
// Five 4-byte fields come first; with the 8-byte checksum that makes 20 + 8 = 28,
// kMinIdentifiedSize, a payload with no filler.
constexpr size_t kFillerStart = 20;

uint64_t Checksum(std::string_view bytes) {
    uint64_t h = 0xCBF29CE484222325ull ^ bytes.size();
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        h = (h ^ word) * 0x100000001B3ull;
        // Multiplying carries a change only towards the higher bits; the shift brings it back down
        // to the lower ones.
        h ^= h >> 29;
    }
    for (; at < bytes.size(); ++at) h = (h ^ static_cast<unsigned char>(bytes[at])) * 0x100000001B3ull;
    return h;
}

uint64_t NextFiller(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void FillFrom(std::string* bytes, size_t end) {
    uint64_t state = Checksum(std::string_view(*bytes).substr(0, kFillerStart));
    for (size_t at = kFillerStart; at < end; at += 8) {
        uint8_t word[8];
        Put64(word, NextFiller(&state));
        // The last word is cut to fit: a 40-byte payload has end 32, so 8 bytes go in at 20 and 4
        // at 28.
        std::memcpy(bytes->data() + at, word, std::min<size_t>(8, end - at));
    }
}

}  // namespace

std::string IdentifiedPayload(const ChunkIdentity& id) {
    const size_t size = std::max<size_t>(id.size, kMinIdentifiedSize);
    std::string bytes(size, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    Put32(p, id.side ? kSideTag : kDataTag);
    Put32(p + 4, static_cast<uint32_t>(id.stream));
    Put32(p + 8, static_cast<uint32_t>(id.chunk));
    Put32(p + 12, static_cast<uint32_t>(id.position));
    Put32(p + 16, static_cast<uint32_t>(size));
    // The header must be complete by now, since it seeds the filler, and the checksum comes last
    // because it covers the filler too.
    FillFrom(&bytes, size - 8);
    Put64(p + size - 8, Checksum(std::string_view(bytes).substr(0, size - 8)));
    return bytes;
}

std::optional<ChunkIdentity> IdentifyPayload(std::string_view bytes) {
    if (bytes.size() < kMinIdentifiedSize) return std::nullopt;
    const std::string head(bytes.substr(0, kFillerStart));
    const uint32_t tag = Get32(head, 0);
    if (tag != kDataTag && tag != kSideTag) return std::nullopt;
    // A payload cut short or run on into other bytes stops here, before the whole of it is hashed.
    if (Get32(head, 16) != bytes.size()) return std::nullopt;
    const std::string tail(bytes.substr(bytes.size() - 8));
    if (Get64(tail, 0) != Checksum(bytes.substr(0, bytes.size() - 8))) return std::nullopt;
    ChunkIdentity id;
    id.side = tag == kSideTag;
    id.stream = static_cast<int>(Get32(head, 4));
    id.chunk = static_cast<int>(Get32(head, 8));
    id.position = static_cast<int32_t>(Get32(head, 12));
    id.size = static_cast<uint32_t>(bytes.size());
    // The filler must be the one these fields give.
    if (IdentifiedPayload(id) != bytes) return std::nullopt;
    return id;
}

std::string DescribePayload(std::string_view bytes) {
    if (const auto id = IdentifyPayload(bytes)) {
        return std::string(id->side ? "side data of " : "") + "stream " +
               std::to_string(id->stream) + " chunk " + std::to_string(id->chunk) + " at " +
               std::to_string(id->position) + " (" + std::to_string(id->size) + " bytes)";
    }
    // Empty input counts as all zero, giving "0 bytes, all zero".
    const bool zero = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
    return std::to_string(bytes.size()) + (zero ? " bytes, all zero" : " unidentified bytes");
}

}  // namespace kelvra::avi::testing
