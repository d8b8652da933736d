// The one table from the operating system's error numbers to the error
// numbers the library reports.
#include "platform/system_error.h"

#include <cerrno>

namespace kelvra::avi::platform {

namespace {

struct ErrnoMapping {
    int err;
    uint32_t error;
};

// Every errno the system calls of this layer can report, and the number
// the library's callers expect for the same condition. ENOENT is the
// missing-file case; File::Open itself turns it into "path not found"
// when a directory on the way is what is missing.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {EMFILE, 4},  // too many open files
    {ENFILE, 4},
    {ENOMEM, 8},  // not enough memory
    {EXDEV, 17},  // not the same device
    {EROFS, 19},  // write protected
    {ENXIO, 21},  // device not ready
    {ENODEV, 21},
    {ESPIPE, 25},  // seek error
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, 33},  // lock violation
    {EDEADLK, 33},
    {ENOLCK, 36},      // sharing buffer exceeded: no lock records left
    {EOPNOTSUPP, 50},  // not supported
    {EEXIST, 80},      // file exists
    {EINVAL, 87},      // invalid parameter
    {EPIPE, 109},      // broken pipe
    {ENOSPC, kErrorDiskFull},
    {ENOTEMPTY, 145},     // directory not empty
    {EBUSY, 170},         // busy
    {ENAMETOOLONG, 206},  // file name too long
    {EFBIG, 223},         // file too large
    {EOVERFLOW, 223},
    {EFAULT, 998},      // invalid access to memory location
    {EIO, 1117},        // I/O device error
    {EMLINK, 1142},     // too many links
    {EDQUOT, 1295},     // quota exceeded
    {ETIMEDOUT, 1460},  // timeout
    {ELOOP, 1921},      // cannot resolve the name (symbolic link loop)
};

}  // namespace

uint32_t SystemErrorFromErrno(int err) {
    for (const ErrnoMapping& mapping : kErrnoTable) {
        if (mapping.err == err) return mapping.error;
    }
    return kErrorGeneralFailure;
}

}  // namespace kelvra::avi::platform
