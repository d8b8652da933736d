// Result codes as people read them: the code in hexadecimal with its
// name, and the one-line error message every command prints on failure.
#pragma once

#include <string>

#include "KelvraAVI2.h"

namespace kelvra::tool {

// The name of `hr` ("E_AVI_BADFORMAT", "file not found", ...), or "" for a
// code without one.
std::string CodeName(HRESULT hr);
// "0x80070002 file not found": the code and, when it has one, its name.
std::string CodeText(HRESULT hr);
// Prints "kelvra-avi: FILE: WHAT failed: CODE NAME" on stderr.
void PrintError(const std::string& file, const std::string& what, HRESULT hr);

}  // namespace kelvra::tool
