// RepairFile: every check on the file first (sizes, the structure as it
// will be after stretching, the headers and indexes), then the few fields.
#include "repair/avi_repair.h"

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "layout/avi_layout.h"
#include "layout/recording_marks.h"
#include "platform/result.h"
#include "reader/avi_file_survey.h"
#include "repair/index_repair.h"
#include "riff/byte_source.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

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

// What the repair writes into one stream's header.
struct StreamCounters {
    uint64_t strhOffset = 0;
    bool video = false;
    bool recount = false;  // false: no super index entry, the strh stays
    // Its super index keeps an entry: only such a video stream's counts
    // go into avih and dmlh, as they will for the next repair too.
    bool keepsEntries = false;
    StreamHeader::Counters counters;
};

// Where the file is to end when it stops inside the 24 header bytes of an
// AVIX RIFF that had just begun (its RIFF and movi list headers): at that
// RIFF's first byte. The RIFF before it had its final size written when
// the new one began, so the walk's stop is where it begins. `*end` stays
// the file size otherwise.
[[nodiscard]] HRESULT CutAvixHeaders(const ByteSource& source, const AviFileSurvey& survey,
                                     uint64_t durableEnd, uint64_t* end) {
    constexpr uint64_t kAvixHeaders = 2 * ListHeader::kSize;  // "RIFF" .. "AVIX", "LIST" .. "movi"
    *end = survey.fileSize;
    if (survey.movieRiffs == 0 || survey.riffs.size() != survey.movieRiffs) return S_OK;
    const SurveyedRiff& last = survey.LastMovieRiff();
    if (last.form == fcc::kAvix && survey.fileSize - last.offset < kAvixHeaders) {
        *end = last.offset;
        return S_OK;
    }
    // After a power loss, the headers of an AVIX RIFF begun after the last
    // sync may not all be on the disk, and nothing after them was synced
    // either (a sync would have taken them): without its movi list's
    // header, such a RIFF is cut off.
    if (last.form == fcc::kAvix && last.offset >= durableEnd && last.offset > 0 &&
        !survey.lastMovi.found) {
        *end = last.offset;
        return S_OK;
    }
    // Fewer than 12 bytes after the last RIFF: the start of a RIFF header?
    if (survey.topLevelEnd != TopLevelEnd::kCutHeader) return S_OK;
    const uint64_t at = survey.TopLevelStop();
    const auto n = static_cast<size_t>(std::min<uint64_t>(survey.fileSize - at, 4));
    uint8_t bytes[4] = {};
    KELVRA_RETURN_IF_FAILED(source.ReadAt(at, std::span<uint8_t>(bytes, n)));
    if (std::memcmp(bytes, "RIFF", n) == 0) *end = at;
    return S_OK;
}

// The last movie RIFF and its movi list, as the writer left them: nothing
// after the movi list inside the RIFF, and after the list's stated end
// only what the writer puts into such a list (a legacy index or a trailer
// there would end up inside the stretched list).
// "'AVIX'", for the refusals' texts.
std::string Quoted(uint32_t fourcc) {
    std::string text = "'";
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((fourcc >> (8 * i)) & 0xFFu);
        text += c >= 0x20 && c <= 0x7E ? c : '?';
    }
    return text + "'";
}

[[nodiscard]] HRESULT CheckLastMovi(const AviFileSurvey& survey, Refusal* refusal) {
    if (survey.movieRiffs == 0) return Refuse(refusal, "the file does not begin with a RIFF 'AVI '", 0);
    // A RIFF of another form after the movie RIFFs: a trailer begun, or a
    // file this library did not write; stretching would swallow it.
    if (survey.riffs.size() != survey.movieRiffs) {
        const SurveyedRiff& other = survey.riffs[survey.movieRiffs];
        return Refuse(refusal,
                      "a RIFF " + Quoted(other.form) +
                          " after the movie RIFFs (a trailer begun, or another program's)",
                      other.offset);
    }
    const SurveyedMovi& movi = survey.lastMovi;
    if (!movi.found) {
        return Refuse(refusal,
                      "the last RIFF has no movi list (or a chunk other than a list before it)",
                      survey.LastMovieRiff().offset);
    }
    // What lies at the list's stated end is a chunk the writer puts into a
    // movi list (zeros there are the room kept for a standard index whose
    // header was not written yet): the list's size is older than the
    // chunks, also where its RIFF's, rewritten right after it, is newer.
    const bool moviData = movi.bytesAfter >= 4 && (movi.idAfter == 0 || IsWrittenMoviChunkId(movi.idAfter));
    if (movi.bytesAfter >= 4 && !moviData) {
        return Refuse(refusal,
                      "a chunk " + Quoted(movi.idAfter) +
                          " after the last movi list, of a kind the writer never puts in one "
                          "(a legacy index, or another program's)",
                      movi.DeclaredEnd());
    }
    // A RIFF that reaches past a list ending at the end of the file holds
    // nothing more: its size is only older or newer than the list's.
    if (survey.LastMovieRiff().DeclaredEnd() > movi.DeclaredEnd() && movi.bytesAfter > 0 &&
        !moviData) {
        return Refuse(refusal, "the last RIFF holds more than its movi list, which ends here",
                      movi.DeclaredEnd());
    }
    return S_OK;
}

