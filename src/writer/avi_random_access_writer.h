// AviRandomAccessWriter: the writer engine of new files, which also keeps
// a small record per chunk (its offset and the number of its last sample)
// so that any chunk already written can be read back by sample number
// while writing goes on.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/avi_writer.h"

namespace kelvra::avi {

struct ReadBackIndex {
    std::vector<int64_t> chunkOffsets;  // header offset of each data chunk, in write order
    uint32_t samplesWritten = 0;
    // For each chunk, samplesWritten after it: one past its last sample.
    // Non-decreasing also when a write carries no sample.
    std::vector<uint32_t> sampleEnds;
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
    // Reads back chunk `c` of stream `s`. `*outBytes` (if given) receives
    // its size, also when the buffer is too small (E_INVALIDARG).
    // E_AVI_NOMORESAMPLES for a chunk not written. The file position is
    // back at the end of the data afterwards, whatever the outcome.
    [[nodiscard]] HRESULT ReadChunk(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                    int32_t* outBytes);
    // As ReadChunk, with E_AVI_BUFFERTOOSMALL for a small buffer; a null
    // buffer passes over the data. Then reads the side chunk that follows:
    // E_AVI_NOSIDECHUNK if it is not "SxS "; at most `*sideSize` bytes are
    // delivered and `*sideSize` is set to their number.
    [[nodiscard]] HRESULT ReadChunkExt(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                       int32_t* outBytes, void* side, int32_t* sideSize);

    const std::vector<ReadBackIndex>& readBack() const { return readBack_; }

private:
    [[nodiscard]] HRESULT WriteRecorded(uint32_t s, const void* data, const ChunkRequest& request,
                                        const void* side);
    // Reads the data chunk header of chunk `c`; checks the stream, chunk
    // number and attached file.
    [[nodiscard]] HRESULT ReadChunkHeader(uint32_t s, uint32_t c, uint32_t* size);
    // The reads themselves; the public operations then move the file
    // position back to the end of the data.
    [[nodiscard]] HRESULT ReadChunkData(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                        int32_t* outBytes);
    [[nodiscard]] HRESULT ReadChunkDataExt(uint32_t s, uint32_t c, void* buffer, int32_t bufferSize,
                                           int32_t* outBytes, void* side, int32_t* sideSize);

    std::vector<ReadBackIndex> readBack_;
};

}  // namespace kelvra::avi
