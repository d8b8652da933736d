// FileMap on Windows: a view of a section made for the file with
// CreateFileMappingW. The view shares the file's cached pages with the
// file's reads and writes, in this process and in others. The section is
// closed once the view is made (the view keeps it alive); while the view
// lives, the system refuses to cut the file inside it. The file keeps a
// list of its views so that SyncData writes their pages out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>
#include <utility>

#include "platform/file_map.h"
#include "platform/result.h"
#include "platform/system_error_win32.h"
#include "platform/test_seams.h"
#include "platform/win32_system.h"

namespace kelvra::avi::platform {

namespace {

// A view starts on a multiple of the allocation granularity, not of the
// page size.
int64_t Granularity() {
    static const auto size = static_cast<int64_t>(win32::ViewGranularity());
    return size;
}

void Forget(const FileMap* view, std::vector<FileMap*>& views) {
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

}  // namespace

FileMap::~FileMap() { Unmap(); }

FileMap::FileMap(FileMap&& other) noexcept { *this = std::move(other); }

FileMap& FileMap::operator=(FileMap&& other) noexcept {
    if (this != &other) {
        Unmap();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        baseOffset_ = other.baseOffset_;
        offset_ = other.offset_;
        length_ = std::exchange(other.length_, 0);
        inPlace_ = std::exchange(other.inPlace_, false);
        file_ = std::exchange(other.file_, nullptr);
        // The file's list names the view by its holder: this one now.
        if (file_ != nullptr) {
            std::replace(file_->views_.begin(), file_->views_.end(), &other, this);
        }
    }
    return *this;
}

HRESULT FileMap::Map(File& file, int64_t offset, uint64_t length) {
    Unmap();
    if (file.handle_ == nullptr || offset < 0 || length == 0) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(seams::MapRefusal(file.path_, offset, length));
    // Room in the file's list first, so that a view once made is listed.
    try {
        file.views_.reserve(file.views_.size() + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const int64_t grain = Granularity();
    const int64_t start = offset - offset % grain;
    const uint64_t mapped = length + static_cast<uint64_t>(offset - start);
    // The section reaches exactly to the region's end, which the file
    // already holds, so making it never grows the file.
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    void* base = nullptr;
    const uint32_t error =
        win32::MapView(file.handle_, end, static_cast<uint64_t>(start), mapped, &base);
    if (error != 0) return HresultFromWin32(error);
    base_ = base;
    mapped_ = mapped;
    baseOffset_ = start;
    offset_ = offset;
    length_ = length;
    file_ = &file;
    file.views_.push_back(this);
    return S_OK;
}

void FileMap::Store(int64_t offset, const void* bytes, size_t size) {
    std::atomic_thread_fence(std::memory_order_release);
    if (base_ != nullptr) {
        std::memcpy(static_cast<uint8_t*>(base_) + (offset - baseOffset_), bytes, size);
    } else if (inPlace_ && file_ != nullptr) {
        // Stored as the writes of the unmapped path are; a failure shows
        // when the file is next checked, as a failed store into a page
        // would.
        uint32_t stored = 0;
        (void)file_->WriteAt(offset, bytes, static_cast<uint32_t>(size), &stored);
    }
    if (file_ != nullptr) {
        seams::MapStored(file_->path_, offset, size);
        seams::Happened(file_->path_, FileEvent::kMapStore, offset, size);
    }
}

void FileMap::Suspend() {
    if (base_ == nullptr) return;
    win32::UnmapView(base_);
    base_ = nullptr;
}

void FileMap::Resume(int64_t fileEnd) {
    if (base_ != nullptr || file_ == nullptr || length_ == 0) return;
    const uint64_t end = static_cast<uint64_t>(offset_) + length_;
    // A region the cut took off is gone: mapping it again would make the
    // file long again, and stores into it are lost, as stores into pages
    // a file lost are.
    if (end > static_cast<uint64_t>(fileEnd)) return;
    void* base = nullptr;
    if (win32::MapView(file_->handle_, end, static_cast<uint64_t>(baseOffset_), mapped_, &base) ==
        0) {
        base_ = base;
    } else {
        inPlace_ = true;
    }
}

HRESULT FileMap::FlushView() const {
    if (base_ == nullptr) return S_OK;
    const uint32_t error = win32::FlushView(base_, mapped_);
    return error == 0 ? S_OK : HresultFromWin32(error);
}

void FileMap::Unmap() {
    if (base_ != nullptr) win32::UnmapView(base_);
    if (file_ != nullptr) Forget(this, file_->views_);
    base_ = nullptr;
    mapped_ = 0;
    length_ = 0;
    inPlace_ = false;
    file_ = nullptr;
}

}  // namespace kelvra::avi::platform
