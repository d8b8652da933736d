// AviFileSurvey: the top-level walk by stated sizes, the walk inside each
// RIFF with the file structure parser's rules, the last movi list, and the
// header chunks of the file and of each stream.
#include "reader/avi_file_survey.h"

#include <algorithm>
#include <array>
#include <span>

#include "layout/recording_marks.h"
#include "riff/byte_range.h"
#include "riff/chunk_walker.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// The 12 bytes at `offset` as a list header; S_FALSE when fewer than 12
// bytes of the file are left there.
[[nodiscard]] HRESULT ReadListHeaderAt(const ByteSource& source, uint64_t fileSize, uint64_t offset,
                                       ListHeader* out) {
    if (offset > fileSize || fileSize - offset < ListHeader::kSize) return S_FALSE;
    std::array<uint8_t, ListHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, bytes));
    *out = ListHeader::Decode(std::span<const uint8_t, ListHeader::kSize>(bytes));
    return S_OK;
}

// The chunk at `offset`, which the structure walk placed within the file.
[[nodiscard]] HRESULT SurveyChunk(const ByteSource& source, uint64_t offset, SurveyedChunk* out) {
    ChunkHeader header;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, offset, &header));
    out->offset = offset;
    out->size = header.size;
    return S_OK;
}

// The header chunk at `offset` and, when it holds at least `minimum`
// payload bytes, its record, decoded from its first bytes (bytes the chunk
// lacks read as zero).
template <class Record>
[[nodiscard]] HRESULT SurveyHeaderChunk(const ByteSource& source, uint64_t offset, size_t minimum,
                                        SurveyedChunk* chunk, std::optional<Record>* record) {
    KELVRA_RETURN_IF_FAILED(SurveyChunk(source, offset, chunk));
    if (chunk->size < minimum) return S_OK;
    std::array<uint8_t, Record::kPayloadSize> payload{};
    const size_t n = std::min<size_t>(payload.size(), chunk->size);
    KELVRA_RETURN_IF_FAILED(
        source.ReadAt(offset + ChunkHeader::kSize, std::span<uint8_t>(payload).first(n)));
    *record = Record::DecodePayload(payload);
    return S_OK;
}

bool IsMovieForm(uint32_t form) { return form == fcc::kAvi || form == fcc::kAvix; }

// The run of RIFF headers from offset 0, each where the one before ends,
// up to the first "END " RIFF.
[[nodiscard]] HRESULT WalkTopLevel(const ByteSource& source, AviFileSurvey* out) {
    uint64_t at = 0;
    for (;;) {
        if (at >= out->fileSize) {
            out->topLevelEnd = TopLevelEnd::kFileEnd;
            return S_OK;
        }
        ListHeader header;
        const HRESULT hr = ReadListHeaderAt(source, out->fileSize, at, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE) {
            out->topLevelEnd = TopLevelEnd::kCutHeader;
            return S_OK;
        }
        // The old trailer an interrupted release set aside: a "JUNK" chunk
        // right after the movie RIFFs.
        const bool junk = header.id == fcc::kJunk && !out->riffs.empty() &&
                          !out->junkAfterMovies && IsMovieForm(out->riffs.back().form);
        if (junk) {
            out->junkAfterMovies = true;
            out->riffs.push_back(SurveyedRiff{fcc::kJunk, at, header.size});
            at = out->riffs.back().DeclaredEnd();
            continue;
        }
        if (header.id != fcc::kRiff || header.size < 4) {
            out->topLevelEnd = TopLevelEnd::kNotRiff;
            return S_OK;
        }
        out->riffs.push_back(SurveyedRiff{header.type, at, header.size});
        at = out->riffs.back().DeclaredEnd();
        if (header.type == fcc::kEnd) {
            out->finished = true;
            out->topLevelEnd = TopLevelEnd::kEndRiff;
            out->bytesAfterEnd = at < out->fileSize ? out->fileSize - at : 0;
            return S_OK;
        }
    }
}

