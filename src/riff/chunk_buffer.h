// The two in-memory chunk forms: ChunkBuffer holds a whole chunk in one
// block (id, size, data, zero pad byte when the size is odd); FileDataChunk
// names a chunk whose bytes the host keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi {

// Bytes a chunk of payload size `size` occupies on disk after its header.
constexpr uint64_t PaddedSize(uint64_t size) { return size + (size & 1); }
// Header, payload and pad byte.
constexpr uint64_t ChunkTotalLength(uint64_t size) { return 8 + PaddedSize(size); }

class ChunkBuffer {
public:
    // Makes a chunk with a copy of `size` bytes at `data` (which may be
    // null only when `size` is 0). Returns 0 or E_OUTOFMEMORY.
    static HRESULT Create(uint32_t id, const void* data, uint32_t size,
                          std::unique_ptr<ChunkBuffer>* out);

    uint32_t Id() const;
    uint32_t Size() const;
    // The whole chunk: header, data and pad byte.
    const uint8_t* Bytes() const { return bytes_.data(); }
    uint32_t TotalLength() const { return static_cast<uint32_t>(bytes_.size()); }
    const uint8_t* Data() const { return bytes_.data() + 8; }

private:
    ChunkBuffer() = default;
    std::vector<uint8_t> bytes_;
};

struct FileDataChunk {
    uint32_t id = 0;
    uint32_t size = 0;
    const void* data = nullptr;  // not owned
};

}  // namespace kelvra::avi
