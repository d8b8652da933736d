// RepairFile: the checks, then the stretched sizes and recounted headers.
#include "repair/avi_repair.h"

namespace kelvra::avi {

HRESULT RepairFile(RiffFile&) { return E_NOTIMPL; }

}  // namespace kelvra::avi
