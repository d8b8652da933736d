// Per-test scratch directories under the system's temporary directory,
// and whole-file access, for the Windows build (temp_dir.h).
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

}  // namespace kelvra::avi::testing
