// LoadedFile: one file opened and reported on as info, verify, packets
// and extract look at it, with whether another program is writing it, and
// the one-line error when that fails.
#pragma once

#include <functional>
#include <string>

#include "examined_file.h"
#include "file_report.h"

namespace kelvra::tool {

class LoadedFile {
public:
    LoadedFile() = default;
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;

    // Opens `path` and builds its report as deep as `depth` says. On
    // failure, `failedStep()` says what failed ("opening the file", ...).
    [[nodiscard]] HRESULT Load(const std::string& path, ReportDepth depth,
                               const std::function<void(uint64_t)>& progress = {});

    const std::string& path() const { return path_; }
    const ExaminedFile& examined() const { return examined_; }
    const FileReport& report() const { return report_; }
    // Another program holds it open for writing (probed before the walk).
    bool beingWritten() const { return beingWritten_; }
    const std::string& failedStep() const { return failedStep_; }
    // Prints the one-line error of a failed Load.
    void PrintFailure(HRESULT hr) const;

private:
    std::string path_;
    ExaminedFile examined_;
    FileReport report_;
    bool beingWritten_ = false;
    std::string failedStep_;
};

// The name of a state in JSON: "finished", "complete", "unfinished", or
// "being_written" for a file another program holds.
const char* StateName(FileState state, bool beingWritten);

}  // namespace kelvra::tool
