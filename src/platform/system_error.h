// Maps the operating system's error numbers to the error numbers the
// library reports (OR-ed with 0x80070000 into an HRESULT).
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace kelvra::avi::platform {

// The reported error number for an errno value (one table for the whole
// library); unknown values map to a general failure.
uint32_t SystemErrorFromErrno(int err);

inline HRESULT HresultFromErrno(int err) {
    return HresultFromSystemError(SystemErrorFromErrno(err));
}

}  // namespace kelvra::avi::platform
