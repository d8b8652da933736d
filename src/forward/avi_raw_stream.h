// AviRawStream: the data chunks of one stream, in file order, without any
// index: it walks the chunk headers of each movi list in turn and, after
// the last, on to the end of the file, so that chunks written after the
// sizes in the headers were last brought up to date are still found.
// Every read goes through a read-ahead window (see ReadAheadSource), so
// that a sample costs at most one system read, and many small chunks one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KelvraAVI2.h"
#include "forward/read_ahead_source.h"
#include "reader/avi_file_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/chunk_walker.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

class AviRawStream {
public:
    AviRawStream() = default;
    virtual ~AviRawStream();
    AviRawStream(const AviRawStream&) = delete;
    AviRawStream& operator=(const AviRawStream&) = delete;

    // Opens the scanner's own handle on the file of `source` (its name and
    // open parameters; its handle and position are left alone) and scans
    // for stream `number` as OpenSource does, over `offsets.moviOffsets`
    // (the last one running to the end of the file when
    // `offsets.moviToFileEnd`).
    [[nodiscard]] HRESULT Open(const RiffFile& source, uint16_t number,
                               const AviFileOffsets& offsets);
    // Scans `source` (which must outlive the scanner) for the chunks of
    // stream `number` (ids beginning with its two digits, tens first),
    // entering the movi lists whose "LIST" headers are at `moviOffsets`,
    // in order. With `lastToEnd` the children of the last list run from
    // its type to the end of the source, whatever its size says (a file
    // written to a pipe: the file structure parser's moviToFileEnd).
    // E_AVI_NOMORESAMPLES without any movi list; E_AVI_BADFORMAT when the
    // first one does not read "LIST" ... "movi". `sizes` are those of the
    // read-ahead window in front of `source`. Throws std::bad_alloc when
    // there is no memory for the window.
    [[nodiscard]] HRESULT OpenSource(const ByteSource& source, uint16_t number,
                                     std::vector<uint64_t> moviOffsets, bool lastToEnd = false,
                                     const ReadAheadSizes& sizes = {});

    // Finds the stream's next chunk: ChunkId() and Size() describe it,
    // and its data is what ReadChunkData reads. Every other chunk is
    // passed over by its header alone, and every chunk's pad byte too.
    // After the last movi list the bytes to the end of the file are
    // scanned the same way. E_AVI_NOMORESAMPLES
    // at the end of the file, and again on every later call;
    // E_AVI_BADFORMAT for a chunk that runs past its list (or past the end
    // of the file), a list header that is not one, a header cut short, or
    // bytes that are no chunk header (an id that is not four printable
    // ASCII characters, zeros included: a hole the samples after which
    // cannot be numbered);
    // and for a RIFF header inside a list taken to the end of the file,
    // which shows that the list ended before it. The chunks before a
    // failure are all delivered: a recording cut inside its last chunk
    // gives every whole sample, then E_AVI_BADFORMAT.
    [[nodiscard]] HRESULT NextChunk();
    // Puts the scanner back where the last successful NextChunk began, so
    // that the next NextChunk finds the same chunk again (also after the
    // end of the file was met).
    void PutBack();
    // Reads the found chunk's data: Size() bytes, the pad byte left out
    // (it was never written as data).
    [[nodiscard]] HRESULT ReadChunkData(void* buffer);
    // Passes over the found chunk's data (nothing to read).
    [[nodiscard]] HRESULT SkipChunkData();
    // When the chunk right after the found one is an "SxS " side chunk:
    // reads up to `*size` bytes of it into `buffer`, sets `*size` to the
    // number read and moves past the whole side chunk. Otherwise
    // E_AVI_NOSIDECHUNK with the scanner left at that chunk, so that the
    // next NextChunk considers it; E_AVI_NOSIDECHUNK too when the found
    // chunk ends its list or the file (a recording's last sample is whole
    // without one), and when the chunk after it is cut short but what is
    // there of its id is another's; E_AVI_BADFORMAT for a side chunk cut
    // short.
    [[nodiscard]] HRESULT ReadSideChunk(void* buffer, uint32_t* size);
    // Finds the next chunk as NextChunk does, then puts the scanner back:
    // ChunkId() and Size() describe the chunk that the next
    // NextChunk will find. A failure is NextChunk's and leaves the
    // scanner where NextChunk left it.
    [[nodiscard]] HRESULT Peek();

    // For a recording not finished: a chunk is found only where the chunk
    // after it begins (its id four printable characters, or the end of
    // its list), since a power loss that left the following bytes
    // unwritten may have taken the chunk's end with them; where not, the
    // scan ends with E_AVI_BADFORMAT before it.
    void SetCheckFollowing(bool check) { checkFollowing_ = check; }

    uint32_t ChunkId() const { return chunk_.id; }
    // The found chunk's data size, as its header gives it (the pad byte
    // of an odd size not counted).
    uint32_t Size() const { return chunk_.size; }

private:
    // Where the scan stands: which list, and the walk within it.
    struct Position {
        int32_t moviIndex = -1;  // -1 before the first list; past the last for the file's tail
        ChunkWalker walker;      // the rest of the current list (or of the tail)
        bool inTail = false;     // walking from the end of the last list to the end of the file
        bool toEnd = false;      // in a list taken to run to the end of the file
        bool ended = false;      // E_AVI_NOMORESAMPLES was met
        // One past the current list, pad byte included (in the tail: the file's end).
        uint64_t listEnd = 0;
        // A list header or a tail that could not be entered; returned again.
        HRESULT failure = S_OK;
    };
    // Enters the list at moviOffsets[moviIndex + 1]; E_AVI_NOMORESAMPLES
    // when none is left, E_AVI_BADFORMAT for a header that is no movi list
    // or a list running past the end of the source (unless it is the last
    // and lastToEnd_).
    [[nodiscard]] HRESULT NextMovi();
    // Walks from the end of the last list to the end of the source.
    [[nodiscard]] HRESULT EnterTail();
    // Whether what `walker` meets next begins a chunk (SetCheckFollowing).
    [[nodiscard]] HRESULT CheckFollowing(ChunkWalker walker) const;

    RiffFile file_;
    std::unique_ptr<FileByteSource> fileSource_;
    std::unique_ptr<ReadAheadSource> readAhead_;  // in front of the source; every read goes here
    const ByteSource* source_ = nullptr;
    std::vector<uint64_t> moviOffsets_;
    bool lastToEnd_ = false;
    bool checkFollowing_ = false;
    uint16_t streamTag_ = 0;
    Position position_;
    Position before_;  // where the last successful NextChunk began
    Chunk chunk_;      // the chunk found last
};

}  // namespace kelvra::avi
