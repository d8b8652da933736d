// A simulated full disk for the library's own tests: writes to one file
// that would reach beyond a chosen size store what fits and then fail as
// a full disk, through the platform layer's write seam.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::avi::testing {

// Makes every write to `utf8Path` that would reach beyond `limit` bytes of
// file store only what fits and then fail as a full disk (0x80070070). A
// negative limit removes the fault. Affects files opened by that exact
// path, in this process.
void SetWriteLimitForTesting(const std::string& utf8Path, int64_t limit);

}  // namespace kelvra::avi::testing
