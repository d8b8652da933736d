// The structure report: the survey, the walk inside each movi list, the
// file-level data chunks, and the problems in words.
#include "structure_report.h"

#include <algorithm>

#include "fourcc_text.h"
#include "layout/avi_layout.h"
#include "riff/byte_range.h"
#include "riff/chunk_walker.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

using avi::ByteRange;
namespace fcc = avi::fcc;

class Report {
public:
    Report(const avi::ByteSource& source, StructureReport* out,
           const std::function<void(uint64_t)>& progress)
        : source_(source), out_(*out), survey_(out->survey), progress_(progress) {}
    Report(const ReadAheadSource& source, StructureReport* out,
           const std::function<void(uint64_t)>& progress, const MoviChunkSink* sink)
        : source_(source),
          ahead_(&source),
          out_(*out),
          survey_(out->survey),
          progress_(progress),
          sink_(sink) {}

    HRESULT Begin();
    HRESULT Finish();

private:
    void Note(uint64_t offset, std::string text) {
        out_.problems.push_back(Problem{offset, std::move(text)});
    }
    void NoteRiffs();
    HRESULT NoteTopLevelEnd();
    void NoteFault(const avi::StructureFault& fault);
    void NoteHeaders();
    // The RIFF whose stated bytes hold `offset`.
    size_t RiffOf(uint64_t offset) const;
    // The movi list at `offset` as a part of the file: its header read,
    // its RIFF found.
    HRESULT ReadMoviPart(uint64_t offset, avi::ChunkHeader* header, MoviPart* part) const;
    HRESULT WalkMovi(uint64_t offset);
    // The movi list at `offset` listed with its size, not walked.
    HRESULT ListMovi(uint64_t offset);
    // Walks the chunks of a 'rec ' list met in a movi list.
    HRESULT WalkRecList(const avi::ChunkWalker& walker, const avi::Chunk& chunk);
    HRESULT ListDataChunks();
    // Stream chunks go to the sink a batch at a time.
    HRESULT Keep(uint64_t offset, uint32_t id, uint32_t size) {
        batch_.push_back(MoviChunk{offset, id, size});
        return batch_.size() == kBatch ? Hand() : S_OK;
    }
    HRESULT Hand() {
        if (batch_.empty()) return S_OK;
        const HRESULT hr = (*sink_)(batch_);
        batch_.clear();
        return hr;
    }
    static constexpr size_t kBatch = 4096;

    const avi::ByteSource& source_;
    const ReadAheadSource* ahead_ = nullptr;  // the same source, for the movi walks
    StructureReport& out_;
    const avi::AviFileSurvey& survey_;
    const std::function<void(uint64_t)>& progress_;
    const MoviChunkSink* sink_ = nullptr;
    std::vector<MoviChunk> batch_;
};

// Whether a chunk id begins with two digits, as a stream's chunks do.
bool IsStreamChunkId(uint32_t id) {
    return (id & 0xFFu) - '0' < 10u && ((id >> 8) & 0xFFu) - '0' < 10u;
}

// Why a walk stopped `rest` bytes before the end of `what`.
std::string StopText(uint64_t rest, const std::string& what) {
    if (rest < avi::ChunkHeader::kSize) {
        return std::to_string(rest) + " stray bytes at the end of " + what +
               ", too few for a chunk header: its size does not add up";
    }
    return "a chunk in " + what +
           " runs past the end of it (or is a RIFF/LIST too small for its type): the sizes do "
           "not add up";
}

void Report::NoteRiffs() {
    const uint64_t size = survey_.fileSize;
    for (size_t r = 0; r < survey_.riffs.size(); ++r) {
        const avi::SurveyedRiff& riff = survey_.riffs[r];
        const uint64_t end = riff.DeclaredEnd();
        if (end > size) {
            Note(riff.offset, "RIFF " + QuotedFourcc(riff.form) + " of size " +
                                  std::to_string(riff.size) + " runs " +
                                  std::to_string(end - size) + " bytes past the end of the file");
        }
        if (r > 0 && riff.form == fcc::kAvi)
            Note(riff.offset, "a second 'AVI ' RIFF: only the first RIFF may be one");
        if (riff.form == fcc::kJunk)
            Note(riff.offset, "a 'JUNK' chunk after the movie RIFFs: the trailer a release "
                              "that stopped part-way set aside; the next append removes it");
        if (riff.form == fcc::kEnd && riff.size != 4)
            Note(riff.offset + avi::ListHeader::kSize, "the 'END ' RIFF is not empty");
    }
}

