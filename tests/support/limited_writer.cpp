// The writer handle with test RIFF limits, as a WriterOpener.
#include "support/limited_writer.h"

#include "layout/avi_layout.h"
#include "support/writer_with_limits.h"

namespace kelvra::avi::testing {

HRESULT OpenWithLimits(const std::string& path, const FileSetup& setup, PAVIFILE* file) {
    return CreateWriterWithLimits(
        path,
        RiffLimits{setup.firstRiffLimit != 0 ? setup.firstRiffLimit : kFirstRiffLimit,
                   setup.avixRiffLimit != 0 ? setup.avixRiffLimit : kAvixRiffLimit},
        file);
}

}  // namespace kelvra::avi::testing
