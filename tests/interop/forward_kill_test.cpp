// A recording killed with SIGKILL at chosen moments inside the first RIFF,
// read back with the forward reader: every write that returned before the
// kill is there, in order, byte for byte, with its key flag and side data.
#include <gtest/gtest.h>

#include <ostream>

#include "forward_kill.h"
#include "interop_support.h"

namespace kelvra::avi::interop {
namespace {

// 40 frames of about 20 KB with 1 KB audio chunks, headers updated every
// 10 frames; frame 25 is 96 MiB, for a kill in the middle of its write.
Recording Quick() {
    Recording r;
    r.frames = 40;
    r.frameBytes = 20000;
    r.audioBytes = 1024;
    r.updateEvery = 10;
    r.bigFrame = 25;
    r.bigBytes = 96u << 20;
    return r;
}

struct KillCase {
    const char* name;
    Kill kill;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// Events of the plan: per frame video, audio, and after frames 9, 19, ...
// an update (frame 9's update is event 20, frame 19's is event 41).
const std::vector<Event> kPlan = Plan(Quick());

class ForwardKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(ForwardKill, DeliversEveryWriteThatReturned) {
    const KillCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("killed.avi");
    const KilledRecording killed = RecordAndKill(path, Quick(), c.kill);
    ASSERT_EQ(killed.error, "");
    if (c.kill.at == KillAt::Blocked) {
        ASSERT_EQ(killed.reports.size(), c.kill.events);
    }
    CheckKilledFile(path, kPlan, killed, c.kill.at == KillAt::InsideNext);
}

// Killed in the middle of frame 25's write: the one case where the last
// chunk is cut, and where the reader may refuse the file at open
// (E_AVI_BADFORMAT: its top-level chunks do not add up to its size) or
// end the scan with E_AVI_BADFORMAT after the writes that returned.
TEST(ForwardKillCut, TheBigWriteIsCut) {
    ScratchDir dir;
    const std::string path = dir.File("cut.avi");
    const size_t before = EventOfFrame(kPlan, 25);
    const KilledRecording killed = RecordAndKill(path, Quick(), {KillAt::InsideNext, before, 0});
    ASSERT_EQ(killed.error, "");
    EXPECT_FALSE(killed.bigWriteReported);
    const int64_t size = testing::FileSize(path);
    EXPECT_GT(size, killed.sizeBeforeLast);
    EXPECT_LT(size, killed.sizeBeforeLast + 8 + (int64_t{96} << 20)) << "the chunk is whole";
    CheckKilledFile(path, kPlan, killed, true);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ForwardKill,
    ::testing::Values(
        KillCase{"AfterTheFirstFrame", {KillAt::Blocked, 1, 0}},
        KillCase{"AfterTheFirstAudioChunk", {KillAt::Blocked, 2, 0}},
        KillCase{"AfterAFrameWithOddSideData", {KillAt::Blocked, 9, 0}},  // frame 4's video
        KillCase{"JustBeforeTheFirstUpdate", {KillAt::Blocked, 20, 0}},
        KillCase{"JustAfterTheFirstUpdate", {KillAt::Blocked, 21, 0}},
        KillCase{"HeadersStaleByEightWrites", {KillAt::Blocked, 50, 0}},
        KillCase{"JustBeforeTheBigFrame", {KillAt::Blocked, EventOfFrame(kPlan, 25), 0}},
        KillCase{"JustAfterTheBigFrame", {KillAt::Blocked, EventOfFrame(kPlan, 25) + 1, 0}},
        KillCase{"AfterTheWholeRecording", {KillAt::Blocked, kPlan.size(), 0}}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvra::avi::interop
