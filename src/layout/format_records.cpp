// Encoders and decoders of the bitmap header and the wave format.
#include "layout/format_records.h"

#include "riff/little_endian.h"

namespace kelvra::avi {

// Writes 40 bytes. biSize goes out as the caller set it and isn't worked out here. The casts keep
// the bits of signed fields, so a height of -480 is stored as 0xFFFFFE20.
void BitmapInfoHeader::Encode(std::span<uint8_t, kSize> out) const {
    uint8_t* p = out.data();
    le::Put32(p + 0, biSize);
    le::Put32(p + 4, static_cast<uint32_t>(biWidth));
    le::Put32(p + 8, static_cast<uint32_t>(biHeight));
    le::Put16(p + 12, biPlanes);
    le::Put16(p + 14, biBitCount);
    le::Put32(p + 16, biCompression);
    le::Put32(p + 20, biSizeImage);
    le::Put32(p + 24, static_cast<uint32_t>(biXPelsPerMeter));
    le::Put32(p + 28, static_cast<uint32_t>(biYPelsPerMeter));
    le::Put32(p + 32, biClrUsed);
    le::Put32(p + 36, biClrImportant);
}

// The casts to int32_t bring negative values back, 0xFFFFFE20 as -480. Nothing is checked: biSize
// may differ from kSize, and the caller must judge that before relying on the other fields.
BitmapInfoHeader BitmapInfoHeader::Decode(std::span<const uint8_t, kSize> in) {
    const uint8_t* p = in.data();
    BitmapInfoHeader h;
    h.biSize = le::Get32(p + 0);
    h.biWidth = static_cast<int32_t>(le::Get32(p + 4));
    h.biHeight = static_cast<int32_t>(le::Get32(p + 8));
    h.biPlanes = le::Get16(p + 12);
    h.biBitCount = le::Get16(p + 14);
    h.biCompression = le::Get32(p + 16);
    h.biSizeImage = le::Get32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(le::Get32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(le::Get32(p + 28));
    h.biClrUsed = le::Get32(p + 32);
    h.biClrImportant = le::Get32(p + 36);
    return h;
}

// Writes the 16 bytes up to wBitsPerSample and no extra-size field after them. nBlockAlign and
// nAvgBytesPerSec are stored as given, not computed from the other fields, so the caller must keep
// them consistent.
void WaveFormat::Encode(std::span<uint8_t, kSize> out) const {
    uint8_t* p = out.data();
    le::Put16(p + 0, wFormatTag);
    le::Put16(p + 2, nChannels);
    le::Put32(p + 4, nSamplesPerSec);
    le::Put32(p + 8, nAvgBytesPerSec);
    le::Put16(p + 12, nBlockAlign);
    le::Put16(p + 14, wBitsPerSample);
}

// Reads the same offsets as Encode and accepts any values, zero included, so test nBlockAlign
// before dividing by it.
WaveFormat WaveFormat::Decode(std::span<const uint8_t, kSize> in) {
    const uint8_t* p = in.data();
    WaveFormat w;
    w.wFormatTag = le::Get16(p + 0);
    w.nChannels = le::Get16(p + 2);
    w.nSamplesPerSec = le::Get32(p + 4);
    w.nAvgBytesPerSec = le::Get32(p + 8);
    w.nBlockAlign = le::Get16(p + 12);
    w.wBitsPerSample = le::Get16(p + 14);
    return w;
}

}  // namespace kelvra::avi
