// Reading a stream list into a StreamDescription.
#include "stream_description.h"

#include <array>

#include "fourcc_text.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

constexpr uint32_t kMaxNameBytes = 256;  // of a strn chunk, read for display

// A record of `Record::kSize` bytes from the start of the payload of the
// chunk at `offset`, which holds at least that many.
template <class Record>
HRESULT ReadRecord(const avi::ByteSource& source, uint64_t offset, Record* out) {
    std::array<uint8_t, Record::kSize> bytes{};
    // Chunk offsets in a survey point at the chunk header, so the payload starts one header
    // further on.
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset + avi::ChunkHeader::kSize, bytes));
    *out = Record::Decode(bytes);
    return S_OK;
}

}  // namespace

double StreamDescription::Rate() const {
    return strh.dwScale == 0 ? 0.0
                             : static_cast<double>(strh.dwRate) / static_cast<double>(strh.dwScale);
}

double StreamDescription::Seconds() const {
    const double rate = Rate();
    // The length counts units of the rate: 300 of them at 30000 / 1001 last 10.01 seconds.
    return rate == 0.0 ? 0.0 : static_cast<double>(strh.dwLength) / rate;
}

HRESULT DescribeStream(const avi::ByteSource& source, uint32_t number,
                       const avi::SurveyedStream& surveyed, StreamDescription* out,
                       std::vector<Problem>* problems) {
    *out = StreamDescription{};
    out->number = number;
    out->strlOffset = surveyed.strlOffset;
    const std::string who = "stream " + std::to_string(number) + ": ";
    // A negative status is only noted. The tests below look at each chunk on its own, so a damaged
    // list still gives whatever was found in it.
    if (surveyed.listStatus < 0)
        problems->push_back({surveyed.strlOffset, who + "its stream list does not add up"});
    // What the parser found before a failure is still used: each chunk it
    // reports lies within the source.
    if (!surveyed.strh.present()) {
        problems->push_back({surveyed.strlOffset, who + "no 'strh' chunk"});
    } else if (!surveyed.header) {
        problems->push_back({surveyed.strh.offset, who + "its 'strh' chunk is too small (" +
                                                       std::to_string(surveyed.strh.size) +
                                                       " bytes)"});
    } else {
        // `hasHeader` is set nowhere else, and StreamChoice::Find passes over streams without it
        // when it looks for a type.
        out->strh = *surveyed.header;
        out->hasHeader = true;
    }
    if (surveyed.strf.present()) {
        out->formatSize = surveyed.strf.size;
        out->hasFormat = true;
        // The type tested here is the one copied from the 'strh' chunk above, so the header has to
        // be dealt with before the format. A format longer than the fixed record is fine:
        // ReadRecord decodes its leading bytes only, while `formatSize` keeps the full size. A
        // shorter one leaves the optional empty and adds no problem.
        if (out->strh.fccType == avi::fcc::kVids &&
            out->formatSize >= avi::BitmapInfoHeader::kSize) {
            avi::BitmapInfoHeader bitmap;
            KELVRA_RETURN_IF_FAILED(ReadRecord(source, surveyed.strf.offset, &bitmap));
            out->bitmap = bitmap;
        } else if (out->strh.fccType == avi::fcc::kAuds &&
                   out->formatSize >= avi::WaveFormat::kSize) {
            avi::WaveFormat wave;
            KELVRA_RETURN_IF_FAILED(ReadRecord(source, surveyed.strf.offset, &wave));
            out->wave = wave;
        }
    }
    const uint64_t strn = surveyed.chunks.strnOffset;
    if (strn != avi::kAbsentOffset) {
        avi::ChunkHeader header;
        KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source, strn, &header));
        const uint32_t size = header.size;
        std::array<uint8_t, kMaxNameBytes> bytes{};
        // The size comes from the file, so it is cut to the fixed buffer: a 300-byte name is read
        // as 256 bytes. The loop below also stops at `take`, which covers a name with no zero
        // byte.
        const uint32_t take = size < kMaxNameBytes ? size : kMaxNameBytes;
        KELVRA_RETURN_IF_FAILED(
            source.ReadAt(strn + avi::ChunkHeader::kSize, std::span<uint8_t>(bytes.data(), take)));
        for (uint32_t i = 0; i < take && bytes[i] != 0; ++i)
            out->name.push_back(static_cast<char>(bytes[i]));
    }
    out->indxOffset = surveyed.chunks.indxOffset;
    out->superIndex = surveyed.superIndex;
    return S_OK;
}

}  // namespace kelvra::tool
