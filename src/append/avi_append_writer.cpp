// AviAppendWriter: the scan of an existing file.
#include "append/avi_append_writer.h"

namespace kelvra::avi {

AviAppendWriter::AviAppendWriter() : AviWriter(RiffLimits{kFirstRiffLimit, kAvixRiffLimit}) {}

AviAppendWriter::~AviAppendWriter() = default;

HRESULT AviAppendWriter::ScanExisting(RiffFile&) { return E_NOTIMPL; }

}  // namespace kelvra::avi
