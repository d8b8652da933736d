// Gathering a FileReport, and the header counter checks.
#include "file_report.h"

#include <algorithm>

#include "layout/avi_layout.h"
#include "legacy_index.h"

namespace kelvra::tool {

namespace {

// Whether the entries in `indexed` and the chunks of the movi lists are
// the same chunks: one entry for each, at its offset, of its size, of the
// stream its id names.
bool IndexesMatchMovi(std::vector<IndexedChunk> indexed, const std::vector<MoviChunk>& chunks) {
    if (indexed.size() != chunks.size()) return false;
    std::sort(indexed.begin(), indexed.end(),
              [](const IndexedChunk& a, const IndexedChunk& b) { return a.offset < b.offset; });
    // The walk found the chunks in file order.
    for (size_t i = 0; i < chunks.size(); ++i) {
        const IndexedChunk& entry = indexed[i];
        const MoviChunk& chunk = chunks[i];
        if (entry.offset != chunk.offset || entry.size != chunk.size ||
            avi::StreamNumberOf(chunk.id) != static_cast<int>(entry.stream))
            return false;
    }
    return true;
}

}  // namespace

FileState FileReport::State() const {
    if (structure.survey.finished) return FileState::kFinished;
    return indexesCoverMovi ? FileState::kCompleteWithoutEnd : FileState::kUnfinished;
}

const char* StateText(FileState state) {
    switch (state) {
        case FileState::kFinished:
            return "finished (its RIFFs reach its END RIFF)";
        case FileState::kCompleteWithoutEnd:
            return "complete, written without an END RIFF (its indexes cover every chunk of its "
                   "movi lists)";
        case FileState::kUnfinished:
            break;
    }
    return "unfinished (its RIFFs reach no END RIFF, and its indexes do not cover its movi "
           "lists or something in it does not add up)";
}

const char* IndexKindText(IndexKind kind) {
    switch (kind) {
        case IndexKind::kSuperIndex:
            return "the OpenDML indexes (its super index 'indx' and the standard indexes 'ix##' "
                   "it lists)";
        case IndexKind::kLegacyIndex:
            return "the legacy index 'idx1'";
        case IndexKind::kNone:
            break;
    }
    return "none (only a forward walk through the movi lists reaches its samples)";
}

HRESULT BuildFileReport(const avi::ByteSource& source, bool checkChunks,
                        const std::function<void(uint64_t)>& progress, FileReport* report) {
    *report = FileReport{};
    KELVRA_RETURN_IF_FAILED(BuildStructureReport(source, &report->structure, progress));
    const avi::AviFileSurvey& s = report->structure.survey;
    IndexWalkOptions options;
    options.checkChunks = checkChunks;
    options.firstRiffEnd = s.riffs.front().DeclaredEnd();
    options.progress = progress;
    std::vector<IndexedChunk> indexed;
    options.indexed = &indexed;
    for (size_t n = 0; n < s.streams.size(); ++n) {
        StreamDescription stream;
        KELVRA_RETURN_IF_FAILED(DescribeStream(source, static_cast<uint32_t>(n), s.streams[n],
                                               &stream, &report->streamProblems));
        IndexSummary summary;
        // A stream of an older layout has only the legacy index, walked
        // below for all such streams at once.
        if (!s.idx1.present() || stream.indxOffset != 0) {
            KELVRA_RETURN_IF_FAILED(WalkStreamIndex(source, s.fileSize, stream, options, &summary,
                                                    &report->streamProblems));
        }
        report->streams.push_back(std::move(stream));
        report->indexes.push_back(summary);
    }
    const size_t unsurveyed = s.offsets.strlOffsets.size() - s.streams.size();
    if (unsurveyed > 0) {
        report->streamProblems.push_back(
            {s.offsets.strlOffsets[s.streams.size()],
             std::to_string(unsurveyed) +
                 " stream lists past the hundredth, which no two-digit stream number names, are "
                 "not described"});
    }
    KELVRA_RETURN_IF_FAILED(WalkLegacyIndex(source, report->structure, report->streams, checkChunks,
                                            &report->indexes, &report->streamProblems, &indexed));
    report->indexesCoverMovi = report->structure.problems.empty() &&
                               report->streamProblems.empty() &&
                               IndexesMatchMovi(std::move(indexed), report->structure.moviChunks);
    return S_OK;
}

void CheckHeaderCounters(const FileReport& report, std::vector<Problem>* problems) {
    const avi::AviFileSurvey& s = report.structure.survey;
    uint64_t videoFrames = 0;
    uint64_t videoFramesInFirstRiff = 0;
    bool anyVideoIndex = false;
    for (size_t n = 0; n < report.streams.size(); ++n) {
        const StreamDescription& stream = report.streams[n];
        const IndexSummary& index = report.indexes[n];
        if (!stream.hasHeader || !index.present) continue;
        if (stream.strh.dwLength != index.duration) {
            problems->push_back(
                {stream.strlOffset, "stream " + std::to_string(n) + ": its header says " +
                                        std::to_string(stream.strh.dwLength) +
                                        " samples (strh dwLength), its index holds " +
                                        std::to_string(index.duration)});
        }
        if (stream.strh.fccType == avi::fcc::kVids) {
            anyVideoIndex = true;
            videoFrames += index.duration;
            videoFramesInFirstRiff += index.entriesInFirstRiff;
        }
    }
    if (!anyVideoIndex) return;
    // The main header counts either every frame, as this library writes
    // it, or those of the first RIFF, as older writers do.
    if (s.mainHeader && s.mainHeader->dwTotalFrames != videoFrames &&
        s.mainHeader->dwTotalFrames != videoFramesInFirstRiff) {
        problems->push_back({s.avih.offset, "the main header says " +
                                                std::to_string(s.mainHeader->dwTotalFrames) +
                                                " frames (avih dwTotalFrames), the video indexes "
                                                "hold " +
                                                std::to_string(videoFrames)});
    }
    if (s.extendedHeader && s.extendedHeader->dwTotalFrames != videoFrames) {
        problems->push_back({s.dmlh.offset, "the extended header says " +
                                                std::to_string(s.extendedHeader->dwTotalFrames) +
                                                " frames (dmlh dwTotalFrames), the video indexes "
                                                "hold " +
                                                std::to_string(videoFrames)});
    }
}

}  // namespace kelvra::tool
