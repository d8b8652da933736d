// AviStream_Reader: a stream of a finished file, read through its OpenDML
// indexes, or through the file's legacy index where it has none: samples
// at any position, in order or jumping, with their side data, through an
// index walker of its own.
#pragma once

#include <cstdint>

#include "interface/avi_stream_reader_base.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "reader/avi_super_index_stream.h"

namespace kelvra::avi {

class AviFile_Reader;

class AviStream_Reader : public AviStream_ReaderBase {
public:
    explicit AviStream_Reader(AviFile_Reader* file) : AviStream_ReaderBase(file) {}

    // Reads the sample at time position `lStart`: in sequence when it is
    // the position after the last read (the previous lStart plus its
    // lSamples), through the index otherwise. E_AVI_NOMORESAMPLES at or
    // past the end of the stream, which then sticks; E_INVALIDARG for a
    // null buffer or one smaller than the sample, which stays unread;
    // E_AVI_BADFORMAT, with no size given and the sample unread, when the
    // chunk header before its data does not match its index entry (the
    // buffer's content is then no sample).
    [[nodiscard]] HRESULT Read(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                               bool* pKey, int32_t* plBytes) override;
    // As Read, then up to `*plExtSize` bytes of the side chunk that follows
    // the sample, with `*plExtSize` set to the number delivered.
    // E_AVI_NOSIDECHUNK, with the data delivered and the sample unread,
    // when no side chunk follows it (also when it ends the file).
    [[nodiscard]] HRESULT ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                                  bool* pKey, int32_t* plBytes, void* extBuffer,
                                  int32_t* plExtSize) override;

private:
    friend class AviFile_Reader;

    // Moves the walker to `lStart` unless it stands there.
    [[nodiscard]] HRESULT SeekTo(int32_t lStart);
    // Reads the current entry and checks the caller's buffer against it.
    [[nodiscard]] HRESULT ReadEntry(int32_t cbBuffer, bool* pKey, uint32_t* size);
    // Moves the position past the sample just read; the walker steps to
    // the next entry when the next read in order needs it.
    void Consume(int32_t lSamples);
    // Tells the walker the stream's sample size, from its stream header;
    // AviFile_Reader::GetStream calls it once, before the walker opens:
    // positions in a stream with one are exact.
    [[nodiscard]] HRESULT LearnSampleSize();

    AviSuperIndexStream walker_;
    bool indexOpen_ = false;
    bool endOfStream_ = false;
    // The walker still stands at the entry read last, one step behind the
    // position: the step is taken by the next read in order, so that a
    // standard index that does not check out fails that read, not the one
    // before it, and the handle stays where it was.
    bool stepPending_ = false;
    uint32_t sampleSize_ = 0;  // from the stream header, once known
};

}  // namespace kelvra::avi
