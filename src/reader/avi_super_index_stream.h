// AviSuperIndexStream: random and sequential access to one stream's
// samples through its two-level index: the super index of the
// stream list and the standard index chunks it points to. Given a time
// position it finds the index entry of the sample, reads the sample's
// data with the chunk header before it, and steps on to the next entry.
// It keeps two 32-bit values per standard index chunk and reads
// everything else when it needs it. A stream indexed only by the file's
// legacy index is walked the same way, through an image of that index
// held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "reader/legacy_index_image.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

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
                               uint16_t streamNumber, uint32_t fccType);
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
    // super index header and its entries in one read, and the 32-byte
    // header of every standard index chunk they list, and leaves the
    // walker at entry 0.
    // E_AVI_BADFORMAT: no super index at the offset, a header that is not
    // a super index, a standard index header that is not one, entries in
    // use that do not fit in their chunk or before the end of the source,
    // cumulative durations or entry counts that pass 32 bits or a leading
    // zero cumulative duration; E_AVI_NOMORESAMPLES when the super index
    // has no entries in use or the stream no entries at all. Standard
    // index chunks with no entries in use are accepted anywhere: the
    // searches pass over them. Whatever the outcome, the walker's earlier
    // index is dropped first; after a failure it has no entries.
    [[nodiscard]] HRESULT OpenSource(const ByteSource& index, const ByteSource& data,
                                     uint64_t indxOffset, uint16_t streamNumber, uint32_t fccType);

    // The entry number that holds time position `*t` (the stream's time
    // units, as the super index durations count them), stored in `*t`.
    // E_AVI_NOMORESAMPLES, `*t` unchanged, beyond the stream's last unit;
    // E_POINTER for a null `t`. Within standard index chunk i the entry is
    // found with the ratio of entries to time units counted from the
    // stream's start up to the end of chunk i, which is exact for a stream
    // with a constant number of units per entry; where uneven chunks would
    // place it past chunk i's last entry, that last entry is given.
    [[nodiscard]] HRESULT TimeToEntry(uint32_t* t) const;
    // For a stream whose samples have a fixed size (`sampleSize` bytes,
    // as PCM audio has; 0 for none): positions within a standard index
    // are then counted from its chunks' sizes, exact also where chunks
    // hold different numbers of samples.
    void SetSampleSize(uint32_t sampleSize);
    // As TimeToEntry; for a stream with a sample size, exact: the chosen
    // standard index's entries are read once (one read) into a table of
    // their positions, kept for the next search in that index. A failed
    // read is its own code; E_AVI_BADFORMAT for an index that no longer
    // checks out.
    [[nodiscard]] HRESULT FindEntry(uint32_t* t);
    // Makes entry number `n` (over the whole stream, from 0) the current
    // one, in the first chunk whose entries reach it (so never in a chunk
    // with no entries). E_AVI_NOMORESAMPLES beyond the last entry and
    // E_AVI_BADFORMAT for a standard index that does not check out, both
    // with nothing changed.
    [[nodiscard]] HRESULT SeekEntry(uint32_t n);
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
    // and checked too.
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
    // Makes the next entry the current one; E_AVI_NOMORESAMPLES after the
    // stream's last entry.
    [[nodiscard]] HRESULT Advance();

    const StdIndexEntry& Entry() const { return stdEntry_; }
    uint64_t DataOffset() const { return dataOffset_; }
    // True when the data position stands at (or past) the end of the data
    // source: nothing follows the sample read last.
    bool DataAtEnd() const;
    // For each standard index chunk k: the last time position it covers,
    // and the entry number of its last entry (the entries up to and with
    // chunk k, minus 1, in 32 bits: 0xFFFFFFFF while no chunk up to k has
    // entries).
    const std::vector<uint32_t>& DurationEnds() const { return durationEnds_; }
    const std::vector<uint32_t>& EntryEnds() const { return entryEnds_; }
    uint32_t ChunkNumber() const { return chunkNumber_; }
    uint32_t EntryInChunk() const { return entryInChunk_; }

private:
    // Drops the open index: no entries, no sources.
    void Reset();
    // As Reset, and closes the walker's own handles and legacy image.
    void CloseFiles();
    // Reads and checks the standard index chunk header at `offset` in the
    // index source: E_AVI_BADFORMAT unless it is one whose entries in use
    // fit in its chunk and before the end of the source.
    [[nodiscard]] HRESULT ReadStdHeader(uint64_t offset, StdIndexHeader* header) const;
    // Super index entry `k` (below the count at open) and the standard
    // index header it points to, checked as ReadStdHeader does.
    [[nodiscard]] HRESULT ReadChunkOf(uint32_t k, SuperIndexEntry* entry,
                                      StdIndexHeader* header) const;
    // The current sample into `out` (of the entry's size) with its chunk
    // header in one read, and the header's check, as ReadData. A small
    // sample is read with its header into `small_` and copied out, which
    // costs less than a gathered read; a larger one is gathered.
    [[nodiscard]] HRESULT ReadSample(std::span<uint8_t> out);
    // The number of entries in chunks 0 to k together.
    uint32_t EntriesThrough(uint32_t k) const { return entryEnds_[k] + 1u; }
    // The number of entries in the chunks before chunk k.
    uint32_t EntriesBefore(uint32_t k) const { return k == 0 ? 0u : EntriesThrough(k - 1); }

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
    uint64_t superEntriesOffset_ = 0;    // of super index entry 0
    uint32_t chunkNumber_ = 0;
    uint32_t entryInChunk_ = 0;
    std::vector<uint32_t> durationEnds_;
    std::vector<uint32_t> entryEnds_;
    StdIndexHeader stdHeader_;  // of the current chunk
    StdIndexEntry stdEntry_;    // the current entry, once read
    uint64_t entryOffset_ = 0;  // offset of the current entry's record in the index source
    uint64_t dataOffset_ = 0;   // where the next data read begins in the data source
    std::vector<uint8_t> small_;  // a small sample with its chunk header, as read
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
    bool stepped_ = false;  // the current entry was reached by Advance within its chunk
};

}  // namespace kelvra::avi
