// A recording killed with SIGKILL at chosen moments inside the first RIFF,
// or stopped by a file size limit inside its big write, read back with the
// forward reader: every write that returned before the kill is there, in
// order, byte for byte, with its key flag and side data.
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
    ASSERT_EQ(killed.reports.size(), c.kill.events);
    CheckKilledFile(path, kPlan, killed, false);
}

// Stopped in the middle of frame 25's write by the child's file size
// limit: the file ends inside that chunk, past the RIFF's size as last
// written. The forward reader opens it, delivers every write that
// returned, and ends at that chunk with E_AVI_BADFORMAT.
class ForwardKillCut : public ::testing::TestWithParam<KillCase> {};

TEST_P(ForwardKillCut, TheBigWriteIsCut) {
    const KillCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("cut.avi");
    const KilledRecording killed = RecordAndKill(path, QuickRecording(), c.kill);
    ASSERT_EQ(killed.error, "");
    ASSERT_EQ(killed.reports.size(), c.kill.events);
    CheckCutChunk(path, kPlan[c.kill.events], killed);
    CheckKilledFile(path, kPlan, killed, true);
}

std::string CaseName(const ::testing::TestParamInfo<KillCase>& info) {
    return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Moments, ForwardKill, ::testing::ValuesIn(QuickMoments(kPlan)), CaseName);
INSTANTIATE_TEST_SUITE_P(Cuts, ForwardKillCut, ::testing::ValuesIn(QuickCuts(kPlan)), CaseName);

}  // namespace
}  // namespace kelvra::avi::interop
