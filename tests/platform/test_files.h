// Small helpers shared by the platform tests.
#pragma once

#include <fstream>
#include <string>

namespace kelvra::avi::testing {

// Replaces the whole content of `path` with `bytes` (creating the file).
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace kelvra::avi::testing
