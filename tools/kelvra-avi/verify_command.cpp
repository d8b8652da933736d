// kelvra-avi verify: every index entry against its chunk, the RIFF and
// movi sizes, and the header counters against the indexes.
#include <iostream>

#include "commands.h"
#include "examined_file.h"
#include "file_report.h"
#include "fourcc_text.h"
#include "progress.h"
#include "result_names.h"

namespace kelvra::tool {

int RunVerify(const std::string& file) {
    ExaminedFile examined;
    HRESULT hr = examined.Open(file);
    if (hr < 0) {
        PrintError(file, "opening the file", hr);
        return kExitUnreadable;
    }
    FileReport report;
    {
        // The walks run through the file front to back twice: the
        // indexes with the chunks they point at, then the movi lists.
        Progress progress("verifying " + file, examined.size());
        hr = BuildFileReport(
            examined.source(), ReportDepth::kEveryChunk,
            [&](uint64_t at) { progress.Update(at); }, &report);
    }
    if (hr < 0) {
        PrintError(file,
                   hr == E_AVI_BADFORMAT ? "reading it as an AVI file (no 'AVI ' RIFF)"
                                         : "reading the file",
                   hr);
        return kExitUnreadable;
    }
    std::vector<Problem> problems = report.structure.problems;
    problems.insert(problems.end(), report.streamProblems.begin(), report.streamProblems.end());
    CheckHeaderCounters(report, &problems);
    for (const Problem& p : problems) std::cout << Hex(p.offset) << ": " << p.text << "\n";
    // Not being finished is no inconsistency by itself (a repaired
    // recording is consistent without its END RIFF), so it is only noted.
    // Other programs write no END RIFF: a file whose indexes cover its
    // movie data is complete without one.
    switch (report.State()) {
        case FileState::kFinished:
            break;
        case FileState::kCompleteWithoutEnd:
            std::cout << "note: complete, written without an END RIFF: its indexes cover every "
                         "chunk of its movi lists\n";
            break;
        case FileState::kUnfinished:
            std::cout << "note: the file's RIFFs reach no 'END ' RIFF, and its indexes do not "
                         "cover its movi lists or something in it does not add up: its writer "
                         "did not finish it\n";
            break;
    }
    uint64_t entries = 0;
    for (const IndexSummary& index : report.indexes) entries += index.entries;
    std::cout << file << ": " << (problems.empty() ? "sound" : "NOT sound") << ": "
              << report.structure.survey.riffs.size() << " RIFFs, " << report.streams.size()
              << " streams, " << entries << " index entries checked, " << problems.size()
              << " problem(s)\n";
    return problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace kelvra::tool
