// AviStream_RandomAccessWriter: a stream of a file being written. Sets the
// stream's format and extra header chunks, writes samples strictly in
// order and reads back samples already written, all under its file
// handle's lock.
#pragma once

#include <cstdint>

#include "interface/avi_stream.h"

namespace kelvra::avi {

// Forwards stream calls to the parent file's engine while keeping separate write and read cursors,
// so reading back does not disturb writing. Plain and Ext calls share one common path per
// direction. The first write has the parent lay out the header area; format and extra chunks are
// checked against that area's growth limit first.
class AviFile_RandomAccessWriter;

class AviStream_RandomAccessWriter : public AviStream {
public:
    AviStream_RandomAccessWriter(AviFile_RandomAccessWriter* parent, int32_t streamIndex)
        : parent_(parent), streamIndex_(streamIndex) {}

    [[nodiscard]] HRESULT SetFormat(const void* format, int32_t cbFormat) override;
    [[nodiscard]] HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData) override;
    [[nodiscard]] HRESULT Write(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                int32_t lSamples, bool key) override;
    [[nodiscard]] HRESULT Read(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                               bool* pKey, int32_t* plBytes) override;
    [[nodiscard]] HRESULT WriteExt(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                   int32_t lSamples, bool key, const void* extBuffer,
                                   int32_t cbExt) override;
    [[nodiscard]] HRESULT ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                                  bool* pKey, int32_t* plBytes, void* extBuffer,
                                  int32_t* plExtSize) override;

private:
    [[nodiscard]] HRESULT WriteCommon(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                      int32_t lSamples, bool key, bool withSide,
                                      const void* extBuffer, int32_t cbExt);
    // A read at readSample_ takes readChunk_ without a search; any other lStart goes through the
    // engine's FindChunk. From the initial state, lStart 0 with lSamples 10 reads chunk 0 and
    // leaves the cursor at sample 10, chunk 1.
    [[nodiscard]] HRESULT ReadCommon(void* buffer, int32_t cbBuffer, int32_t lStart,
                                     int32_t lSamples, bool* pKey, int32_t* plBytes, bool withSide,
                                     void* extBuffer, int32_t* plExtSize);

    AviFile_RandomAccessWriter* parent_;  // not owned
    // The only lStart a write accepts; it moves by lSamples after the engine succeeds and never
    // passes 0x7FFFFFFF.
    int32_t nextWriteSample_ = 0;
    // Moves together with readChunk_, and both stay put when a read fails after its search.
    int32_t readSample_ = 0;
    uint32_t readChunk_ = 0;
    int32_t streamIndex_;
};

}  // namespace kelvra::avi
