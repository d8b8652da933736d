// kelvra-avi verify: every index entry against its chunk, the RIFF and
// movi sizes, and the header counters against the indexes, of one file
// or several, as text or JSON.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "fourcc_text.h"
#include "loaded_file.h"
#include "progress.h"
#include "report_json.h"
#include "result_names.h"

namespace kelvra::tool {

// This text describes what ToJson and ErrorToJson put out, so a key added, renamed or moved there
// has to be changed here too. The order of the keys is part of what it promises.
const char* const kVerifyJsonHelp =
    R"(JSON document (--json), one object per file, keys in this order:
  file           string   the path as given
  size           number   bytes in the file
  state          string   "finished", "complete", "unfinished" or
                          "being_written", as info gives it
  being_written  bool     another program holds it open for writing: what
                          follows is the file as it stands, not judged
  sound          bool|null no problem found; null when being written
  riffs          number   top-level RIFFs
  streams        number   streams described
  index_entries_checked number  index entries compared with their chunks
  problems       array    each problem, in the order found: {offset, text}
  notes          array    strings: the notes of the text form (complete
                          without an END RIFF, unfinished, being written)
Several files: one JSON array of these, in the order given (one file: its
object alone); a file that cannot be read is {"file", "error": {"what",
"code", "name"}} in its place.)";

namespace {

// What Judge concludes about one loaded file, held apart from the output so that PrintText and
// ToJson report the same findings and RunVerify can take the exit status from them.
struct Verdict {
    std::vector<Problem> problems;
    std::vector<std::string> notes;
    // Sum of the entries of every index in the report, so a file with two indexes of 100 and 50
    // entries counts 150.
    uint64_t entries = 0;
};

// Gathers findings that loading has already made and adds the header counter check; it reads
// nothing from the file itself. Problems decide soundness, while notes only explain and never make
// a file unsound.
Verdict Judge(const LoadedFile& loaded) {
    const FileReport& report = loaded.report();
    Verdict v;
    v.problems = report.structure.problems;
    // Problems keep the order in which they were found, structure first and then streams. They are
    // not sorted by offset, so a later line may show a smaller one.
    v.problems.insert(v.problems.end(), report.streamProblems.begin(), report.streamProblems.end());
    CheckHeaderCounters(report, &v.problems);
    for (const IndexSummary& index : report.indexes) v.entries += index.entries;
    if (loaded.beingWritten()) {
        v.notes.push_back(
            "being written by another program: what is listed is the file as it stands, "
            "which its writer has not finished; it is not judged");
        // Leaves before the state is looked at, so a file being written carries exactly this one
        // note. Its problems and entry count are already filled in and are still reported.
        return v;
    }
    // Not being finished is no inconsistency by itself (a repaired
    // recording is consistent without its END RIFF), so it is only noted.
    // Other programs write no END RIFF: a file whose indexes cover its
    // movie data is complete without one.
    switch (report.State()) {
        case FileState::kFinished:
            break;
        case FileState::kCompleteWithoutEnd:
            v.notes.push_back(
                "complete, written without an END RIFF: its indexes cover every chunk of its "
                "movi lists");
            break;
        case FileState::kUnfinished:
            v.notes.push_back(
                "the file's RIFFs reach no 'END ' RIFF, and its indexes do not cover its movi "
                "lists or something in it does not add up: its writer did not finish it");
            break;
    }
    return v;
}

void PrintText(const LoadedFile& loaded, const Verdict& v) {
    const FileReport& report = loaded.report();
    const bool held = loaded.beingWritten();
    // front() relies on Judge having pushed its note for a file being written. The note comes
    // first here so that the reader meets it before the problems it qualifies.
    if (held) std::cout << "note: " << v.notes.front() << "\n";
    for (const Problem& p : v.problems)
        std::cout << Hex(p.offset) << ": " << (held ? "(as it stands) " : "") << p.text << "\n";
    if (!held) {
        for (const std::string& note : v.notes) std::cout << "note: " << note << "\n";
    }
    const std::string counts = Counted(report.structure.survey.riffs.size(), "RIFF") + ", " +
                               Counted(report.streams.size(), "stream") + ", " +
                               Counted(v.entries, "index entry", "index entries") + " checked, " +
                               Counted(v.problems.size(), "problem");
    if (held) {
        std::cout << loaded.path() << ": being written by another program, not judged: as it "
                  << "stands " << counts << "\n";
    } else {
        // Only the problem list decides the word: an unfinished file with no problems prints its
        // note and is still "sound".
        std::cout << loaded.path() << ": " << (v.problems.empty() ? "sound" : "NOT sound") << ": "
                  << counts << "\n";
    }
}

nlohmann::ordered_json ToJson(const LoadedFile& loaded, const Verdict& v) {
    const FileReport& report = loaded.report();
    nlohmann::ordered_json j;
    j["file"] = loaded.path();
    j["size"] = report.structure.survey.fileSize;
    j["state"] = StateName(report.State(), loaded.beingWritten());
    j["being_written"] = loaded.beingWritten();
    if (loaded.beingWritten()) {
        // Null rather than false, so that a script can tell "not judged" from "judged and found
        // wrong".
        j["sound"] = nullptr;
    } else {
        j["sound"] = v.problems.empty();
    }
    j["riffs"] = report.structure.survey.riffs.size();
    j["streams"] = report.streams.size();
    j["index_entries_checked"] = v.entries;
    // Set up before the loop so that a file without problems still has the key, with an empty
    // array.
    j["problems"] = nlohmann::ordered_json::array();
    for (const Problem& p : v.problems)
        j["problems"].push_back({{"offset", p.offset}, {"text", p.text}});
    j["notes"] = v.notes;
    return j;
}

}  // namespace

