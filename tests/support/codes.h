// Test support: the named system-error results for programs that cannot
// include the library's internals (the host-level programs). Tests that
// link the internals use the library's own result header instead; a test
// there checks that both lists agree.
#pragma once

#include "KelvraAVI2.h"

namespace kelvra::avi::testing::codes {

inline constexpr HRESULT kFileNotFound = KELVRA_HRESULT_FROM_SYSTEM(2);
inline constexpr HRESULT kPathNotFound = KELVRA_HRESULT_FROM_SYSTEM(3);
inline constexpr HRESULT kAccessDenied = KELVRA_HRESULT_FROM_SYSTEM(5);
inline constexpr HRESULT kInvalidHandle = KELVRA_HRESULT_FROM_SYSTEM(6);
inline constexpr HRESULT kSharingViolation = KELVRA_HRESULT_FROM_SYSTEM(32);
inline constexpr HRESULT kFileExists = KELVRA_HRESULT_FROM_SYSTEM(80);
inline constexpr HRESULT kDiskFull = KELVRA_HRESULT_FROM_SYSTEM(112);
inline constexpr HRESULT kNegativeSeek = KELVRA_HRESULT_FROM_SYSTEM(131);
inline constexpr HRESULT kFileTooLarge = KELVRA_HRESULT_FROM_SYSTEM(223);
inline constexpr HRESULT kNoUnicodeTranslation = KELVRA_HRESULT_FROM_SYSTEM(1113);

}  // namespace kelvra::avi::testing::codes
