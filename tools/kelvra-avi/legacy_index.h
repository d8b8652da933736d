// LegacyIndex: the walk over the 'idx1' index of files from writers that
// give no super index. Each 16-byte entry names a chunk by id, flags,
// offset (from the first movi list's type, or from the file's start) and
// size; the walk counts each stream's entries and, when asked, checks
// each against the chunk at its offset.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/avi_layout.h"
#include "reader/avi_file_survey.h"
#include "riff/byte_source.h"
#include "stream_description.h"
#include "stream_index.h"
#include "structure_report.h"

namespace kelvra::tool {

// The entries of the file's idx1 chunk (none without one) and the offset
// their dwChunkOffset counts from (the first movi list's type, or 0 when
// the entries count from the file's start).
[[nodiscard]] HRESULT ReadLegacyEntries(const avi::ByteSource& source,
                                        const avi::AviFileSurvey& survey,
                                        std::vector<avi::LegacyIndexEntry>* entries,
                                        uint64_t* base);

// Fills the summaries of the streams without a super index from the idx1
// chunk of `structure`, and leaves the others as they are. With `indexed`
// set, the chunk of each entry counted is added to it. Problems go to
// `*problems`; only a failed read fails.
[[nodiscard]] HRESULT WalkLegacyIndex(const avi::ByteSource& source,
                                      const StructureReport& structure,
                                      const std::vector<StreamDescription>& streams,
                                      bool checkChunks, std::vector<IndexSummary>* summaries,
                                      std::vector<Problem>* problems,
                                      std::vector<IndexedChunk>* indexed = nullptr);

}  // namespace kelvra::tool
