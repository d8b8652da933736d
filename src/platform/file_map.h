// FileMap: a region of an open file mapped into memory and shared with the
// file. A store into the region is a store into the file's cached pages:
// reads of the file, by this process or any other, see it at once, and it
// stays in the file when the process dies. The region must hold bytes the
// file already has on disk (written, not a hole), so that a store never
// needs room the disk may not have. A store into a page the file no longer
// has, because another process cut the file shorter, raises SIGBUS.
#pragma once

#include <cstddef>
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
#if defined(_WIN32)
    bool IsMapped() const { return base_ != nullptr || inPlace_; }
#else
    bool IsMapped() const { return base_ != nullptr; }
#endif
    // Copies `size` bytes into the region at file offset `offset`; they
    // must lie in the region asked for. Stores reach the file's pages in
    // the order they are made: each is fenced from the ones before, so
    // that neither the compiler nor the processor lets a later store be
    // seen before an earlier one.
    void Store(int64_t offset, const void* bytes, size_t size);

private:
    void* base_ = nullptr;        // the mapping, from a page boundary
    uint64_t mapped_ = 0;         // bytes mapped from base_
    int64_t baseOffset_ = 0;      // file offset of base_
    File* file_ = nullptr;        // the file mapped, for the store seam
#if defined(_WIN32)
    friend class File;
    // Writes the region's stored pages out to the file.
    [[nodiscard]] HRESULT FlushView() const;
    // Takes the view down while the file's end moves, and maps it again
    // after when the file, now ending at `fileEnd`, still holds its region;
    // a view that cannot be mapped again stores in place, through the
    // file's writes, from then on.
    void Suspend();
    void Resume(int64_t fileEnd);
    uint64_t length_ = 0;       // the region asked for, from offset_
    int64_t offset_ = 0;
    bool inPlace_ = false;      // stores go through the file's writes
#endif
};

// A seam for tests of the writer's path without mappings: while set, every
// Map of [offset, offset + length) of the file opened as `path` fails with
// the code the hook returns (a success code lets the mapping go ahead), so
// that a test may refuse all mappings or one chosen region. No hook is set
// in the library itself.
using MapRefusalHook = HRESULT (*)(const std::string& path, int64_t offset, uint64_t length);
void SetMapRefusalHook(MapRefusalHook hook);

// A seam for tests that watch the stores into mappings: while set, the
// hook is called after every Store with the path the file was opened as
// and the file region just stored, so that it can look at the file as any
// other reader sees it at that moment. No hook is set in the library
// itself.
using MapStoreHook = void (*)(const std::string& path, int64_t offset, size_t size);
void SetMapStoreHook(MapStoreHook hook);

}  // namespace kelvra::avi::platform
