// PosixFileSource: positioned reads on a read-only descriptor.
#include "posix_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace kelvra::tool {

// Reads a regular file by absolute position: Open must succeed before ReadAt has a descriptor to
// use, the size it records bounds every later read, and the descriptor is closed by the next
// successful Open or here.
PosixFileSource::~PosixFileSource() {
    if (fd_ >= 0) ::close(fd_);
}

HRESULT PosixFileSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return avi::platform::HresultFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the fstat error is saved first.
        const int err = errno;
        ::close(fd);
        return avi::platform::HresultFromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return E_INVALIDARG;
    }
    // The old descriptor goes only now, so a failed Open leaves the earlier file and size in use.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return S_OK;
}

HRESULT PosixFileSource::Size(uint64_t* size) const {
    if (size == nullptr) return E_POINTER;
    *size = size_;
    return S_OK;
}

HRESULT PosixFileSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
    if (out.empty()) return offset <= size_ ? S_OK : E_AVI_BADFORMAT;
    // Subtracting avoids the overflow that offset + out.size() could have: with size_ 100 and
    // offset 90, 10 bytes pass and 11 fail.
    if (offset > size_ || out.size() > size_ - offset) return E_AVI_BADFORMAT;
    size_t done = 0;
    while (done < out.size()) {
        const size_t piece = std::min<size_t>(out.size() - done, size_t{1} << 30);
        const ssize_t n = ::pread(fd_, out.data() + done, piece, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return avi::platform::HresultFromErrno(errno);
        }
        if (n == 0) return E_AVI_BADFORMAT;  // the file shrank under us
        done += static_cast<size_t>(n);
    }
    return S_OK;
}

}  // namespace kelvra::tool
