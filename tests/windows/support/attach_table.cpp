// The entry table's attach step for the Windows test programs, which link
// the library's layers into themselves: the DLL fills the table in its
// attach notification, which a program has not, so this does it before
// main, as the loader would.
#include "interface/entry_table.h"

namespace {

const bool attached = [] {
    kelvra::avi::AttachEntryTable();
    return true;
}();

}  // namespace
