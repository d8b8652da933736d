// RepairFile: every check on the file first (sizes, the structure as it
// will be after stretching, the headers and indexes), then the few fields.
#include "repair/avi_repair.h"

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "layout/avi_layout.h"
#include "platform/result.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

constexpr uint64_t kListHeaderSize = ListHeader::kSize;
constexpr size_t kTotalFramesInMain = 16;      // avih payload: dwTotalFrames
constexpr size_t kSuggestedBufferInMain = 28;  // avih payload: dwSuggestedBufferSize

// A view of a file with a few 32-bit fields replaced and, when `padByte`
// is set, one zero byte after its end, so that the file can be checked as
// it will be after the repair without writing to it.
class PatchedSource final : public ByteSource {
public:
    struct Patch {
        uint64_t offset = 0;
        uint8_t bytes[4] = {0, 0, 0, 0};
    };

    PatchedSource(const ByteSource& base, uint64_t baseSize, bool padByte,
                  std::span<const Patch> patches)
        : base_(&base), baseSize_(baseSize), padByte_(padByte), patches_(patches) {}

    [[nodiscard]] HRESULT Size(uint64_t* size) const override {
        if (size == nullptr) return E_POINTER;
        *size = baseSize_ + (padByte_ ? 1 : 0);
        return S_OK;
    }

    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        const uint64_t size = baseSize_ + (padByte_ ? 1 : 0);
        if (offset > size || out.size() > size - offset) return E_AVI_BADFORMAT;
        // The part within the file from the file, the pad byte as zero.
        const uint64_t inFile =
            offset >= baseSize_ ? 0 : std::min<uint64_t>(out.size(), baseSize_ - offset);
        if (inFile > 0)
            KELVRA_RETURN_IF_FAILED(base_->ReadAt(offset, out.first(static_cast<size_t>(inFile))));
        for (size_t i = static_cast<size_t>(inFile); i < out.size(); ++i) out[i] = 0;
        const uint64_t end = offset + out.size();  // within the view, so no wrap
        for (const Patch& patch : patches_) {
            for (uint64_t i = 0; i < sizeof(patch.bytes); ++i) {
                const uint64_t at = patch.offset + i;
                if (at >= offset && at < end)
                    out[static_cast<size_t>(at - offset)] = patch.bytes[i];
            }
        }
        return S_OK;
    }

private:
    const ByteSource* base_;
    uint64_t baseSize_;
    bool padByte_;
    std::span<const Patch> patches_;
};

// The 12 bytes at `offset` as a list header; S_FALSE when fewer than 12
// bytes are left in the file.
[[nodiscard]] HRESULT ReadListHeader(const ByteSource& source, uint64_t fileSize, uint64_t offset,
                                     ListHeader* out) {
    if (offset > fileSize || fileSize - offset < kListHeaderSize) return S_FALSE;
    uint8_t bytes[ListHeader::kSize] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, bytes));
    *out = ListHeader::Decode(std::span<const uint8_t, ListHeader::kSize>(bytes));
    return S_OK;
}

// The size field of the chunk at `offset`, which the caller knows to lie
// within the file.
[[nodiscard]] HRESULT ReadSizeField(const ByteSource& source, uint64_t offset, uint32_t* size) {
    uint8_t bytes[4] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset + ChunkHeader::kSizeOffset, bytes));
    *size = le::Get32(bytes);
    return S_OK;
}

// True when [offset, offset + length) lies within a file of `fileSize`
// bytes; no sum can wrap.
bool Fits(uint64_t fileSize, uint64_t offset, uint64_t length) {
    return offset <= fileSize && length <= fileSize - offset;
}

// S_FALSE when the top-level RIFFs from offset 0 reach an "END " RIFF. The
// walk uses each RIFF's size as it stands, padded, and stops at anything
// that is not a RIFF.
[[nodiscard]] HRESULT EndsWithEndRiff(const ByteSource& source, uint64_t fileSize) {
    uint64_t offset = 0;
    for (;;) {
        ListHeader header;
        const HRESULT hr = ReadListHeader(source, fileSize, offset, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE || header.id != fcc::kRiff) return S_OK;
        if (header.type == fcc::kEnd) return S_FALSE;
        offset += ChunkTotalLength(header.size);
    }
}

