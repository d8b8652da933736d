// The names of the result codes the library and the tool report.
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

constexpr NamedCode kNames[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x80004001u, "E_NOTIMPL"},
    {0x80004003u, "E_POINTER"},
    {0x8000FFFFu, "E_UNEXPECTED"},
    {0x80070057u, "E_INVALIDARG"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80400001u, "E_AVI_BADFORMAT"},
    {0x80400002u, "E_AVI_NOMORESAMPLES"},
    {0x80400003u, "E_AVI_WRITEFAULT"},
    {0x80400004u, "E_AVI_BUFFERTOOSMALL"},
    {0x80400005u, "E_AVI_NOSIDECHUNK"},
    // System errors, as 0x80070000 | error number.
    {0x80070002u, "file not found"},
    {0x80070003u, "path not found"},
    {0x80070005u, "access denied"},
    {0x80070006u, "invalid handle"},
    {0x8007001Fu, "general failure"},
    {0x80070020u, "sharing violation"},
    {0x80070050u, "file exists"},
    {0x80070070u, "disk full"},
    {0x8007007Bu, "invalid name"},
    {0x80070083u, "negative seek"},
    {0x800700DFu, "file too large"},
    {0x80070459u, "no Unicode translation"},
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
