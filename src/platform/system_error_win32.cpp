// Windows error numbers are the library's own: only their HRESULT form is
// made here.
#include "platform/system_error_win32.h"

namespace kelvra::avi::platform {

HRESULT HresultFromWin32(unsigned long error) {
    const auto number = static_cast<uint32_t>(error & 0xFFFFu);
    return HresultFromSystemError(number == 0 ? kErrorGeneralFailure : number);
}

}  // namespace kelvra::avi::platform
