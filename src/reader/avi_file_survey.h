// AviFileSurvey: one look at an existing file, for the code that judges or
// changes a file as a whole (the append writer's scan, the repair, the
// command-line tool) rather than reading its samples. It follows the sizes
// the file states without needing them to add up, so that a recording
// whose writer died, or a damaged file, is described as it is, and it
// records what those users decide on: the top-level RIFFs and their forms,
// whether the file is finished, the run of movie RIFFs and the movi list
// of the last one with what follows it, everything the file structure
// parser records, and each stream list with its header chunks. It reads
// chunk headers, the header chunks and the super index headers; never
// sample data, and no index entries.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "riff/byte_source.h"

namespace kelvra::avi {

// A top-level RIFF as its 12-byte header states it; or a "JUNK" chunk
// right after the movie RIFFs (`form` kJunk, `size` its size), the old
// trailer an interrupted release has set aside.
struct SurveyedRiff {
    uint32_t form = 0;
    uint64_t offset = 0;  // of its "RIFF" FOURCC
    uint32_t size = 0;    // the size field
    // One past its last byte, pad byte included, as the size says; past
    // the end of the file when the size runs beyond it.
    uint64_t DeclaredEnd() const { return offset + ChunkTotalLength(size); }
};

// How the walk of the top-level RIFFs ended.
enum class TopLevelEnd {
    kFileEnd,    // at or past the end of the file
    kCutHeader,  // 1 to 11 bytes were left: too few for a RIFF header
    kNotRiff,    // what follows is no RIFF (sample chunks after a stale
                 // size, another writer's top-level chunk, garbage), or a
                 // RIFF whose size leaves no room for its form
    kEndRiff,    // at an "END " RIFF, which ends the file's structure:
                 // what follows it (an interrupted release leaves bytes
                 // there) is not looked at
};

// A chunk named by the file's structure: kAbsentOffset when there is none.
struct SurveyedChunk {
    uint64_t offset = kAbsentOffset;  // of its header
    uint32_t size = 0;                // its size field
    bool present() const { return offset != kAbsentOffset; }
};

// The movi list of the last movie RIFF, found by walking that RIFF's
// children by their own sizes from its first one, over lists only and as
// far as the file goes: a recording that stopped leaves the RIFF's size
// short of its data.
struct SurveyedMovi {
    bool found = false;  // false: no movi list, or a chunk other than a list before it
    uint64_t offset = 0;
    uint32_t size = 0;
    // What lies at the list's declared end: how many bytes of the file are
    // left from there (0 when it is at or past the end of the file), and
    // the id of the chunk there when at least 4 bytes are left.
    uint64_t bytesAfter = 0;
    uint32_t idAfter = 0;

    uint64_t DeclaredEnd() const { return offset + ChunkTotalLength(size); }
};

// One stream list and its header chunks.
struct SurveyedStream {
    uint64_t strlOffset = 0;
    // The stream list parser's result: 0, or its failure, with `chunks`
    // holding what it found before the failure (each within the file).
    HRESULT listStatus = S_OK;
    AviStreamInfoOffsets chunks;
    SurveyedChunk strh;
    SurveyedChunk strf;
    SurveyedChunk indx;
    // The stream header, when the strh chunk holds all its bytes.
    std::optional<StreamHeader> header;
    // The super index header, when its 32 bytes lie within the file; not
    // checked.
    std::optional<SuperIndexHeader> superIndex;
};

struct AviFileSurvey {
    uint64_t fileSize = 0;

    // The top level, walked from offset 0 by each RIFF's size as long as a
    // RIFF header stands where the one before ends, and how that ended, at
    // TopLevelStop().
    std::vector<SurveyedRiff> riffs;
    TopLevelEnd topLevelEnd = TopLevelEnd::kFileEnd;

    // A file is finished when that walk reaches an "END " RIFF, whatever
    // follows it: its writer wrote its trailer to the end. The walk stops
    // there; `bytesAfterEnd` counts the bytes of the file after it.
    bool finished = false;
    uint64_t bytesAfterEnd = 0;
    // Whether a "JUNK" chunk follows the movie RIFFs at the top level.
    bool junkAfterMovies = false;
    // How many of `riffs` are the movie RIFFs the file begins with: an
    // "AVI " RIFF, then "AVIX" RIFFs. 0 when the first is no "AVI " RIFF.
    size_t movieRiffs = 0;
    // The movi list of the last of them.
    SurveyedMovi lastMovi;

    // Inside every RIFF walked, with the file structure parser's rules,
    // bounded by each RIFF's size and by the file: its record, and each
    // region whose chunks stop short of its end (the first
    // kMaxStructureFaults of them).
    AviFileOffsets offsets;
    std::vector<StructureFault> faults;

    SurveyedChunk avih;
    SurveyedChunk dmlh;
    SurveyedChunk idx1;
    // The main header, when the avih chunk holds all its bytes.
    std::optional<MainHeader> mainHeader;
    // The extended header, when the dmlh chunk holds at least its frame
    // count; bytes the chunk lacks read as zero.
    std::optional<ExtendedHeader> extendedHeader;

    // One per stream list, in stream number order.
    std::vector<SurveyedStream> streams;

    // Whether the file's structure adds up as the file structure parser
    // requires: the top-level chunks end exactly at the end of the file,
    // or at an "END " RIFF within it, and every region walked inside them
    // ends exactly at its end.
    bool AddsUp() const;
    // Whether the file holds the marks of a recording (a durable mark in
    // avih, a chunk timing in a super index header), which a finished
    // file no longer has: a release stopped before it cleared them.
    bool HoldsRecordingMarks() const;
    // Where the top-level walk stopped: the declared end of the last RIFF,
    // or 0.
    uint64_t TopLevelStop() const { return riffs.empty() ? 0 : riffs.back().DeclaredEnd(); }
    // Whether every stream list was surveyed: at most 100, as two-digit
    // stream numbers allow.
    bool AllStreamsSurveyed() const { return streams.size() == offsets.strlOffsets.size(); }
    // The last movie RIFF; only when movieRiffs > 0.
    const SurveyedRiff& LastMovieRiff() const { return riffs[movieRiffs - 1]; }
};

// Surveys the whole of `source` into `*out`. Succeeds for any bytes at all
// (an empty file has no RIFF), so that each caller applies its own rules
// to what was found; a failed read is its own code, E_POINTER a null
// `out`. Allocations are bounded by the number of chunks walked.
[[nodiscard]] HRESULT SurveyFile(const ByteSource& source, AviFileSurvey* out);

// Reads the `header.nEntriesInUse` super index entries that follow the
// header at `indxOffset`, in one read. E_AVI_BADFORMAT unless they lie
// within `source` (checked before anything is allocated for them); a
// failed read is its own code.
[[nodiscard]] HRESULT ReadSuperIndexEntries(const ByteSource& source, uint64_t indxOffset,
                                            const SuperIndexHeader& header,
                                            std::vector<SuperIndexEntry>* entries);

// Reads the standard index header at `offset` and checks it: 0 when it is
// an index of chunks whose entries in use fit in its chunk and whose
// chunk, pad byte included, lies within `source`; E_AVI_BADFORMAT
// otherwise; a failed read is its own code. The id is not looked at.
[[nodiscard]] HRESULT ReadStdIndexHeader(const ByteSource& source, uint64_t offset,
                                         StdIndexHeader* header);

}  // namespace kelvra::avi
