// AviStreamInfoOffsetParser: reads one stream list ("strl") and records
// where the stream's chunks are: its stream header, format, name, super
// index and every other chunk of the list, as file offsets only.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// Where a stream's chunks are: offsets of chunk headers, kAbsentOffset (0)
// when absent.
// Of the four named chunks the last one met wins.
struct AviStreamInfoOffsets {
    uint64_t strhOffset = kAbsentOffset;
    uint64_t strfOffset = kAbsentOffset;
    uint64_t strnOffset = kAbsentOffset;
    uint64_t indxOffset = kAbsentOffset;
    // Every other chunk of the list but JUNK, in file order: the stream's
    // data chunks.
    std::vector<uint64_t> dataChunkOffsets;
};

class AviStreamInfoOffsetParser {
public:
    AviStreamInfoOffsetParser() = default;
    virtual ~AviStreamInfoOffsetParser();
    AviStreamInfoOffsetParser(const AviStreamInfoOffsetParser&) = delete;
    AviStreamInfoOffsetParser& operator=(const AviStreamInfoOffsetParser&) = delete;

    // Opens the file of `source` a second time (its own handle and
    // position are left alone) and reads the stream list whose "LIST"
    // header is at `strlOffset` into `*record`. E_POINTER for a null
    // record; the open's code, with the record untouched; otherwise as
    // ParseSource.
    [[nodiscard]] HRESULT Parse(const RiffFile& source, uint64_t strlOffset,
                                AviStreamInfoOffsets* record);

    // The reading itself, on any byte source: resets `*record`, then reads
    // the list. E_AVI_BADFORMAT when the offset holds no "LIST" of type
    // "strl", when the list runs past the end of the source, or when its
    // chunks do not end exactly at its padded end; a failed read is its
    // own code.
    [[nodiscard]] static HRESULT ParseSource(const ByteSource& source, uint64_t strlOffset,
                                             AviStreamInfoOffsets* record);

private:
    RiffFile riffFile_;
};

}  // namespace kelvra::avi
