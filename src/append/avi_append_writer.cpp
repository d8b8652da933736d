// AviAppendWriter: the scan of an existing file, which rebuilds the writer
// state from the file's own records without writing a byte.
#include "append/avi_append_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "layout/avi_layout.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "riff/byte_range.h"
#include "riff/byte_source.h"
#include "riff/chunk_walker.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// A chunk's header and payload as read at `offset`.
template <size_t N>
struct FixedChunk {
    ChunkHeader header;
    std::array<uint8_t, N> payload{};
};

// Reads the chunk `id` of exactly `N` payload bytes whose header is at
// `offset`. E_AVI_BADFORMAT when it is absent (offset 0 holds the file's
// first RIFF header), has another id or another size, or does not lie
// within the file.
template <size_t N>
[[nodiscard]] HRESULT ReadFixedChunk(const ByteSource& source, uint64_t fileSize, uint64_t offset,
                                     uint32_t id, FixedChunk<N>* out) {
    if (offset == 0) return E_AVI_BADFORMAT;
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(fileSize, offset, ChunkHeader::kSize + N, &range));
    std::array<uint8_t, ChunkHeader::kSize + N> bytes{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(range.offset(), bytes));
    const std::span<const uint8_t> all(bytes);
    out->header = ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(all));
    if (out->header.id != id || out->header.size != N) return E_AVI_BADFORMAT;
    std::copy(bytes.begin() + ChunkHeader::kSize, bytes.end(), out->payload.begin());
    return S_OK;
}

// Reads a 32-byte index header at `offset`, which must lie within the file.
[[nodiscard]] HRESULT ReadIndexHeader(const ByteSource& source, uint64_t fileSize, uint64_t offset,
                                      std::array<uint8_t, 32>* out) {
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(fileSize, offset, out->size(), &range));
    return source.ReadAt(range.offset(), *out);
}

// The top level: the leading "AVI " RIFF and the "AVIX" RIFFs after it;
// the last of them in `*last`. What follows them must be the trailer
// ("EXTN" and "END " RIFFs), since Finish writes over it.
[[nodiscard]] HRESULT FindLastRiff(const ByteSource& source, uint64_t fileSize, Chunk* last) {
    ChunkWalker top(source, ByteRange::Whole(fileSize));
    uint64_t riffs = 0;
    bool inTrailer = false;
    for (;;) {
        Chunk chunk;
        const HRESULT hr = top.Next(&chunk);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) break;
        const bool isRiff = chunk.id == fcc::kRiff;
        if (!inTrailer && isRiff && chunk.listType == (riffs == 0 ? fcc::kAvi : fcc::kAvix)) {
            *last = chunk;
            ++riffs;
            continue;
        }
        inTrailer = true;
        if (!isRiff || (chunk.listType != fcc::kExtn && chunk.listType != fcc::kEnd)) {
            return E_AVI_BADFORMAT;
        }
    }
    return riffs == 0 ? E_AVI_BADFORMAT : S_OK;
}

// Inside the last RIFF: only LIST chunks up to its movi list, which must
// end the RIFF. The movi list in `*movi`.
[[nodiscard]] HRESULT FindLastMovi(const ByteSource& source, uint64_t fileSize, const Chunk& riff,
                                   Chunk* movi) {
    ChunkWalker top(source, ByteRange::Whole(fileSize));
    ChunkWalker children;
    KELVRA_RETURN_IF_FAILED(top.Enter(riff, &children));
    bool found = false;
    for (;;) {
        Chunk chunk;
        const HRESULT hr = children.Next(&chunk);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) break;
        // Nothing may follow the movi list; before it, lists only.
        if (found || chunk.id != fcc::kList) return E_AVI_BADFORMAT;
        if (chunk.listType == fcc::kMovi) {
            *movi = chunk;
            found = true;
        }
    }
    if (!found) return E_AVI_BADFORMAT;
    // The next data chunk goes right after the movi list, which must be
    // the RIFF's end, pad byte included.
    const uint64_t moviEnd = movi->headerOffset + ChunkTotalLength(movi->size);
    if ((riff.size & 1) != 0 || moviEnd != riff.payload.End()) return E_AVI_BADFORMAT;
    return S_OK;
}

ListHeader ListHeaderOf(const Chunk& chunk) {
    return ListHeader{chunk.id, chunk.size, chunk.listType};
}

// Whether [offset, offset + length) ends at or before `end`; no sum can wrap.
bool EndsBy(uint64_t end, uint64_t offset, uint64_t length) {
    return offset <= end && length <= end - offset;
}

