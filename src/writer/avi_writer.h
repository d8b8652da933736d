// AviWriter: the engine that turns stream descriptions and samples into
// the AVI 2.0 layout. It lays out the header area, appends data chunks
// (with optional "SxS " side chunks) while keeping the super and standard
// indexes current on disk, starts AVIX RIFFs at the size limits, rewrites
// sizes and counters in place, and finishes a file with its trailer. It
// writes through its file handle's RiffFile and takes no lock: callers
// serialise every call.
//
// The index fields that change with every sample (the standard index
// entry and count, the super index duration) are stored through shared
// mappings of the index chunks, so that an ordinary sample costs one
// system call, the data write; the stores land in the file's cached pages
// as soon as they are made. The index chunks are written in full before
// they are mapped. Where the system refuses a mapping, the writer writes
// those fields in place instead, for the rest of the file.
//
// Another process that cuts the file shorter while a sample is written,
// after its data and before its stores, can make those stores fault in the
// writing process (SIGBUS), as with any program that maps its files: the
// pages they go into no longer exist. A cut before the data write cannot,
// since that write makes the file long again. A cut is found, without a
// system call per sample, where headers are about to be rewritten or the
// file is flushed (CheckDataPresent).
//
// For a power loss, the writer leaves two marks in a file being recorded
// (recording_marks.h): each stream's chunk timing, made durable before any
// index field it vouches for, and the durable mark, the end of the data
// at the last sync that covered it. A sync that fails is kept: every
// later sync, header update and Finish reports it again, and no trailer
// goes over data the writer cannot vouch for.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "platform/file_map.h"
#include "riff/chunk_buffer.h"
#include "riff/riff_file.h"
#include "writer/chunk_plan.h"
#include "writer/in_place_undo.h"
#include "writer/riff_state.h"
#include "writer/stream_record.h"
#include "writer/trailer_writer.h"

namespace kelvra::avi {

// Everything the writer keeps about the file it is writing, beyond the
// file itself: what a writer needs to go on writing a file, or to finish
// it, from where it stands.
struct WriterState {
    MainHeader avih;
    ExtendedHeader dmlh;
    int64_t avihOffset = kAbsentOffset;
    int64_t dmlhOffset = kAbsentOffset;
    std::vector<StreamRecord> streams;
    RiffState riff;
    // The trailer after the movie data that Finish replaces: where it
    // ends (kAbsentOffset: there is none, as in a file being recorded)
    // and whether it ends with an "END " RIFF.
    int64_t trailerEnd = kAbsentOffset;
    bool trailerFinished = false;
    // The durable mark the file holds (0: none), which Finish clears with
    // the streams' chunk timings.
    uint64_t durableMark = 0;
};

class AviWriter {
public:
    explicit AviWriter(RiffLimits limits);
    virtual ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Lays out the whole header area for `records` and stands at the first
    // byte of movi data; only then is the file attached. E_INVALIDARG when
    // `file` is not open or the header area would not fit the 32-bit size
    // of the "AVI " RIFF, before anything is written; otherwise the first
    // failing file operation's code, with the partial header area left
    // written and no file attached. Throws std::bad_alloc when memory runs
    // out, before anything is written.
    [[nodiscard]] HRESULT WriteHeaders(RiffFile& file, const std::vector<StreamRecord>& records);
    // Forgets the streams and the end of the data; leaves the file and the
    // data chunk list.
    void Reset();

    // Writes the RIFF and movi sizes and every counter in place, after
    // CheckDataPresent. 0 without an attached file.
    [[nodiscard]] HRESULT UpdateHeaders();
    // Brings a file being recorded up to date (the header update, with
    // the cut at the end of the data), then writes the trailer ("EXTN"
    // RIFF with the file-level data chunks, "END " RIFF) in place of the
    // one the file has, in steps that leave a whole file after any of them
    // (see WriteTrailer), the data synced to the disk before the first;
    // then closes the file and resets. Returns the first failure met;
    // CheckDataPresent's comes first and then nothing is written. The file
    // ends closed and detached in every case. 0 without an attached file.
    [[nodiscard]] HRESULT Finish();
    // Whether `file`, the file attached, still reaches the end of the data
    // written to it: E_AVI_WRITEFAULT when it is shorter, as when another
    // process cut it, and from then on for the rest of the file, since the
    // bytes cut off are lost even when later writes make the file long
    // again; 0 when it reaches it or without an attached file; the
    // system's error when the file's size cannot be read. One system call,
    // for the size, and where the file system tells of holes, one for
    // each hole before the end: a hole outside the index room this writer
    // left unwritten is a cut that later writes made long again. It reads
    // the writer's room list, so it runs under the lock the writes hold.
    [[nodiscard]] HRESULT CheckDataPresent(RiffFile& file);

