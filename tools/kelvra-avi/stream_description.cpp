// Reading a stream list into a StreamDescription.
#include "stream_description.h"

#include <array>

#include "fourcc_text.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

namespace le = avi::le;

constexpr uint32_t kMaxNameBytes = 256;  // of a strn chunk, read for display

// The size field of the chunk whose header is at `offset`.
HRESULT ChunkSizeAt(const avi::ByteSource& source, uint64_t offset, uint32_t* size) {
    std::array<uint8_t, avi::ChunkHeader::kSize> header{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, header));
    *size = le::Get32(header.data() + 4);
    return S_OK;
}

}  // namespace

double StreamDescription::Rate() const {
    return strh.dwScale == 0 ? 0.0
                             : static_cast<double>(strh.dwRate) / static_cast<double>(strh.dwScale);
}

double StreamDescription::Seconds() const {
    const double rate = Rate();
    return rate == 0.0 ? 0.0 : static_cast<double>(strh.dwLength) / rate;
}

HRESULT DescribeStream(const avi::ByteSource& source, uint32_t number, uint64_t strlOffset,
                       StreamDescription* out, std::vector<Problem>* problems) {
    *out = StreamDescription{};
    out->number = number;
    out->strlOffset = strlOffset;
    const std::string who = "stream " + std::to_string(number) + ": ";
    avi::AviStreamInfoOffsets offsets;
    const HRESULT parsed =
        avi::AviStreamInfoOffsetParser::ParseSource(source, strlOffset, &offsets);
    if (parsed == E_AVI_BADFORMAT) {
        problems->push_back({strlOffset, who + "its stream list does not add up"});
    } else if (parsed < 0) {
        return parsed;
    }
    // What the parser found before a failure is still used: each chunk it
    // reports lies within the source.
    if (offsets.strhOffset != 0) {
        uint32_t size = 0;
        KELVRA_RETURN_IF_FAILED(ChunkSizeAt(source, offsets.strhOffset, &size));
        if (size < avi::StreamHeader::kPayloadSize) {
            problems->push_back({offsets.strhOffset, who + "its 'strh' chunk is too small (" +
                                                         std::to_string(size) + " bytes)"});
        } else {
            std::array<uint8_t, avi::StreamHeader::kPayloadSize> payload{};
            KELVRA_RETURN_IF_FAILED(
                source.ReadAt(offsets.strhOffset + avi::ChunkHeader::kSize, payload));
            out->strh = avi::StreamHeader::DecodePayload(payload);
            out->hasHeader = true;
        }
    } else {
        problems->push_back({strlOffset, who + "no 'strh' chunk"});
    }
    if (offsets.strfOffset != 0) {
        KELVRA_RETURN_IF_FAILED(ChunkSizeAt(source, offsets.strfOffset, &out->formatSize));
        out->hasFormat = true;
        const uint64_t payload = offsets.strfOffset + avi::ChunkHeader::kSize;
        if (out->strh.fccType == avi::fcc::kVids && out->formatSize >= 40) {
            std::array<uint8_t, 40> f{};
            KELVRA_RETURN_IF_FAILED(source.ReadAt(payload, f));
            BitmapInfo b;
            b.biSize = le::Get32(&f[0]);
            b.biWidth = static_cast<int32_t>(le::Get32(&f[4]));
            b.biHeight = static_cast<int32_t>(le::Get32(&f[8]));
            b.biPlanes = le::Get16(&f[12]);
            b.biBitCount = le::Get16(&f[14]);
            b.biCompression = le::Get32(&f[16]);
            b.biSizeImage = le::Get32(&f[20]);
            out->bitmap = b;
        } else if (out->strh.fccType == avi::fcc::kAuds && out->formatSize >= 16) {
            std::array<uint8_t, 16> f{};
            KELVRA_RETURN_IF_FAILED(source.ReadAt(payload, f));
            WaveFormat w;
            w.wFormatTag = le::Get16(&f[0]);
            w.nChannels = le::Get16(&f[2]);
            w.nSamplesPerSec = le::Get32(&f[4]);
            w.nAvgBytesPerSec = le::Get32(&f[8]);
            w.nBlockAlign = le::Get16(&f[12]);
            w.wBitsPerSample = le::Get16(&f[14]);
            out->wave = w;
        }
    }
    if (offsets.strnOffset != 0) {
        uint32_t size = 0;
        KELVRA_RETURN_IF_FAILED(ChunkSizeAt(source, offsets.strnOffset, &size));
        std::array<uint8_t, kMaxNameBytes> bytes{};
        const uint32_t take = size < kMaxNameBytes ? size : kMaxNameBytes;
        KELVRA_RETURN_IF_FAILED(source.ReadAt(offsets.strnOffset + avi::ChunkHeader::kSize,
                                              std::span<uint8_t>(bytes.data(), take)));
        for (uint32_t i = 0; i < take && bytes[i] != 0; ++i)
            out->name.push_back(static_cast<char>(bytes[i]));
    }
    out->indxOffset = offsets.indxOffset;
    return S_OK;
}

}  // namespace kelvra::tool
