// System files: open with access, sharing and disposition values,
// positioned reads and writes, and the sharing rules between opens.
//
// Sharing is kept with open-file-description locks on bytes far beyond
// any real file size. Each open takes a shared lock on the bytes that
// describe it ("holds read access", "holds write access", "denies read
// sharing", "denies write sharing"), then asks whether another open holds
// a lock on a byte that conflicts with it; a refused open gives its locks
// back by closing its descriptor. Shared locks never block each other, so
// taking them always succeeds, and the test afterwards sees every open
// that claimed its bytes first. Two racing incompatible opens could still
// each take their bytes before the other's test and both be refused, so
// the taking and the test happen inside a gate: one more byte, locked from
// before the first claim until after the test, waited for when busy. An
// open whose descriptor may write takes the gate exclusively and so makes
// its claim alone: of two racing incompatible opens, one of which may
// write, exactly one is admitted. A read-only descriptor cannot hold an
// exclusive lock, so a read-only open takes the gate shared: it waits for
// an open that may write and passes beside other read-only ones, which it
// conflicts with only when one of them denies read sharing; two such
// racing can at worst both be refused, never both admitted. The locks
// belong to the open file description, so they are shared by nothing else
// in this process, seen by other processes, and released when the
// descriptor is closed (or the process ends).
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/io_slices.h"
#include "platform/system_error.h"
#include "platform/test_seams.h"

