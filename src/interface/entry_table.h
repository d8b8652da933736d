// The operations behind the exported table, for the library's own tests
// and programs.
#pragma once

#include "KelvraAVI2.h"

namespace kelvra::avi {

// Fills the 32 exported variables; runs when the library is loaded.
void AttachEntryTable();

struct RepairReport;

// AVIFileRepairW's work, for the library's own programs that say why a
// repair did not succeed: opens the file (read and write access, sharing
// both, existing only), repairs it, or finishes a release that stopped
// part-way, with `*report` (may be null) filled as RepairFile says.
[[nodiscard]] HRESULT RepairNamed(const char16_t* name, RepairReport* report);

}  // namespace kelvra::avi
