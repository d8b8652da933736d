// Crash points, states and their judgement for one log.
#include "crash_explore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "KelvraAVI2.h"

namespace kelvra::avi::testing {

namespace {

// `n` of `points`, drawn with `random`, with `keep` always among them.
std::vector<size_t> Pick(const std::vector<size_t>& points, size_t n,
                         const std::vector<size_t>& keep, CrashRandom& random) {
    // The set drops duplicates and returns the points in ascending order. All of `keep` stays even
    // when it is larger than `n`, in which case nothing is drawn.
    std::set<size_t> chosen(keep.begin(), keep.end());
    std::vector<size_t> rest;
    for (size_t p : points) {
        if (!chosen.count(p)) rest.push_back(p);
    }
    // A point listed twice in `points` can be drawn twice without growing `chosen`. Each draw is
    // erased from `rest`, so the loop still ends, with fewer than `n` points if they run out.
    while (chosen.size() < n && !rest.empty()) {
        const size_t j = random.Below(rest.size());
        chosen.insert(rest[j]);
        rest.erase(rest.begin() + static_cast<long>(j));
    }
    return std::vector<size_t>(chosen.begin(), chosen.end());
}

std::string Where(const std::vector<FileOp>& ops, const CrashState& state) {
    std::string text = "point " + std::to_string(state.point) + "/" + std::to_string(ops.size());
    // Point p means p operations were reached, so the last one is at index p - 1 and point 0 has
    // none to describe.
    if (state.point > 0) text += " (after " + DescribeOp(ops[state.point - 1]) + ")";
    text += ", " + std::string(state.killed ? "killed" : "power loss") + ": " + state.kind;
    if (!state.killed) text += " since the sync at " + std::to_string(state.durable);
    return text;
}

}  // namespace

ExpectFor ExpectFromModel(const CrashModel& model, bool killContract, bool repairMustSucceed) {
    // The model is captured by reference and must outlive the returned function.
    return [&model, killContract, repairMustSucceed](const CrashState& state) {
        StateExpectation e;
        e.covered = model.Covered(state.settled);
        e.returned = model.Returned(state.settled);
        e.begun = model.Begun(state.point);
        // (d) is for whole ops: a write cut inside, which leaves the file
        // ending inside a chunk, is refused by the readers until repaired.
        e.killed = killContract && state.killed && state.settled == state.point;
        e.repairMustSucceed = repairMustSucceed;
        return e;
    };
}

uint64_t ScenarioSeed(const std::string& name) {
    uint64_t h = CrashSeed() * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    // The unsigned char keeps bytes above 127 from being sign-extended, and the arithmetic wraps
    // modulo 2^64.
    for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

int ExploreStates(CrashChecker* checker, WorkingCopy& work, std::shared_ptr<const BaseFile> base,
                  const std::vector<FileOp>& ops, const StatePlan& plan, uint64_t seed,
                  const ExpectFor& expect, const AfterRepair& after) {
    if (ops.empty()) return 0;
    CrashRandom random(seed);
    CrashStateBuilder builder(base, ops, seed ^ 0xA5A5A5A5ull);
    // The floor of 4 keeps budget / 3 at 1 or more for the kill picks.
    const int budget = std::max(4, plan.budget);
    const std::vector<size_t> candidates =
        CrashPointsAround(ops, plan.boundaries, std::max(2, budget / 4), random);
    std::vector<size_t> must;
    for (size_t p : plan.must) {
        if (p >= 1 && p <= ops.size()) must.push_back(p);
    }

    // Kill states: after each op of the focus, and at a third of the
    // budget's crash points.
    std::vector<size_t> kills = Pick(candidates, static_cast<size_t>(budget / 3), must, random);
    const size_t focusEnd = std::min(plan.focusTo, ops.size());
    // The operation at index i is complete at point i + 1, so a focus of [0, 6) gives points 1 to
    // 6. At most 2 * budget points are added.
    for (size_t p = plan.focusFrom + 1; p <= focusEnd && p < plan.focusFrom + 1 + 2 * budget; ++p) {
        kills.push_back(p);
    }
    std::sort(kills.begin(), kills.end());
    kills.erase(std::unique(kills.begin(), kills.end()), kills.end());

    // Power-loss states: at fewer points, several each.
    const auto lossPoints = std::max<size_t>(2, static_cast<size_t>(std::sqrt(budget)));
    const std::vector<size_t> losses = Pick(candidates, lossPoints, must, random);
    // With a budget of 40 and 6 loss points, 80 / 3 gives 26 and 26 / 6 gives 4 per point. A
    // longer `must` list raises the divisor, but never below 3 each.
    const int perPoint = std::max(3, static_cast<int>((2 * budget / 3) / static_cast<int>(losses.size())));

    int states = 0;
    const CrashStateBuilder::Visit visit = [&](const CrashState& state) {
        ++states;
        StateExpectation e = expect(state);
        // A caller's own text goes first, so a nested state reads as the repaired state, then the
        // point within its repair.
        e.where = (e.where.empty() ? "" : e.where + ", then ") + Where(ops, state);
        std::vector<FileOp> repairOps;
        if (checker != nullptr) {
            checker->Check(work, state, e, after ? &repairOps : nullptr);
        } else {
            work.Load(state.image);
            // The recorder starts after the load so that the log holds the repair's operations and
            // not the state's own image.
            CrashRecorder recorder(work.path());
            (void)AVIFileRepairA(work.path().c_str());
            repairOps = recorder.Take().ops;
            work.Touched(repairOps);
        }
        if (after) after(state, e, repairOps);
    };
    for (size_t p : kills) {
        builder.Kill(p, visit);
        builder.KillTorn(p, visit);
    }
    for (size_t p : losses) builder.PowerLoss(p, perPoint, visit);
    return states;
}

}  // namespace kelvra::avi::testing