namespace kelvra::avi::platform {

namespace {

// ---- Sharing ---------------------------------------------------------

constexpr off_t kShareLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr off_t kHoldsRead = 0;
constexpr off_t kHoldsWrite = 1;
constexpr off_t kDeniesRead = 2;
constexpr off_t kDeniesWrite = 3;
constexpr off_t kGate = 4;

struct SharingClaim {
    bool holdsRead;
    bool holdsWrite;
    bool deniesRead;
    bool deniesWrite;
};

// Sets a lock of `type` (F_RDLCK, F_WRLCK, or F_UNLCK to release) on one
// sharing byte with `command`, F_OFD_SETLK or the waiting F_OFD_SETLKW;
// a wait a signal interrupts is taken up again. Returns 0 or an errno
// value (EAGAIN when F_OFD_SETLK finds the byte locked against it).
int LockByte(int fd, off_t which, short type, int command) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareLockBase + which;
    lock.l_len = 1;
    while (fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Whether another open file description holds a lock on one sharing
// byte: 1 yes, 0 no, or a negative errno value.
int OtherHoldsByte(int fd, off_t which) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;  // conflicts with any lock another description holds
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareLockBase + which;
    lock.l_len = 1;
    lock.l_pid = 0;
    while (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        if (errno != EINTR) return -errno;
    }
    return lock.l_type == F_UNLCK ? 0 : 1;
}

// Takes the gate with a lock of `type`, waiting while another open holds
// it against this one. Returns 0 or an errno value.
int EnterGate(int fd, short type, const std::string& path) {
    const int err = LockByte(fd, kGate, type, F_OFD_SETLK);
    if (err != EAGAIN && err != EACCES) return err;
    seams::ReachSharingStep(path, SharingStep::kGateBusy);
    return LockByte(fd, kGate, type, F_OFD_SETLKW);
}

// Records this open's claim, then checks it against every other open of
// the file. Returns 0 when admitted, the sharing violation, or the
// system error of a failed lock call. The caller holds the gate.
[[nodiscard]] HRESULT ClaimInsideGate(int fd, const SharingClaim& claim, const std::string& path) {
    const struct {
        bool mine;
        off_t byte;
    } claims[] = {
        {claim.holdsRead, kHoldsRead},
        {claim.holdsWrite, kHoldsWrite},
        {claim.deniesRead, kDeniesRead},
        {claim.deniesWrite, kDeniesWrite},
    };
    for (const auto& c : claims) {
        if (!c.mine) continue;
        int err = LockByte(fd, c.byte, F_RDLCK, F_OFD_SETLK);
        if (err != 0) return HresultFromErrno(err);
    }
    seams::ReachSharingStep(path, SharingStep::kLocksTaken);
    // What each part of this claim conflicts with in another open.
    const struct {
        bool mine;
        off_t conflicting;
    } checks[] = {
        {claim.holdsRead, kDeniesRead},
        {claim.holdsWrite, kDeniesWrite},
        {claim.deniesRead, kHoldsRead},
        {claim.deniesWrite, kHoldsWrite},
    };
    for (const auto& c : checks) {
        if (!c.mine) continue;
        int held = OtherHoldsByte(fd, c.conflicting);
        if (held < 0) return HresultFromErrno(-held);
        if (held > 0) return HresultFromSystemError(kErrorSharingViolation);
    }
    return S_OK;
}

// Makes this open's claim inside the gate, which it takes exclusively
// when `mayWrite` (the descriptor is open for writing) and shared
// otherwise. Returns as ClaimInsideGate. On failure the caller closes the
// descriptor, which gives back whatever was taken.
[[nodiscard]] HRESULT ClaimSharing(int fd, const SharingClaim& claim, bool mayWrite,
                                   const std::string& path) {
    seams::ReachSharingStep(path, SharingStep::kBeforeGate);
    const int entered = EnterGate(fd, mayWrite ? F_WRLCK : F_RDLCK, path);
    if (entered != 0) return HresultFromErrno(entered);
    const HRESULT hr = ClaimInsideGate(fd, claim, path);
    seams::ReachSharingStep(path, SharingStep::kChecked);
    // Releasing a one-byte lock splits none, so this is not expected to
    // fail; if it did, an admitted open would keep every other waiting at
    // the gate, so the open fails instead and its closing releases it.
    const int left = LockByte(fd, kGate, F_UNLCK, F_OFD_SETLK);
    if (hr >= 0 && left != 0) return HresultFromErrno(left);
    return hr;
}

// ---- Errors --------------------------------------------------------------

[[nodiscard]] HRESULT NotOpen() { return HresultFromSystemError(kErrorInvalidHandle); }

// A failed write: a descriptor that is open but not for writing is a
// handle without write access.
[[nodiscard]] HRESULT WriteError(int err) {
    if (err == EBADF) return HresultFromSystemError(kErrorAccessDenied);
    return HresultFromErrno(err);
}

// The error of a failed open(). A missing name is "file not found" when
// its directory exists and "path not found" when a directory on the way
// is missing.
[[nodiscard]] HRESULT OpenError(int err, const std::string& path) {
    if (err != ENOENT) return HresultFromErrno(err);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return HresultFromSystemError(kErrorFileNotFound);
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return HresultFromSystemError(kErrorPathNotFound);
    }
    return HresultFromSystemError(kErrorFileNotFound);
}

void CloseDescriptor(int fd) {
    // Not retried on EINTR: the descriptor is released either way.
    ::close(fd);
}

// Opens `path` with `flags` into `*fd` and takes its status: a folder is
// refused as access denied, and O_NONBLOCK, which only kept the open itself
// from waiting (on a pipe, say), is taken off again so that reads and
// writes block as usual.
[[nodiscard]] HRESULT OpenDescriptor(const std::string& path, int flags, int* fd,
                                     struct stat* info) {
    int opened;
    do {
        opened = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return OpenError(errno, path);
    if (fstat(opened, info) != 0) {
        const int err = errno;
        CloseDescriptor(opened);
        return HresultFromErrno(err);
    }
    if (S_ISDIR(info->st_mode)) {
        CloseDescriptor(opened);
        return HresultFromSystemError(kErrorAccessDenied);
    }
    const int status = fcntl(opened, F_GETFL);
    if (status >= 0) fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
    *fd = opened;
    return S_OK;
}

}  // namespace

File::~File() { Close(); }

HRESULT File::Open(const std::string& utf8Path, uint32_t access, uint32_t shareMode,
                   uint32_t disposition, uint32_t attributes) {
    if (fd_ >= 0) return E_INVALIDARG;
    if (access == 0 || (access & ~(kAccessRead | kAccessWrite)) != 0) return E_INVALIDARG;
    if (disposition < kCreateNew || disposition > kTruncateExisting) return E_INVALIDARG;
    const bool wantRead = (access & kAccessRead) != 0;
    const bool wantWrite = (access & kAccessWrite) != 0;
    // Truncating an existing file is a write.
    if (disposition == kTruncateExisting && !wantWrite) return E_INVALIDARG;

    if (utf8Path.empty()) return HresultFromSystemError(kErrorPathNotFound);
    if (utf8Path.find('\0') != std::string::npos) return HresultFromSystemError(kErrorInvalidName);

    std::string path = utf8Path;

    // Any open that may write, or truncate, gets a read-write descriptor:
    // the shared sharing locks need one open for reading.
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= (wantWrite || disposition == kCreateAlways) ? O_RDWR : O_RDONLY;
    switch (disposition) {
        case kCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case kCreateAlways:
        case kOpenAlways:
            flags |= O_CREAT;
            break;
        default:
            break;
    }
    // No O_TRUNC: an open refused for sharing must leave the file as it
    // was, so truncation waits until the open is admitted.
    int fd = -1;
    struct stat info;
    KELVRA_RETURN_IF_FAILED(OpenDescriptor(path, flags, &fd, &info));

    const SharingClaim claim{wantRead, wantWrite, (shareMode & kShareRead) == 0,
                             (shareMode & kShareWrite) == 0};
    HRESULT hr = ClaimSharing(fd, claim, (flags & O_ACCMODE) == O_RDWR, path);
    if (hr < 0) {
        CloseDescriptor(fd);
        return hr;
    }

    // An empty file is left alone: cutting it changes nothing, and some
    // file systems take a cut to zero as a sign that the file is being
    // replaced and write all its data out when it is closed.
    if ((disposition == kCreateAlways || disposition == kTruncateExisting) && info.st_size != 0) {
        int result;
        do {
            result = ftruncate(fd, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int err = errno;
            CloseDescriptor(fd);
            return HresultFromErrno(err);
        }
    }
    if ((attributes & kFlagRandomAccess) != 0) {
        // Only a hint; its failure changes nothing.
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }

    fd_ = fd;
    path_.swap(path);
    return S_OK;
}

HRESULT File::OpenUnshared(const std::string& utf8Path) {
    if (fd_ >= 0) return E_INVALIDARG;
    if (utf8Path.empty()) return HresultFromSystemError(kErrorPathNotFound);
    if (utf8Path.find('\0') != std::string::npos) return HresultFromSystemError(kErrorInvalidName);
    std::string path = utf8Path;
    int fd = -1;
    struct stat info;
    KELVRA_RETURN_IF_FAILED(OpenDescriptor(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, &fd, &info));
    fd_ = fd;
    path_.swap(path);
    return S_OK;
}

void File::Close() {
    if (fd_ >= 0) {
        CloseDescriptor(fd_);
        fd_ = -1;
    }
    path_.clear();
}

HRESULT File::ReadAt(int64_t offset, void* buffer, uint32_t size, uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (fd_ < 0) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    if (size != 0 && buffer == nullptr) return E_INVALIDARG;
    // Nothing can be stored beyond the largest offset; read up to it.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(kMaxOffset - offset)) {
        size = static_cast<uint32_t>(kMaxOffset - offset);
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd_, bytes + done, size - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            if (bytesRead != nullptr) *bytesRead = done;
            return HresultFromErrno(err);
        }
        if (n == 0) break;  // end of file
        done += static_cast<uint32_t>(n);
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return S_OK;
}

HRESULT File::WriteAt(int64_t offset, const void* data, uint32_t size, uint32_t* bytesWritten) {
    IoSlice slice{data, size};
    uint64_t stored = 0;
    HRESULT hr = WriteGatherAt(offset, &slice, 1, &stored);
    if (bytesWritten != nullptr) *bytesWritten = static_cast<uint32_t>(stored);
    return hr;
}

namespace {

// The first byte of a gathered write not yet stored: `within` bytes into
// slice `index`.
struct GatherCursor {
    int index = 0;
    uint32_t within = 0;
};

// Fills `pieces` (room for `capacity`) from the cursor with at most `room`
// bytes; returns the number of pieces.
template <class Slice>
int FillBatch(const Slice* slices, int count, GatherCursor at, uint64_t room, iovec* pieces,
              int capacity) {
    int n = 0;
    uint64_t taken = 0;
    for (int i = at.index; i < count && n < capacity && taken < room; ++i) {
        const uint32_t skip = i == at.index ? at.within : 0;
        const uint64_t rest = slices[i].size - skip;
        if (rest == 0) continue;
        const uint64_t take = std::min(rest, room - taken);
        pieces[n].iov_base =
            const_cast<unsigned char*>(static_cast<const unsigned char*>(slices[i].data) + skip);
        pieces[n].iov_len = static_cast<size_t>(take);
        ++n;
        taken += take;
    }
    return n;
}

// Moves the cursor past `stored` bytes, which the slices from it hold.
template <class Slice>
void Advance(const Slice* slices, GatherCursor* at, uint64_t stored) {
    while (stored > 0) {
        const uint64_t rest = slices[at->index].size - at->within;
        if (stored >= rest) {
            stored -= rest;
            ++at->index;
            at->within = 0;
        } else {
            at->within += static_cast<uint32_t>(stored);
            stored = 0;
        }
    }
}

// One system call for the pieces at `offset`; one piece goes by the
// plainer call.
ssize_t WritePieces(int fd, const iovec* pieces, int n, int64_t offset) {
    const auto at = static_cast<off_t>(offset);
    return n == 1 ? pwrite(fd, pieces[0].iov_base, pieces[0].iov_len, at)
                  : pwritev(fd, pieces, n, at);
}

ssize_t ReadPieces(int fd, const iovec* pieces, int n, int64_t offset) {
    const auto at = static_cast<off_t>(offset);
    return n == 1 ? pread(fd, pieces[0].iov_base, pieces[0].iov_len, at)
                  : preadv(fd, pieces, n, at);
}

}  // namespace

HRESULT File::WriteGatherAt(int64_t offset, const IoSlice* slices, int count,
                            uint64_t* bytesWritten) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (fd_ < 0) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    uint64_t total = 0;
    KELVRA_RETURN_IF_FAILED(GatherTotal(offset, slices, count, &total));
    const uint64_t allowed = seams::WriteAllowance(path_, offset, total);

