// The recordings the explorer judges, each with its crash points.
#include "crash_scenarios.h"

#include <gtest/gtest.h>


#include "KelvraAVI2.h"
#include "crash_recording.h"
#include "support/bytes.h"
#include "support/crash_image.h"

namespace kelvra::avi::testing {

namespace {

// Test RIFF limits: the first RIFF ends after 256 KiB (the header area and
// the three streams' first standard indexes take about 200 KiB of it),
// each AVIX after 192 KiB, so a few hundred KB of samples begin AVIX RIFFs.
constexpr RiffLimits kSmallRiffs{0x40000, 0x30000};

// The op count at each mark labelled `label`.
std::vector<size_t> MarksAt(const OpLog& log, const std::string& label) {
    // The counts keep the order of log.marks, which lets callers take the first two or the last
    // one. A label that was not used gives an empty vector, so callers check the size before they
    // index.
    std::vector<size_t> at;
    for (const LogMark& m : log.marks) {
        if (m.label == label) at.push_back(m.at);
    }
    return at;
}

// Turns a recording into a scenario. Stop comes first so that the log is final, and the replay
// check runs while the recording still lives, because its destructor may release the writer and
// change the file without logging it.
Scenario Finish(CrashRecording& recording, std::string basePath, int budget) {
    Scenario s;
    s.log = recording.Stop();
    EXPECT_TRUE(ReplayMatchesFile(basePath, s.log, recording.path()));
    s.model = recording.model();
    // Moved only here, since the replay check above still reads basePath.
    s.basePath = std::move(basePath);
    s.plan.budget = budget;
    s.plan.boundaries = StructureBoundaries(s.log);
    // A crash point is a number of ops applied, so ops.size() is the state with the whole log in
    // place.
    s.plan.must.push_back(s.log.ops.size());
    return s;
}

}  // namespace

::testing::AssertionResult ReplayMatchesFile(const std::string& basePath, const OpLog& log,
                                             const std::string& path) {
    SparseImage image(std::make_shared<BaseFile>(basePath));
    for (const FileOp& op : log.ops) image.Apply(op);
    BaseFile file(path);
    if (!file.ok()) return ::testing::AssertionFailure() << "cannot open " << path;
    if (file.size() != image.size()) {
        return ::testing::AssertionFailure()
               << "the replayed log gives " << image.size() << " bytes, the file has "
               << file.size();
    }
    // The sizes are equal by now, so only the pages the log changed are compared.
    for (int64_t p : image.ChangedPages()) {
        const std::string want = image.Page(p);
        // The buffer takes its length from the image's page and starts as zeros, so bytes that
        // Read leaves alone compare as zeros.
        std::string got(want.size(), '\0');
        file.Read(p * kCrashPage, static_cast<int64_t>(got.size()), got.data());
        if (got != want) {
            return ::testing::AssertionFailure()
                   << "the replayed log differs from the file at page " << p;
        }
    }
    return ::testing::AssertionSuccess();
}

Scenario IndexBoundaryScenario(const TempDir& dir, bool refuseMaps, int budget) {
    RecordingOptions options;
    options.refuseMaps = refuseMaps;
    CrashRecording recording(dir.File("index.avi"), options, true);
    recording.WriteMix(2000);
    recording.Flush();
    recording.WriteMix(2088);
    recording.Flush();  // 8 video chunks before its first standard index is full
    recording.WriteMix(8);
    recording.Boundary();  // the next video chunk begins a standard index
    const size_t boundary = recording.ops();
    recording.WriteMix(12);
    // 2000 + 2088 + 8 + 12: the sum shows that each mix chunk wrote one video chunk, on which the
    // place of the mark after 4096 rests.
    EXPECT_EQ(recording.chunks(kVideoStream), 4108);
    Scenario s = Finish(recording, "", budget);
    // boundary counts the ops before the mark, so boundary + 1 is the state with just the first op
    // past it.
    s.plan.must.push_back(boundary + 1);
    // The new standard index's first stores.
    for (size_t at = boundary + 1; at < boundary + 8; ++at) s.plan.must.push_back(at);
    return s;
}

Scenario AvixBoundaryScenario(const TempDir& dir, bool refuseMaps, int budget) {
    RecordingOptions options;
    options.smallRiffs = true;
    options.limits = kSmallRiffs;
    options.refuseMaps = refuseMaps;
    // A first run finds the mix chunk that begins the AVIX RIFF: the first
    // after which the file is longer than the first RIFF may be.
    int boundary = 0;
    {
        const std::string trial = dir.File("avix_trial.avi");
        CrashRecording dry(trial, options, false);
        // The 8 bytes are the RIFF's id and size fields, which its size does not count: the loop
        // runs until the file is longer than 8 + 262144 bytes. The cap of 100000 ends it should
        // the file stop growing.
        while (FileSize(trial) <= int64_t{8} + kSmallRiffs.firstRiff && boundary < 100000) {
            dry.WriteMix(1);
            ++boundary;
        }
    }
    // With 9 the three runs below are 4, 1 and 3 chunks; with 8 the middle one would be empty.
    EXPECT_GT(boundary, 8) << "the AVIX RIFF begins too early for a flush before it";
    CrashRecording recording(dir.File("avix.avi"), options, true);
    // The runs add up to boundary - 1. For a boundary of 101 they are 50, 47 and 3, so the mark
    // falls just before chunk 101. This needs the same options as the trial, and a mix that does
    // not depend on how calls divide it.
    recording.WriteMix(boundary / 2);
    recording.Flush();
    recording.WriteMix(boundary - 1 - boundary / 2 - 3);
    recording.Flush();  // three mix chunks before the AVIX RIFF
    recording.WriteMix(3);
    recording.Boundary();
    const size_t avix = recording.ops();
    recording.WriteMix(12);
    Scenario s = Finish(recording, "", budget);
    for (size_t at = avix; at < avix + 10; ++at) s.plan.must.push_back(at);
    return s;
}

Scenario HeaderUpdateScenario(const TempDir& dir, bool flushFirst, int budget) {
    CrashRecording recording(dir.File("headers.avi"), RecordingOptions{}, true);
    recording.WriteMix(60);
    if (flushFirst) recording.Flush();
    recording.UpdateHeaders();
    recording.WriteMix(10);
    Scenario s = Finish(recording, "", budget);
    const std::vector<size_t> around = MarksAt(s.log, "boundary");
    if (around.size() >= 2) {
        // The counts are unsigned, hence the test before subtracting. Marks at 40 and 55 give a
        // focus from 38 to 57; with fewer than two marks the plan keeps its default focus.
        s.plan.focusFrom = around[0] > 2 ? around[0] - 2 : 0;
        s.plan.focusTo = around[1] + 2;
    }
    return s;
}

Scenario ReleaseScenario(const TempDir& dir, int budget) {
    CrashRecording recording(dir.File("release.avi"), RecordingOptions{}, true);
    recording.WriteMix(60);
    recording.Flush();
    recording.WriteMix(10);
    recording.Release();
    Scenario s = Finish(recording, "", budget);
    const std::vector<size_t> release = MarksAt(s.log, "boundary");
    if (!release.empty()) {
        // Nothing is written after the release, so the focus runs from the last mark to the end of
        // the log.
        s.plan.focusFrom = release.back();
        s.plan.focusTo = s.log.ops.size();
    }
    return s;
}

Scenario AppendReleaseScenario(const TempDir& dir, int budget) {
    const std::string finished = dir.File("finished.avi");
    CrashModel model;
    {
        CrashRecording first(finished, RecordingOptions{}, false);
        first.WriteMix(40);
        first.Release();
        (void)first.Stop();
        // Copied out because the recording ends with this block. The model is not told of the
        // chunk appended later, so the states are judged by the first recording's samples alone.
        model = first.model();
    }
    const std::string path = dir.File("append.avi");
    // The append writer works on a copy, since the finished file must stay as it was to serve as
    // the base of the log.
    EXPECT_TRUE(WriteWholeFile(path, ReadWholeFile(finished)));
    // An odd size: in the file the chunk takes 8 + 37 + 1 bytes, with its header and pad byte.
    static const std::string kChunk = Payload(37, 7);
    OpLog log;
    {
        // Made before the writer opens the file, so that the ops of opening it are in the log too.
        CrashRecorder recorder(path);
        PAVIFILE file = nullptr;
        EXPECT_EQ(AVIFileCreateAppendWriterA(&file, path.c_str()), S_OK);
        if (file != nullptr) {
            EXPECT_EQ(AVIFileWriteData(file, FourccOf("tst0"), kChunk.data(),
                                       static_cast<int32_t>(kChunk.size())),
                      S_OK);
            EXPECT_EQ(AVIFileRelease(file), S_OK);
        }
        EXPECT_EQ(recorder.unreadable(), 0);
        log = recorder.Take();
    }
    EXPECT_TRUE(ReplayMatchesFile(finished, log, path));
    Scenario s;
    s.model = std::move(model);
    s.log = std::move(log);
    s.basePath = finished;
    s.plan.budget = budget;
    s.plan.boundaries = StructureBoundaries(s.log);
    s.plan.focusTo = s.log.ops.size();
    s.plan.must.push_back(s.log.ops.size());
    return s;
}

}  // namespace kelvra::avi::testing
