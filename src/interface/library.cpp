// The shared library's own translation unit: everything it holds comes
// from the layers it links. On Windows it holds the library's attach
// notification, which fills the entry table when a process loads the
// library.
#include "KelvraAVI2.h"
#include "interface/entry_table.h"

#if defined(_WIN32)
// The notification's own form, written out here: the system's header and
// the library's public one each declare HRESULT their own way, so one
// translation unit cannot see both.
namespace {
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
}  // namespace

// The hosts' stream descriptions have the same sizes in 32-bit and 64-bit
// builds.
static_assert(sizeof(AVISTREAMINFOA) == 140 && sizeof(AVISTREAMINFOW) == 204);

extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long reason, void* /*reserved*/) {
    // Attaching stores the 32 addresses and always succeeds; nothing
    // happens at detach or for threads.
    if (reason == kProcessAttach) kelvra::avi::AttachEntryTable();
    return 1;
}
#endif
