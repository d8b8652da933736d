// FileMap on mmap(2) with a shared mapping.
#include "platform/file_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/result.h"
#include "platform/system_error.h"
#include "platform/test_seams.h"

namespace kelvra::avi::platform {

namespace {

// The page size is asked of the system once and kept, as it cannot change while the process runs.
int64_t PageSize() {
    static const int64_t size = sysconf(_SC_PAGESIZE);
    return size;
}

}  // namespace

FileMap::~FileMap() { Unmap(); }

// The members' initial values make this an empty map, so the Unmap inside the assignment finds
// nothing to release.
FileMap::FileMap(FileMap&& other) noexcept { *this = std::move(other); }

FileMap& FileMap::operator=(FileMap&& other) noexcept {
    if (this != &other) {
        Unmap();
        // Emptying the source keeps its destructor from unmapping the region this map now holds.
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        baseOffset_ = other.baseOffset_;
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

HRESULT FileMap::Map(File& file, int64_t offset, uint64_t length) {
    // Comes before the checks, so a refused Map also leaves the map empty.
    Unmap();
    if (file.fd_ < 0 || offset < 0 || length == 0) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(seams::MapRefusal(file.path_, offset, length));
    const int64_t page = PageSize();
    // mmap takes only page-aligned file offsets. With 4096-byte pages, offset 10000 and length 100
    // give start 8192 and 1908 bytes mapped.
    const int64_t start = offset - offset % page;
    const uint64_t mapped = length + static_cast<uint64_t>(offset - start);
    void* base = mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE, MAP_SHARED,
                      file.fd_, static_cast<off_t>(start));
    if (base == MAP_FAILED) return HresultFromErrno(errno);
    base_ = base;
    mapped_ = mapped;
    baseOffset_ = start;
    // Store reads the path through this pointer, so the File must stay alive and in place while
    // stores are made.
    file_ = &file;
    return S_OK;
}

void FileMap::Store(int64_t offset, const void* bytes, size_t size) {
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(static_cast<uint8_t*>(base_) + (offset - baseOffset_), bytes, size);
    seams::MapStored(file_->path_, offset, size);
    seams::Happened(file_->path_, FileEvent::kMapStore, offset, size);
}

void FileMap::Unmap() {
    if (base_ != nullptr) (void)munmap(base_, static_cast<size_t>(mapped_));
    base_ = nullptr;
    mapped_ = 0;
    file_ = nullptr;
}

}  // namespace kelvra::avi::platform
