// ChunkBuffer: one block holding a whole chunk, ready to be written.
#include "riff/chunk_buffer.h"

#include <cstring>
#include <new>

#include "riff/little_endian.h"

namespace kelvra::avi {

HRESULT ChunkBuffer::Create(uint32_t id, const void* data, uint32_t size,
                            std::unique_ptr<ChunkBuffer>* out) {
    try {
        std::unique_ptr<ChunkBuffer> chunk(new ChunkBuffer());
        chunk->bytes_.assign(ChunkTotalLength(size), 0);
        le::Put32(chunk->bytes_.data(), id);
        le::Put32(chunk->bytes_.data() + 4, size);
        if (size != 0) std::memcpy(chunk->bytes_.data() + 8, data, size);
        *out = std::move(chunk);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

uint32_t ChunkBuffer::Id() const { return le::Get32(bytes_.data()); }
uint32_t ChunkBuffer::Size() const { return le::Get32(bytes_.data() + 4); }

}  // namespace kelvra::avi
