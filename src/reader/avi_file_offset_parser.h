// AviFileOffsetParser: walks the RIFF structure of an existing file and
// records where its parts are (the main and extended headers, the legacy
// index, every stream list, every movi list and every file-level data
// chunk), as file offsets only. It reads chunk headers and list types and
// passes over everything else.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/byte_source.h"
#include "riff/chunk_walker.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// Where the parts of a file are. Every offset is that of a chunk's 8-byte
// header (for a list, of its "LIST" FOURCC); kAbsentOffset (0) when there
// is none. Of the single chunks the
// last one met wins; the arrays keep every occurrence, in file order.
// The two flags tell where a size was taken as "to the end of the file"
// (ParseSource only; WalkRiff never sets them).
struct AviFileOffsets {
    uint64_t avihOffset = kAbsentOffset;
    uint64_t dmlhOffset = kAbsentOffset;
    uint64_t idx1Offset = kAbsentOffset;
    // Chunks directly inside an "AVI " RIFF other than idx1, JUNK and
    // LIST, and every chunk directly inside an "EXTN" RIFF.
    std::vector<uint64_t> dataChunkOffsets;
    // "movi" lists directly inside "AVI " and "AVIX" RIFFs.
    std::vector<uint64_t> moviOffsets;
    // "strl" lists directly inside "hdrl" lists; the position is the
    // stream's number.
    std::vector<uint64_t> strlOffsets;
    // The last "AVI "/"AVIX" RIFF's size was 0, 0xFFFFFFFF or past the end
    // of the file, and the RIFF was taken to run to the end of the file.
    bool riffToFileEnd = false;
    // Likewise the size of the movi list at moviOffsets.back(), in a RIFF
    // that reaches the end of the file: its children run to the end of
    // the file, whatever its size says.
    bool moviToFileEnd = false;
    // The top-level walk reached an "END " RIFF: the file was finished.
    bool finished = false;
};

// A region whose chunks stop short of its end: the walk of the children of
// the RIFF or LIST at `region` stopped at `offset`, with `rest` bytes left
// to the region's end that hold no whole chunk (a chunk running past the
// end, a RIFF or LIST too small for its type, or 1 to 7 stray bytes).
struct StructureFault {
    uint64_t region = 0;      // the header of the RIFF or LIST
    uint32_t regionType = 0;  // its form or list type
    uint64_t offset = 0;
    uint64_t rest = 0;
};

// The most faults a walk keeps; the first one is always kept.
inline constexpr size_t kMaxStructureFaults = 64;

class AviFileOffsetParser {
public:
    AviFileOffsetParser() = default;
    virtual ~AviFileOffsetParser();
    AviFileOffsetParser(const AviFileOffsetParser&) = delete;
    AviFileOffsetParser& operator=(const AviFileOffsetParser&) = delete;

    // Opens the file of `source` a second time, with its name and open
    // parameters (its own handle and position are left alone), and walks
    // it into `*record`. E_POINTER for a null record; the open's code,
    // with the record untouched; otherwise as ParseSource. The parser's
    // handle stays open until the next Parse or the destructor.
    [[nodiscard]] HRESULT Parse(const RiffFile& source, AviFileOffsets* record);

    // The walk itself, on any byte source: resets `*record`, then walks
    // the whole source. E_AVI_BADFORMAT when the chunks of any level
    // walked do not end exactly at the end of their region (the top
    // level: the end of the source), for a chunk running past its parent,
    // or a RIFF or LIST too small for its type; a failed read is its own
    // code. After a failure the record holds what was found before it.
    //
    // One exception, for files written to a pipe, whose writer could not
    // go back to fill in sizes (it leaves 0xFFFFFFFF, others 0), and for
    // files cut short: a top-level "AVI " or "AVIX" RIFF whose size is 0,
    // 0xFFFFFFFF or runs past the end of the source is taken to run to the
    // end of the source (riffToFileEnd), which makes it the last; and a
    // movi list with such a size directly inside an
    // "AVI "/"AVIX" RIFF that reaches the end of the source, stated or
    // taken so, is taken to run to the end of the source too
    // (moviToFileEnd; the walk of that RIFF ends with it). Every other
    // size keeps its strict check: a movi list in a RIFF that ends before
    // the end of the source, every other list and every chunk. A RIFF
    // met directly inside a RIFF taken to the end is E_AVI_BADFORMAT: the
    // outer one was an earlier RIFF, whose end the file does not give.
    // Movi lists are not walked, so one taken to the end may still end in
    // a chunk cut short, or hide the next RIFF when an earlier RIFF and
    // its movi list both left their sizes open (the forward reader
    // refuses both when it gets there).
    //
    // And one for a file being recorded, whose last RIFF and movi list
    // sizes are rewritten in place, one after the other, by each header
    // update, so that a stop (or a power loss) may leave either one newer
    // than the other, or both short of the chunks written since: when the
    // file is not finished (its top-level RIFFs, walked by their sizes,
    // reach no "END " RIFF) and the strict walk fails, or finds the last
    // movie RIFF holding chunks of a movi list after its movi list, the
    // two sizes are taken as hints: the last movie RIFF and its movi list
    // are taken to run to the end of the source, as above.
    [[nodiscard]] static HRESULT ParseSource(const ByteSource& source, AviFileOffsets* record);

    // Walks the top-level RIFF `riff` (form in `riff.listType`, payload
    // within `source`) with the same rules, adding what it finds to
    // `*record`; forms other than "AVI ", "AVIX" and "EXTN" hold nothing
    // the record names. With `faults` null, a region whose chunks do not
    // end exactly at its end fails the walk with E_AVI_BADFORMAT; with
    // `faults`, the region is added there (while it holds fewer than
    // kMaxStructureFaults, so that a hostile file cannot make it grow with
    // its size) and the walk goes on after it, so that a damaged file is
    // described as far as its sizes allow. A failed read is its own code
    // either way; E_POINTER for a null record.
    [[nodiscard]] static HRESULT WalkRiff(const ByteSource& source, const Chunk& riff,
                                          AviFileOffsets* record,
                                          std::vector<StructureFault>* faults);

private:
    RiffFile riffFile_;
};

}  // namespace kelvra::avi