// Where the last "AVI " or "AVIX" RIFF of the walk from offset 0 begins,
// and how its stale size ends. E_AVI_BADFORMAT when the file does not
// begin with one, or when the walk stops at a RIFF of another form (a
// file-level trailer already written: stretching would swallow it).
[[nodiscard]] HRESULT FindLastRiff(const ByteSource& source, uint64_t fileSize, uint64_t* lastRiff,
                                   uint64_t* staleEnd) {
    bool found = false;
    uint64_t offset = 0;
    for (;;) {
        ListHeader header;
        const HRESULT hr = ReadListHeader(source, fileSize, offset, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE || header.id != fcc::kRiff) break;
        if (header.type != fcc::kAvi && header.type != fcc::kAvix) {
            return E_AVI_BADFORMAT;
        }
        if (!found && header.type != fcc::kAvi) return E_AVI_BADFORMAT;
        found = true;
        *lastRiff = offset;
        *staleEnd = offset + ChunkTotalLength(header.size);
        offset = *staleEnd;
        if (offset >= fileSize) break;
    }
    return found ? S_OK : E_AVI_BADFORMAT;
}

// The movi list of the RIFF at `riff`: the lists from its first child on,
// up to the first of type "movi".
[[nodiscard]] HRESULT FindMovi(const ByteSource& source, uint64_t fileSize, uint64_t riff,
                               uint64_t* movi, uint32_t* staleSize) {
    uint64_t offset = riff + kListHeaderSize;
    for (;;) {
        ListHeader header;
        const HRESULT hr = ReadListHeader(source, fileSize, offset, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE || header.id != fcc::kList) return E_AVI_BADFORMAT;
        if (header.type == fcc::kMovi) {
            *movi = offset;
            *staleSize = header.size;
            return S_OK;
        }
        offset += ChunkTotalLength(header.size);
    }
}

// What the repair writes for one stream.
struct StreamCounters {
    uint64_t strhOffset = 0;
    bool video = false;
    bool recount = false;  // false: no super index entry, the strh stays
    uint32_t length = 0;
    uint32_t largest = 0;
};

// Checks one standard index and folds its entries' sizes into `largest`;
// `*end` receives the end of its chunk.
[[nodiscard]] HRESULT ScanStdIndex(const ByteSource& source, uint64_t fileSize, uint64_t offset,
                                   uint32_t* largest, uint64_t* end) {
    if (!Fits(fileSize, offset, StdIndexHeader::kSize)) return E_AVI_BADFORMAT;
    uint8_t head[StdIndexHeader::kSize] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, head));
    const StdIndexHeader header =
        StdIndexHeader::Decode(std::span<const uint8_t, StdIndexHeader::kSize>(head));
    KELVRA_RETURN_IF_FAILED(header.Check());
    if (!Fits(fileSize, offset, ChunkTotalLength(header.size))) return E_AVI_BADFORMAT;
    *end = offset + ChunkTotalLength(header.size);
    const uint64_t bytes = uint64_t{StdIndexEntry::kSize} * header.nEntriesInUse;
    if (!Fits(fileSize, offset + StdIndexHeader::kSize, bytes)) return E_AVI_BADFORMAT;
    std::vector<uint8_t> entries(static_cast<size_t>(bytes));
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset + StdIndexHeader::kSize, entries));
    for (size_t at = 0; at < entries.size(); at += StdIndexEntry::kSize) {
        const StdIndexEntry entry =
            StdIndexEntry::Decode(std::span<const uint8_t, StdIndexEntry::kSize>(
                entries.data() + at, StdIndexEntry::kSize));
        const uint32_t size = entry.dwSize & ~kIndexNonKeyFrame;
        if (size > *largest) *largest = size;
    }
    return S_OK;
}