// One stream's record from its strl list at `strlOffset`. Its indexes
// must lie before `dataEnd`, the end of the last movi list: everything
// after it is the trailer, which Finish writes over.
[[nodiscard]] HRESULT ScanStream(RiffFile& riffFile, const ByteSource& source, uint64_t fileSize,
                                 uint64_t dataEnd, uint64_t strlOffset, StreamRecord* record) {
    AviStreamInfoOffsetParser parser;
    AviStreamInfoOffsets offsets;
    KELVRA_RETURN_IF_FAILED(parser.Parse(riffFile, strlOffset, &offsets));

    FixedChunk<StreamHeader::kPayloadSize> strh;
    KELVRA_RETURN_IF_FAILED(
        ReadFixedChunk(source, fileSize, offsets.strhOffset, fcc::kStrh, &strh));
    StreamRecord st;
    st.strh = StreamHeader::DecodePayload(strh.payload);
    st.isVideo = st.strh.fccType == fcc::kVids;
    st.superIndexCapacity = kDefaultSuperIndexCapacity;
    st.stdIndexCapacity = kDefaultStdIndexCapacity;
    // The parsers' offsets lie within the file, whose size fits int64.
    st.strhOffset = static_cast<int64_t>(offsets.strhOffset);
    st.strfOffset = static_cast<int64_t>(offsets.strfOffset);
    st.strnOffset = static_cast<int64_t>(offsets.strnOffset);
    st.indxOffset = static_cast<int64_t>(offsets.indxOffset);
    if (offsets.indxOffset == 0) return E_AVI_BADFORMAT;

    std::array<uint8_t, SuperIndexHeader::kSize> superBytes{};
    KELVRA_RETURN_IF_FAILED(ReadIndexHeader(source, fileSize, offsets.indxOffset, &superBytes));
    st.superIndexHeader = SuperIndexHeader::Decode(superBytes);
    KELVRA_RETURN_IF_FAILED(st.superIndexHeader.Check());
    const uint32_t n = st.superIndexHeader.nEntriesInUse;
    if (n != 0) {
        // The count is checked against the file before anything is
        // allocated for it.
        const uint64_t entriesOffset = offsets.indxOffset + SuperIndexHeader::kSize;
        ByteRange rest;
        KELVRA_RETURN_IF_FAILED(
            ByteRange::Within(fileSize, entriesOffset, fileSize - entriesOffset, &rest));
        KELVRA_RETURN_IF_FAILED(rest.CountFits(n, SuperIndexEntry::kSize));
        std::vector<uint8_t> entries(size_t{n} * SuperIndexEntry::kSize);
        KELVRA_RETURN_IF_FAILED(source.ReadAt(entriesOffset, entries));
        for (size_t at = 0; at < entries.size(); at += SuperIndexEntry::kSize) {
            st.superEntry = SuperIndexEntry::Decode(
                FixedSpan<SuperIndexEntry::kSize>(std::span<const uint8_t>(entries), at));
            if (!EndsBy(dataEnd, st.superEntry.qwOffset, st.superEntry.dwSize)) {
                return E_AVI_BADFORMAT;
            }
        }

        std::array<uint8_t, StdIndexHeader::kSize> stdBytes{};
        KELVRA_RETURN_IF_FAILED(
            ReadIndexHeader(source, fileSize, st.superEntry.qwOffset, &stdBytes));
        st.stdIndexHeader = StdIndexHeader::Decode(stdBytes);
        KELVRA_RETURN_IF_FAILED(st.stdIndexHeader.Check());
        // The index being filled is written in place from here on.
        if (!EndsBy(dataEnd, st.superEntry.qwOffset, ChunkTotalLength(st.stdIndexHeader.size))) {
            return E_AVI_BADFORMAT;
        }
        st.ixOffset = static_cast<int64_t>(st.superEntry.qwOffset);
    }
    *record = std::move(st);
    return S_OK;
}

}  // namespace

AviAppendWriter::AviAppendWriter() : AviWriter(RiffLimits{kFirstRiffLimit, kAvixRiffLimit}) {}

AviAppendWriter::~AviAppendWriter() = default;

HRESULT AviAppendWriter::ScanExisting(RiffFile& riffFile) {
    if (!riffFile.IsOpen()) return E_INVALIDARG;
    const FileByteSource source(riffFile);
    uint64_t fileSize = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&fileSize));

    // The whole structure must add up before anything in it is used.
    AviFileOffsets offsets;
    AviFileOffsetParser parser;
    KELVRA_RETURN_IF_FAILED(parser.Parse(&offsets, riffFile));

    Chunk riff;
    KELVRA_RETURN_IF_FAILED(FindLastRiff(source, fileSize, &riff));
    Chunk movi;
    KELVRA_RETURN_IF_FAILED(FindLastMovi(source, fileSize, riff, &movi));

    WriterState state;
    state.riff.riffHeader = ListHeaderOf(riff);
    state.riff.moviHeader = ListHeaderOf(movi);
    state.riff.riffOffset = static_cast<int64_t>(riff.headerOffset);
    state.riff.moviOffset = static_cast<int64_t>(movi.headerOffset);
    state.riff.writeOffset = static_cast<int64_t>(movi.headerOffset + ChunkTotalLength(movi.size));
    state.riff.inFirstRiff = offsets.moviOffsets.size() == 1;

    // The header copies are written back whole in their counters, so a
    // chunk of another size than the engine's would be damaged.
    FixedChunk<MainHeader::kPayloadSize> avih;
    KELVRA_RETURN_IF_FAILED(
        ReadFixedChunk(source, fileSize, offsets.avihOffset, fcc::kAvih, &avih));
    state.avih = MainHeader::DecodePayload(avih.payload);
    state.avihOffset = static_cast<int64_t>(offsets.avihOffset);
    FixedChunk<ExtendedHeader::kPayloadSize> dmlh;
    KELVRA_RETURN_IF_FAILED(
        ReadFixedChunk(source, fileSize, offsets.dmlhOffset, fcc::kDmlh, &dmlh));
    state.dmlh = ExtendedHeader::DecodePayload(dmlh.payload);
    state.dmlhOffset = static_cast<int64_t>(offsets.dmlhOffset);

    state.streams.resize(offsets.strlOffsets.size());
    for (size_t s = 0; s < offsets.strlOffsets.size(); ++s) {
        KELVRA_RETURN_IF_FAILED(ScanStream(riffFile, source, fileSize,
                                           static_cast<uint64_t>(state.riff.writeOffset),
                                           offsets.strlOffsets[s], &state.streams[s]));
    }
    return Resume(riffFile, std::move(state));
}

}  // namespace kelvra::avi
