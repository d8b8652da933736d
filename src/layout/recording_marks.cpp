// The durable mark and the chunk timing: their encodings and rules.
#include "layout/recording_marks.h"

#include "riff/little_endian.h"

namespace kelvra::avi {

namespace {

// The check word of a data end: a hash of its eight bytes from a seed of
// the mark's own, so that reserved words another writer left non-zero
// are not taken for a mark.
uint32_t CheckWord(uint64_t dataEnd) {
    uint32_t hash = 0x4B764D31u;
    for (int i = 0; i < 8; ++i) {
        hash ^= static_cast<uint32_t>((dataEnd >> (8 * i)) & 0xFFu);
        hash *= 0x01000193u;
    }
    return hash;
}

}  // namespace

void DurableMark::Encode(std::span<uint8_t, kSize> out) const {
    le::Put64(out.data(), dataEnd);
    le::Put32(out.data() + 8, dataEnd == 0 ? 0 : CheckWord(dataEnd));
}

DurableMark DurableMark::Decode(std::span<const uint8_t, kSize> in) {
    const uint64_t dataEnd = le::Get64(in.data());
    if (dataEnd == 0 || le::Get32(in.data() + 8) != CheckWord(dataEnd)) return DurableMark{};
    return DurableMark{dataEnd};
}

DurableMark DurableMark::FromMainHeader(const MainHeader& header) {
    uint8_t bytes[kSize];
    for (size_t i = 0; i < 3; ++i) le::Put32(bytes + 4 * i, header.dwReserved[i]);
    return Decode(bytes);
}

ChunkTiming ChunkTiming::First(uint32_t count, uint32_t size, uint32_t sampleSize) {
    uint32_t word = kRecorded;
    if (count != 0 && count <= kCountMask) word |= count;
    if (sampleSize != 0 && count == size / sampleSize) word |= kBytes;
    return ChunkTiming(word);
}

ChunkTiming ChunkTiming::With(uint32_t count, uint32_t size, uint32_t sampleSize) const {
    if (!recorded()) return First(count, size, sampleSize);
    uint32_t word = kRecorded;
    if (samplesPerChunk() != 0 && count == samplesPerChunk()) word |= count;
    if (countsBytes() && sampleSize != 0 && count == size / sampleSize) word |= kBytes;
    return ChunkTiming(word);
}

}  // namespace kelvra::avi
