// Gathering a FileReport, and the header counter checks.
#include "file_report.h"

#include "layout/avi_layout.h"
#include "legacy_index.h"

namespace kelvra::tool {

HRESULT BuildFileReport(const avi::ByteSource& source, bool checkChunks,
                        const std::function<void(uint64_t)>& progress, FileReport* report) {
    *report = FileReport{};
    KELVRA_RETURN_IF_FAILED(WalkAviStructure(source, &report->structure, progress));
    const AviStructure& s = report->structure;
    IndexWalkOptions options;
    options.checkChunks = checkChunks;
    options.firstRiffEnd = s.riffs.empty() ? 0 : s.riffs.front().declaredEnd;
    options.progress = progress;
    for (size_t n = 0; n < s.strlOffsets.size(); ++n) {
        StreamDescription stream;
        KELVRA_RETURN_IF_FAILED(DescribeStream(source, static_cast<uint32_t>(n), s.strlOffsets[n],
                                               &stream, &report->streamProblems));
        IndexSummary summary;
        // A stream of an older layout has only the legacy index, walked
        // below for all such streams at once.
        if (s.idx1Offset == 0 || stream.indxOffset != 0) {
            KELVRA_RETURN_IF_FAILED(WalkStreamIndex(source, s.fileSize, stream, options, &summary,
                                                    &report->streamProblems));
        }
        report->streams.push_back(std::move(stream));
        report->indexes.push_back(summary);
    }
    return WalkLegacyIndex(source, s, report->streams, checkChunks, &report->indexes,
                           &report->streamProblems);
}

void CheckHeaderCounters(const FileReport& report, std::vector<Problem>* problems) {
    const AviStructure& s = report.structure;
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
    if (s.avihOffset != 0 && s.avih.dwTotalFrames != videoFrames &&
        s.avih.dwTotalFrames != videoFramesInFirstRiff) {
        problems->push_back({s.avihOffset, "the main header says " +
                                               std::to_string(s.avih.dwTotalFrames) +
                                               " frames (avih dwTotalFrames), the video indexes "
                                               "hold " +
                                               std::to_string(videoFrames)});
    }
    if (s.dmlhOffset != 0 && s.dmlhTotalFrames != videoFrames) {
        problems->push_back({s.dmlhOffset, "the extended header says " +
                                               std::to_string(s.dmlhTotalFrames) +
                                               " frames (dmlh dwTotalFrames), the video indexes "
                                               "hold " +
                                               std::to_string(videoFrames)});
    }
}

}  // namespace kelvra::tool