// Everything the repair writes, decided before the first write.
struct RepairPlan {
    uint64_t fileSize = 0;
    uint64_t end = 0;  // where the file ends: its size, or before a cut AVIX header
    bool padByte = false;
    PatchedSource::Patch moviSize;
    PatchedSource::Patch riffSize;
    bool shrinks = false;  // the last RIFF ends before its stated end
    std::vector<StreamCounters> streams;
    std::vector<IndexWrite> indexWrites;  // in order
    uint64_t avihOffset = 0;
    uint64_t dmlhOffset = 0;
    // The avih flags the repaired file has: those it had, with the one
    // that makes readers use the index where the file holds side chunks.
    uint32_t avihFlags = 0;
    bool flagsChange = false;
    // A recording of this library's: once the repair is on the disk, its
    // durable mark says that all of the data is.
    bool recording = false;
};

// The check phase: every rule the repair relies on, on the file as it
// will be, without writing. S_FALSE for a finished file.
[[nodiscard]] HRESULT PlanRepair(const ByteSource& file, RepairPlan* plan, Refusal* refusal) {
    AviFileSurvey survey;
    KELVRA_RETURN_IF_FAILED(SurveyFile(file, &survey));
    if (survey.finished) return S_FALSE;
    plan->fileSize = survey.fileSize;
    if (survey.fileSize > static_cast<uint64_t>(INT64_MAX)) {
        return Refuse(refusal, "the file is too long", 0);
    }
    // A recording's marks: the data end that was on the disk at its last
    // sync (a file shorter than that was cut since: the mark says
    // nothing), and its chunk timing, read with each super index.
    RecordingTrust trust;
    trust.recording = survey.HoldsRecordingMarks();
    if (survey.mainHeader) {
        trust.durableEnd = DurableMark::FromMainHeader(*survey.mainHeader).dataEnd;
        if (trust.durableEnd > survey.fileSize) trust.durableEnd = 0;
    }
    plan->recording = trust.recording;

    // A recording that stopped while the headers of a new AVIX RIFF were
    // being written holds no sample there: the file is cut back to where
    // that RIFF began, and the RIFF before it is repaired.
    KELVRA_RETURN_IF_FAILED(CutAvixHeaders(file, survey, trust.durableEnd, &plan->end));
    const PatchedSource headersKept(file, plan->end, false, {});
    if (plan->end != survey.fileSize) KELVRA_RETURN_IF_FAILED(SurveyFile(headersKept, &survey));
    KELVRA_RETURN_IF_FAILED(CheckLastMovi(survey, refusal));
    // Stream numbers have two digits; more stream lists than that are no
    // recording of this library's, and would let one index be scanned once
    // for each of thousands of streams.
    if (!survey.AllStreamsSurveyed()) {
        return Refuse(refusal, "more than 100 stream lists ('strl')",
                      survey.offsets.strlOffsets[kMaxStreams]);
    }

    // The indexes brought to the chunks the last movi list really holds;
    // the data ends after the last whole one that is indexed.
    IndexRepair indexes;
    KELVRA_RETURN_IF_FAILED(PlanIndexRepair(headersKept, survey,
                                            survey.lastMovi.offset + ListHeader::kSize,
                                            plan->end, trust, &indexes, refusal));
    plan->end = indexes.end;
    const uint64_t end = plan->end;
    const PatchedSource kept(file, end, false, {});

    // A recording cut inside a chunk may end at an odd length: a zero pad
    // byte then closes the last list, as it would close an odd chunk, so
    // that every size reaches an even end. movi lies at least 12 bytes
    // after the RIFF and its header within the file, so neither
    // difference wraps.
    const uint64_t lastRiff = survey.LastMovieRiff().offset;
    const uint64_t movi = survey.lastMovi.offset;
    plan->padByte = (end & 1) != 0;
    const uint64_t repairedSize = end + (plan->padByte ? 1 : 0);
    const uint64_t riffSize = repairedSize - lastRiff - ChunkHeader::kSize;
    const uint64_t moviSize = repairedSize - movi - ChunkHeader::kSize;
    if (riffSize > UINT32_MAX || moviSize > UINT32_MAX) {
        return Refuse(refusal, "the last RIFF would pass 4 GiB", lastRiff);
    }
    plan->shrinks = riffSize < survey.LastMovieRiff().size;
    plan->riffSize.offset = lastRiff + ChunkHeader::kSizeOffset;
    le::Put32(plan->riffSize.bytes, static_cast<uint32_t>(riffSize));
    plan->moviSize.offset = movi + ChunkHeader::kSizeOffset;
    le::Put32(plan->moviSize.bytes, static_cast<uint32_t>(moviSize));
    const PatchedSource::Patch patches[] = {plan->riffSize, plan->moviSize};
    const PatchedSource repaired(kept, end, plan->padByte, patches);

    // The whole file as it will be: every RIFF must add up to the end.
    KELVRA_RETURN_IF_FAILED(SurveyFile(repaired, &survey));
    if (!survey.AddsUp()) {
        const uint64_t at = survey.faults.empty() ? survey.TopLevelStop() : survey.faults[0].offset;
        return Refuse(refusal,
                      survey.faults.empty()
                          ? "the top-level chunks, once the last RIFF is stretched, do not reach "
                            "the end of the file"
                          : "a list whose chunks, once the last RIFF is stretched, do not add "
                            "up to its size",
                      at);
    }
    if (survey.avih.size != MainHeader::kPayloadSize || !survey.mainHeader) {
        return Refuse(refusal, "no 56-byte main header ('avih')", survey.avih.offset);
    }
    if (survey.dmlh.size != ExtendedHeader::kPayloadSize) {
        return Refuse(refusal, "no 248-byte extended header ('dmlh')", survey.dmlh.offset);
    }
    const std::vector<uint64_t>& movis = survey.offsets.moviOffsets;
    if (movis.empty() || movis.back() != movi) {
        return Refuse(refusal, "the last movi list is not the one the RIFFs lead to", movi);
    }
    plan->avihOffset = survey.avih.offset;
    plan->dmlhOffset = survey.dmlh.offset;
    plan->avihFlags = survey.mainHeader->dwFlags | (indexes.sideData ? kAvifMustUseIndex : 0);
    plan->flagsChange = plan->avihFlags != survey.mainHeader->dwFlags;

    if (survey.streams.size() != indexes.streams.size()) {
        return Refuse(refusal, "the stream lists do not match the streams the indexes give", 0);
    }
    plan->streams.resize(survey.streams.size());
    for (size_t s = 0; s < survey.streams.size(); ++s) {
        const SurveyedStream& surveyed = survey.streams[s];
        if (!surveyed.header || !surveyed.strh.present()) {
            return Refuse(refusal, "stream " + std::to_string(s) + " has no stream header",
                          surveyed.strlOffset);
        }
        StreamRepair& repairedStream = indexes.streams[s];
        StreamCounters& counters = plan->streams[s];
        counters.strhOffset = surveyed.strh.offset;
        counters.video = surveyed.header->fccType == fcc::kVids;
        counters.recount = repairedStream.hasEntries;
        counters.keepsEntries = repairedStream.keepsEntries;
        counters.counters = repairedStream.counters;
        for (IndexWrite& w : repairedStream.writes) plan->indexWrites.push_back(std::move(w));
    }
    return S_OK;
}

