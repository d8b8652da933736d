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

// What state a file is in, as info and verify say it.
enum class FileState {
    kFinished,  // its RIFFs reach its END RIFF
    // No END RIFF (which only this library writes), but its indexes account
    // for all its movie data, as a file another program completed has them.
    kCompleteWithoutEnd,
    // No END RIFF, and its indexes do not account for its movie data: a
    // recording that stopped before it was finished.
    kUnfinished,
};

struct FileReport {
    StructureReport structure;
    std::vector<StreamDescription> streams;
    std::vector<IndexSummary> indexes;  // one per stream
    // Problems of the stream lists and indexes (the structure's own are in
    // structure.problems).
    std::vector<Problem> streamProblems;
    // Whether the chunks of the movi lists were walked; without the walk,
    // the movi lists' chunk counts and indexesCoverMovi are not known.
    bool moviWalked = false;
    // Walked: every chunk of the movi lists is indexed once, with its size,
    // every entry points at one of them, and nothing else in the structure
    // or the indexes is amiss.
    bool indexesCoverMovi = false;

    FileState State() const;
};

// The state in words, as info's "state:" line gives it.
const char* StateText(FileState state);
// How the index of a stream was found, in words.
const char* IndexKindText(IndexKind kind);

// How far BuildFileReport looks.
enum class ReportDepth {
    // The headers and the indexes, each standard index in one read; the
    // chunks of the movi lists only when the file is not finished, as its
    // state depends on them then.
    kHeadersAndIndexes,
    // Those, and the chunks of the movi lists whatever the state.
    kMoviChunks,
    // Those, and each index entry against the chunk it points at.
    kEveryChunk,
};

// Walks the structure, then each stream list and index, as deep as
// `depth` says. E_AVI_BADFORMAT for a file that does not begin with an
// "AVI " RIFF; a failed read is its own code.
[[nodiscard]] HRESULT BuildFileReport(const avi::ByteSource& source, ReportDepth depth,
                                      const std::function<void(uint64_t)>& progress,
                                      FileReport* report);

// The header counters against the indexes: each stream's strh dwLength
// against its index's durations, and the avih and dmlh frame totals
// against the video entries. Adds one problem per counter that differs.
void CheckHeaderCounters(const FileReport& report, std::vector<Problem>* problems);

}  // namespace kelvra::tool
