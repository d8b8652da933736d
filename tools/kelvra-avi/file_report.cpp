// Gathering a FileReport, and the header counter checks.
#include "file_report.h"

#include <utility>

#include "layout/avi_layout.h"
#include "legacy_index.h"
#include "movi_match.h"
#include "read_ahead_source.h"

namespace kelvra::tool {

// The END RIFF decides first, so indexesCoverMovi matters just for files without one.
// BuildFileReport walks the movi lists of those files at every depth, so the flag has been worked
// out by the time it is read here.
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
            // Leaves the switch for the return below it, which also gives a text for a value
            // outside the enumeration.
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

// Works in stages that depend on each other: the survey, each stream's own index, the legacy
// index, then the movi lists matched against what the indexes gave. A failing stage returns at
// once and leaves the report partly filled.
HRESULT BuildFileReport(const avi::ByteSource& file, ReportDepth depth,
                        const std::function<void(uint64_t)>& progress, FileReport* report) {
    *report = FileReport{};
    const bool checkChunks = depth == ReportDepth::kEveryChunk;
    // The walks read chunk headers one after another, front to back: the
    // movi lists' for the structure, and with checkChunks those the index
    // entries point at. A window read ahead answers most of them.
    uint64_t fileSize = 0;
    KELVRA_RETURN_IF_FAILED(file.Size(&fileSize));
    const ReadAheadSource source(file, fileSize);
    KELVRA_RETURN_IF_FAILED(BeginStructureReport(source, &report->structure, progress));
    const avi::AviFileSurvey& s = report->structure.survey;
    IndexWalkOptions options;
    options.checkChunks = checkChunks;
    options.firstRiffEnd = s.riffs.front().DeclaredEnd();
    options.progress = progress;
    std::vector<std::pair<uint32_t, IndexPass>> passes;
    // Each turn adds one entry to streams and one to indexes, so the same subscript names a stream
    // and its summary in both; CheckHeaderCounters relies on this. A stream left to the legacy
    // walk still gets an empty summary to hold its place.
    for (size_t n = 0; n < s.streams.size(); ++n) {
        StreamDescription stream;
        KELVRA_RETURN_IF_FAILED(DescribeStream(source, static_cast<uint32_t>(n), s.streams[n],
                                               &stream, &report->streamProblems));
        IndexSummary summary;
        // A stream of an older layout has only the legacy index, walked
        // below for all such streams at once.
        if (!s.idx1.present() || stream.indxOffset != 0) {
            // A stream without a super index also comes here when the file has no idx1.
            IndexPass pass;
            // The options are shared by all turns but a pass lives for one, so the pointer is set
            // again before each walk.
            options.pass = &pass;
            KELVRA_RETURN_IF_FAILED(WalkStreamIndex(source, s.fileSize, stream, options, &summary,
                                                    &report->streamProblems));
            passes.emplace_back(stream.number, std::move(pass));
        }
        report->streams.push_back(std::move(stream));
        report->indexes.push_back(summary);
    }
    // With 103 stream lists and 100 surveyed streams this is 3, and the problem is placed at
    // strlOffsets[100], the first list left out. Being a stream problem, it also keeps
    // indexesCoverMovi false.
    const size_t unsurveyed = s.offsets.strlOffsets.size() - s.streams.size();
    if (unsurveyed > 0) {
        report->streamProblems.push_back(
            {s.offsets.strlOffsets[s.streams.size()],
             std::to_string(unsurveyed) +
                 " stream lists past the hundredth, which no two-digit stream number names, are "
                 "not described"});
    }
    // A finished file's state is its END RIFF's: its movi lists are
    // walked only when asked for.
    report->moviWalked = depth != ReportDepth::kHeadersAndIndexes || !s.finished;
    // Filled just when the movi lists will be walked, since the match below is its one use.
    std::vector<IndexedChunk> legacy;
    // Runs after the loop because it takes all the stream descriptions and the summaries already
    // in place for them.
    KELVRA_RETURN_IF_FAILED(WalkLegacyIndex(source, report->structure, report->streams, checkChunks,
                                            &report->indexes, &report->streamProblems,
                                            report->moviWalked ? &legacy : nullptr));
    // Reached without a movi walk just for a finished file, so indexesCoverMovi can stay false:
    // State() does not consult it there.
    if (!report->moviWalked)
        return FinishStructureReport(source, &report->structure, progress, nullptr);
    // Every chunk of the movi lists is looked at as the walk reaches it, in
    // place of keeping them all.
    MoviMatch match(source, std::move(passes), std::move(legacy));
    // Holds match by reference, so match has to outlive the walk that calls the sink.
    const MoviChunkSink sink = [&match](std::span<const MoviChunk> chunks) {
        return match.Add(chunks);
    };
    // The walk must be over before match.Finish, which gives its verdict on all the chunks added.
    KELVRA_RETURN_IF_FAILED(FinishStructureReport(source, &report->structure, progress, &sink));
    bool same = false;
    KELVRA_RETURN_IF_FAILED(match.Finish(&same));
    // Read last, once the walks have had their chance to add problems. A single problem of either
    // kind makes this false even when the chunks and the index entries agree.
    report->indexesCoverMovi =
        report->structure.problems.empty() && report->streamProblems.empty() && same;
    return S_OK;
}

// Appends to `problems` without clearing it, and leaves the report as it is, so a counter mismatch
// found here does not change State().
void CheckHeaderCounters(const FileReport& report, std::vector<Problem>* problems) {
    const avi::AviFileSurvey& s = report.structure.survey;
    uint64_t videoFrames = 0;
    uint64_t videoFramesInFirstRiff = 0;
    bool anyVideoIndex = false;
    for (size_t n = 0; n < report.streams.size(); ++n) {
        const StreamDescription& stream = report.streams[n];
        const IndexSummary& index = report.indexes[n];
        // Without a header or an index there is nothing to compare; such a stream adds nothing to
        // the video sums either.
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
    // With no video index both sums are zero, and a header that counts frames would be reported as
    // wrong with nothing to judge it by.
    if (!anyVideoIndex) return;
    // The main header counts either every frame, as this library writes
    // it, or those of the first RIFF, as older writers do.
    if (s.mainHeader && s.mainHeader->dwTotalFrames != videoFrames &&
        s.mainHeader->dwTotalFrames != videoFramesInFirstRiff) {
        // With 1000 frames indexed, 600 of them in the first RIFF, a header saying 1000 or 600
        // passes and one saying 700 is reported.
        problems->push_back({s.avih.offset, "the main header says " +
                                                std::to_string(s.mainHeader->dwTotalFrames) +
                                                " frames (avih dwTotalFrames), the video indexes "
                                                "hold " +
                                                std::to_string(videoFrames)});
    }
    // The extended header has one accepted value, the total: in the same example 600 is reported
    // here although the main header may say it.
    if (s.extendedHeader && s.extendedHeader->dwTotalFrames != videoFrames) {
        problems->push_back({s.dmlh.offset, "the extended header says " +
                                                std::to_string(s.extendedHeader->dwTotalFrames) +
                                                " frames (dmlh dwTotalFrames), the video indexes "
                                                "hold " +
                                                std::to_string(videoFrames)});
    }
}

}  // namespace kelvra::tool