// The movi list of the last movie RIFF and what follows it.
[[nodiscard]] HRESULT FindLastMovi(const ByteSource& source, AviFileSurvey* out) {
    const uint64_t size = out->fileSize;
    SurveyedMovi& movi = out->lastMovi;
    uint64_t at = out->LastMovieRiff().offset + ListHeader::kSize;
    ListHeader header;
    for (;;) {
        const HRESULT hr = ReadListHeaderAt(source, size, at, &header);
        KELVRA_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE || header.id != fcc::kList) return S_OK;
        if (header.type == fcc::kMovi) break;
        at += ChunkTotalLength(header.size);
    }
    movi.found = true;
    movi.offset = at;
    movi.size = header.size;
    const uint64_t end = movi.DeclaredEnd();
    if (end >= size) return S_OK;
    movi.bytesAfter = size - end;
    if (movi.bytesAfter >= 4) {
        std::array<uint8_t, 4> id{};
        KELVRA_RETURN_IF_FAILED(source.ReadAt(end, id));
        movi.idAfter = le::Get32(id.data());
    }
    return S_OK;
}

// Each RIFF's children, bounded by its size and by the file.
[[nodiscard]] HRESULT WalkInsideRiffs(const ByteSource& source, AviFileSurvey* out) {
    for (const SurveyedRiff& riff : out->riffs) {
        if (riff.form == fcc::kJunk) continue;  // filler: nothing inside
        Chunk chunk;
        chunk.id = fcc::kRiff;
        chunk.size = riff.size;
        chunk.listType = riff.form;
        chunk.headerOffset = riff.offset;
        // The walk placed the 12-byte header within the file.
        const uint64_t inFile = out->fileSize - riff.offset - ChunkHeader::kSize;
        KELVRA_RETURN_IF_FAILED(ByteRange::Within(out->fileSize, riff.offset + ChunkHeader::kSize,
                                                  std::min<uint64_t>(riff.size, inFile),
                                                  &chunk.payload));
        KELVRA_RETURN_IF_FAILED(
            AviFileOffsetParser::WalkRiff(source, chunk, &out->offsets, &out->faults));
    }
    return S_OK;
}

// The avih, dmlh and idx1 chunks the walk recorded.
[[nodiscard]] HRESULT ReadFileHeaders(const ByteSource& source, AviFileSurvey* out) {
    const AviFileOffsets& o = out->offsets;
    if (o.avihOffset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyHeaderChunk(source, o.avihOffset, MainHeader::kPayloadSize,
                                                  &out->avih, &out->mainHeader));
    }
    if (o.dmlhOffset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyHeaderChunk(source, o.dmlhOffset,
                                                  ExtendedHeader::kTotalFramesOffset + 4,
                                                  &out->dmlh, &out->extendedHeader));
    }
    if (o.idx1Offset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyChunk(source, o.idx1Offset, &out->idx1));
    }
    return S_OK;
}

// One stream list and its header chunks.
[[nodiscard]] HRESULT SurveyStream(const ByteSource& source, uint64_t fileSize, uint64_t strl,
                                   SurveyedStream* out) {
    out->strlOffset = strl;
    out->listStatus = AviStreamInfoOffsetParser::ParseSource(source, strl, &out->chunks);
    if (out->listStatus != E_AVI_BADFORMAT) KELVRA_RETURN_IF_FAILED(out->listStatus);
    // Every chunk the parser reports lies within the list, and so within
    // the file.
    const AviStreamInfoOffsets& c = out->chunks;
    if (c.strhOffset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyHeaderChunk(source, c.strhOffset, StreamHeader::kPayloadSize,
                                                  &out->strh, &out->header));
    }
    if (c.strfOffset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyChunk(source, c.strfOffset, &out->strf));
    }
    if (c.indxOffset != kAbsentOffset) {
        KELVRA_RETURN_IF_FAILED(SurveyChunk(source, c.indxOffset, &out->indx));
        ByteRange header;
        if (ByteRange::Within(fileSize, c.indxOffset, SuperIndexHeader::kSize, &header) >= 0) {
            std::array<uint8_t, SuperIndexHeader::kSize> bytes{};
            KELVRA_RETURN_IF_FAILED(source.ReadAt(header.offset(), bytes));
            out->superIndex = SuperIndexHeader::Decode(bytes);
        }
    }
    return S_OK;
}

}  // namespace

