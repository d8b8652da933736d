// ChunkBuffer: one block holding a whole chunk, ready to be written.
#include "riff/chunk_buffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace kelvra::avi {

std::unique_ptr<ChunkBuffer> ChunkBuffer::Create(uint32_t id, const void* data, uint32_t size) {
    std::unique_ptr<ChunkBuffer> chunk(new ChunkBuffer());
    const uint64_t length = ChunkTotalLength(size);
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        // A 32-bit system cannot hold a chunk near 4 GiB in one block.
        if (length > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
    }
    chunk->bytes_.assign(static_cast<size_t>(length), 0);
    ChunkHeader{id, size}.Encode(FixedSpan<ChunkHeader::kSize>(std::span(chunk->bytes_)));
    if (size != 0) std::memcpy(chunk->bytes_.data() + ChunkHeader::kSize, data, size);
    return chunk;
}

ChunkHeader ChunkBuffer::Header() const {
    return ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(std::span<const uint8_t>(bytes_)));
}

}  // namespace kelvra::avi
