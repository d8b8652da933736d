// System files on Windows: CreateFileW with the caller's access, sharing
// and disposition values, which are the system's own, so the system
// enforces the sharing between every open of a file, in this process and
// in others, and decides racing opens itself. Reads and writes are
// positioned by the offset of an OVERLAPPED record on a handle opened for
// plain synchronous use, so no call moves a file position another relies
// on.
#include <algorithm>
#include <new>

#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/io_slices.h"
#include "platform/system_error_win32.h"
#include "platform/test_seams.h"
#include "platform/text.h"
#include "platform/win32_system.h"

namespace kelvra::avi::platform {

namespace {

// The system's refusal to move the end of a file that has mapped views.
constexpr uint32_t kErrorUserMappedFile = 1224;

[[nodiscard]] HRESULT NotOpen() { return HresultFromSystemError(kErrorInvalidHandle); }

[[nodiscard]] HRESULT Result(uint32_t error) {
    return error == 0 ? S_OK : HresultFromWin32(error);
}

// The path as the UTF-16 name CreateFileW takes; a name that is no valid
// UTF-8 names no file.
[[nodiscard]] HRESULT WideName(const std::string& utf8Path, std::u16string* wide) {
    if (utf8Path.empty()) return HresultFromSystemError(kErrorPathNotFound);
    if (utf8Path.find('\0') != std::string::npos) return HresultFromSystemError(kErrorInvalidName);
    return DecodeUtf8(utf8Path.c_str(), wide);
}

// One positioned write of `size` bytes; all of them are stored unless it
// fails. Returns 0 or the system error.
[[nodiscard]] HRESULT WriteOnce(win32::Handle handle, int64_t offset, const void* data,
                                uint32_t size, uint64_t* stored) {
    uint32_t n = 0;
    const uint32_t error = size == 0 ? 0 : win32::WriteAt(handle, offset, data, size, &n);
    *stored = n;
    return Result(error);
}

// The system's gathered write needs unbuffered handles and whole pages, so
// the pieces of a gathered write are copied into one block of up to
// kGatherBlock bytes and written by one call; a piece of kDirectPiece bytes
// or more goes by a call of its own, uncopied. Without memory for the
// block, each piece goes by a call of its own.
constexpr uint64_t kGatherBlock = 256 * 1024;
constexpr uint32_t kDirectPiece = 64 * 1024;

}  // namespace

File::~File() { Close(); }

HRESULT File::Open(const std::string& utf8Path, uint32_t access, uint32_t shareMode,
                   uint32_t disposition, uint32_t attributes) {
    if (handle_ != nullptr) return E_INVALIDARG;
    if (access == 0 || (access & ~(kAccessRead | kAccessWrite)) != 0) return E_INVALIDARG;
    if (disposition < kCreateNew || disposition > kTruncateExisting) return E_INVALIDARG;
    if (disposition == kTruncateExisting && (access & kAccessWrite) == 0) return E_INVALIDARG;
    std::u16string wide;
    KELVRA_RETURN_IF_FAILED(WideName(utf8Path, &wide));
    std::string path = utf8Path;

    // The system makes the sharing claim and its check in one step.
    seams::ReachSharingStep(path, SharingStep::kBeforeGate);
    win32::Handle handle = nullptr;
    const uint32_t error = win32::OpenFile(wide.c_str(), access,
                                           shareMode & (kShareRead | kShareWrite), disposition,
                                           attributes, &handle);
    seams::ReachSharingStep(path, SharingStep::kChecked);
    KELVRA_RETURN_IF_FAILED(Result(error));
    handle_ = handle;
    path_.swap(path);
    return S_OK;
}

HRESULT File::OpenUnshared(const std::string& utf8Path) {
    if (handle_ != nullptr) return E_INVALIDARG;
    std::u16string wide;
    KELVRA_RETURN_IF_FAILED(WideName(utf8Path, &wide));
    std::string path = utf8Path;
    // Read access sharing everything: it refuses no other open, though an
    // open that denies read sharing refuses it.
    constexpr uint32_t kShareDelete = 0x4u;
    win32::Handle handle = nullptr;
    KELVRA_RETURN_IF_FAILED(Result(win32::OpenFile(wide.c_str(), kAccessRead,
                                                   kShareRead | kShareWrite | kShareDelete,
                                                   kOpenExisting, kAttributeNormal, &handle)));
    handle_ = handle;
    path_.swap(path);
    return S_OK;
}

void File::Close() {
    // A view outlives the handle it was made from; it just stops being
    // this file's to list.
    for (FileMap* view : views_) view->file_ = nullptr;
    views_.clear();
    if (handle_ != nullptr) {
        win32::CloseFile(handle_);
        handle_ = nullptr;
    }
    path_.clear();
}

HRESULT File::ReadAt(int64_t offset, void* buffer, uint32_t size, uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (handle_ == nullptr) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    if (size != 0 && buffer == nullptr) return E_INVALIDARG;
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(kMaxOffset - offset)) {
        size = static_cast<uint32_t>(kMaxOffset - offset);
    }
    uint32_t got = 0;
    const uint32_t error = size == 0 ? 0 : win32::ReadAt(handle_, offset, buffer, size, &got);
    if (bytesRead != nullptr) *bytesRead = got;
    return Result(error);
}

