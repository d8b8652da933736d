// The crash-state explorer: each scenario records every write, mapped
// store, new end and sync an operation of the library makes to its file,
// builds the states a killed process or a power loss may leave, and judges
// what the index-based reader, the forward reader and the repair make of
// each (support/crash_checker.h lists the checks).
//
// The default run is a seeded, bounded set of states. A larger one:
//   KELVRA_CRASH_STATES=2000 KELVRA_CRASH_SEED=7 build/release/tests/crash/crash_explorer_tests
// (KELVRA_CRASH_STATES: states to aim for per scenario, default 120;
// KELVRA_CRASH_SEED: the seed, default 1). The same past the real first
// RIFF limit (about 1 GiB, label "large"):
//   KELVRA_CRASH_STATES=200 build/release/tests/crash/crash_explorer_large_tests
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "crash_explore.h"
#include "crash_scenarios.h"
#include "support/crash_checker.h"
#include "support/crash_image.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

constexpr int kDefaultStates = 120;

struct RecordingCase {
    const char* name;
    std::function<Scenario(const TempDir&, int budget)> record;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<RecordingCase>& info) {
    return info.param.name;
}

const RecordingCase kRecordings[] = {
    {"IndexBoundary", [](const TempDir& d, int b) { return IndexBoundaryScenario(d, false, b); }},
    {"IndexBoundaryWithoutMappings",
     [](const TempDir& d, int b) { return IndexBoundaryScenario(d, true, b); }},
    {"AvixBoundary", [](const TempDir& d, int b) { return AvixBoundaryScenario(d, false, b); }},
    {"AvixBoundaryWithoutMappings",
     [](const TempDir& d, int b) { return AvixBoundaryScenario(d, true, b); }},
    {"HeaderUpdateAfterFlush",
     [](const TempDir& d, int b) { return HeaderUpdateScenario(d, true, b); }},
    {"HeaderUpdateWithoutFlush",
     [](const TempDir& d, int b) { return HeaderUpdateScenario(d, false, b); }},
    {"Release", [](const TempDir& d, int b) { return ReleaseScenario(d, b); }},
    {"AppendRelease", [](const TempDir& d, int b) { return AppendReleaseScenario(d, b); }},
};

// Every state of the operation's log judged against the model.
class CrashExplorer : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(CrashExplorer, StatesKeepWhatWasPromised) {
    TempDir dir;
    const std::string name = GetParam().name;
    const Scenario s = GetParam().record(dir, CrashStateBudget(kDefaultStates));
    if (HasFailure()) return;
    ASSERT_FALSE(s.log.ops.empty());
    auto base = std::make_shared<BaseFile>(s.basePath);
    ASSERT_TRUE(base->ok());
    WorkingCopy work(base, dir.File("state.avi"));
    ASSERT_TRUE(work.ok());
    CrashChecker checker(name, s.model);
    ExploreStates(&checker, work, base, s.log.ops, s.plan, ScenarioSeed(name),
                  ExpectFromModel(s.model, s.plan.killContract, false));
    checker.Finish();
}

INSTANTIATE_TEST_SUITE_P(Recordings, CrashExplorer, ::testing::ValuesIn(kRecordings), CaseName);

// The repair's own writes: states of each scenario are repaired under the
// recorder; the states a crash may leave in the middle of that repair (the
// state repaired being durable when it began) must be repaired by the next
// repair, which keeps every sample the original recording had flushed.
class RepairInterrupted : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RepairInterrupted, NextRepairKeepsWhatWasFlushed) {
    TempDir dir;
    const std::string name = std::string("RepairOf") + GetParam().name;
    const int budget = CrashStateBudget(kDefaultStates);
    Scenario s = GetParam().record(dir, budget);
    if (HasFailure()) return;
    ASSERT_FALSE(s.log.ops.empty());
    auto base = std::make_shared<BaseFile>(s.basePath);
    ASSERT_TRUE(base->ok());
    WorkingCopy work(base, dir.File("state.avi"));
    ASSERT_TRUE(work.ok());

    CrashChecker checker(name, s.model);
    const std::string repairedBase = dir.File("repair_base.avi");
    const int wanted = std::max(2, budget / 10);
    int taken = 0;
    int seen = 0;
    const int stride = 3;  // every third state whose repair wrote something
    const AfterRepair nest = [&](const CrashState& state, const StateExpectation& e,
                                 const std::vector<FileOp>& repairOps) {
        if (repairOps.empty() || taken >= wanted || seen++ % stride != 0) return;
        ++taken;
        ASSERT_TRUE(WriteWholeFile(repairedBase, state.image.Whole()));
        auto inner = std::make_shared<BaseFile>(repairedBase);
        ASSERT_TRUE(inner->ok());
        WorkingCopy innerWork(inner, dir.File("repair_state.avi"));
        StatePlan plan;
        plan.budget = std::max(6, budget / 3);
        plan.focusTo = repairOps.size();  // a kill after each of its writes
        plan.must.push_back(repairOps.size());
        // What the original recording promised at the state repaired.
        const ExpectFor expect = [e](const CrashState&) {
            StateExpectation inherited = e;
            inherited.killed = false;  // (d) is for a recording's kill states
            inherited.repairMustSucceed = true;
            inherited.where = "repair of [" + e.where + "]";
            return inherited;
        };
        ExploreStates(&checker, innerWork, inner, repairOps, plan, ScenarioSeed(name + e.where),
                      expect);
    };
    // The source states are only repaired here: their own judgement is the
    // recording's test.
    StatePlan plan = s.plan;
    plan.budget = std::max(6, budget / 2);
    ExploreStates(nullptr, work, base, s.log.ops, plan, ScenarioSeed(name),
                  ExpectFromModel(s.model, false, false), nest);
    checker.Finish();
}

// The repair never maps a file, so the states of the mapped recordings
// stand for both paths here.
const RecordingCase kRepairSources[] = {kRecordings[0], kRecordings[2], kRecordings[4],
                                        kRecordings[6], kRecordings[7]};

INSTANTIATE_TEST_SUITE_P(Recordings, RepairInterrupted, ::testing::ValuesIn(kRepairSources),
                         CaseName);

}  // namespace
}  // namespace kelvra::avi::testing
