// Test support that reaches the library's internals: a random-access
// writer with RIFF limits small enough for tests, which the exported table
// cannot set. Kept out of the internals-free test support library.
#pragma once

#include <string>

#include "KelvraAVI2.h"
#include "support/stopped_files.h"

namespace kelvra::avi::testing {

// Creates the writer handle for `path` with the set-up's RIFF limits (0:
// the library's own) and opens it; a WriterOpener for SetupWriter and the
// stopped-file harness. `*file` receives the handle only when the open
// succeeds.
HRESULT OpenWithLimits(const std::string& path, const FileSetup& setup, PAVIFILE* file);

}  // namespace kelvra::avi::testing
