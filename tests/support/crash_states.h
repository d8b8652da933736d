// The states a crash may leave a file in, built from the file's bytes
// before a recorded operation and the record of what the operation did:
// after a killed process, every op before the crash point is in the file;
// after a power loss, everything up to the last completed sync is, and of
// the ops after it any subset, any sectors of a write, any mix of the pages
// as they were at the sync and as they were at the crash. Identical states
// are built once, so that counts say how many different files were judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/crash_image.h"
#include "support/crash_recorder.h"

namespace kelvra::avi::testing {

// A small seeded generator, the same on every system.
class CrashRandom {
public:
    explicit CrashRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // In [0, n); 0 for n 0.
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
    bool Coin() { return (Next() >> 17) & 1; }

private:
    uint64_t state_;
};

struct CrashState {
    std::string kind;  // "kill", "kill torn", "subset", "torn", "pages", "page flip"
    size_t point = 0;    // ops [0, point) had happened at the crash
    size_t durable = 0;  // ops [0, durable) were synced
    bool killed = false;  // a killed process: all of [0, point) is in the file
    // Ops [0, settled) were whole; op point-1 may have been cut.
    size_t settled = 0;
    SparseImage image;
};

class CrashStateBuilder {
public:
    using Visit = std::function<void(const CrashState&)>;

    CrashStateBuilder(std::shared_ptr<const BaseFile> base, const std::vector<FileOp>& ops,
                      uint64_t seed);

    size_t opCount() const { return ops_.size(); }
    // One past the last sync among ops [0, point); 0 without one.
    size_t DurableAt(size_t point) const;

    // The file after ops [0, point), as a killed process leaves it.
    void Kill(size_t point, const Visit& visit);
    // The same with op point-1, a write, cut at one of the 512-byte
    // boundaries inside it (none when it crosses no boundary).
    void KillTorn(size_t point, const Visit& visit);
    // Up to `budget` states of a power loss at `point`: subsets of the ops
    // since the last sync (all of them when few), writes torn at 512-byte
    // sectors, and mixes of 4 KiB pages from the file at the sync and at
    // the crash point, at either size.
    void PowerLoss(size_t point, int budget, const Visit& visit);

    int distinct() const { return static_cast<int>(seen_.size()); }
    int duplicates() const { return duplicates_; }

private:
    SparseImage At(size_t point);
    // Visits the state unless an equal one was visited before.
    void Offer(CrashState state, const Visit& visit);

    std::shared_ptr<const BaseFile> base_;
    const std::vector<FileOp>& ops_;
    CrashRandom random_;
    SparseImage cursor_;  // the file after ops [0, cursorAt_)
    size_t cursorAt_ = 0;
    std::unordered_set<uint64_t> seen_;
    int duplicates_ = 0;
};

// Crash points for a record: just before and just after every sync, around
// each marked boundary (`boundaries`: op counts), and `extra` more drawn
// with `random`; sorted, each once, within [1, ops].
std::vector<size_t> CrashPointsAround(const std::vector<FileOp>& ops,
                                      const std::vector<size_t>& boundaries, int extra,
                                      CrashRandom& random);

}  // namespace kelvra::avi::testing
