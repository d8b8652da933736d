// FileMap: a region of an open file mapped into memory and shared with the
// file. A store into the region is a store into the file's cached pages:
// reads of the file, by this process or any other, see it at once, and it
// stays in the file when the process dies. The region must hold bytes the
// file already has on disk (written, not a hole), so that a store never
// needs room the disk may not have.
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"
#include "platform/file.h"

namespace kelvra::avi::platform {

class FileMap {
public:
    FileMap() = default;
    ~FileMap();
    FileMap(FileMap&& other) noexcept;
    FileMap& operator=(FileMap&& other) noexcept;
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;

    // Maps [offset, offset + length) of `file` for reading and writing,
    // dropping any region mapped before. E_INVALIDARG for a closed file, a
    // negative offset or an empty region; the system's error when it
    // refuses the mapping (the map is then empty).
    [[nodiscard]] HRESULT Map(File& file, int64_t offset, uint64_t length);
    void Unmap();
    bool IsMapped() const { return base_ != nullptr; }
    // The byte of the region at file offset `offset`, which must lie in
    // the region asked for.
    uint8_t* At(int64_t offset) const {
        return static_cast<uint8_t*>(base_) + (offset - baseOffset_);
    }

private:
    void* base_ = nullptr;    // the mapping, from a page boundary
    uint64_t mapped_ = 0;     // bytes mapped from base_
    int64_t baseOffset_ = 0;  // file offset of base_
};

// A seam for tests of the writer's path without mappings: while set, every
// Map fails with the code the hook returns for the file opened as `path`
// (a success code lets the mapping go ahead). No hook is set in the
// library itself.
using MapRefusalHook = HRESULT (*)(const std::string& path);
void SetMapRefusalHook(MapRefusalHook hook);

}  // namespace kelvra::avi::platform
