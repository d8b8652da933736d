// AviFileOffsetParser: the walk of a file's RIFF structure, one rule per
// level, recording the offsets of the parts the readers need.
#include "reader/avi_file_offset_parser.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "layout/avi_layout.h"
#include "riff/byte_range.h"
#include "riff/chunk_walker.h"
#include "riff/little_endian.h"

namespace kelvra::avi {

namespace {

// What a level's children mean; each walked region follows one rule.
enum class Level { kTop, kAvi, kHdrl, kOdml, kAvix, kExtn };

// No RIFF is taken to the end of the source whatever its sizes say.
constexpr uint64_t kNoForcedRiff = UINT64_MAX;

// The walk of one parse: where it records, and whether a region that does
// not add up ends it (`faults` null) or is noted and passed over. Given
// `openSource` (with `faults` null), the source walked, of `sourceSize`
// bytes, the last movie RIFF and its movi list may be taken to run to the
// end of it; the movie RIFF at `forcedOpen` and its movi list are, with
// any sizes.
class StructureWalk {
public:
    StructureWalk(AviFileOffsets* record, std::vector<StructureFault>* faults,
                  const ByteSource* openSource = nullptr, uint64_t sourceSize = 0,
                  uint64_t forcedOpen = kNoForcedRiff)
        : record_(record),
          faults_(faults),
          openSource_(openSource),
          sourceSize_(sourceSize),
          forcedOpen_(forcedOpen) {}

    // Whether a movie RIFF holds, after its movi list, chunks the writer
    // puts into a movi list: that list's size is older than its RIFF's.
    bool moviChunksAfterMovi() const { return moviChunksAfterMovi_; }

    // Walks every child of `walker`'s region, the children of `region`
    // (the list whose children they are; unused at the top level).
    // `toEnd`: the region is a RIFF whose size was taken as reaching the
    // end of the source.
    [[nodiscard]] HRESULT WalkLevel(ChunkWalker walker, Level level, const Chunk& region,
                                    bool toEnd = false);
    // Walks the children of the list `chunk` with the rule `level`.
    [[nodiscard]] HRESULT WalkList(const ChunkWalker& parent, const Chunk& chunk, Level level,
                                   bool toEnd = false);

private:
    // Records or descends into one child of a region walked with `level`;
    // children the rule does not name are passed over.
    [[nodiscard]] HRESULT Visit(const ChunkWalker& walker, const Chunk& chunk, Level level);
    // Whether the child that `walker.Next` just gave `hr` for (`chunk` on
    // success) is a movie RIFF (at the top level) or a movi list (in a
    // movie RIFF that reaches the end of the source) whose size does not
    // say where it ends; if so, `*open` is it with its payload running to
    // the end of the source and the result is 0, else S_FALSE. A failed
    // read is its own code.
    [[nodiscard]] HRESULT OpenEnded(const ChunkWalker& walker, HRESULT hr, const Chunk& chunk,
                                    Level level, bool reachesEnd, Chunk* open) const;