bool AviFileSurvey::AddsUp() const {
    const bool topExact = (topLevelEnd == TopLevelEnd::kFileEnd && TopLevelStop() == fileSize) ||
                          (topLevelEnd == TopLevelEnd::kEndRiff && TopLevelStop() <= fileSize);
    return topExact && faults.empty();
}

bool AviFileSurvey::HoldsRecordingMarks() const {
    if (mainHeader && DurableMark::FromMainHeader(*mainHeader).dataEnd != 0) return true;
    return std::any_of(streams.begin(), streams.end(), [](const SurveyedStream& stream) {
        return stream.superIndex && ChunkTiming::Of(*stream.superIndex).recorded();
    });
}

HRESULT SurveyFile(const ByteSource& source, AviFileSurvey* out) {
    if (out == nullptr) return E_POINTER;
    *out = AviFileSurvey{};
    KELVRA_RETURN_IF_FAILED(source.Size(&out->fileSize));
    KELVRA_RETURN_IF_FAILED(WalkTopLevel(source, out));

    if (!out->riffs.empty() && out->riffs[0].form == fcc::kAvi) {
        out->movieRiffs = 1;
        while (out->movieRiffs < out->riffs.size() &&
               out->riffs[out->movieRiffs].form == fcc::kAvix) {
            ++out->movieRiffs;
        }
        KELVRA_RETURN_IF_FAILED(FindLastMovi(source, out));
    }

    KELVRA_RETURN_IF_FAILED(WalkInsideRiffs(source, out));
    KELVRA_RETURN_IF_FAILED(ReadFileHeaders(source, out));
    // Stream numbers have two digits: lists past the hundredth are no
    // stream of a file this library reads, and are counted, not surveyed.
    const size_t streams = std::min<size_t>(out->offsets.strlOffsets.size(), kMaxStreams);
    out->streams.resize(streams);
    for (size_t s = 0; s < streams; ++s) {
        KELVRA_RETURN_IF_FAILED(
            SurveyStream(source, out->fileSize, out->offsets.strlOffsets[s], &out->streams[s]));
    }
    return S_OK;
}

HRESULT ReadSuperIndexEntries(const ByteSource& source, uint64_t indxOffset,
                              const SuperIndexHeader& header,
                              std::vector<SuperIndexEntry>* entries) {
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Records(size, indxOffset, SuperIndexHeader::kSize,
                                               header.nEntriesInUse, SuperIndexEntry::kSize,
                                               &range));
    std::vector<uint8_t> bytes(size_t{header.nEntriesInUse} * SuperIndexEntry::kSize);
    KELVRA_RETURN_IF_FAILED(source.ReadAt(indxOffset + SuperIndexHeader::kSize, bytes));
    entries->clear();
    entries->reserve(header.nEntriesInUse);
    const std::span<const uint8_t> all(bytes);
    for (size_t at = 0; at < bytes.size(); at += SuperIndexEntry::kSize) {
        entries->push_back(SuperIndexEntry::Decode(FixedSpan<SuperIndexEntry::kSize>(all, at)));
    }
    return S_OK;
}

HRESULT ReadStdIndexHeader(const ByteSource& source, uint64_t offset, StdIndexHeader* header) {
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(size, offset, StdIndexHeader::kSize, &range));
    std::array<uint8_t, StdIndexHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, bytes));
    const StdIndexHeader decoded = StdIndexHeader::Decode(bytes);
    KELVRA_RETURN_IF_FAILED(decoded.Check());
    KELVRA_RETURN_IF_FAILED(
        ByteRange::Within(size, offset, ChunkTotalLength(decoded.size), &range));
    *header = decoded;
    return S_OK;
}

}  // namespace kelvra::avi