[[nodiscard]] HRESULT Write32(RiffFile& file, int64_t offset, uint32_t value) {
    uint8_t bytes[4] = {};
    le::Put32(bytes, value);
    return WriteAt(file, offset, bytes, sizeof(bytes));
}

[[nodiscard]] HRESULT WritePatch(RiffFile& file, const PatchedSource::Patch& patch) {
    return WriteAt(file, static_cast<int64_t>(patch.offset), patch.bytes, sizeof(patch.bytes));
}

// The write phase, in an order that keeps every step repairable: a failure
// part-way leaves a file that a later repair accepts and brings to the same
// bytes. The cut and the pad byte come first; then the index fields, in
// the order their plan gives; then the two sizes, the one whose end moves
// toward the other first (the movi list's when they grow, the RIFF's when
// the data was cut back), since a RIFF that reaches past its movi list
// reads as one holding something after it; the counters last, each
// recounted anew, the avih flags with the frame count.
[[nodiscard]] HRESULT WriteRepair(RiffFile& riffFile, const RepairPlan& plan) {
    if (plan.end != plan.fileSize) {
        KELVRA_RETURN_IF_FAILED(Seek(riffFile, static_cast<int64_t>(plan.end), SeekOrigin::kBegin));
        KELVRA_RETURN_IF_FAILED(Truncate(riffFile));
    }
    if (plan.padByte) {
        const uint8_t zero[1] = {0};
        KELVRA_RETURN_IF_FAILED(
            WriteAt(riffFile, static_cast<int64_t>(plan.end), zero, sizeof zero));
    }
    for (const IndexWrite& w : plan.indexWrites) {
        KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, static_cast<int64_t>(w.offset), w.bytes.data(),
                                        static_cast<uint32_t>(w.bytes.size())));
    }
    // Of the two sizes, the one whose end moves toward the other comes
    // first, so that the RIFF never reads as reaching past its movi list.
    if (plan.shrinks) KELVRA_RETURN_IF_FAILED(WritePatch(riffFile, plan.riffSize));
    KELVRA_RETURN_IF_FAILED(WritePatch(riffFile, plan.moviSize));
    if (!plan.shrinks) KELVRA_RETURN_IF_FAILED(WritePatch(riffFile, plan.riffSize));
    const StreamCounters* video = nullptr;
    for (const StreamCounters& stream : plan.streams) {
        if (!stream.recount) continue;
        uint8_t counters[StreamHeader::kCountersSize] = {};
        stream.counters.Encode(counters);
        KELVRA_RETURN_IF_FAILED(
            WriteAt(riffFile, StreamHeader::CountersAt(static_cast<int64_t>(stream.strhOffset)),
                    counters, sizeof(counters)));
        if (stream.video && stream.keepsEntries) video = &stream;
    }
    const auto avih = static_cast<int64_t>(plan.avihOffset);
    if (video != nullptr) {
        // The flags lie right before the frame count: one write for both.
        uint8_t flagsAndFrames[8] = {};
        le::Put32(flagsAndFrames, plan.avihFlags);
        le::Put32(flagsAndFrames + 4, video->counters.dwLength);
        KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, MainHeader::FlagsAt(avih), flagsAndFrames,
                                        sizeof flagsAndFrames));
        KELVRA_RETURN_IF_FAILED(Write32(riffFile, MainHeader::SuggestedBufferSizeAt(avih),
                                        video->counters.dwSuggestedBufferSize));
        KELVRA_RETURN_IF_FAILED(
            Write32(riffFile, ExtendedHeader::TotalFramesAt(static_cast<int64_t>(plan.dmlhOffset)),
                    video->counters.dwLength));
    } else if (plan.flagsChange) {
        KELVRA_RETURN_IF_FAILED(Write32(riffFile, MainHeader::FlagsAt(avih), plan.avihFlags));
    }
    if (!plan.recording) return S_OK;
    // Everything above on the disk, then the mark that says so: a power
    // loss before it leaves a file the next repair brings to the same
    // bytes, and after it the readers take every index as it stands.
    KELVRA_RETURN_IF_FAILED(SyncFileData(riffFile));
    uint8_t mark[DurableMark::kSize];
    DurableMark{plan.end + (plan.padByte ? 1 : 0)}.Encode(mark);
    KELVRA_RETURN_IF_FAILED(WriteAt(riffFile, DurableMark::At(avih), mark, sizeof mark));
    return SyncFileData(riffFile);
}

}  // namespace

HRESULT RepairFile(RiffFile& riffFile, RepairReport* report) {
    const FileByteSource file(riffFile);
    RepairPlan plan;
    Refusal refusal;
    const HRESULT planned = PlanRepair(file, &plan, &refusal);
    if (planned < 0 && report != nullptr) {
        report->refused = refusal.what;
        report->offset = refusal.offset;
    }
    KELVRA_RETURN_IF_FAILED(planned);
    if (planned == S_FALSE) return S_FALSE;
    const HRESULT hr = WriteRepair(riffFile, plan);
    if (hr < 0 && report != nullptr) report->partlyWritten = true;
    return hr;
}

}  // namespace kelvra::avi
