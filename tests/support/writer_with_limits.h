// The random-access writer with RIFF limits of the caller's choosing,
// which the exported table cannot set, so that small recordings reach
// AVIX RIFFs. It reaches the library's internals but holds no test
// framework: the tests and the fuzz drivers share it.
#pragma once

#include <string>

#include "KelvraAVI2.h"
#include "writer/riff_state.h"

namespace kelvra::avi::testing {

// Creates the writer handle for `path` with RIFFs that end at `limits`
// and opens it; the handle is then used through the exported table.
// `*file` receives the handle only when the open succeeds, and is left
// as it was otherwise.
HRESULT CreateWriterWithLimits(const std::string& path, RiffLimits limits, PAVIFILE* file);

}  // namespace kelvra::avi::testing
