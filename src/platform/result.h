// The library's one result convention: every operation that can fail
// returns an HRESULT (negative is failure), the first failing step ends
// an operation with its code, and KELVRA_RETURN_IF_FAILED is the one way
// of ending early. Named codes for the system errors the library reports
// live here, for the library and its tests alike.
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"

namespace kelvra::avi {

// The system error numbers the library reports, OR-ed with 0x80070000.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGeneralFailure = 31;  // an errno without a number of its own
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// 0x80070000 | error, a plain bitwise OR.
constexpr HRESULT HresultFromSystemError(uint32_t error) {
    return static_cast<HRESULT>(0x80070000u | error);
}

inline constexpr HRESULT kFileNotFound = HresultFromSystemError(kErrorFileNotFound);
inline constexpr HRESULT kPathNotFound = HresultFromSystemError(kErrorPathNotFound);
inline constexpr HRESULT kAccessDenied = HresultFromSystemError(kErrorAccessDenied);
inline constexpr HRESULT kInvalidHandle = HresultFromSystemError(kErrorInvalidHandle);
inline constexpr HRESULT kSharingViolation = HresultFromSystemError(kErrorSharingViolation);
inline constexpr HRESULT kFileExists = HresultFromSystemError(kErrorFileExists);
inline constexpr HRESULT kDiskFull = HresultFromSystemError(kErrorDiskFull);
inline constexpr HRESULT kNegativeSeek = HresultFromSystemError(kErrorNegativeSeek);
inline constexpr HRESULT kFileTooLarge = HresultFromSystemError(kErrorFileTooLarge);
inline constexpr HRESULT kNoUnicodeTranslation = HresultFromSystemError(kErrorNoUnicodeTranslation);
// What the entry table reports for a failure that is no HRESULT at all.
inline constexpr HRESULT kUnexpected = E_UNEXPECTED;

constexpr bool Failed(HRESULT hr) { return hr < 0; }

}  // namespace kelvra::avi

// Evaluates `expr` once and returns its code from the calling function
// when it is a failure.
#define KELVRA_RETURN_IF_FAILED(expr)          \
    do {                                       \
        const HRESULT kelvra_hr_ = (expr);     \
        if (kelvra_hr_ < 0) return kelvra_hr_; \
    } while (false)
