// kelvra-avi repair: makes a recording whose writer died readable again
// through the library's repair, and says what it did.
#include <cstdio>
#include <iostream>
#include <string>

#include "KelvraAVI2.h"
#include "commands.h"
#include "interface/entry_table.h"
#include "platform/text.h"
#include "repair/avi_repair.h"
#include "examined_file.h"
#include "progress.h"
#include "result_names.h"

namespace kelvra::tool {

namespace {

// Whether the file begins as an AVI file: "RIFF", a size, "AVI ". The
// error of the open, or E_AVI_BADFORMAT when it does not.
HRESULT CheckBeginsAsAvi(const std::string& file) {
    ExaminedFile examined;
    KELVRA_RETURN_IF_FAILED(examined.Open(file));
    if (examined.size() < 12) return E_AVI_BADFORMAT;
    uint8_t head[12];
    KELVRA_RETURN_IF_FAILED(examined.source().ReadAt(0, head));
    const std::string text(reinterpret_cast<const char*>(head), sizeof head);
    return text.compare(0, 4, "RIFF") == 0 && text.compare(8, 4, "AVI ") == 0 ? S_OK
                                                                              : E_AVI_BADFORMAT;
}

}  // namespace

int RunRepair(const std::string& file) {
    // A file that is no AVI file, or that cannot be opened, gives what it
    // gives info and verify; one another program writes is left to it.
    HRESULT hr = CheckBeginsAsAvi(file);
    if (hr < 0) {
        PrintError(file,
                   hr == E_AVI_BADFORMAT ? "reading it as an AVI file (no 'AVI ' RIFF)"
                                         : "opening the file",
                   hr);
        return kExitUnreadable;
    }
    if (ExaminedFile::BeingWritten(file)) {
        PrintError(file, "repairing it (it is being written by another program; left alone)",
                   KELVRA_HRESULT_FROM_SYSTEM(32));
        return kExitBeingWritten;
    }
    std::u16string wide;
    hr = avi::platform::Utf8ToUtf16(file.c_str(), &wide);
    if (hr < 0) {
        PrintError(file, "naming the file", hr);
        return kExitUnreadable;
    }
    avi::RepairReport report;
    {
        // The repair is one call; on a terminal the line says it is busy.
        Progress progress("repairing " + file, 0);
        progress.Update(0);
        hr = avi::RepairNamed(wide.c_str(), &report);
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
    if (hr == KELVRA_HRESULT_FROM_SYSTEM(32)) {
        PrintError(file, "repairing it (it is being written by another program; left alone)", hr);
        return kExitBeingWritten;
    }
    if (report.partlyWritten) {
        std::cerr << "kelvra-avi: " << file << ": repair stopped: " << CodeText(hr)
                  << ": a write failed after the repair had begun to write, so the file holds "
                     "part of it; repairing it again finishes it\n";
        return kExitFailed;
    }
    const bool system = (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
    std::cerr << "kelvra-avi: " << file << ": repair refused: " << CodeText(hr);
    if (!report.refused.empty()) {
        char at[32];
        std::snprintf(at, sizeof at, "0x%08llX", static_cast<unsigned long long>(report.offset));
        std::cerr << ": " << report.refused << " (at " << at << ")";
    }
    std::cerr << (system ? " (the file could not be opened or written)"
                         : "; the repair cannot make it consistent, and nothing was written")
              << "\n";
    return system ? kExitFailed : kExitProblems;
}

}  // namespace kelvra::tool