    // The first sync of the file that failed, which every later sync,
    // header update and Finish reports again (the system may have dropped
    // the pages it could not write, so nothing written before can be
    // vouched for); 0 while none has. Kept for the engine's life.
    HRESULT SyncFailure() const { return syncFailure_.load(std::memory_order_acquire); }
    // A sync of the attached file made by the owner (a flush) failed.
    void RecordSyncFailure(HRESULT failure);
    // Syncs `file`, the file attached (or to be), keeping a failure.
    [[nodiscard]] HRESULT SyncFile(RiffFile& file);
    // The end of the data for a durable mark: where the writes that
    // returned end. 0 without an attached file, or for a file the engine
    // keeps no mark in (one it did not lay out).
    uint64_t MarkableEnd() const;
    // Writes the durable mark `dataEnd`, an end of the data that a sync
    // completed since has put on the disk, into the main header; nothing
    // for an end not past the mark written before. The caller syncs to
    // make it durable.
    [[nodiscard]] HRESULT WriteDurableMark(uint64_t dataEnd);

    // The file-level data chunks for the "EXTN" RIFF: the owner's list,
    // read when the file is finished. Not owned; must outlive Finish.
    void SetFileDataChunks(const std::vector<FileDataChunk>* chunks) { fileDataChunks_ = chunks; }
    bool HasFile() const { return file_ != nullptr; }
    int64_t writeOffset() const { return riff_.writeOffset; }
    const RiffState& riffState() const { return riff_; }
    // A copy of the state; meaningful while a file is attached. May throw
    // std::bad_alloc.
    WriterState Snapshot() const;

protected:
    // Attaches `file`, which is open and holds a header area and movi
    // data as `state` describes them (the state a writer had when it
    // stopped, or one rebuilt from the file), so that writing, header
    // updates and Finish go on from there. Nothing is written. E_INVALIDARG
    // when the file is not open.
    [[nodiscard]] HRESULT Resume(RiffFile& file, WriterState state);
    // Appends one data chunk of stream `s` with its index entries, and an
    // "SxS " chunk when the request has side data. E_INVALIDARG without an
    // attached file, for an unknown stream, a full super index or a RIFF
    // that would pass 32 bits, and CheckDataPresent's failure for a chunk
    // that begins an AVIX RIFF, before anything is written. On a file error
    // nothing in memory changes and what the write left on disk is undone
    // as far as possible, so the same write may be tried again. On success
    // `*chunkOffset` is the offset of the data chunk's header.
    [[nodiscard]] HRESULT WriteChunk(uint32_t s, const void* data, const ChunkRequest& request,
                                     const void* side, int64_t* chunkOffset);
    // Moves the file position back to the end of the data.
    void RestorePosition();
    RiffFile* file() const { return file_; }
    // The writer's record of stream `s` (< the number of streams).
    const StreamRecord& stream(uint32_t s) const { return streams_[s]; }

private:
    // The steps of WriteHeaders, in file order. BeginLayout sets the
    // headers and stream records in memory as a new file starts them;
    // each list is then written with its size patched in, and the movi
    // list's beginning attaches the file.
    void BeginLayout();
    void BeginStreamRecord(uint16_t number);
    [[nodiscard]] HRESULT WriteHdrlList(RiffFile& file, uint32_t* size);
    [[nodiscard]] HRESULT WriteStrlList(RiffFile& file, StreamRecord& st, uint32_t* size);
    [[nodiscard]] HRESULT WriteOdmlList(RiffFile& file, uint32_t* size);
    [[nodiscard]] HRESULT BeginMoviList(RiffFile& file, ListHeader riffHeader);

