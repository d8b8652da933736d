// AviSuperIndexStream: random and sequential access to one stream's
// samples through its two-level index: the super index of the
// stream list and the standard index chunks it points to. Given a time
// position it finds the index entry of the sample, reads the sample's
// data with the chunk header before it, and steps on to the next entry.
// Places in the stream are (standard index, entry in it): no count over
// the whole stream is needed, so opening reads only the super index and
// the standard index headers up to the first entry. Every other standard
// index header is read when first needed and then kept with its place, so
// that a random read costs the entry's read and the data's read only. A
// stream indexed only by the file's
// legacy index is walked the same way, through an image of that index
// held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "layout/recording_marks.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "reader/legacy_index_image.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// How far a file's indexes can be read as they stand. A finished file's
// are whole. In a recording that stopped (a killed writer, a power loss)
// a standard index's entry count and its super index duration, both
// rewritten in place with every sample, may come from different moments;
// where the stream's chunk timing says how many samples each chunk counts
// (recording_marks.h), such an index is read only as far as both agree,
// and the stream ends there unless it is its last index. An index is
// taken as it stands where the durable mark shows it was whole on the
// disk: the next one began before the data end the mark gives.
struct IndexTrust {
    bool finished = true;     // the file reached its "END " RIFF
    uint64_t durableEnd = 0;  // the durable mark's data end (0: none)
};

// A place in a stream's index: standard index `chunk` (its place in the
// super index, from 0) and entry `entry` within it (from 0).
struct IndexPosition {
    uint32_t chunk = 0;
    uint32_t entry = 0;
    friend bool operator==(const IndexPosition&, const IndexPosition&) = default;
};

class AviSuperIndexStream {
public:
    AviSuperIndexStream() = default;
    virtual ~AviSuperIndexStream();
    AviSuperIndexStream(const AviSuperIndexStream&) = delete;
    AviSuperIndexStream& operator=(const AviSuperIndexStream&) = delete;

    // Opens the walker's own two handles on the file of `source` (its
    // name and open parameters; its handle and position are left alone)
    // and opens the index at `record.indxOffset` as OpenSource does.
    [[nodiscard]] HRESULT Open(const RiffFile& source, const AviStreamInfoOffsets& record,
                               uint16_t streamNumber, uint32_t fccType,
                               const IndexTrust& trust = {});
    // Opens the stream through the file's legacy index instead, on a
    // handle of the walker's own as Open: see OpenLegacySource.
    [[nodiscard]] HRESULT OpenLegacy(const RiffFile& source, uint64_t idx1Offset,
                                     uint64_t moviOffset, uint32_t sampleSize,
                                     uint16_t streamNumber, uint32_t fccType);
    // Reads the stream's entries of the idx1 chunk at `idx1Offset` of
    // `file` (`moviOffset`: the first movi list's header) into an image
    // the walker keeps (BuildLegacyIndexImage, with its codes), and opens
    // that as OpenSource does, the data read from `file`. The stream's
    // `sampleSize` (0 for none) is then set as SetSampleSize does.
    [[nodiscard]] HRESULT OpenLegacySource(const ByteSource& file, uint64_t idx1Offset,
                                           uint64_t moviOffset, uint32_t sampleSize,
                                           uint16_t streamNumber, uint32_t fccType);
    // Where the open legacy index's entries point from; meaningful only
    // after OpenLegacy or OpenLegacySource succeeded.
    LegacyOffsetBase LegacyBase() const { return legacyImage_.base; }

