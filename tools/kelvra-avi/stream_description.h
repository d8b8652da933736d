// StreamDescription: what one stream list says about its stream: the
// stream header, the format (with the main fields of a bitmap or wave
// format decoded), the name and where its super index is. The format
// fields are read through little-endian helpers from the bytes in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "avi_structure.h"
#include "layout/avi_layout.h"
#include "riff/byte_source.h"

namespace kelvra::tool {

struct BitmapInfo {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
};

struct WaveFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
};

struct StreamDescription {
    uint32_t number = 0;
    uint64_t strlOffset = 0;
    bool hasHeader = false;
    avi::StreamHeader strh;
    bool hasFormat = false;
    uint32_t formatSize = 0;
    std::optional<BitmapInfo> bitmap;  // vids with a format of 40 bytes or more
    std::optional<WaveFormat> wave;    // auds with a format of 16 bytes or more
    std::string name;                  // strn, up to its first zero byte
    uint64_t indxOffset = 0;           // 0: no super index

    // The rate as a number (dwRate / dwScale), 0 for a zero scale.
    double Rate() const;
    // dwLength in seconds, 0 for a zero rate.
    double Seconds() const;
};

// Reads the stream list at `strlOffset` of the file walked into
// `structure`. A list that does not add up, or chunks too small for what
// they hold, are noted in `*problems`; only a failed read fails.
[[nodiscard]] HRESULT DescribeStream(const avi::ByteSource& source, uint32_t number,
                                     uint64_t strlOffset, StreamDescription* out,
                                     std::vector<Problem>* problems);

}  // namespace kelvra::tool
