// OutputFile: checked writes to a created file or to standard output.
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace kelvra::tool {

// Holds one descriptor, either a file Open created or standard output, which is written to but not
// closed here. Open comes before Write; Close reports a failure that the destructor would drop.
OutputFile::~OutputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

HRESULT OutputFile::Open(const std::string& path) {
    if (path.empty() || path == "-") {
        fd_ = STDOUT_FILENO;
        owned_ = false;
        name_ = "standard output";
        return S_OK;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return avi::platform::HresultFromErrno(errno);
    fd_ = fd;
    owned_ = true;
    name_ = path;
    return S_OK;
}

HRESULT OutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return avi::platform::HresultFromErrno(errno);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return S_OK;
}

bool OutputFile::IsTerminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

HRESULT OutputFile::Close() {
    if (!owned_ || fd_ < 0) return S_OK;
    const int fd = fd_;
    // Cleared first, so that even after a failed close the destructor does not close the same
    // number again.
    fd_ = -1;
    if (::close(fd) != 0) return avi::platform::HresultFromErrno(errno);
    return S_OK;
}

}  // namespace kelvra::tool
