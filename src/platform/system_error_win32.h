// The error of a failed Windows call as the HRESULT the library reports.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace kelvra::avi::platform {

// 0x80070000 | `error` (a GetLastError value), a plain bitwise OR as on
// Linux; a failure that left no error number is a general failure.
[[nodiscard]] HRESULT HresultFromWin32(unsigned long error);

}  // namespace kelvra::avi::platform