    // Opens the index of stream `streamNumber` (its place among the file's
    // stream lists, from 0), of type `fccType`, on byte sources: `index`
    // for the index chunks, `data` for the sample data (they may be the
    // same source, which must outlive the walker). The number and type
    // are what a sample's chunk header must name (ReadData). Reads the
    // super index header and its entries in one read, then the 32-byte
    // headers of the standard indexes from the first on up to the first
    // that has entries, and leaves the walker at that index's entry 0.
    // The other standard index headers are read when a search or a step
    // first needs them, and kept.
    // E_AVI_BADFORMAT: no super index at the offset, a header that is not
    // a super index, a standard index read here that does not check out
    // (see ReadStdHeader), cumulative durations that pass 32 bits or a
    // leading zero cumulative duration; E_AVI_NOMORESAMPLES when the super
    // index has no entries in use or the stream no entries at all (every
    // header then read). Standard index chunks with no entries in use are
    // accepted anywhere: searches and steps pass over them. Whatever the
    // outcome, the walker's earlier index is dropped first; after a
    // failure it has no entries. In a file `trust` does not show finished,
    // with a chunk timing that makes each chunk's count follow from the
    // index, the headers of the standard indexes the durable mark does not
    // cover are read here too, and each is held to what its count and its
    // duration both vouch for (see IndexTrust): the count and duration the
    // walker works with are those, and a later index whose header does not
    // check out ends the stream before it.
    [[nodiscard]] HRESULT OpenSource(const ByteSource& index, const ByteSource& data,
                                     uint64_t indxOffset, uint16_t streamNumber, uint32_t fccType,
                                     const IndexTrust& trust = {});

    // The place of the sample that holds time position `t` (the stream's
    // time units, as the super index durations count them) into `*at`.
    // The super index durations choose the standard index i. Within it,
    // for a stream with a sample size (SetSampleSize), the place is exact:
    // the index's entries are read once (one read) into a table of their
    // positions, kept for the next search in that index. Without one, the
    // entry is placed by the ratio of index i's own entries to its own
    // duration, which is exact when each of its chunks counts the same
    // number of units; where that would pass its last entry, the last is
    // given. Time in a standard index with no entries gives the last entry
    // before it, or the first after it when none comes before.
    // E_AVI_NOMORESAMPLES beyond the stream's last unit; E_POINTER for a
    // null `at`; E_AVI_BADFORMAT for a standard index met here that does
    // not check out; a failed read is its own code. `*at` is set only on
    // success; the current entry never changes.
    [[nodiscard]] HRESULT FindEntry(uint32_t t, IndexPosition* at);
    // For a stream whose samples have a fixed size (`sampleSize` bytes,
    // as PCM audio has; 0 for none): see FindEntry.
    void SetSampleSize(uint32_t sampleSize);
    // Makes the entry at `at` the current one. E_AVI_NOMORESAMPLES for a
    // place that names no entry (a standard index past the last, an entry
    // past its index's count) and E_AVI_BADFORMAT for a standard index
    // that does not check out, both with nothing changed.
    [[nodiscard]] HRESULT SeekEntry(IndexPosition at);
    // Reads the current entry: its data then lies at `DataOffset()` and
    // `Entry()` gives its size word (bit 31 set for a non-key sample).
    // E_AVI_BADFORMAT when base offset and entry offset pass 64 bits;
    // E_AVI_NOMORESAMPLES on a walker with no index open.
    [[nodiscard]] HRESULT ReadEntry();
    // Reads the current sample's data (the entry's size, bit 31 cleared)
    // at the data position, which stays where it is, together with the
    // 8-byte chunk header before it, in one read. E_AVI_BADFORMAT, the
    // content of `buffer` then being no sample, when that header does not
    // name the walker's stream (ChunkIdNamesStream) or gives another size
    // than the entry: bytes that never reached the disk, or an index that
    // does not match its data. The header of an entry of size 0 is read
    // and checked too. In a recording not finished (a chunk timing in its
    // super index, no "END " RIFF), the id of the chunk that follows is
    // read with it and must be four printable characters.
    [[nodiscard]] HRESULT ReadData(void* buffer);
    // As ReadData, then passes over the pad byte of an odd size, so that
    // the data position stands at the chunk that follows.
    [[nodiscard]] HRESULT ReadDataPadded(void* buffer);
    // Reads exactly `count` bytes at the data position and moves past them,
    // with no header check: for what follows a sample, or a part of one.
    // For all three data reads: bytes past the end of the data source are
    // E_AVI_BADFORMAT, the position unchanged; E_POINTER for a null buffer
    // with a count; E_AVI_NOMORESAMPLES on a walker with no index open.
    [[nodiscard]] HRESULT ReadBytes(void* buffer, uint32_t count);
    // Makes the next entry the current one, passing over standard indexes
    // with no entries; E_AVI_NOMORESAMPLES after the stream's last entry
    // and E_AVI_BADFORMAT for a standard index met on the way that does
    // not check out, both with nothing changed.
    [[nodiscard]] HRESULT Advance();

