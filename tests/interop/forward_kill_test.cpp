// A recording killed with SIGKILL at chosen moments inside the first RIFF,
// read back with the forward reader: every write that returned before the
// kill is there, in order, byte for byte, with its key flag and side data.
#include <gtest/gtest.h>

#include "forward_kill.h"
#include "interop_support.h"

namespace kelvra::avi::interop {
namespace {

const std::vector<Event> kPlan = Plan(QuickRecording());

class ForwardKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(ForwardKill, DeliversEveryWriteThatReturned) {
    const KillCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("killed.avi");
    const KilledRecording killed = RecordAndKill(path, QuickRecording(), c.kill);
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
    const KilledRecording killed =
        RecordAndKill(path, QuickRecording(), {KillAt::InsideNext, before, 0});
    ASSERT_EQ(killed.error, "");
    EXPECT_FALSE(killed.bigWriteReported);
    const int64_t size = testing::FileSize(path);
    EXPECT_GT(size, killed.sizeBeforeLast);
    EXPECT_LT(size, killed.sizeBeforeLast + 8 + (int64_t{96} << 20)) << "the chunk is whole";
    CheckKilledFile(path, kPlan, killed, true);
}

INSTANTIATE_TEST_SUITE_P(Moments, ForwardKill, ::testing::ValuesIn(QuickMoments(kPlan)),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvra::avi::interop
