// The operations behind the exported table, for the library's own tests.
#pragma once

#include "KelvraAVI2.h"

namespace kelvra::avi {

// Fills the 32 exported variables; runs when the library is loaded.
void AttachEntryTable();

}  // namespace kelvra::avi