    const StdIndexEntry& Entry() const { return stdEntry_; }
    uint64_t DataOffset() const { return dataOffset_; }
    // True when the data position stands at (or past) the end of the data
    // source: nothing follows the sample read last.
    bool DataAtEnd() const;
    // For each standard index chunk k: the last time position it covers.
    // Its size is the number of standard indexes; empty while none is open.
    const std::vector<uint32_t>& DurationEnds() const { return durationEnds_; }
    // The standard index headers read so far and kept (open reads those
    // up to the first with entries).
    uint32_t KeptHeaders() const;
    IndexPosition Position() const { return {chunkNumber_, entryInChunk_}; }
    uint32_t ChunkNumber() const { return chunkNumber_; }
    uint32_t EntryInChunk() const { return entryInChunk_; }

private:
    // Drops the open index: no entries, no sources.
    void Reset();
    // As Reset, and closes the walker's own handles and legacy image.
    void CloseFiles();
    // Reads and checks the standard index chunk header at `offset` in the
    // index source: E_AVI_BADFORMAT unless it is one whose entries in use
    // fit in its chunk and before the end of the source. The chunk's
    // entries come in the same read (up to `wholeSize` bytes, its size in
    // the super index, and at most 64 KiB): those in use that came whole
    // are stored in `*entries`.
    [[nodiscard]] HRESULT ReadStdHeader(uint64_t offset, uint32_t wholeSize,
                                        StdIndexHeader* header,
                                        std::vector<uint8_t>* entries) const;
    // The header of standard index `k` (below the count at open): as kept,
    // or read and checked as ReadStdHeader does and kept from then on. A
    // header that does not check out is not kept: it is read again when
    // next needed.
    [[nodiscard]] HRESULT ChunkHeaderOf(uint32_t k, const StdIndexHeader** header);
    // Makes `entries` (those of standard index `k` from its first) the
    // entry block, fresh for the seek that follows.
    void FreshEntries(uint32_t k, std::vector<uint8_t> entries);
    // The first standard index from `k` on that has entries, into `*found`;
    // E_AVI_NOMORESAMPLES when none has, a header's code when one met on
    // the way does not check out.
    [[nodiscard]] HRESULT FirstWithEntriesFrom(uint32_t k, uint32_t* found);
    // The entry of `at` made current, its index's header being `header`.
    void StandAt(IndexPosition at, const StdIndexHeader& header);
    // The current sample into `out` (of the entry's size) with its chunk
    // header in one read, and the header's check, as ReadData. A small
    // sample is read with its header into `ahead_` (with the chunks after
    // it that the next reads in order will want) and copied out, which
    // costs less than a gathered read; a larger one is gathered.
    [[nodiscard]] HRESULT ReadSample(std::span<uint8_t> out);
    // In a recording, whether the chunk that follows a sample (at `offset`,
    // after its pad byte) begins there: E_AVI_BADFORMAT when its id is not
    // four printable characters (zeros, where a power loss left the
    // following bytes unwritten, so that the sample's end may be lost
    // with them). Nothing, or part of an id, at the end of the source is
    // taken as it is.
    [[nodiscard]] HRESULT CheckFollowing(uint64_t offset) const;
    // The end of the bytes to read for the current sample's chunk, which
    // spans [at, end), taking in the chunks of the entries after it in the
    // entry block that lie close after it (see ReadSample).
    uint64_t RunEnd(uint64_t at, uint64_t end) const;
    // Whether the bytes read ahead hold the `count` bytes from `at`.
    bool AheadHolds(uint64_t at, uint64_t count) const;
    // The first time position of standard index k.
    uint64_t UnitsBefore(uint32_t k) const { return k == 0 ? 0 : uint64_t{durationEnds_[k - 1]} + 1; }
    // Holds the standard indexes to what their counts and durations
    // (`durations`, as the super index stores them) both vouch for, as
    // OpenSource says, for a stream whose chunks count their samples as
    // `timing` says; sets durationEnds_ and may drop the indexes after one
    // that does not agree. E_AVI_NOMORESAMPLES when nothing is left,
    // E_AVI_BADFORMAT for a first index that does not check out, a failed
    // read's code.
    [[nodiscard]] HRESULT Vouch(ChunkTiming timing, uint64_t durableEnd,
                                const std::vector<uint32_t>& durations);
    // Of the `entries` in use of the standard index `header` heads, the
    // first ones that its `duration` covers and that lie as chunks of this
    // stream's lie (see Vouch): their number and the samples they count.
    // A failed read's code.
    [[nodiscard]] HRESULT VouchEntries(const StdIndexHeader& header,
                                       std::span<const uint8_t> entries, ChunkTiming timing,
                                       uint64_t duration, uint32_t* vouched,
                                       uint64_t* units) const;

