// AviFileOffsetParser: the walk of a file's RIFF structure, one rule per
// level, recording the offsets of the parts the readers need.
#include "reader/avi_file_offset_parser.h"

#include "layout/avi_layout.h"
#include "riff/byte_range.h"
#include "riff/chunk_walker.h"

namespace kelvra::avi {

namespace {

// What a level's children mean; each walked region follows one rule.
enum class Level { kTop, kAvi, kHdrl, kOdml, kAvix, kExtn };

[[nodiscard]] HRESULT WalkLevel(ChunkWalker walker, Level level, AviFileOffsets* record);

// Walks the children of the list `chunk` with the rule `level`.
[[nodiscard]] HRESULT WalkList(const ChunkWalker& parent, const Chunk& chunk, Level level,
                               AviFileOffsets* record) {
    ChunkWalker child;
    KELVRA_RETURN_IF_FAILED(parent.Enter(chunk, &child));
    return WalkLevel(child, level, record);
}

// Records or descends into one child of a region walked with `level`;
// children the rule does not name are passed over.
[[nodiscard]] HRESULT Visit(const ChunkWalker& walker, const Chunk& chunk, Level level,
                            AviFileOffsets* record) {
    const bool isList = chunk.id == fcc::kList;
    switch (level) {
        case Level::kTop:
            if (chunk.id != fcc::kRiff) return S_OK;
            if (chunk.listType == fcc::kAvi) return WalkList(walker, chunk, Level::kAvi, record);
            if (chunk.listType == fcc::kAvix) return WalkList(walker, chunk, Level::kAvix, record);
            if (chunk.listType == fcc::kExtn) return WalkList(walker, chunk, Level::kExtn, record);
            return S_OK;
        case Level::kAvi:
            if (chunk.id == fcc::kIdx1) {
                record->idx1Offset = chunk.headerOffset;
            } else if (chunk.id == fcc::kJunk) {
                // Filler: passed over.
            } else if (isList) {
                if (chunk.listType == fcc::kMovi) {
                    record->moviOffsets.push_back(chunk.headerOffset);
                } else if (chunk.listType == fcc::kHdrl) {
                    return WalkList(walker, chunk, Level::kHdrl, record);
                }
            } else {
                record->dataChunkOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kHdrl:
            if (chunk.id == fcc::kAvih) {
                record->avihOffset = chunk.headerOffset;
            } else if (isList && chunk.listType == fcc::kOdml) {
                return WalkList(walker, chunk, Level::kOdml, record);
            } else if (isList && chunk.listType == fcc::kStrl) {
                record->strlOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kOdml:
            if (chunk.id == fcc::kDmlh) record->dmlhOffset = chunk.headerOffset;
            return S_OK;
        case Level::kAvix:
            if (isList && chunk.listType == fcc::kMovi) {
                record->moviOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kExtn:
            record->dataChunkOffsets.push_back(chunk.headerOffset);
            return S_OK;
    }
    return S_OK;
}

// Walks every child of `walker`'s region; the walker's checks make the
// children fill the region exactly.
[[nodiscard]] HRESULT WalkLevel(ChunkWalker walker, Level level, AviFileOffsets* record) {
    for (;;) {
        Chunk chunk;
        const HRESULT hr = walker.Next(&chunk);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) return S_OK;
        KELVRA_RETURN_IF_FAILED(Visit(walker, chunk, level, record));
    }
}

}  // namespace

AviFileOffsetParser::~AviFileOffsetParser() = default;

HRESULT AviFileOffsetParser::Parse(AviFileOffsets* out, const RiffFile& source) {
    if (out == nullptr) return E_POINTER;
    if (riffFile.IsOpen()) riffFile.Close();
    KELVRA_RETURN_IF_FAILED(riffFile.Reopen(source));
    record = out;
    const FileByteSource bytes(riffFile);
    const HRESULT hr = ParseSource(record, bytes);
    record = nullptr;
    return hr;
}

HRESULT AviFileOffsetParser::ParseSource(AviFileOffsets* out, const ByteSource& source) {
    if (out == nullptr) return E_POINTER;
    out->avihOffset = 0;
    out->dmlhOffset = 0;
    out->idx1Offset = 0;
    out->dataChunkOffsets.clear();
    out->moviOffsets.clear();
    out->strlOffsets.clear();
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    return WalkLevel(ChunkWalker(source, ByteRange::Whole(size)), Level::kTop, out);
}

}  // namespace kelvra::avi
