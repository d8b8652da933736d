// AviStreamInfoOffsetParser: the reading of one stream list, recording the
// offsets of its named chunks and of its other chunks.
#include "reader/avi_stream_info_offset_parser.h"

#include <array>
#include <span>

#include "layout/avi_layout.h"
#include "riff/byte_range.h"
#include "riff/chunk_walker.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

AviStreamInfoOffsetParser::~AviStreamInfoOffsetParser() = default;

HRESULT AviStreamInfoOffsetParser::Parse(const RiffFile& source, uint64_t strlOffset,
                                         AviStreamInfoOffsets* record) {
    if (record == nullptr) return E_POINTER;
    if (riffFile_.IsOpen()) riffFile_.Close();
    KELVRA_RETURN_IF_FAILED(riffFile_.Reopen(source));
    const FileByteSource bytes(riffFile_);
    return ParseSource(bytes, strlOffset, record);
}

HRESULT AviStreamInfoOffsetParser::ParseSource(const ByteSource& source, uint64_t strlOffset,
                                               AviStreamInfoOffsets* record) {
    if (record == nullptr) return E_POINTER;
    *record = AviStreamInfoOffsets{};
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));

    // The list header: a short read (an offset at or near the end) is
    // E_AVI_BADFORMAT from the source.
    std::array<uint8_t, ListHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(strlOffset, bytes));
    const ListHeader header =
        ListHeader::Decode(FixedSpan<ListHeader::kSize>(std::span<const uint8_t>(bytes)));
    if (header.id != fcc::kList || header.type != fcc::kStrl || header.size < 4) {
        return E_AVI_BADFORMAT;
    }
    // The whole list, pad byte included, must lie within the source; its
    // children fill everything after the type.
    ByteRange list;
    KELVRA_RETURN_IF_FAILED(
        ByteRange::Within(size, strlOffset, ChunkTotalLength(header.size), &list));
    ByteRange children;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(size, list.offset() + ListHeader::kSize,
                                              list.size() - ListHeader::kSize, &children));

    ChunkWalker walker(source, children);
    for (;;) {
        Chunk chunk;
        const HRESULT hr = walker.Next(&chunk);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) return S_OK;
        switch (chunk.id) {
            case fcc::kStrh:
                record->strhOffset = chunk.headerOffset;
                break;
            case fcc::kStrf:
                record->strfOffset = chunk.headerOffset;
                break;
            case fcc::kStrn:
                record->strnOffset = chunk.headerOffset;
                break;
            case fcc::kIndx:
                record->indxOffset = chunk.headerOffset;
                break;
            case fcc::kJunk:
                break;
            default:
                record->dataChunkOffsets.push_back(chunk.headerOffset);
                break;
        }
    }
}

}  // namespace kelvra::avi
