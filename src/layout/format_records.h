// The leading fields of the two stream formats a stream list most often
// holds, as explicit little-endian records: a video stream's bitmap
// header and an audio stream's wave format. The library stores a format
// as the host gives it and never reads these; they serve the code that
// describes a file to people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra::avi {

// The 40-byte bitmap header that begins a video format.
struct BitmapInfoHeader {
    static constexpr size_t kSize = 40;

    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static BitmapInfoHeader Decode(std::span<const uint8_t, kSize> in);
};

// The 16 bytes every wave format begins with.
struct WaveFormat {
    static constexpr size_t kSize = 16;

    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;

    void Encode(std::span<uint8_t, kSize> out) const;
    static WaveFormat Decode(std::span<const uint8_t, kSize> in);
};

}  // namespace kelvra::avi
