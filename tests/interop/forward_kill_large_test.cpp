// A recording past the first RIFF's 1 GiB killed with SIGKILL, read back
// with the forward reader: just after the first AVIX RIFF began and with
// stale headers inside it; and stopped by a file size limit in the middle
// of a big write inside it.
#include <gtest/gtest.h>

#include "forward_kill.h"
#include "interop_support.h"

namespace kelvra::avi::interop {
namespace {

constexpr int64_t kNeededFree = int64_t{2} << 30;
constexpr int64_t kFirstRiffBytes = int64_t{1} << 30;

const std::vector<Event> kPlan = Plan(LargeRecording());

class ForwardKillLarge : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        const int64_t free = FreeBytes(dir.path());
        if (free >= 0 && free < kNeededFree)
            GTEST_SKIP() << "only " << free << " bytes free in " << dir.path();
    }
    ScratchDir dir;
};

TEST_P(ForwardKillLarge, DeliversEveryWriteThatReturned) {
    const KillCase& c = GetParam();
    const std::string path = dir.File("killed-large.avi");
    const KilledRecording killed = RecordAndKill(path, LargeRecording(), c.kill);
    ASSERT_EQ(killed.error, "");
    const int64_t size = testing::FileSize(path);
    EXPECT_GT(size, kFirstRiffBytes) << "the file did not reach an AVIX RIFF";
    const bool cut = c.kill.at == KillAt::InsideNext;
    if (c.kill.at == KillAt::PastSize) {
        // Killed at the first report past the size: the one before was not.
        EXPECT_LE(killed.sizeBeforeLast, c.kill.size);
        EXPECT_GT(size, c.kill.size);
    } else {
        ASSERT_EQ(killed.reports.size(), c.kill.events);
    }
    // A cut file is refused at open (E_AVI_BADFORMAT: its top-level chunks
    // do not add up to its size).
    if (cut) CheckCutChunk(path, kPlan[c.kill.events], killed);
    CheckKilledFile(path, kPlan, killed, cut);
}

INSTANTIATE_TEST_SUITE_P(Moments, ForwardKillLarge, ::testing::ValuesIn(LargeMoments(kPlan)),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvra::avi::interop
