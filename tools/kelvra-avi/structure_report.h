// StructureReport: the library's survey of a file as people look at it:
// each movi list with the chunks it holds, the file-level data chunks
// with their ids, and every place where the structure does not add up as
// a problem with its offset, so that info shows what there is and verify
// reports what is wrong. What is judged (the RIFFs, whether the file is
// finished, the header chunks, the stream lists) is the survey's own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "reader/avi_file_survey.h"
#include "read_ahead_source.h"
#include "riff/byte_source.h"

namespace kelvra::tool {

// Something that does not add up, at a file offset.
struct Problem {
    uint64_t offset = 0;
    std::string text;
};

struct MoviPart {
    uint64_t offset = 0;  // of its "LIST" header
    uint32_t size = 0;
    size_t riff = 0;          // which RIFF holds it
    uint64_t dataChunks = 0;  // chunks walked inside it (when walked)
};

// A stream's chunk inside a movi list (or a 'rec ' list in one): an id
// that begins with two digits.
struct MoviChunk {
    uint64_t offset = 0;  // of its header
    uint32_t id = 0;
    uint32_t size = 0;
};

struct DataChunkPart {
    uint32_t id = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t form = 0;  // the RIFF it is in: "AVI " or "EXTN"
};

struct StructureReport {
    avi::AviFileSurvey survey;
    std::vector<MoviPart> movis;
    std::vector<DataChunkPart> dataChunks;
    std::vector<Problem> problems;
};

// Told the stream chunks of the movi lists in file order, a batch at a
// time; a failure ends the walk with it.
using MoviChunkSink = std::function<HRESULT(std::span<const MoviChunk>)>;

// Surveys `source` into `*out`, in two steps, so that the streams can be
// looked at between them: the survey and what it finds amiss, then the
// walk inside the movi lists (through `source` read ahead: the same bytes
// as Begin's), whose stream chunks go to `sink`, and what follows it.
// Without a sink the movi lists are listed, not walked.
// E_AVI_BADFORMAT when
// the file does not begin with an "AVI " RIFF; a failed read is its own
// code; everything else that does not add up is a problem in
// `out->problems`. `progress` is told the offset reached now and then.
[[nodiscard]] HRESULT BeginStructureReport(const avi::ByteSource& source, StructureReport* out,
                                           const std::function<void(uint64_t)>& progress);
[[nodiscard]] HRESULT FinishStructureReport(const ReadAheadSource& source, StructureReport* out,
                                            const std::function<void(uint64_t)>& progress,
                                            const MoviChunkSink* sink);

}  // namespace kelvra::tool
