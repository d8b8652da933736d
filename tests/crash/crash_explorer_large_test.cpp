// The crash-state explorer at the library's real first RIFF limit: a
// recording of over 1 GiB flushed a little before its first AVIX RIFF
// begins, and written on into it. The file is too large to copy per state:
// the file at the flush is kept as the base, one working copy of it takes
// each state's changed pages, and the pages a state and its repairs
// touched are copied back from the base afterwards.
//
//   KELVRA_CRASH_STATES=200 KELVRA_CRASH_SEED=7 build/release/tests/crash/crash_explorer_large_tests
// (default 24 states; the command in crash_explorer_test.cpp runs the
// small scenarios.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crash_explore.h"
#include "crash_recording.h"
#include "crash_scenarios.h"
#include "layout/avi_layout.h"
#include "support/crash_checker.h"
#include "support/crash_image.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

constexpr uint32_t kBigVideo = 300 * 1024;

TEST(CrashExplorerLarge, FirstAvixRiffAtTheRealLimit) {
    TempDir dir;
    const std::string path = dir.File("large.avi");
    const std::string pristine = dir.File("large_at_flush.avi");
    Scenario s;
    {
        CrashRecording recording(path, RecordingOptions{}, false);
        while (FileSize(path) < int64_t{kFirstRiffLimit} - 3 * int64_t{kBigVideo}) {
            recording.WriteMix(1, kBigVideo);
            if (HasFatalFailure()) return;
        }
        recording.Flush();
        {
            // The base: the file as the flush left it.
            auto at = std::make_shared<BaseFile>(path);
            ASSERT_TRUE(at->ok());
            WorkingCopy copy(at, pristine);
            ASSERT_TRUE(copy.ok());
        }
        recording.StartRecording();
        recording.Boundary();
        const size_t from = recording.ops();
        recording.WriteMix(12, kBigVideo);
        s.log = recording.Stop();
        EXPECT_TRUE(ReplayMatchesFile(pristine, s.log, path));
        s.model = recording.model();
        s.plan.budget = CrashStateBudget(24);
        s.plan.boundaries = StructureBoundaries(s.log);
        for (size_t at = from; at < from + 6; ++at) s.plan.must.push_back(at);
        s.plan.must.push_back(s.log.ops.size());
    }
    std::remove(path.c_str());
    ASSERT_FALSE(s.log.ops.empty());
    auto base = std::make_shared<BaseFile>(pristine);
    ASSERT_TRUE(base->ok());
    WorkingCopy work(base, dir.File("state.avi"));
    ASSERT_TRUE(work.ok());
    CrashChecker checker("AvixAtTheRealLimit", s.model);
    ExploreStates(&checker, work, base, s.log.ops, s.plan, ScenarioSeed("AvixAtTheRealLimit"),
                  ExpectFromModel(s.model, true, false));
    checker.Finish();
}

}  // namespace
}  // namespace kelvra::avi::testing
