// Test support: a fresh directory for one test's files, removed with
// everything in it when the test ends, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::avi::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// The whole content of a file; empty if it cannot be read.
std::string ReadWholeFile(const std::string& path);
// The whole content of a file read in large positioned pieces, for files
// of several GiB; "" on success, else what failed.
std::string ReadFileInto(const std::string& path, std::string* bytes);
// Replaces the whole content of `path` with `bytes` (creating the file).
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The size of the file, or -1 when it does not exist.
int64_t FileSize(const std::string& path);

}  // namespace kelvra::avi::testing