HRESULT Report::NoteTopLevelEnd() {
    const uint64_t at = survey_.TopLevelStop();
    const uint64_t left = survey_.fileSize - std::min(at, survey_.fileSize);
    switch (survey_.topLevelEnd) {
        case avi::TopLevelEnd::kFileEnd:
            return S_OK;
        case avi::TopLevelEnd::kEndRiff:
            if (left > 0) {
                Note(at, std::to_string(left) +
                             " bytes follow the 'END ' RIFF: left by a release that stopped "
                             "part-way; the next append or repair removes them");
            }
            return S_OK;
        case avi::TopLevelEnd::kCutHeader:
            Note(at, std::to_string(left) +
                         " bytes at the end of the file are too few for a RIFF header");
            return S_OK;
        case avi::TopLevelEnd::kNotRiff: {
            avi::ChunkHeader header;
            KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source_, at, &header));
            Note(at, "the " + std::to_string(left) +
                         " bytes from here to the end of the file are in no RIFF (a chunk " +
                         QuotedFourcc(header.id) +
                         " at the top level): the last RIFF's size is short of them");
            return S_OK;
        }
    }
    return S_OK;
}

void Report::NoteFault(const avi::StructureFault& fault) {
    const bool list = fault.regionType == fcc::kHdrl || fault.regionType == fcc::kOdml;
    const std::string what = list ? "the " + QuotedFourcc(fault.regionType) + " list"
                                  : "RIFF " + QuotedFourcc(fault.regionType);
    Note(fault.offset, StopText(fault.rest, what));
}

void Report::NoteHeaders() {
    if (survey_.avih.present() && !survey_.mainHeader) {
        Note(survey_.avih.offset, "the 'avih' chunk is too small: " +
                                      std::to_string(survey_.avih.size) + " bytes, not 56");
    }
    if (survey_.dmlh.present() && !survey_.extendedHeader)
        Note(survey_.dmlh.offset, "the 'dmlh' chunk is too small for its frame count");
}

size_t Report::RiffOf(uint64_t offset) const {
    // The RIFFs follow one another in file order.
    const auto& riffs = survey_.riffs;
    const auto holder = std::upper_bound(
        riffs.begin(), riffs.end(), offset,
        [](uint64_t at, const avi::SurveyedRiff& r) { return at < r.DeclaredEnd(); });
    if (holder == riffs.end()) return riffs.empty() ? 0 : riffs.size() - 1;
    return static_cast<size_t>(holder - riffs.begin());
}

HRESULT Report::WalkRecList(const avi::ChunkWalker& walker, const avi::Chunk& chunk) {
    if (chunk.id != fcc::kList || chunk.listType != avi::Fourcc("rec ")) return S_OK;
    avi::ChunkWalker inner;
    KELVRA_RETURN_IF_FAILED(walker.Enter(chunk, &inner));
    avi::Chunk child;
    HRESULT hr = S_OK;
    while ((hr = inner.Next(&child)) == S_OK) {
        if (IsStreamChunkId(child.id))
            KELVRA_RETURN_IF_FAILED(Keep(child.headerOffset, child.id, child.size));
    }
    if (hr == S_FALSE) return S_OK;
    if (hr != E_AVI_BADFORMAT) return hr;  // a failed read
    Note(inner.Rest().offset(),
         StopText(inner.Rest().size(), "the 'rec ' list at " + Hex(chunk.headerOffset)));
    return S_OK;
}

HRESULT Report::ReadMoviPart(uint64_t offset, avi::ChunkHeader* header, MoviPart* part) const {
    KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source_, offset, header));
    part->offset = offset;
    part->size = header->size;
    part->riff = RiffOf(offset);
    return S_OK;
}

