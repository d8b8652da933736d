// FOURCC values as text: four printable characters as they are, anything
// else as a hexadecimal number.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::tool {

// True when all four bytes are printable ASCII.
bool IsPrintableFourcc(uint32_t value);
// "vids", or "0x00000000" for a value that is not four printable bytes.
std::string FourccText(uint32_t value);
// The FOURCC between single quotes: 'vids'.
std::string QuotedFourcc(uint32_t value);
// "1 RIFF", "2 RIFFs": a count with its noun, plural but for one; the
// plural is the noun with an "s" unless `plural` is given ("entries").
std::string Counted(uint64_t count, const std::string& noun, const std::string& plural = "");
// "0x0000002A", for offsets and flags.
std::string Hex(uint64_t value);

}  // namespace kelvra::tool
