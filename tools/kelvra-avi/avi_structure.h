// AviStructure: a tolerant walk over the whole chunk structure of a file,
// for people looking at it. Unlike the library's parsers it goes on past
// what does not add up (the stale sizes of an unfinished recording, a cut
// file, bytes that are no chunk) and notes each such place as a problem
// with its offset, so that info shows what there is and verify reports
// what is wrong. Every size read is checked against the bytes around it
// before it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "layout/avi_layout.h"
#include "riff/byte_source.h"
#include "riff/chunk_walker.h"

namespace kelvra::tool {

// Something that does not add up, at a file offset.
struct Problem {
    uint64_t offset = 0;
    std::string text;
};

struct RiffPart {
    uint32_t form = 0;
    uint64_t offset = 0;
    uint32_t size = 0;  // the size field
    // One past its last byte as its size says; past the file's end when
    // the size runs past it.
    uint64_t declaredEnd = 0;
};

struct MoviPart {
    uint64_t offset = 0;  // of its "LIST" header
    uint32_t size = 0;
    size_t riff = 0;          // which RIFF holds it
    uint64_t dataChunks = 0;  // chunks walked inside it
};

struct DataChunkPart {
    uint32_t id = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t form = 0;  // the RIFF it is in: "AVI " or "EXTN"
};

struct AviStructure {
    uint64_t fileSize = 0;
    std::vector<RiffPart> riffs;
    // The last top-level chunk is an empty "END " RIFF that ends the file.
    bool finished = false;
    uint64_t avihOffset = 0;  // 0: none
    avi::MainHeader avih;
    uint64_t dmlhOffset = 0;
    uint32_t dmlhTotalFrames = 0;
    uint64_t idx1Offset = 0;
    uint32_t idx1Size = 0;
    std::vector<uint64_t> strlOffsets;  // the position is the stream number
    std::vector<MoviPart> movis;
    std::vector<DataChunkPart> dataChunks;
    std::vector<Problem> problems;
};

// Walks `source` into `*out`. Fails, with the read's code, only when a
// read fails, and with E_AVI_BADFORMAT when the file does not begin with
// an "AVI " RIFF; everything else is a problem in `out->problems`.
// `progress` is told the offset reached now and then.
[[nodiscard]] HRESULT WalkAviStructure(const avi::ByteSource& source, AviStructure* out,
                                       const std::function<void(uint64_t)>& progress = {});

}  // namespace kelvra::tool
