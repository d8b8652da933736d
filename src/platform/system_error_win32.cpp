// Windows error numbers are the library's own: only their HRESULT form is
// made here.
#include "platform/system_error_win32.h"

namespace kelvra::avi::platform {

HRESULT HresultFromWin32(unsigned long error) {
    return HresultFromSystemError(error == 0 ? kErrorGeneralFailure : static_cast<uint32_t>(error));
}

}  // namespace kelvra::avi::platform