    AviFileOffsets* record_;
    std::vector<StructureFault>* faults_;
    const ByteSource* openSource_;
    uint64_t sourceSize_;
    uint64_t forcedOpen_;
    bool moviChunksAfterMovi_ = false;
};

// The rule of a top-level RIFF's children, by its form; kTop for a form
// whose children hold nothing the record names.
Level RiffLevel(uint32_t form) {
    if (form == fcc::kAvi) return Level::kAvi;
    if (form == fcc::kAvix) return Level::kAvix;
    if (form == fcc::kExtn) return Level::kExtn;
    return Level::kTop;
}

HRESULT StructureWalk::WalkList(const ChunkWalker& parent, const Chunk& chunk, Level level,
                                bool toEnd) {
    ChunkWalker child;
    KELVRA_RETURN_IF_FAILED(parent.Enter(chunk, &child));
    return WalkLevel(child, level, chunk, toEnd);
}

HRESULT StructureWalk::OpenEnded(const ChunkWalker& walker, HRESULT hr, const Chunk& chunk,
                                 Level level, bool reachesEnd, Chunk* open) const {
    const bool top = level == Level::kTop;
    const bool movie = level == Level::kAvi || level == Level::kAvix;
    if (openSource_ == nullptr || !(top || (movie && reachesEnd))) return S_FALSE;
    if (hr != S_OK && hr != E_AVI_BADFORMAT) return S_FALSE;
    // After a failure the walker stands at the child that failed.
    const uint64_t at = hr == S_OK ? chunk.headerOffset : walker.Rest().offset();
    // The RIFF taken to the end whatever its sizes, and its movi list
    // (the only list reaching the end once that RIFF does).
    const bool forced = forcedOpen_ != kNoForcedRiff && (top ? at == forcedOpen_ : reachesEnd);
    // A child that fit its parent is looked at again only for the two
    // sizes that never describe a whole list: 0, too small for its type,
    // and 0xFFFFFFFF, odd for a list (which may fit a source past 4 GiB).
    // One that failed may run past the end of the source.
    if (!forced && hr == S_OK && chunk.size != 0 && chunk.size != UINT32_MAX) return S_FALSE;
    ByteRange headerRange;
    if (Failed(ByteRange::Within(sourceSize_, at, ListHeader::kSize, &headerRange))) return S_FALSE;
    std::array<uint8_t, ListHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(openSource_->ReadAt(at, bytes));
    const ListHeader header = ListHeader::Decode(std::span<const uint8_t, ListHeader::kSize>(bytes));
    const bool named = top ? header.id == fcc::kRiff &&
                                 (header.type == fcc::kAvi || header.type == fcc::kAvix)
                           : header.id == fcc::kList && header.type == fcc::kMovi;
    if (!named) return S_FALSE;
    const uint64_t left = sourceSize_ - at;
    const bool pastEnd = ChunkTotalLength(header.size) > left;
    if (!forced && header.size != 0 && header.size != UINT32_MAX && !pastEnd) return S_FALSE;
    Chunk result;
    result.id = header.id;
    result.size = header.size;
    result.listType = header.type;
    result.headerOffset = at;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(sourceSize_, at + ChunkHeader::kSize,
                                              left - ChunkHeader::kSize, &result.payload));
    *open = result;
    return S_OK;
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

HRESULT StructureWalk::WalkLevel(ChunkWalker walker, Level level, const Chunk& region,
                                 bool toEnd) {
    const bool reachesEnd = walker.Rest().End() == sourceSize_;
    const bool movie = level == Level::kAvi || level == Level::kAvix;
    bool moviSeen = false;
    for (;;) {
        Chunk chunk;
        const HRESULT hr = walker.Next(&chunk);
        Chunk open;
        const HRESULT opened = OpenEnded(walker, hr, chunk, level, reachesEnd, &open);
        KELVRA_RETURN_IF_FAILED(opened);
        if (opened == S_OK && level == Level::kTop) {
            // The last movie RIFF: nothing can follow it.
            record_->riffToFileEnd = true;
            return WalkList(walker, open, RiffLevel(open.listType), true);
        }
        if (opened == S_OK) {
            // The movi list fills the rest of its RIFF; its chunks are
            // not walked here.
            record_->moviOffsets.push_back(open.headerOffset);
            record_->moviToFileEnd = true;
            return S_OK;
        }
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
        // A RIFF nested in a RIFF taken to the end of the source is the
        // next top-level RIFF: the outer one was not the last, and its
        // size does not say where it ends.
        if (toEnd && chunk.id == fcc::kRiff) return E_AVI_BADFORMAT;
        if (movie && chunk.id == fcc::kList && chunk.listType == fcc::kMovi) {
            moviSeen = true;
        } else if (movie && moviSeen && IsWrittenMoviChunkId(chunk.id)) {
            moviChunksAfterMovi_ = true;
        }
        KELVRA_RETURN_IF_FAILED(Visit(walker, chunk, level));
        // The "END " RIFF ends the file's structure: a release stopped
        // part-way may leave bytes after it, which are no part of the file.
        if (level == Level::kTop && chunk.id == fcc::kRiff && chunk.listType == fcc::kEnd) {
            record_->finished = true;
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

namespace {

// The 12-byte header at `at`, when the source holds one there.
[[nodiscard]] HRESULT HeaderAt(const ByteSource& source, uint64_t size, uint64_t at,
                               ListHeader* header, bool* present) {
    *present = at <= size && size - at >= ListHeader::kSize;
    if (!*present) return S_OK;
    std::array<uint8_t, ListHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(at, bytes));
    *header = ListHeader::Decode(std::span<const uint8_t, ListHeader::kSize>(bytes));
    return S_OK;
}

// Whether the last movie RIFF of a recording that is not finished has
// size fields that disagree with its chunks, as a stop between or before
// the two size writes of a header update leaves them: of the two ends its
// RIFF and its movi list state, the earlier one lies inside the file at a
// chunk of movi data (or at the zeros of an index room not yet written)
// where the other end, or the end of the file, is further on, and no RIFF
// stands at the later one. `*riff` is
// that RIFF's offset then (kNoForcedRiff otherwise). The file must begin
// with an "AVI " RIFF, and the top-level RIFFs, walked by their sizes,
// must reach no RIFF after it and no "END " RIFF. A failed read is its own
// code.
[[nodiscard]] HRESULT FindStaleLastRiff(const ByteSource& source, uint64_t size, uint64_t* riff) {
    *riff = kNoForcedRiff;
    uint64_t last = kNoForcedRiff;
    uint64_t at = 0;
    for (;;) {
        ListHeader header;
        bool present = false;
        KELVRA_RETURN_IF_FAILED(HeaderAt(source, size, at, &header, &present));
        if (!present || header.id != fcc::kRiff) break;
        const bool movie = at == 0 ? header.type == fcc::kAvi : header.type == fcc::kAvix;
        if (!movie) return S_OK;  // a trailer, or a RIFF of another form
        last = at;
        const uint64_t length = ChunkTotalLength(header.size);
        if (length > size - at) break;
        at += length;
    }
    if (last == kNoForcedRiff) return S_OK;
    ListHeader riffHeader;
    bool present = false;
    KELVRA_RETURN_IF_FAILED(HeaderAt(source, size, last, &riffHeader, &present));
    const uint64_t riffEnd = last + ChunkTotalLength(riffHeader.size);
    // Its movi list, found by the children's own sizes.
    uint64_t child = last + ListHeader::kSize;
    ListHeader movi;
    for (;;) {
        KELVRA_RETURN_IF_FAILED(HeaderAt(source, size, child, &movi, &present));
        if (!present) return S_OK;
        if (movi.id == fcc::kList && movi.type == fcc::kMovi) break;
        child += ChunkTotalLength(movi.size);
    }
    const uint64_t moviEnd = child + ChunkTotalLength(movi.size);
    const uint64_t earlier = std::min(riffEnd, moviEnd);
    if (earlier < child + ListHeader::kSize || earlier >= size) return S_OK;
    if (riffEnd == moviEnd && riffEnd == size) return S_OK;
    uint8_t id[4] = {};
    if (size - earlier < sizeof id) return S_OK;
    KELVRA_RETURN_IF_FAILED(source.ReadAt(earlier, std::span<uint8_t>(id, sizeof id)));
    const uint32_t found = le::Get32(id);
    if (found != 0 && !IsWrittenMoviChunkId(found)) return S_OK;
    // A RIFF where the later end leads (a trailer, say) shows that size
    // right, and the file is one the strict walk judges.
    const uint64_t later = std::max(riffEnd, moviEnd);
    if (later < size && size - later >= sizeof id) {
        KELVRA_RETURN_IF_FAILED(source.ReadAt(later, std::span<uint8_t>(id, sizeof id)));
        if (le::Get32(id) == fcc::kRiff) return S_OK;
    }
    *riff = last;
    return S_OK;
}

}  // namespace

HRESULT AviFileOffsetParser::ParseSource(const ByteSource& source, AviFileOffsets* out) {
    if (out == nullptr) return E_POINTER;
    *out = AviFileOffsets{};
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    const ChunkWalker top(source, ByteRange::Whole(size));
    StructureWalk strict(out, nullptr, &source, size);
    const HRESULT hr = strict.WalkLevel(top, Level::kTop, Chunk{});
    if (hr >= 0 && !strict.moviChunksAfterMovi()) return hr;
    if (hr < 0 && hr != E_AVI_BADFORMAT) return hr;

    // A recording whose last sizes disagree with each other or with the
    // chunks: its last movie RIFF and movi list, taken to the end.
    uint64_t last = kNoForcedRiff;
    KELVRA_RETURN_IF_FAILED(FindStaleLastRiff(source, size, &last));
    if (last == kNoForcedRiff) return hr;
    AviFileOffsets open;
    const HRESULT reopened =
        StructureWalk(&open, nullptr, &source, size, last).WalkLevel(top, Level::kTop, Chunk{});
    // Taken so, a file that still does not add up keeps the strict
    // walk's answer.
    if (reopened < 0) return hr;
    *out = std::move(open);
    return reopened;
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
