// FileReport: everything info and verify look at in one file: its
// structure, each stream's description and index summary, and the
// problems found on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "riff/byte_source.h"
#include "stream_description.h"
#include "stream_index.h"
#include "structure_report.h"

namespace kelvra::tool {

struct FileReport {
    StructureReport structure;
    std::vector<StreamDescription> streams;
    std::vector<IndexSummary> indexes;  // one per stream
    // Problems of the stream lists and indexes (the structure's own are in
    // structure.problems).
    std::vector<Problem> streamProblems;
};

// Walks the structure, then each stream list and index; with
// `checkChunks` each index entry is checked against its chunk.
// E_AVI_BADFORMAT for a file that does not begin with an "AVI " RIFF; a
// failed read is its own code.
[[nodiscard]] HRESULT BuildFileReport(const avi::ByteSource& source, bool checkChunks,
                                      const std::function<void(uint64_t)>& progress,
                                      FileReport* report);

// The header counters against the indexes: each stream's strh dwLength
// against its index's durations, and the avih and dmlh frame totals
// against the video entries. Adds one problem per counter that differs.
void CheckHeaderCounters(const FileReport& report, std::vector<Problem>* problems);

}  // namespace kelvra::tool
