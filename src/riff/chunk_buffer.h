// The two in-memory chunk forms: ChunkBuffer holds a whole chunk in one
// block (id, size, data, zero pad byte when the size is odd); FileDataChunk
// names a chunk whose bytes the host keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "riff/riff_records.h"

namespace kelvra::avi {

class ChunkBuffer {
public:
    // Makes a chunk with a copy of `size` bytes at `data` (which may be
    // null only when `size` is 0). Throws std::bad_alloc when memory runs
    // out; the entry table reports that as E_OUTOFMEMORY.
    static std::unique_ptr<ChunkBuffer> Create(uint32_t id, const void* data, uint32_t size);

    uint32_t Id() const { return Header().id; }
    uint32_t Size() const { return Header().size; }
    // The whole chunk: header, data and pad byte.
    const uint8_t* Bytes() const { return bytes_.data(); }
    // 8 plus the size rounded up to even.
    uint64_t TotalLength() const { return bytes_.size(); }
    const uint8_t* Data() const { return bytes_.data() + ChunkHeader::kSize; }

private:
    ChunkBuffer() = default;
    ChunkHeader Header() const;

    std::vector<uint8_t> bytes_;
};

struct FileDataChunk {
    uint32_t id = 0;
    uint32_t size = 0;
    const void* data = nullptr;  // not owned
};

}  // namespace kelvra::avi
