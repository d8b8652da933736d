// AviRandomAccessWriter: the writer engine of new files, which also keeps
// what it needs to read back, by sample number, any chunk already written
// while writing goes on. A chunk's place and size are read from its entry
// in the standard index on disk; in memory stay only where each standard
// index begins and, when the chunks do not all count the same number of
// samples, four bytes per chunk for its last sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer/avi_writer.h"

namespace kelvra::avi {

// For each chunk of a stream, the number of samples written up to and
// with it: one past its last sample. Nothing is kept while every chunk
// counts the same number; after that, four bytes per chunk, in blocks,
// so that growing never copies or doubles what is kept.
class SampleEnds {
public:
    uint32_t chunks() const { return chunks_; }
    uint32_t samples() const { return samples_; }
    // The end of chunk `c` (< chunks()).
    uint32_t EndOf(uint32_t c) const;
    // The first chunk that ends after `sample`; chunks() when none does.
    uint32_t ChunkHolding(uint32_t sample) const;
    // Makes room for one more chunk of `count` samples, so that Add cannot
    // fail. Throws std::bad_alloc.
    void Reserve(uint32_t count);
    // Records the next chunk; Reserve(count) came first.
    void Add(uint32_t count);

private:
    static constexpr uint32_t kBlock = 4096;
    bool uniform() const { return blocks_.empty(); }
    uint32_t chunks_ = 0;
    uint32_t samples_ = 0;
    uint32_t uniformCount_ = 0;  // the count of every chunk while they agree
    std::vector<std::unique_ptr<uint32_t[]>> blocks_;
};

// Where one standard index chunk begins, the base its entries' offsets
// count from, and the first of the stream's chunks it lists.
struct ReadBackSpan {
    int64_t ixOffset = 0;
    uint64_t baseOffset = 0;
    uint32_t firstChunk = 0;
};

struct ReadBackIndex {
    SampleEnds ends;
    std::vector<ReadBackSpan> spans;  // in file order
};

class AviRandomAccessWriter : public AviWriter {
public:
    explicit AviRandomAccessWriter(RiffLimits limits = {kFirstRiffLimit, kAvixRiffLimit})
        : AviWriter(limits) {}

    // Lays out the header area (WriteHeaders) and sizes the read-back
    // record per stream.
    [[nodiscard]] HRESULT Prepare(RiffFile& file, const std::vector<StreamRecord>& records);

    // WriteChunk, then the chunk is recorded for read-back. Throws
    // std::bad_alloc, before anything is written, when the record cannot
    // grow.
    [[nodiscard]] HRESULT Write(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                bool key);
    [[nodiscard]] HRESULT WriteExt(uint32_t s, const void* data, uint32_t size, uint32_t count,
                                   bool key, const void* side, uint32_t sideSize);

    // The first chunk of stream `s` that holds sample `sample`.
    // E_INVALIDARG for an unknown stream, E_AVI_NOMORESAMPLES when no
    // chunk written so far reaches that sample.
    [[nodiscard]] HRESULT FindChunk(uint32_t s, uint32_t sample, uint32_t* chunk) const;
    // Reads back chunk `c` of stream `s`, with its chunk header in the same
    // read. `*outBytes` (if given) receives its size, also when the buffer
    // is too small (E_INVALIDARG). E_AVI_NOMORESAMPLES for a chunk not
    // written; E_AVI_BADFORMAT, the buffer's content then being no chunk,
    // when the header does not name stream `s` (ChunkIdNamesStream) or
    // gives another size than the index entry. The file position is back
    // at the end of the data afterwards, whatever the outcome.
    [[nodiscard]] HRESULT ReadChunk(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                    int32_t* outBytes);
    // As ReadChunk, with E_AVI_BUFFERTOOSMALL for a small buffer; a null
    // buffer passes over the data, and its header goes unread and
    // unchecked. Then reads the side chunk that follows:
    // E_AVI_NOSIDECHUNK if it is not "SxS "; at most `*sideSize` bytes are
    // delivered and `*sideSize` is set to their number.
    [[nodiscard]] HRESULT ReadChunkExt(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                       int32_t* outBytes, void* side, int32_t* sideSize);

    const std::vector<ReadBackIndex>& readBack() const { return readBack_; }

private:
    [[nodiscard]] HRESULT WriteRecorded(uint32_t s, const void* data, const ChunkRequest& request,
                                        const void* side);
    // Finds chunk `c` through its standard index entry: its size, and the
    // offset of its data. Checks the stream, chunk number and attached
    // file.
    [[nodiscard]] HRESULT LocateChunk(uint32_t s, uint32_t c, uint32_t* size, int64_t* dataOffset);
    // Reads the `size` bytes of data at `dataOffset` into `buffer` together
    // with the chunk header before them, in one system call, and checks
    // the header against stream `s` and `size`; the file position then
    // stands after the data.
    [[nodiscard]] HRESULT ReadCheckedData(uint32_t s, int64_t dataOffset, void* buffer,
                                          uint32_t size);
    // The reads themselves; the public operations then move the file
    // position back to the end of the data.
    [[nodiscard]] HRESULT ReadChunkData(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                        int32_t* outBytes);
    [[nodiscard]] HRESULT ReadChunkDataExt(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                           int32_t* outBytes, void* side, int32_t* sideSize);

    std::vector<ReadBackIndex> readBack_;
};

}  // namespace kelvra::avi
