// Encoders and decoders of the generic RIFF records.
#include "riff/riff_records.h"

#include "riff/little_endian.h"

namespace kelvra::avi {

// Turns the generic RIFF headers into bytes and back, one little-endian field at a time, so struct
// padding plays no part. The fixed span lengths settle the 8 or 12 bytes at compile time; ids and
// sizes are not checked.
void ChunkHeader::Encode(std::span<uint8_t, kSize> out) const {
    le::Put32(out.data(), id);
    le::Put32(out.data() + kSizeOffset, size);
}

ChunkHeader ChunkHeader::Decode(std::span<const uint8_t, kSize> in) {
    return ChunkHeader{le::Get32(in.data()), le::Get32(in.data() + kSizeOffset)};
}

void ListHeader::Encode(std::span<uint8_t, kSize> out) const {
    le::Put32(out.data(), id);
    le::Put32(out.data() + kSizeOffset, size);
    le::Put32(out.data() + 8, type);
}

ListHeader ListHeader::Decode(std::span<const uint8_t, kSize> in) {
    return ListHeader{le::Get32(in.data()), le::Get32(in.data() + kSizeOffset),
                      le::Get32(in.data() + 8)};
}

}  // namespace kelvra::avi