// Checks one stream list and computes its counters from its indexes.
[[nodiscard]] HRESULT ScanStream(const ByteSource& source, uint64_t fileSize, uint64_t strl,
                                 StreamCounters* out) {
    AviStreamInfoOffsets info;
    KELVRA_RETURN_IF_FAILED(AviStreamInfoOffsetParser::ParseSource(source, strl, &info));
    if (info.strhOffset == 0 || info.indxOffset == 0) return E_AVI_BADFORMAT;

    // The parse placed both chunks within the list, and so within the file.
    uint32_t strhSize = 0;
    KELVRA_RETURN_IF_FAILED(ReadSizeField(source, info.strhOffset, &strhSize));
    if (strhSize != StreamHeader::kPayloadSize) return E_AVI_BADFORMAT;
    uint8_t strh[StreamHeader::kPayloadSize] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(info.strhOffset + ChunkHeader::kSize, strh));
    const StreamHeader header =
        StreamHeader::DecodePayload(std::span<const uint8_t, StreamHeader::kPayloadSize>(strh));

    if (!Fits(fileSize, info.indxOffset, SuperIndexHeader::kSize)) return E_AVI_BADFORMAT;
    uint8_t head[SuperIndexHeader::kSize] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(info.indxOffset, head));
    const SuperIndexHeader super =
        SuperIndexHeader::Decode(std::span<const uint8_t, SuperIndexHeader::kSize>(head));
    KELVRA_RETURN_IF_FAILED(super.Check());
    const uint64_t bytes = uint64_t{SuperIndexEntry::kSize} * super.nEntriesInUse;
    if (!Fits(fileSize, info.indxOffset + SuperIndexHeader::kSize, bytes)) return E_AVI_BADFORMAT;
    std::vector<uint8_t> entries(static_cast<size_t>(bytes));
    KELVRA_RETURN_IF_FAILED(source.ReadAt(info.indxOffset + SuperIndexHeader::kSize, entries));

    out->strhOffset = info.strhOffset;
    out->video = header.fccType == fcc::kVids;
    out->recount = super.nEntriesInUse != 0;
    out->length = 0;
    out->largest = 0;
    // The writer puts each standard index after the one before it. Holding
    // the index to that order reads every byte of it once: a super index
    // naming one large standard index many times would make the scan's
    // time grow with the square of the file's size.
    uint64_t previousEnd = 0;
    for (size_t at = 0; at < entries.size(); at += SuperIndexEntry::kSize) {
        const SuperIndexEntry entry =
            SuperIndexEntry::Decode(std::span<const uint8_t, SuperIndexEntry::kSize>(
                entries.data() + at, SuperIndexEntry::kSize));
        if (entry.qwOffset < previousEnd) return E_AVI_BADFORMAT;
        out->length += entry.dwDuration;  // wraps at 32 bits, as the writer's count does
        KELVRA_RETURN_IF_FAILED(
            ScanStdIndex(source, fileSize, entry.qwOffset, &out->largest, &previousEnd));
    }
    return S_OK;
}

[[nodiscard]] HRESULT Write32(RiffFile& file, uint64_t offset, uint32_t value) {
    uint8_t bytes[4] = {};
    le::Put32(bytes, value);
    return WriteAt(file, static_cast<int64_t>(offset), bytes, sizeof(bytes));
}

