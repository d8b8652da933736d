// LoadedFile: the open, the writer probe and the report, with their errors.
#include "loaded_file.h"

#include "result_names.h"

namespace kelvra::tool {

// Opens a file, probes whether another program is writing it, and builds its report, in that
// order. Load stops at the first step that fails and names it in failedStep_, which PrintFailure
// joins with the path and the code, so PrintFailure belongs after a failed Load.
HRESULT LoadedFile::Load(const std::string& path, ReportDepth depth,
                         const std::function<void(uint64_t)>& progress) {
    path_ = path;
    HRESULT hr = examined_.Open(path);
    if (hr < 0) {
        failedStep_ = "opening the file";
        return hr;
    }
    beingWritten_ = ExaminedFile::BeingWritten(path);
    hr = BuildFileReport(examined_.source(), depth, progress, &report_);
    if (hr < 0) {
        failedStep_ = hr == E_AVI_BADFORMAT ? "reading it as an AVI file (no 'AVI ' RIFF)"
                                            : "reading the file";
    }
    return hr;
}

void LoadedFile::PrintFailure(HRESULT hr) const { PrintError(path_, failedStep_, hr); }

const char* StateName(FileState state, bool beingWritten) {
    // The probe outranks whatever state the report arrived at.
    if (beingWritten) return "being_written";
    switch (state) {
        case FileState::kFinished:
            return "finished";
        case FileState::kCompleteWithoutEnd:
            return "complete";
        case FileState::kUnfinished:
            break;
    }
    return "unfinished";
}

}  // namespace kelvra::tool
