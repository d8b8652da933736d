// Per-test scratch directories under the system's temporary directory
// ($TMPDIR, else /tmp), a file read whole and its size, on POSIX.
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kelvra::avi::testing {

// Makes a uniquely named directory for each TempDir, and reads and measures files through POSIX
// calls. An empty TMPDIR counts as unset. `mkdtemp` replaces the X's in place, so `pattern` holds
// the real path afterwards; failure throws, so no TempDir exists without its directory.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvra-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

std::string ReadFileInto(const std::string& path, std::string* bytes) {
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path;
    const off_t end = lseek(fd, 0, SEEK_END);
    std::string error;
    try {
        // A failed seek gives -1, which becomes a size no string can hold and ends in the same
        // handler.
        bytes->resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
        close(fd);
        return "no memory for " + std::to_string(end) + " bytes";
    }
    size_t done = 0;
    while (done < bytes->size()) {
        // At most 64 MiB per call; a shorter read just moves `done` on by what arrived.
        const size_t piece = std::min<size_t>(bytes->size() - done, size_t{64} << 20);
        const ssize_t n = pread(fd, bytes->data() + done, piece, static_cast<off_t>(done));
        // Zero means the file ended before the size measured above.
        if (n <= 0) {
            error = "short read at " + std::to_string(done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return error;
}

int64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

}  // namespace kelvra::avi::testing
