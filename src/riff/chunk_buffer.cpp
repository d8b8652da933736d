// ChunkBuffer: one block holding a whole chunk, ready to be written.
#include "riff/chunk_buffer.h"

#include <cstring>

namespace kelvra::avi {

std::unique_ptr<ChunkBuffer> ChunkBuffer::Create(uint32_t id, const void* data, uint32_t size) {
    std::unique_ptr<ChunkBuffer> chunk(new ChunkBuffer());
    chunk->bytes_.assign(ChunkTotalLength(size), 0);
    ChunkHeader{id, size}.Encode(FixedSpan<ChunkHeader::kSize>(std::span(chunk->bytes_)));
    if (size != 0) std::memcpy(chunk->bytes_.data() + ChunkHeader::kSize, data, size);
    return chunk;
}

ChunkHeader ChunkBuffer::Header() const {
    return ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(std::span<const uint8_t>(bytes_)));
}

}  // namespace kelvra::avi
