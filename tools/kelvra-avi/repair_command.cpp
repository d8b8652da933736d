// kelvra-avi repair: makes a recording whose writer died readable again
// through the library's repair, and says what it did.
#include <iostream>

#include "KelvraAVI2.h"
#include "commands.h"
#include "progress.h"
#include "result_names.h"

namespace kelvra::tool {

int RunRepair(const std::string& file) {
    HRESULT hr = S_OK;
    {
        // The repair is one call; on a terminal the line says it is busy.
        Progress progress("repairing " + file, 0);
        progress.Update(0);
        hr = AVIFileRepairA(file.c_str());
    }
    if (hr == S_OK) {
        std::cout << file
                  << ": repaired: its indexes list the whole chunks it holds, the last RIFF "
                     "reaches the end of its data (or its trailer is in place again) and "
                     "each stream's length was recounted from its index\n";
        return kExitOk;
    }
    if (hr == S_FALSE) {
        std::cout << file << ": already finished, left as it was\n";
        return kExitOk;
    }
    const bool system = (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
    std::cerr << "kelvra-avi: " << file << ": repair refused: " << CodeText(hr)
              << (system ? " (the file could not be opened or written)"
                         : " (the repair cannot make it consistent; nothing was written)")
              << "\n";
    return system ? kExitUnreadable : kExitProblems;
}

}  // namespace kelvra::tool