HRESULT File::WriteAt(int64_t offset, const void* data, uint32_t size, uint32_t* bytesWritten) {
    IoSlice slice{data, size};
    uint64_t stored = 0;
    HRESULT hr = WriteGatherAt(offset, &slice, 1, &stored);
    if (bytesWritten != nullptr) *bytesWritten = static_cast<uint32_t>(stored);
    return hr;
}

HRESULT File::WriteGatherAt(int64_t offset, const IoSlice* slices, int count,
                            uint64_t* bytesWritten) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (handle_ == nullptr) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    uint64_t total = 0;
    KELVRA_RETURN_IF_FAILED(GatherTotal(offset, slices, count, &total));
    const uint64_t allowed = seams::WriteAllowance(path_, offset, total);
    const win32::Handle handle = handle_;
    unsigned char* block = nullptr;
    if (count > 1) block = new (std::nothrow) unsigned char[kGatherBlock];

    uint64_t done = 0;
    uint64_t held = 0;  // bytes copied into the block, not yet written
    HRESULT hr = S_OK;
    auto writeBlock = [&]() {
        uint64_t stored = 0;
        hr = WriteOnce(handle, offset + static_cast<int64_t>(done), block,
                       static_cast<uint32_t>(held), &stored);
        done += stored;
        held = 0;
        return hr >= 0;
    };
    for (int i = 0; i < count && done + held < allowed; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(slices[i].data);
        const uint64_t take = std::min<uint64_t>(slices[i].size, allowed - done - held);
        if (take == 0) continue;
        if (block != nullptr && take < kDirectPiece) {
            if (held + take > kGatherBlock && !writeBlock()) break;
            std::copy(bytes, bytes + take, block + held);
            held += take;
            continue;
        }
        if (held > 0 && !writeBlock()) break;
        uint64_t stored = 0;
        hr = WriteOnce(handle, offset + static_cast<int64_t>(done), bytes,
                       static_cast<uint32_t>(take), &stored);
        done += stored;
        if (hr < 0) break;
    }
    if (hr >= 0 && held > 0) writeBlock();
    delete[] block;
    seams::WriteDone(path_, offset, done);
    if (done != 0) seams::Happened(path_, FileEvent::kWrite, offset, done);
    if (bytesWritten != nullptr) *bytesWritten = done;
    if (hr >= 0 && allowed < total) hr = HresultFromSystemError(kErrorDiskFull);
    return hr;
}

