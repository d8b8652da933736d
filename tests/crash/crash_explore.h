// The explorer's loop: the crash points of a log, the kill and power-loss
// states at them, and each state judged by the checker (or only repaired,
// to record what the repair writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/crash_checker.h"
#include "support/crash_image.h"
#include "support/crash_recorder.h"
#include "support/crash_states.h"

namespace kelvra::avi::testing {

struct StatePlan {
    int budget = 40;  // states to aim for
    // Ops [focusFrom, focusTo) get a kill state after each one (the
    // release's steps, say).
    size_t focusFrom = 0;
    size_t focusTo = 0;
    std::vector<size_t> boundaries;  // op indexes of structure boundaries
    std::vector<size_t> must;        // crash points always tried, both ways
    bool killContract = true;        // (d) for kill states: a recording's log
    bool repairMustSucceed = false;  // the log is an interrupted repair's
};

// The expectation for a state; by default from the model at its point.
using ExpectFor = std::function<StateExpectation(const CrashState&)>;
ExpectFor ExpectFromModel(const CrashModel& model, bool killContract, bool repairMustSucceed);

// Called after each state with what its first repair wrote.
using AfterRepair = std::function<void(const CrashState&, const StateExpectation&,
                                       const std::vector<FileOp>& repairOps)>;

// Builds the plan's states of `ops` over `base` and judges each with
// `checker` in `work` (a working copy over `base`). Without a checker each
// state is only repaired, for `after`. Returns the number of states.
int ExploreStates(CrashChecker* checker, WorkingCopy& work, std::shared_ptr<const BaseFile> base,
                  const std::vector<FileOp>& ops, const StatePlan& plan, uint64_t seed,
                  const ExpectFor& expect, const AfterRepair& after = nullptr);

// A seed for a named scenario from KELVRA_CRASH_SEED.
uint64_t ScenarioSeed(const std::string& name);

}  // namespace kelvra::avi::testing
