// Per-test scratch directories under the system's temporary directory,
// a file read whole and its size, for the Windows build (the shared parts
// are in tests/support/temp_dir.cpp).
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "support/temp_dir.h"

namespace kelvra::avi::testing {

TempDir::TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) throw std::runtime_error("no temporary directory");
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("kelvra-test-" + std::to_string(pick() % 1000000000u));
        if (fs::create_directory(candidate, error)) {
            // Forward slashes, as the tests join names with them.
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a directory under " + base.string());
}

std::string ReadFileInto(const std::string& path, std::string* bytes) {
    bytes->clear();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot open " + path;
    const std::streamoff end = in.tellg();
    try {
        bytes->resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
        return "no memory for " + std::to_string(end) + " bytes";
    }
    in.seekg(0);
    in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes->size())) {
        return "short read at " + std::to_string(in.gcount());
    }
    return "";
}

int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

}  // namespace kelvra::avi::testing