    RiffFile dataFile_;
    RiffFile indexFile_;
    std::unique_ptr<FileByteSource> dataSource_;
    std::unique_ptr<FileByteSource> indexSource_;
    // The legacy index image and the source over it, while one is open.
    LegacyIndexImage legacyImage_;
    std::unique_ptr<MemoryByteSource> legacySource_;
    const ByteSource* index_ = nullptr;  // where the index chunks are read
    const ByteSource* data_ = nullptr;   // where the sample data is read
    uint64_t indexSize_ = 0;             // of the index source, taken at open
    uint16_t streamNumber_ = 0;          // what a sample's chunk id must name,
    uint32_t fccType_ = 0;               // with the stream's type
    uint32_t chunkNumber_ = 0;
    uint32_t entryInChunk_ = 0;
    std::vector<uint32_t> durationEnds_;
    // Per standard index: where its chunk lies (from the super index, read
    // at open) and, once read and checked, its header, kept so that no
    // later search or seek reads it again. A file that shrinks after that
    // fails at the entry or data read that passes its new end.
    struct KeptChunk {
        uint64_t offset = 0;
        uint32_t size = 0;  // the chunk's size as the super index gives it
        StdIndexHeader header;
        bool kept = false;
    };
    std::vector<KeptChunk> chunks_;
    StdIndexHeader stdHeader_;  // of the current chunk
    StdIndexEntry stdEntry_;    // the current entry, once read
    uint64_t entryOffset_ = 0;  // offset of the current entry's record in the index source
    uint64_t dataOffset_ = 0;   // where the next data read begins in the data source
    // Bytes of the data source from `aheadOffset_`: the last small sample
    // read with its chunk header, and the chunks read ahead with it.
    // Dropped by a seek.
    std::vector<uint8_t> ahead_;
    uint64_t aheadOffset_ = 0;
    uint32_t sampleSize_ = 0;     // see SetSampleSize
    // For FindEntry: of standard index `positionsChunk_`, the samples of
    // its entries 0 to k together, for each k.
    std::vector<uint64_t> positions_;
    uint32_t positionsChunk_ = 0;
    // Entries of the current standard index read ahead when reading steps
    // from entry to entry, so that reading in order costs one read for
    // many entries: their bytes, from `entryBlockOffset_` in the index
    // source. A seek drops them, so that a sought entry is read anew.
    std::vector<uint8_t> entryBlock_;
    uint64_t entryBlockOffset_ = 0;
    // The standard index whose entries the entry block holds as read by
    // the search or step under way (with its header when first read, or
    // for the positions of FindEntry), which the seek that follows keeps;
    // kNoChunk when there is none.
    static constexpr uint32_t kNoChunk = 0xFFFFFFFFu;
    uint32_t freshChunk_ = kNoChunk;
    // The current entry was reached by reading in order (Advance, or the
    // open): the entries and small samples after it are read ahead.
    bool stepped_ = false;
    // The file is a recording not finished: a sample reads only where the
    // chunk after it begins (CheckFollowing).
    bool checkFollowing_ = false;
    static constexpr size_t kIdSize = 4;
};

}  // namespace kelvra::avi
