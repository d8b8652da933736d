// Per-test scratch directories and whole-file access: the parts both
// systems share (temp_dir_posix.cpp and the Windows build's
// temp_dir_win32.cpp make the directory, read a file whole into a string
// and tell its size).
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kelvra::avi::testing {

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace kelvra::avi::testing
