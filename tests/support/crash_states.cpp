// Kill and power-loss states from a recorded op log.
#include "support/crash_states.h"

#include <algorithm>
#include <set>

namespace kelvra::avi::testing {

namespace {

// Rebuilds the files a crash could leave by replaying recorded ops onto images of the base file.
// CrashStateBuilder takes its images from At, whose cursor moves forward through the log, and
// hands each candidate to Offer, which drops repeats before the visitor is called. Kill and
// KillTorn replay up to the crash point, while PowerLoss starts from the last sync and varies what
// came after. Random choices come from one seeded generator, so the same calls in the same order
// with the same seed give the same states.
constexpr int64_t kSector = 512;

// `op` with only the sectors `keep` says (one flag per 512-byte sector of
// the file that the op touches) applied to `image`.
void ApplySectors(SparseImage* image, const FileOp& op, const std::vector<bool>& keep) {
    const int64_t end = op.offset + static_cast<int64_t>(op.bytes.size());
    size_t s = 0;
    for (int64_t at = op.offset; at < end; ++s) {
        // Pieces end at sector boundaries of the file, not of the op, so the first and last may be
        // short: 1000 bytes at 500 split into 500 to 512, 512 to 1024 and 1024 to 1500. `keep`
        // needs one flag for each, as many as SectorCount gives.
        const int64_t next = std::min(end, (at / kSector + 1) * kSector);
        if (keep[s]) {
            image->Write(at, std::string_view(op.bytes).substr(static_cast<size_t>(at - op.offset),
                                                               static_cast<size_t>(next - at)));
        }
        at = next;
    }
}

size_t SectorCount(const FileOp& op) {
    if (op.bytes.empty()) return 0;
    // The last byte itself is used, so an op that ends on a boundary does not count the next
    // sector: 512 bytes at 0 give 1.
    const int64_t last = op.offset + static_cast<int64_t>(op.bytes.size()) - 1;
    return static_cast<size_t>(last / kSector - op.offset / kSector + 1);
}

}  // namespace

uint64_t CrashRandom::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

CrashStateBuilder::CrashStateBuilder(std::shared_ptr<const BaseFile> base,
                                     const std::vector<FileOp>& ops, uint64_t seed)
    : base_(std::move(base)), ops_(ops), random_(seed), cursor_(base_) {}

size_t CrashStateBuilder::DurableAt(size_t point) const {
    // i is one past the op looked at, so a sync at index 4 returns 5.
    for (size_t i = std::min(point, ops_.size()); i > 0; --i) {
        if (ops_[i - 1].kind == OpKind::kSync) return i;
    }
    return 0;
}

SparseImage CrashStateBuilder::At(size_t point) {
    // Ops cannot be undone, so a point behind the cursor starts again from the base. Asking for
    // points in rising order replays each op once.
    if (point < cursorAt_) {
        cursor_ = SparseImage(base_);
        cursorAt_ = 0;
    }
    // `point` must not exceed the number of ops; it is not checked here.
    for (; cursorAt_ < point; ++cursorAt_) cursor_.Apply(ops_[cursorAt_]);
    return cursor_;
}

void CrashStateBuilder::Offer(CrashState state, const Visit& visit) {
    // The keys are kept for the builder's whole life, so an image met again at another point or
    // under another kind is only counted, and the visitor sees the labels it had first.
    if (!seen_.insert(state.image.Key()).second) {
        ++duplicates_;
        return;
    }
    visit(state);
}

void CrashStateBuilder::Kill(size_t point, const Visit& visit) {
    Offer(CrashState{"kill", point, DurableAt(point), true, point, At(point)}, visit);
}

void CrashStateBuilder::KillTorn(size_t point, const Visit& visit) {
    if (point == 0) return;
    const FileOp& last = ops_[point - 1];
    if (last.kind != OpKind::kWrite) return;
    const size_t sectors = SectorCount(last);
    if (sectors < 2) return;
    // Keep the sectors before a boundary chosen among those inside it.
    const size_t keep = 1 + random_.Below(sectors - 1);
    std::vector<bool> mask(sectors, false);
    for (size_t s = 0; s < keep; ++s) mask[s] = true;
    // The image is taken before the write, so that the sectors left out show the older bytes. For
    // the same reason `settled` is point - 1.
    SparseImage image = At(point - 1);
    ApplySectors(&image, last, mask);
    Offer(CrashState{"kill torn", point, DurableAt(point), true, point - 1, std::move(image)}, visit);
}

void CrashStateBuilder::PowerLoss(size_t point, int budget, const Visit& visit) {
    const size_t durable = DurableAt(point);
    // The earlier image is asked for first, so the cursor can go straight on to the crash point.
    const SparseImage synced = At(durable);
    const SparseImage crashed = At(point);
    std::vector<size_t> pending;
    for (size_t i = durable; i < point; ++i) {
        if (ops_[i].kind != OpKind::kSync) pending.push_back(i);
    }
    auto offer = [&](const char* kind, SparseImage image) {
        Offer(CrashState{kind, point, durable, false, point, std::move(image)}, visit);
    };
    if (pending.empty()) {
        offer("subset", synced);
        return;
    }
    // Each of the parts (a) and (b) gets a third of the budget and (c) the rest: 100 splits into
    // 33, 33 and 34.
    const int share = std::max(1, budget / 3);

    // (a) Subsets of the pending ops, applied in order.
    auto applySubset = [&](const std::vector<bool>& take) {
        SparseImage image = synced;
        for (size_t j = 0; j < pending.size(); ++j) {
            if (take[j]) image.Apply(ops_[pending[j]]);
        }
        return image;
    };
    // Every subset is tried when they all fit the share: 33 allows 5 pending ops, with 32 subsets.
    // The test against 20 comes first and keeps the shift small.
    if (pending.size() < 20 && (size_t{1} << pending.size()) <= static_cast<size_t>(share)) {
        for (size_t bits = 0; bits < (size_t{1} << pending.size()); ++bits) {
            std::vector<bool> take(pending.size());
            for (size_t j = 0; j < pending.size(); ++j) take[j] = (bits >> j) & 1;
            offer("subset", applySubset(take));
        }
    } else {
        offer("subset", synced);
        offer("subset", crashed);
        // The count starts at 2 because the two extremes above, nothing kept and everything kept,
        // have used two of the share.
        for (int n = 2; n < share; ++n) {
            std::vector<bool> take(pending.size());
            // Half the draws keep a prefix and then a random rest, so that
            // states near the crash point are tried as often as near the sync.
            const size_t prefix = n % 2 == 0 ? random_.Below(pending.size()) : 0;
            for (size_t j = 0; j < pending.size(); ++j) take[j] = j < prefix || random_.Coin();
            offer("subset", applySubset(take));
        }
    }

    // (b) Torn writes: each op applied or not, and of each applied one a
    // random subset of its sectors.
    bool anySectors = false;
    for (size_t i : pending) anySectors |= SectorCount(ops_[i]) > 1;
    if (anySectors) {
        for (int n = 0; n < share; ++n) {
            SparseImage image = synced;
            for (size_t i : pending) {
                const FileOp& op = ops_[i];
                if (op.kind == OpKind::kSetSize) {
                    // A size change has no sectors to tear, so it happens whole or not at all.
                    if (random_.Coin()) image.Apply(op);
                    continue;
                }
                // Odd rounds drop about half of the writes outright; even rounds give each write a
                // sector mask.
                if (n % 2 == 1 && !random_.Coin()) continue;
                std::vector<bool> mask(SectorCount(op));
                for (size_t s = 0; s < mask.size(); ++s) mask[s] = random_.Coin();
                ApplySectors(&image, op, mask);
            }
            offer("torn", std::move(image));
        }
    }

    // (c) Pages from the file at the sync and at the crash point.
    std::set<int64_t> differing;
    for (int64_t p : crashed.ChangedPages()) differing.insert(p);
    for (int64_t p : synced.ChangedPages()) differing.insert(p);
    std::vector<int64_t> pages;
    for (int64_t p : differing) {
        if (crashed.Page(p) != synced.Page(p)) pages.push_back(p);
    }
    if (pages.empty()) return;
    auto mixed = [&](const std::vector<bool>& fromCrash, int64_t size) {
        SparseImage image = synced;
        // The image has the larger of the two sizes while pages are put in, and gets the size
        // asked for only afterwards.
        image.SetSize(std::max(synced.size(), crashed.size()));
        for (size_t j = 0; j < pages.size(); ++j) {
            if (fromCrash[j]) image.TakePage(crashed, pages[j]);
        }
        image.SetSize(size);
        return image;
    };
    const bool twoSizes = synced.size() != crashed.size();
    int left = std::max(1, budget - 2 * share);
    // Single pages: the crash image with one page lost, and the synced
    // image with one page come through.
    for (size_t j = 0; j < pages.size() && left > 0; ++j, left -= 2) {
        std::vector<bool> all(pages.size(), true);
        all[j] = false;
        offer("page flip", mixed(all, crashed.size()));
        std::vector<bool> one(pages.size(), false);
        one[j] = true;
        offer("page flip", mixed(one, synced.size()));
    }
    for (; left > 0; --left) {
        std::vector<bool> mask(pages.size());
        for (size_t j = 0; j < pages.size(); ++j) mask[j] = random_.Coin();
        offer("pages", mixed(mask, crashed.size()));
        // With equal sizes this would only repeat the state just offered.
        if (twoSizes) offer("pages", mixed(mask, synced.size()));
    }
}

std::vector<size_t> CrashPointsAround(const std::vector<FileOp>& ops,
                                      const std::vector<size_t>& boundaries, int extra,
                                      CrashRandom& random) {
    std::set<size_t> points;
    const size_t n = ops.size();
    auto add = [&](int64_t p) {
        if (p >= 1 && p <= static_cast<int64_t>(n)) points.insert(static_cast<size_t>(p));
    };
    for (size_t i = 0; i < n; ++i) {
        if (ops[i].kind != OpKind::kSync) continue;
        // A sync at index 4 gives the points 4 and 6: the sync not yet done, and op 5 done after
        // it.
        add(static_cast<int64_t>(i));      // everything before the sync, unsynced
        add(static_cast<int64_t>(i) + 2);  // one op after it
    }
    for (size_t b : boundaries) {
        for (int64_t d = -1; d <= 2; ++d) add(static_cast<int64_t>(b) + d);
    }
    // Draws fall in 1 to n and may hit points already there, so fewer than `extra` can be added.
    // With no ops the draw gives 1, which `add` refuses, and the result is empty.
    for (int k = 0; k < extra; ++k) add(static_cast<int64_t>(1 + random.Below(n)));
    add(static_cast<int64_t>(n));
    return std::vector<size_t>(points.begin(), points.end());
}

}  // namespace kelvra::avi::testing