    // The slices go out in batches of up to kBatch pieces, one system call
    // per batch unless the system stores less than asked.
    constexpr int kBatch = 128;
    uint64_t done = 0;
    GatherCursor cursor;
    HRESULT hr = S_OK;
    while (done < allowed) {
        iovec pieces[kBatch];
        const int n = FillBatch(slices, count, cursor, allowed - done, pieces, kBatch);
        const ssize_t written = WritePieces(fd_, pieces, n, offset + static_cast<int64_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            hr = WriteError(errno);
            break;
        }
        if (written == 0) {
            // Nothing stored and no error: the disk takes no more.
            hr = HresultFromErrno(ENOSPC);
            break;
        }
        done += static_cast<uint64_t>(written);
        Advance(slices, &cursor, static_cast<uint64_t>(written));
    }
    seams::WriteDone(path_, offset, done);
    if (done != 0) seams::Happened(path_, FileEvent::kWrite, offset, done);
    if (bytesWritten != nullptr) *bytesWritten = done;
    if (hr >= 0 && allowed < total) hr = HresultFromErrno(ENOSPC);
    return hr;
}

HRESULT File::ReadGatherAt(int64_t offset, const IoBuffer* buffers, int count,
                           uint64_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (fd_ < 0) return NotOpen();
    if (offset < 0) return HresultFromSystemError(kErrorNegativeSeek);
    uint64_t total = 0;
    KELVRA_RETURN_IF_FAILED(GatherTotal(offset, buffers, count, &total));
    // In batches as the gathered write; a batch that returns fewer bytes
    // than asked is followed by another only while bytes keep coming.
    constexpr int kBatch = 128;
    uint64_t done = 0;
    GatherCursor cursor;
    HRESULT hr = S_OK;
    while (done < total) {
        iovec pieces[kBatch];
        const int n = FillBatch(buffers, count, cursor, total - done, pieces, kBatch);
        const ssize_t got = ReadPieces(fd_, pieces, n, offset + static_cast<int64_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            hr = HresultFromErrno(errno);
            break;
        }
        if (got == 0) break;  // end of file
        done += static_cast<uint64_t>(got);
        Advance(buffers, &cursor, static_cast<uint64_t>(got));
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return hr;
}

HRESULT File::Size(int64_t* size) const {
    if (size != nullptr) *size = 0;
    if (fd_ < 0) return NotOpen();
    if (size == nullptr) return E_POINTER;
    struct stat info;
    if (fstat(fd_, &info) != 0) return HresultFromErrno(errno);
    *size = static_cast<int64_t>(info.st_size);
    return S_OK;
}

HRESULT File::SetSize(int64_t size) {
    if (fd_ < 0) return NotOpen();
    if (size < 0) return HresultFromSystemError(kErrorNegativeSeek);
    int result;
    do {
        result = ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int err = errno;
        // The size is valid, so EINVAL here means a descriptor not open
        // for writing.
        if (err == EINVAL || err == EBADF) return HresultFromSystemError(kErrorAccessDenied);
        return HresultFromErrno(err);
    }
    seams::Happened(path_, FileEvent::kSetSize, size, 0);
    return S_OK;
}

HRESULT File::FlushToDisk() {
    if (fd_ < 0) return NotOpen();
    KELVRA_RETURN_IF_FAILED(seams::SyncRefusal(path_));
    int result;
    do {
        result = fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return HresultFromErrno(errno);
    seams::Happened(path_, FileEvent::kSync, 0, 0);
    return S_OK;
}

HRESULT File::FindHole(int64_t from, int64_t* hole, int64_t* dataAfter) const {
    if (fd_ < 0) return NotOpen();
    if (hole == nullptr || dataAfter == nullptr) return E_POINTER;
    int64_t size = 0;
    KELVRA_RETURN_IF_FAILED(Size(&size));
    *hole = *dataAfter = size;
    if (from < 0 || from >= size) return S_OK;
    const off_t found = lseek(fd_, static_cast<off_t>(from), SEEK_HOLE);
    // A file system that cannot tell holes reports none (or refuses the
    // question); ENXIO: the file ended meanwhile.
    if (found < 0) return errno == EINVAL || errno == ENXIO ? S_OK : HresultFromErrno(errno);
    if (found >= size) return S_OK;
    *hole = found;
    const off_t data = lseek(fd_, found, SEEK_DATA);
    if (data < 0) return errno == ENXIO || errno == EINVAL ? S_OK : HresultFromErrno(errno);
    *dataAfter = std::max<int64_t>(data, found);
    return S_OK;
}

HRESULT File::SyncData() {
    if (fd_ < 0) return NotOpen();
    KELVRA_RETURN_IF_FAILED(seams::SyncRefusal(path_));
    int result;
    do {
        result = fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return HresultFromErrno(errno);
    seams::Happened(path_, FileEvent::kSync, 0, 0);
    return S_OK;
}

}  // namespace kelvra::avi::platform
