// Maps the operating system's error numbers to the error numbers the
// library reports (OR-ed with 0x80070000 into an HRESULT).
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"

namespace kelvra::avi::platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// The reported error number for an errno value (one table for the whole
// library); unknown values map to a general failure.
uint32_t SystemErrorFromErrno(int err);

// 0x80070000 | error, a plain bitwise OR.
inline HRESULT HresultFromSystemError(uint32_t error) {
    return static_cast<HRESULT>(0x80070000u | error);
}
inline HRESULT HresultFromErrno(int err) { return HresultFromSystemError(SystemErrorFromErrno(err)); }

}  // namespace kelvra::avi::platform
