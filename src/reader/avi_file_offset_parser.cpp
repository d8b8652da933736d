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

// The walk of one parse: where it records, and whether a region that does
// not add up ends it (`faults` null) or is noted and passed over.
class StructureWalk {
public:
    StructureWalk(AviFileOffsets* record, std::vector<StructureFault>* faults)
        : record_(record), faults_(faults) {}

    // Walks every child of `walker`'s region, the children of `region`
    // (the list whose children they are; unused at the top level).
    [[nodiscard]] HRESULT WalkLevel(ChunkWalker walker, Level level, const Chunk& region);
    // Walks the children of the list `chunk` with the rule `level`.
    [[nodiscard]] HRESULT WalkList(const ChunkWalker& parent, const Chunk& chunk, Level level);

private:
    // Records or descends into one child of a region walked with `level`;
    // children the rule does not name are passed over.
    [[nodiscard]] HRESULT Visit(const ChunkWalker& walker, const Chunk& chunk, Level level);

    AviFileOffsets* record_;
    std::vector<StructureFault>* faults_;
};

// The rule of a top-level RIFF's children, by its form; kTop for a form
// whose children hold nothing the record names.
Level RiffLevel(uint32_t form) {
    if (form == fcc::kAvi) return Level::kAvi;
    if (form == fcc::kAvix) return Level::kAvix;
    if (form == fcc::kExtn) return Level::kExtn;
    return Level::kTop;
}

HRESULT StructureWalk::WalkList(const ChunkWalker& parent, const Chunk& chunk, Level level) {
    ChunkWalker child;
    KELVRA_RETURN_IF_FAILED(parent.Enter(chunk, &child));
    return WalkLevel(child, level, chunk);
}

HRESULT StructureWalk::Visit(const ChunkWalker& walker, const Chunk& chunk, Level level) {
    const bool isList = chunk.id == fcc::kList;
    switch (level) {
        case Level::kTop:
            if (chunk.id != fcc::kRiff || RiffLevel(chunk.listType) == Level::kTop) return S_OK;
            return WalkList(walker, chunk, RiffLevel(chunk.listType));
        case Level::kAvi:
            if (chunk.id == fcc::kIdx1) {
                record_->idx1Offset = chunk.headerOffset;
            } else if (chunk.id == fcc::kJunk) {
                // Filler: passed over.
            } else if (isList) {
                if (chunk.listType == fcc::kMovi) {
                    record_->moviOffsets.push_back(chunk.headerOffset);
                } else if (chunk.listType == fcc::kHdrl) {
                    return WalkList(walker, chunk, Level::kHdrl);
                }
            } else {
                record_->dataChunkOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kHdrl:
            if (chunk.id == fcc::kAvih) {
                record_->avihOffset = chunk.headerOffset;
            } else if (isList && chunk.listType == fcc::kOdml) {
                return WalkList(walker, chunk, Level::kOdml);
            } else if (isList && chunk.listType == fcc::kStrl) {
                record_->strlOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kOdml:
            if (chunk.id == fcc::kDmlh) record_->dmlhOffset = chunk.headerOffset;
            return S_OK;
        case Level::kAvix:
            if (isList && chunk.listType == fcc::kMovi) {
                record_->moviOffsets.push_back(chunk.headerOffset);
            }
            return S_OK;
        case Level::kExtn:
            record_->dataChunkOffsets.push_back(chunk.headerOffset);
            return S_OK;
    }
    return S_OK;
}

HRESULT StructureWalk::WalkLevel(ChunkWalker walker, Level level, const Chunk& region) {
    for (;;) {
        Chunk chunk;
        const HRESULT hr = walker.Next(&chunk);
        if (hr == E_AVI_BADFORMAT && faults_ != nullptr && level != Level::kTop) {
            // The walker placed nothing past the failing child; what is left
            // of the region is noted, and the level above goes on.
            if (faults_->size() < kMaxStructureFaults) {
                faults_->push_back(StructureFault{region.headerOffset, region.listType,
                                                  walker.Rest().offset(), walker.Rest().size()});
            }
            return S_OK;
        }
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) return S_OK;
        KELVRA_RETURN_IF_FAILED(Visit(walker, chunk, level));
        // The "END " RIFF ends the file's structure: a release stopped
        // part-way may leave bytes after it, which are no part of the file.
        if (level == Level::kTop && chunk.id == fcc::kRiff && chunk.listType == fcc::kEnd) {
            return S_OK;
        }
    }
}

}  // namespace

AviFileOffsetParser::~AviFileOffsetParser() = default;

HRESULT AviFileOffsetParser::Parse(const RiffFile& source, AviFileOffsets* out) {
    if (out == nullptr) return E_POINTER;
    if (riffFile_.IsOpen()) riffFile_.Close();
    KELVRA_RETURN_IF_FAILED(riffFile_.Reopen(source));
    const FileByteSource bytes(riffFile_);
    return ParseSource(bytes, out);
}

HRESULT AviFileOffsetParser::ParseSource(const ByteSource& source, AviFileOffsets* out) {
    if (out == nullptr) return E_POINTER;
    *out = AviFileOffsets{};
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    return StructureWalk(out, nullptr)
        .WalkLevel(ChunkWalker(source, ByteRange::Whole(size)), Level::kTop, Chunk{});
}

HRESULT AviFileOffsetParser::WalkRiff(const ByteSource& source, const Chunk& riff,
                                      AviFileOffsets* out, std::vector<StructureFault>* faults) {
    if (out == nullptr) return E_POINTER;
    const Level level = RiffLevel(riff.listType);
    if (riff.id != fcc::kRiff || level == Level::kTop) return S_OK;
    ChunkWalker children;
    KELVRA_RETURN_IF_FAILED(ChunkWalker(source, riff.payload).Enter(riff, &children));
    return StructureWalk(out, faults).WalkLevel(children, level, riff);
}

}  // namespace kelvra::avi
