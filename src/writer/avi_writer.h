// AviWriter: the engine that turns stream descriptions and samples into
// the AVI 2.0 layout. It lays out the header area, appends data chunks
// (with optional "SxS " side chunks) while keeping the super and standard
// indexes current on disk, starts AVIX RIFFs at the size limits, rewrites
// sizes and counters in place, and finishes a file with its trailer. It
// writes through its file handle's RiffFile and takes no lock: callers
// serialise every call.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/chunk_buffer.h"
#include "riff/riff_file.h"
#include "writer/avi_layout.h"
#include "writer/stream_record.h"

namespace kelvra::avi {

class AviWriter {
public:
    AviWriter(uint32_t firstRiffLimit, uint32_t avixRiffLimit);
    virtual ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Lays out the whole header area for `records` and stands at the first
    // byte of movi data. E_INVALIDARG when `file` is not open; otherwise
    // the first failing file operation's code (the partial header area
    // stays written) or E_OUTOFMEMORY.
    HRESULT WriteHeaders(RiffFile& file, const std::vector<StreamRecord>& records);
    // Forgets the streams; leaves the file and the data chunk list.
    void Reset();

    // Writes the RIFF and movi sizes and every counter in place.
    // 0 without an attached file.
    HRESULT UpdateHeaders();
    // Writes the "EXTN" RIFF with the file-level data chunks, the "END "
    // RIFF and a last header update, then closes the file and resets.
    // Returns the first failure met; the file ends closed and detached in
    // every case. 0 without an attached file.
    HRESULT Finish();

    // Registers a file-level data chunk for the "EXTN" RIFF (not owned).
    // May throw std::bad_alloc.
    void AddFileDataChunk(const FileDataChunk* chunk);
    void ClearFileDataChunks() { fileDataChunks_.clear(); }
    bool HasFile() const { return file_ != nullptr; }
    int64_t writeOffset() const { return writeOffset_; }

protected:
    // Appends one data chunk of stream `s` holding `size` bytes counted as
    // `count` samples, with its index entries, followed by an "SxS " chunk
    // of `sideSize` bytes when `withSide` is set. E_INVALIDARG for an
    // unknown stream or a full super index, before anything is written. On
    // a file error nothing in memory changes and what the write left on
    // disk is undone as far as possible, so the same write may be tried
    // again. On success `*chunkOffset` is the offset of the data chunk's
    // header.
    HRESULT AppendChunk(uint32_t s, const void* data, uint32_t size, uint32_t count, bool key,
                        bool withSide, const void* side, uint32_t sideSize, int64_t* chunkOffset);
    // Moves the file position back to the end of the data.
    void RestorePosition();

    RiffFile* file_ = nullptr;  // not owned
    std::vector<const FileDataChunk*> fileDataChunks_;
    MainHeader avih_;
    ExtendedHeader dmlh_;
    std::vector<StreamRecord> streams_;
    ListHeader riffHeader_;
    ListHeader moviHeader_;
    bool inFirstRiff_ = true;
    bool headerComplete_ = false;  // the header area was laid out completely
    int64_t riffOffset_ = 0;
    int64_t avihOffset_ = -1;
    int64_t dmlhOffset_ = -1;
    int64_t moviOffset_ = -1;
    int64_t writeOffset_ = -1;

private:
    // The "EXTN" RIFF at the end of the data; a step of Finish.
    HRESULT WriteExtnRiff();
    HRESULT UpdateHeadersWithCut(int64_t cutOffset);
    // The size fields of the list that ends at the position, patched.
    HRESULT PatchSize(const ListHeader& header);

    const uint32_t firstRiffLimit_;
    const uint32_t avixRiffLimit_;
};

}  // namespace kelvra::avi