// Where the file is to end when it stops inside the 24 header bytes of an
// AVIX RIFF that had just begun: at that RIFF's first byte. `*end` stays
// the file size otherwise. The RIFF before it had its final size written
// when the new one began, so the walk's stale end is where it begins.
[[nodiscard]] HRESULT CutAvixHeaders(const ByteSource& source, uint64_t fileSize, uint64_t* end) {
    constexpr uint64_t kAvixHeaders = 2 * ListHeader::kSize;  // "RIFF" .. "AVIX", "LIST" .. "movi"
    uint64_t offset = 0;
    for (;;) {
        ListHeader header;
        const HRESULT hr = ReadListHeader(source, fileSize, offset, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) break;
        if (header.id != fcc::kRiff || (header.type != fcc::kAvi && header.type != fcc::kAvix)) {
            return S_OK;
        }
        const uint64_t next = offset + ChunkTotalLength(header.size);
        if (header.type == fcc::kAvix && fileSize - offset < kAvixHeaders) {
            *end = offset;
            return S_OK;
        }
        if (next >= fileSize) return S_OK;
        offset = next;
    }
    // Fewer than 12 bytes left at `offset`: the start of a RIFF header?
    const uint64_t left = fileSize - offset;
    if (offset == 0 || left == 0 || left >= kAvixHeaders) return S_OK;
    uint8_t bytes[4] = {};
    const auto n = static_cast<size_t>(std::min<uint64_t>(left, sizeof bytes));
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, std::span<uint8_t>(bytes, n)));
    if (std::memcmp(bytes, "RIFF", n) == 0) *end = offset;
    return S_OK;
}

}  // namespace