HRESULT File::ReadGatherAt(int64_t offset, const IoBuffer* buffers, int count,
                           uint64_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (handle_ == nullptr) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    uint64_t total = 0;
    KELVRA_RETURN_IF_FAILED(GatherTotal(offset, buffers, count, &total));
    // One positioned read per buffer, until one ends short at the end of
    // the file.
    uint64_t done = 0;
    HRESULT hr = S_OK;
    for (int i = 0; i < count; ++i) {
        if (buffers[i].size == 0) continue;
        uint32_t got = 0;
        hr = Result(win32::ReadAt(handle_, offset + static_cast<int64_t>(done), buffers[i].data,
                                  buffers[i].size, &got));
        done += got;
        if (hr < 0 || got < buffers[i].size) break;
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return hr;
}

HRESULT File::Size(int64_t* size) const {
    if (size != nullptr) *size = 0;
    if (handle_ == nullptr) return NotOpen();
    if (size == nullptr) return E_POINTER;
    return Result(win32::FileSize(handle_, size));
}

HRESULT File::SetSize(int64_t size) {
    if (handle_ == nullptr) return NotOpen();
    if (size < 0) return HresultFromSystemError(kErrorNegativeSeek);
    int64_t current = 0;
    KELVRA_RETURN_IF_FAILED(Result(win32::FileSize(handle_, &current)));
    // The usual cut is at the end already: nothing to do, and no mapped
    // view stands in the way.
    if (current == size) {
        seams::Happened(path_, FileEvent::kSetSize, size, 0);
        return S_OK;
    }
    const uint32_t error = win32::SetFileEnd(handle_, size);
    // The handle is open, so a refusal of it is one without write access
    // (wine reports an invalid handle where the system reports access
    // denied).
    if (error == kErrorInvalidHandle) return HresultFromSystemError(kErrorAccessDenied);
    if (error != kErrorUserMappedFile || views_.empty()) return Result(error);
    // The system moves no end of a file while views of it are mapped: they
    // are taken down for the cut and mapped again after it. A view that
    // cannot be mapped again writes its stores in place.
    for (FileMap* view : views_) view->Suspend();
    const uint32_t cut = win32::SetFileEnd(handle_, size);
    for (FileMap* view : views_) view->Resume(cut == 0 ? size : current);
    if (cut == 0) seams::Happened(path_, FileEvent::kSetSize, size, 0);
    return Result(cut);
}

HRESULT File::FlushToDisk() {
    if (handle_ == nullptr) return NotOpen();
    KELVRA_RETURN_IF_FAILED(seams::SyncRefusal(path_));
    KELVRA_RETURN_IF_FAILED(Result(win32::FlushFile(handle_)));
    seams::Happened(path_, FileEvent::kSync, 0, 0);
    return S_OK;
}

HRESULT File::FindHole(int64_t from, int64_t* hole, int64_t* dataAfter) const {
    if (handle_ == nullptr) return NotOpen();
    if (hole == nullptr || dataAfter == nullptr) return E_POINTER;
    // Files here are not sparse: a cut made long again reads as zeros the
    // system wrote, which no query tells from data.
    (void)from;
    int64_t size = 0;
    KELVRA_RETURN_IF_FAILED(Size(&size));
    *hole = *dataAfter = size;
    return S_OK;
}

HRESULT File::SyncData() {
    if (handle_ == nullptr) return NotOpen();
    KELVRA_RETURN_IF_FAILED(seams::SyncRefusal(path_));
    // Pages stored through a mapping are written out by their view; the
    // file's own flush then writes the rest and the size.
    for (const FileMap* view : views_) KELVRA_RETURN_IF_FAILED(view->FlushView());
    KELVRA_RETURN_IF_FAILED(Result(win32::FlushFile(handle_)));
    seams::Happened(path_, FileEvent::kSync, 0, 0);
    return S_OK;
}

}  // namespace kelvra::avi::platform
