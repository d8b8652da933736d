// Sample payloads that say which chunk they are: the stream, the chunk's
// number in its stream, its first sample position and its size, then a
// filler derived from those, then a checksum over all of it. Any bytes a
// reader returns can so be told right (the chunk written at that position,
// byte for byte), another written chunk, or garbage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::avi::testing {

// The smallest payload that holds the identity and the checksum.
inline constexpr uint32_t kMinIdentifiedSize = 28;

struct ChunkIdentity {
    int stream = 0;
    int chunk = 0;         // the chunk's number in its stream, from 0
    int32_t position = 0;  // its first sample
    uint32_t size = 0;
    bool side = false;  // the side data after a sample, rather than the sample
    bool operator==(const ChunkIdentity&) const = default;
};

// The payload of `id`, id.size bytes (at least kMinIdentifiedSize).
std::string IdentifiedPayload(const ChunkIdentity& id);
// The identity `bytes` carry, when they are a whole identified payload.
std::optional<ChunkIdentity> IdentifyPayload(std::string_view bytes);
// "stream 0 chunk 3 at 3 (40 bytes)", "side of ...", or what unidentified
// bytes look like ("40 bytes, all zero", "40 unidentified bytes").
std::string DescribePayload(std::string_view bytes);

}  // namespace kelvra::avi::testing