// Verifies the files one by one and goes on past any that cannot be loaded. Text is printed as
// each file is done, while JSON is collected and printed once at the end.
int RunVerify(const std::vector<std::string>& files, bool json) {
    int status = kExitOk;
    nlohmann::ordered_json documents = nlohmann::ordered_json::array();
    for (const std::string& file : files) {
        LoadedFile loaded;
        HRESULT hr;
        {
            // The walks run through the file front to back twice: the
            // indexes with the chunks they point at, then the movi lists.
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(file, error);
            // When the size cannot be had, file_size returns the largest uintmax_t, so 0 is passed
            // as the total instead. The error is not reported here; Load still runs and its result
            // decides.
            Progress progress("verifying " + file, error ? 0 : static_cast<uint64_t>(size));
            hr = loaded.Load(file, ReportDepth::kEveryChunk,
                             [&](uint64_t at) { progress.Update(at); });
        }
        if (hr < 0) {
            loaded.PrintFailure(hr);
            // The exit status is the highest code met, so the numeric order of the kExit constants
            // ranks the outcomes, and a later good file does not hide an earlier bad one.
            status = std::max(status, kExitUnreadable);
            if (json) documents.push_back(ErrorToJson(file, loaded.failedStep(), hr));
            continue;
        }
        const Verdict v = Judge(loaded);
        if (json) {
            documents.push_back(ToJson(loaded, v));
        } else {
            if (files.size() > 1) std::cout << "==> " << file << " <==\n";
            PrintText(loaded, v);
        }
        // Being written is tested before the problems, so such a file gives kExitBeingWritten even
        // when problems were listed for it.
        status = std::max(status, loaded.beingWritten() ? kExitBeingWritten
                                  : v.problems.empty()  ? kExitOk
                                                        : kExitProblems);
    }
    // Each file has added exactly one document, report or error, so documents[0] exists when one
    // file was given. With no files the output is an empty array.
    if (json) std::cout << (files.size() == 1 ? documents[0] : documents).dump(2) << "\n";
    return status;
}

}  // namespace kelvra::tool