HRESULT Report::WalkMovi(uint64_t offset) {
    // The survey recorded the list as a whole child of its RIFF: its
    // header and payload lie within the file.
    avi::ChunkHeader header;
    MoviPart part;
    KELVRA_RETURN_IF_FAILED(ReadMoviPart(offset, &header, &part));
    avi::Chunk movi;
    movi.id = fcc::kList;
    movi.size = header.size;
    movi.listType = fcc::kMovi;
    movi.headerOffset = offset;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(survey_.fileSize, offset + avi::ChunkHeader::kSize,
                                              header.size, &movi.payload));
    // `walker` gives the children's bytes and enters the 'rec ' lists;
    // the children themselves, many and small, are walked here from the
    // bytes read ahead, with a chunk walker's checks: a header within the
    // bytes left, a chunk whose padded size fits in them.
    avi::ChunkWalker walker;
    KELVRA_RETURN_IF_FAILED(avi::ChunkWalker(source_, movi.payload).Enter(movi, &walker));
    const ByteRange children = walker.Rest();
    uint64_t at = children.offset();
    uint64_t left = children.size();
    HRESULT hr = S_OK;
    while (left != 0) {
        if (left < avi::ChunkHeader::kSize) {
            hr = E_AVI_BADFORMAT;
            break;
        }
        // With 12 bytes left a LIST's type is read with its header.
        const size_t want = left >= avi::ListHeader::kSize ? avi::ListHeader::kSize
                                                           : avi::ChunkHeader::kSize;
        const uint8_t* bytes = nullptr;
        size_t held = 0;
        if ((hr = ahead_->ViewHeld(at, want, &bytes, &held)) < 0) break;
        // The chunks whose headers lie in the bytes held, one after another.
        uint64_t walked = 0;
        for (;;) {
            const uint32_t id = avi::le::Get32(bytes);
            const uint32_t size = avi::le::Get32(bytes + 4);
            const uint64_t total = avi::ChunkTotalLength(size);
            if (total > left) {
                hr = E_AVI_BADFORMAT;
                break;
            }
            ++part.dataChunks;
            ++walked;
            if (IsStreamChunkId(id)) {
                batch_.push_back(MoviChunk{at, id, size});
                if (batch_.size() == kBatch) {
                    KELVRA_RETURN_IF_FAILED(Hand());
                    // The sink may have read through the window.
                    held = 0;
                }
            } else if (id == fcc::kList && size >= 4) {
                // total <= left with a size of 4 or more: all 12 bytes were read.
                avi::Chunk chunk;
                chunk.id = id;
                chunk.size = size;
                chunk.headerOffset = at;
                chunk.listType = avi::le::Get32(bytes + 8);
                ByteRange rest;
                KELVRA_RETURN_IF_FAILED(children.Sub(at - children.offset(), left, &rest));
                KELVRA_RETURN_IF_FAILED(rest.Sub(avi::ChunkHeader::kSize, size, &chunk.payload));
                KELVRA_RETURN_IF_FAILED(WalkRecList(walker, chunk));
                // The list's walk read elsewhere: the view is gone.
                held = 0;
            }
            if (progress_ && (part.dataChunks & 1023) == 0) progress_(at);
            at += total;
            left -= total;
            // The next header, whole, within the bytes held and the list?
            if (left < avi::ChunkHeader::kSize) break;
            const size_t next = left >= avi::ListHeader::kSize ? avi::ListHeader::kSize
                                                               : avi::ChunkHeader::kSize;
            if (total >= held || held - total < next) break;
            held -= total;
            bytes += total;
        }
        // The view counted as one read.
        if (walked > 1) ahead_->Served(walked - 1);
        if (hr < 0) break;
    }
    // The chunks before a fault are handed over as well.
    if (hr == S_OK || hr == E_AVI_BADFORMAT) KELVRA_RETURN_IF_FAILED(Hand());
    out_.movis.push_back(part);
    if (hr == S_OK) return S_OK;
    if (hr != E_AVI_BADFORMAT) return hr;  // a failed read
    Note(at, StopText(left, "the 'movi' list at " + Hex(offset)));
    return S_OK;
}

HRESULT Report::ListMovi(uint64_t offset) {
    avi::ChunkHeader header;
    MoviPart part;
    KELVRA_RETURN_IF_FAILED(ReadMoviPart(offset, &header, &part));
    out_.movis.push_back(part);
    return S_OK;
}

HRESULT Report::ListDataChunks() {
    for (uint64_t offset : survey_.offsets.dataChunkOffsets) {
        avi::ChunkHeader header;
        KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source_, offset, &header));
        out_.dataChunks.push_back(
            DataChunkPart{header.id, offset, header.size, survey_.riffs[RiffOf(offset)].form});
    }
    return S_OK;
}

HRESULT Report::Begin() {
    KELVRA_RETURN_IF_FAILED(avi::SurveyFile(source_, &out_.survey));
    if (survey_.riffs.empty() || survey_.riffs.front().form != fcc::kAvi) return E_AVI_BADFORMAT;
    if (progress_) progress_(0);
    NoteRiffs();
    for (const avi::StructureFault& fault : survey_.faults) NoteFault(fault);
    NoteHeaders();
    return S_OK;
}

HRESULT Report::Finish() {
    for (uint64_t movi : survey_.offsets.moviOffsets)
        KELVRA_RETURN_IF_FAILED(sink_ != nullptr ? WalkMovi(movi) : ListMovi(movi));
    KELVRA_RETURN_IF_FAILED(ListDataChunks());
    return NoteTopLevelEnd();
}

}  // namespace

HRESULT BeginStructureReport(const avi::ByteSource& source, StructureReport* out,
                             const std::function<void(uint64_t)>& progress) {
    if (out == nullptr) return E_POINTER;
    *out = StructureReport{};
    return Report(source, out, progress).Begin();
}

HRESULT FinishStructureReport(const ReadAheadSource& source, StructureReport* out,
                              const std::function<void(uint64_t)>& progress,
                              const MoviChunkSink* sink) {
    if (out == nullptr) return E_POINTER;
    if (sink != nullptr && !*sink) return E_INVALIDARG;
    return Report(source, out, progress, sink).Finish();
}

}  // namespace kelvra::tool