HRESULT RepairFile(RiffFile& riffFile) {
    const FileByteSource file(riffFile);
    uint64_t fileSize = 0;
    KELVRA_RETURN_IF_FAILED(file.Size(&fileSize));
    if (fileSize > static_cast<uint64_t>(INT64_MAX)) return E_AVI_BADFORMAT;

    const HRESULT finished = EndsWithEndRiff(file, fileSize);
    KELVRA_RETURN_IF_FAILED(finished);
    if (finished == S_FALSE) return S_FALSE;

    // A recording that stopped while the headers of a new AVIX RIFF were
    // being written (its 24 bytes of RIFF and movi headers) holds no
    // sample there: the file is cut back to where that RIFF began, and the
    // RIFF before it is repaired.
    uint64_t end = fileSize;
    KELVRA_RETURN_IF_FAILED(CutAvixHeaders(file, fileSize, &end));
    const PatchedSource kept(file, end, false, {});
    const ByteSource& source = end == fileSize ? static_cast<const ByteSource&>(file) : kept;

    uint64_t lastRiff = 0;
    uint64_t staleRiffEnd = 0;
    KELVRA_RETURN_IF_FAILED(FindLastRiff(source, end, &lastRiff, &staleRiffEnd));
    uint64_t movi = 0;
    uint32_t staleMoviSize = 0;
    KELVRA_RETURN_IF_FAILED(FindMovi(source, end, lastRiff, &movi, &staleMoviSize));
    // This library writes nothing after the last movi list inside its RIFF;
    // a chunk there (a legacy index, say) would end up inside the list.
    const uint64_t staleMoviEnd = movi + ChunkTotalLength(staleMoviSize);
    if (staleRiffEnd > staleMoviEnd) return E_AVI_BADFORMAT;
    // The list's stale end is where a chunk of it begins; a RIFF there
    // means the walk skipped RIFFs, which stretching would swallow.
    ListHeader atStaleEnd;
    const HRESULT more = ReadListHeader(source, end, staleMoviEnd, &atStaleEnd);
    KELVRA_RETURN_IF_FAILED(more);
    if (more == S_OK && atStaleEnd.id == fcc::kRiff) return E_AVI_BADFORMAT;

    // A recording cut inside a chunk may end at an odd length: a zero pad
    // byte then closes the last list, as it would close an odd chunk, so
    // that every size reaches an even end. movi lies at least 12 bytes
    // after lastRiff and its header within the file, so neither difference
    // wraps.
    const bool padByte = (end & 1) != 0;
    const uint64_t repairedSize = end + (padByte ? 1 : 0);
    const uint64_t riffSize = repairedSize - lastRiff - ChunkHeader::kSize;
    const uint64_t moviSize = repairedSize - movi - ChunkHeader::kSize;
    if (riffSize > UINT32_MAX || moviSize > UINT32_MAX) return E_AVI_BADFORMAT;

    PatchedSource::Patch patches[2];
    patches[0].offset = lastRiff + ChunkHeader::kSizeOffset;
    le::Put32(patches[0].bytes, static_cast<uint32_t>(riffSize));
    patches[1].offset = movi + ChunkHeader::kSizeOffset;
    le::Put32(patches[1].bytes, static_cast<uint32_t>(moviSize));
    const PatchedSource repaired(source, end, padByte, patches);

    // The whole file as it will be: every RIFF must add up to the end.
    AviFileOffsets offsets;
    KELVRA_RETURN_IF_FAILED(AviFileOffsetParser::ParseSource(&offsets, repaired));
    if (offsets.avihOffset == 0 || offsets.dmlhOffset == 0) return E_AVI_BADFORMAT;
    if (offsets.moviOffsets.empty() || offsets.moviOffsets.back() != movi) return E_AVI_BADFORMAT;
    uint32_t avihSize = 0;
    uint32_t dmlhSize = 0;
    KELVRA_RETURN_IF_FAILED(ReadSizeField(repaired, offsets.avihOffset, &avihSize));
    KELVRA_RETURN_IF_FAILED(ReadSizeField(repaired, offsets.dmlhOffset, &dmlhSize));
    if (avihSize != MainHeader::kPayloadSize || dmlhSize != ExtendedHeader::kPayloadSize) {
        return E_AVI_BADFORMAT;
    }

    // Stream numbers have two digits; more stream lists than that are no
    // recording of this library's, and would let one index be scanned once
    // for each of thousands of streams.
    if (offsets.strlOffsets.size() > kMaxStreams) return E_AVI_BADFORMAT;
    std::vector<StreamCounters> streams(offsets.strlOffsets.size());
    for (size_t s = 0; s < streams.size(); ++s) {
        KELVRA_RETURN_IF_FAILED(ScanStream(repaired, end, offsets.strlOffsets[s], &streams[s]));
    }

    // Every check passed: the writes.
    if (end != fileSize) {
        KELVRA_RETURN_IF_FAILED(Seek(riffFile, static_cast<int64_t>(end), SeekOrigin::kBegin));
        KELVRA_RETURN_IF_FAILED(Truncate(riffFile));
    }
    if (padByte) {
        const uint8_t zero[1] = {0};
        KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, static_cast<int64_t>(end), zero, sizeof zero));
    }
    KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, static_cast<int64_t>(patches[0].offset),
                                    patches[0].bytes, sizeof(patches[0].bytes)));
    KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, static_cast<int64_t>(patches[1].offset),
                                    patches[1].bytes, sizeof(patches[1].bytes)));
    const StreamCounters* video = nullptr;
    for (const StreamCounters& stream : streams) {
        if (!stream.recount) continue;
        uint8_t counters[StreamHeader::kCountersSize] = {};
        le::Put32(counters, stream.length);
        le::Put32(counters + 4, stream.largest);
        KELVRA_RETURN_IF_FAILED(
            WriteAt(riffFile, StreamHeader::CountersAt(static_cast<int64_t>(stream.strhOffset)),
                    counters, sizeof(counters)));
        if (stream.video) video = &stream;
    }
    if (video != nullptr) {
        const uint64_t avihPayload = offsets.avihOffset + ChunkHeader::kSize;
        KELVRA_RETURN_IF_FAILED(Write32(riffFile, avihPayload + kTotalFramesInMain, video->length));
        KELVRA_RETURN_IF_FAILED(
            Write32(riffFile, avihPayload + kSuggestedBufferInMain, video->largest));
        KELVRA_RETURN_IF_FAILED(Write32(riffFile,
                                        static_cast<uint64_t>(ExtendedHeader::TotalFramesAt(
                                            static_cast<int64_t>(offsets.dmlhOffset))),
                                        video->length));
    }
    return S_OK;
}

}  // namespace kelvra::avi
