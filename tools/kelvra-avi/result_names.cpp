// The names of the result codes the library and the tool report, from
// the table that the Python binding shares.
#include "result_names.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

namespace kelvra::tool {

namespace {

struct NamedCode {
    uint32_t code;
    const char* name;
};

// The rows of python/kelvra_avi/result_codes.txt in its order, made into
// initialisers by this tool's CMakeLists.txt: a code of the public header
// with its name, or a system error (0x80070000 | its number) with what it
// means.
constexpr NamedCode kNames[] = {
#include "result_code_rows.inc"
};

}  // namespace

std::string CodeName(HRESULT hr) {
    const auto code = static_cast<uint32_t>(hr);
    for (const NamedCode& named : kNames) {
        if (named.code == code) return named.name;
    }
    return "";
}

std::string CodeText(HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    const std::string name = CodeName(hr);
    return name.empty() ? std::string(hex) : std::string(hex) + " " + name;
}

void PrintError(const std::string& file, const std::string& what, HRESULT hr) {
    std::cerr << "kelvra-avi: " << file << ": " << what << " failed: " << CodeText(hr) << "\n";
}

}  // namespace kelvra::tool
