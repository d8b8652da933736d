// The explorer's own parts, which every verdict rests on: the sparse image
// against a plain byte string under the same ops, the working copy put
// back to its base, the payloads' identities, and the states built from a
// small log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "support/crash_image.h"
#include "support/crash_payload.h"
#include "support/crash_states.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// The same op on a plain string: what the system does to a file.
void ApplyPlain(std::string* bytes, const FileOp& op) {
    if (op.kind == OpKind::kSetSize) {
        bytes->resize(static_cast<size_t>(op.offset), '\0');
        return;
    }
    const size_t end = static_cast<size_t>(op.offset) + op.bytes.size();
    if (bytes->size() < end) bytes->resize(end, '\0');
    std::copy(op.bytes.begin(), op.bytes.end(), bytes->begin() + op.offset);
}

std::vector<FileOp> RandomOps(CrashRandom& random, int n, int64_t span) {
    std::vector<FileOp> ops;
    for (int i = 0; i < n; ++i) {
        FileOp op;
        const uint64_t pick = random.Below(10);
        if (pick == 0) {
            op.kind = OpKind::kSetSize;
            op.offset = static_cast<int64_t>(random.Below(static_cast<uint64_t>(span)));
        } else if (pick == 1) {
            op.kind = OpKind::kSync;
        } else {
            op.kind = pick < 5 ? OpKind::kMapStore : OpKind::kWrite;
            op.offset = static_cast<int64_t>(random.Below(static_cast<uint64_t>(span)));
            op.bytes.resize(1 + random.Below(pick < 5 ? 8 : 9000));
            for (char& c : op.bytes) c = static_cast<char>(1 + random.Below(255));
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

TEST(CrashImage, FollowsPlainBytesAndWorkingCopyGoesBack) {
    TempDir dir;
    CrashRandom random(11);
    std::string baseBytes(20000, '\0');
    for (char& c : baseBytes) c = static_cast<char>(random.Below(256));
    ASSERT_TRUE(WriteWholeFile(dir.File("base"), baseBytes));
    auto base = std::make_shared<BaseFile>(dir.File("base"));
    WorkingCopy work(base, dir.File("work"));
    ASSERT_TRUE(work.ok());
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SparseImage image(base);
        std::string plain = baseBytes;
        const std::vector<FileOp> ops = RandomOps(random, 12, 40000);
        for (const FileOp& op : ops) {
            image.Apply(op);
            ApplyPlain(&plain, op);
        }
        ASSERT_EQ(image.Whole(), plain);
        // Equal bytes, equal keys; the key sees a one-byte change.
        SparseImage same(base);
        same.Write(0, plain.substr(0, std::min<size_t>(plain.size(), 1)));
        same.SetSize(0);
        same.Write(0, plain);
        EXPECT_EQ(same.Key(), image.Key());
        if (!plain.empty()) {
            SparseImage other = image;
            other.Write(static_cast<int64_t>(plain.size() / 2),
                        std::string(1, static_cast<char>(plain[plain.size() / 2] ^ 1)));
            EXPECT_NE(other.Key(), image.Key());
        }
        work.Load(image);
        ASSERT_TRUE(work.ok());
        ASSERT_EQ(work.Whole(), plain);
        // What a repair might do on top (only those bytes change), undone
        // by the next load.
        const std::vector<FileOp> more = RandomOps(random, 3, 30000);
        std::string after = plain;
        for (const FileOp& op : more) ApplyPlain(&after, op);
        ASSERT_TRUE(WriteWholeFile(dir.File("work"), after));
        work.Touched(more);
    }
    work.Load(SparseImage(base));
    EXPECT_EQ(work.Whole(), baseBytes);
}

TEST(CrashPayload, TellsEachChunkAndNothingElse) {
    const ChunkIdentity id{1, 17, 544, 44, false};
    const std::string bytes = IdentifiedPayload(id);
    ASSERT_EQ(bytes.size(), 44u);
    ASSERT_TRUE(IdentifyPayload(bytes).has_value());
    EXPECT_EQ(*IdentifyPayload(bytes), id);
    EXPECT_EQ(DescribePayload(bytes), "stream 1 chunk 17 at 544 (44 bytes)");
    ChunkIdentity side = id;
    side.side = true;
    EXPECT_NE(IdentifiedPayload(side), bytes);
    for (size_t at : {size_t{0}, size_t{9}, size_t{25}, size_t{43}}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
        EXPECT_FALSE(IdentifyPayload(damaged).has_value()) << "byte " << at;
    }
    EXPECT_FALSE(IdentifyPayload(bytes.substr(0, 40)).has_value());
    EXPECT_EQ(DescribePayload(std::string(40, '\0')), "40 bytes, all zero");
}

TEST(CrashStates, KillAndPowerLossStatesOfASmallLog) {
    TempDir dir;
    auto base = std::make_shared<BaseFile>("");
    // Three writes on separate pages, a sync, three more: a power loss at
    // the end may keep any subset of the last three.
    std::vector<FileOp> ops;
    for (int i = 0; i < 7; ++i) {
        if (i == 3) {
            ops.push_back(FileOp{OpKind::kSync, 0, ""});
            continue;
        }
        ops.push_back(FileOp{OpKind::kWrite, i * kCrashPage, std::string(600, static_cast<char>('a' + i))});
    }
    CrashStateBuilder builder(base, ops, 5);
    EXPECT_EQ(builder.DurableAt(7), 4u);
    EXPECT_EQ(builder.DurableAt(3), 0u);
    std::vector<std::string> kills;
    for (size_t p = 0; p <= ops.size(); ++p) {
        builder.Kill(p, [&](const CrashState& s) { kills.push_back(s.image.Whole()); });
    }
    // Each prefix once: the sync adds no state of its own.
    EXPECT_EQ(kills.size(), 7u);
    std::set<std::string> subsets;
    std::set<std::string> all;
    builder.PowerLoss(7, 60, [&](const CrashState& s) {
        EXPECT_FALSE(s.killed);
        EXPECT_EQ(s.durable, 4u);
        const std::string bytes = s.image.Whole();
        // The synced part is always there.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bytes.substr(static_cast<size_t>(i * kCrashPage), 600),
                      std::string(600, static_cast<char>('a' + i)));
        }
        if (s.kind == "subset") subsets.insert(bytes);
        all.insert(bytes);
    });
    // The 8 subsets less the four that are kill states (none, the first,
    // the first two, all).
    EXPECT_EQ(subsets.size(), 4u);
    // Torn writes add states with part of a write's sectors.
    EXPECT_GT(all.size(), subsets.size());
}

}  // namespace
}  // namespace kelvra::avi::testing