    // The steps of WriteChunk, in the order they reach the disk. Each
    // writes what `plan` says and changes nothing in memory.
    [[nodiscard]] HRESULT BeginAvixRiff(const ChunkPlan& plan);
    [[nodiscard]] HRESULT WriteDataChunks(const ChunkPlan& plan, const void* data,
                                          const ChunkRequest& request, const void* side);
    // A new standard index chunk with no entry in use, mapped into `*map`
    // while the writer maps; then, once the data is on the disk, its
    // first entry and count, and the super index's entry and count.
    [[nodiscard]] HRESULT BeginStandardIndex(const StreamRecord& st, const ChunkPlan& plan,
                                             platform::FileMap* map);
    [[nodiscard]] HRESULT FillStandardIndex(const StreamRecord& st, const ChunkPlan& plan,
                                            platform::FileMap* map, InPlaceUndo* undo);
    [[nodiscard]] HRESULT AddIndexEntry(const StreamRecord& st, const ChunkPlan& plan,
                                        InPlaceUndo* undo);
    // An unused index slot written in place (remembered as zeros), and a
    // 4-byte field rewritten in place (remembered with its value before).
    [[nodiscard]] HRESULT WriteSlot(int64_t offset, std::span<const uint8_t> bytes,
                                    InPlaceUndo* undo);
    [[nodiscard]] HRESULT WriteField(int64_t offset, uint32_t before, uint32_t after,
                                     InPlaceUndo* undo);
    // Everything reached the disk: the stream's index records, the
    // counters and the RIFF state move.
    void Commit(StreamRecord& st, const ChunkPlan& plan, const ChunkRequest& request);

    // The mappings: each stream's super index chunk, mapped once the header
    // area is laid out, and the standard index chunk being filled, mapped
    // once it is written. A refused mapping turns them all off.
    struct IndexMaps {
        platform::FileMap superIndex;
        platform::FileMap stdIndex;
    };
    void MapSuperIndexes();
    void DropMaps();
    // Whether the sample's index fields go through the mappings.
    bool Mapped(uint32_t s) const { return s < maps_.size() && maps_[s].stdIndex.IsMapped(); }
    // The entry, then the count that makes it visible, then the duration,
    // as stores into the mappings.
    void StoreIndexEntry(uint32_t s, const StreamRecord& st, const ChunkPlan& plan);

    // Makes riff_.writeOffset known to CheckDataPresent: once a file is
    // attached, and after each write that reached the disk.
    void PublishDataEnd();

    [[nodiscard]] HRESULT UpdateHeadersWithCut(int64_t cutOffset);
    // The stream's chunk timing stored into its super index header.
    [[nodiscard]] HRESULT WriteTiming(uint32_t s, ChunkTiming timing);
    // Whether the holes of the file before `dataEnd` all lie in index
    // room this writer left unwritten: E_AVI_WRITEFAULT (and the file
    // taken as cut) for one that does not, left where another process
    // cut the file and later writes made it long again.
    [[nodiscard]] HRESULT CheckNoHoles(RiffFile& file, int64_t dataEnd);
    // The fields Finish clears once the file reads as finished.
    void MarksToClear(std::vector<FieldBytes>* fields) const;

    const RiffLimits limits_;
    RiffFile* file_ = nullptr;  // not owned; set once the header area is complete
    const std::vector<FileDataChunk>* fileDataChunks_ = nullptr;  // not owned
    MainHeader avih_;
    ExtendedHeader dmlh_;
    std::vector<StreamRecord> streams_;
    RiffState riff_;
    int64_t avihOffset_ = kAbsentOffset;
    int64_t dmlhOffset_ = kAbsentOffset;
    int64_t trailerEnd_ = kAbsentOffset;  // see WriterState
    bool trailerFinished_ = false;
    std::vector<IndexMaps> maps_;  // empty while the fields are written in place
    // For CheckDataPresent: riff_.writeOffset once it is on disk
    // (kAbsentOffset without a file), and whether the file was found
    // shorter or with a hole of another's.
    std::atomic<int64_t> dataEnd_{kAbsentOffset};
    std::atomic<bool> fileCut_{false};
    std::atomic<HRESULT> syncFailure_{S_OK};
    uint64_t durableMark_ = 0;  // the mark the file holds (0: none)
    bool keepsMarks_ = false;   // the engine laid the file out: it writes marks
    // Where the holes CheckNoHoles finds are looked for from (the end of
    // the data when the file was attached, for a file written before),
    // and the index room left unwritten (in file order), where holes are
    // the writer's own.
    int64_t probeFrom_ = 0;
    struct Room {
        int64_t begin;
        int64_t end;
    };
    std::vector<Room> unwritten_;
};

}  // namespace kelvra::avi
