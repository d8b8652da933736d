// The explorer's scenarios: each makes a recording (or an append, or a
// release) under the crash recorder and hands back the log, the model of
// what was written and promised, the base file the log starts from, and
// the plan of crash points that matter for it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crash_explore.h"
#include "support/crash_checker.h"
#include "support/crash_recorder.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {

struct Scenario {
    CrashModel model;
    OpLog log;
    std::string basePath;  // "" for a new recording
    StatePlan plan;
};

// Flushes a little before the video stream's second standard index
// begins, and writes on past it.
Scenario IndexBoundaryScenario(const TempDir& dir, bool refuseMaps, int budget);
// Small RIFF limits: flushes a little before the first AVIX RIFF begins,
// and writes on into it.
Scenario AvixBoundaryScenario(const TempDir& dir, bool refuseMaps, int budget);
// A header update after some samples, with or without a flush before it,
// and a few samples after it.
Scenario HeaderUpdateScenario(const TempDir& dir, bool flushFirst, int budget);
// A release that finishes the recording with its trailer.
Scenario ReleaseScenario(const TempDir& dir, int budget);
// An append writer's release of a file-level chunk on a finished file.
Scenario AppendReleaseScenario(const TempDir& dir, int budget);

// Whether replaying `log` over `basePath` gives the file at `path` now.
::testing::AssertionResult ReplayMatchesFile(const std::string& basePath, const OpLog& log,
                                             const std::string& path);

}  // namespace kelvra::avi::testing
