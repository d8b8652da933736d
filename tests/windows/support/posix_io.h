// Test support on Windows: the few POSIX file calls that shared test
// support makes (open, lseek, pread, close), on the C runtime's own. It is
// included ahead of those sources by the Windows build only.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/types.h>

#include <cstddef>

// Files are read as bytes: without this the runtime would translate line
// ends. The sources ask for O_CLOEXEC, which has no meaning here.
#define O_CLOEXEC O_BINARY

inline ssize_t pread(int fd, void* buffer, size_t size, long long offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, buffer, static_cast<unsigned>(size));
}
