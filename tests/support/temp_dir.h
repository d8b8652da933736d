// A fresh directory for one test's files, removed with everything in it
// when the test ends.
#pragma once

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

}  // namespace kelvra::avi::testing
