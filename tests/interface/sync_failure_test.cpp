// A sync of the file that fails, once. The system may then have dropped
// the pages it could not write, so nothing written can be vouched for any
// more, even if later syncs succeed: every later AVIFileFlush,
// AVIFileUpdateHeaders and release of the handle reports that failure,
// the release writes no trailer over the data, and the second release
// frees the handle with the failure once more. The file left is one the
// repair makes whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// The code the failing sync gives: a device error.
constexpr HRESULT kSyncFailed = KELVRA_HRESULT_FROM_SYSTEM(1117);

// Fails the sync numbered `g_failAt` (1: the next one) of `g_path`, once.
std::string g_path;
int g_syncs = 0;
int g_failAt = 0;

HRESULT FailOneSync(const std::string& path) {
    if (path != g_path || g_failAt <= 0) return S_OK;
    return ++g_syncs == g_failAt ? kSyncFailed : S_OK;
}

class SyncFails {
public:
    SyncFails(const std::string& path, int at) {
        g_path = path;
        g_syncs = 0;
        g_failAt = at;
        platform::SetSyncFailureHook(&FailOneSync);
    }
    ~SyncFails() {
        platform::SetSyncFailureHook(nullptr);
        g_failAt = 0;
    }
    SyncFails(const SyncFails&) = delete;
    SyncFails& operator=(const SyncFails&) = delete;
};

bool EndsFinished(const std::string& bytes) {
    return bytes.size() >= 12 && bytes.compare(bytes.size() - 12, 12, std::string("RIFF\4\0\0\0END ", 12)) == 0;
}

// Where the failing sync is met, as a host meets it.
struct Case {
    const char* name;
    int failAt;  // which sync after the hook is set fails
    // What meets it: returns the failure the host was given.
    std::function<HRESULT(SetupWriter&)> meet;
};

const Case kCases[] = {
    {"the flush's sync of the data", 1, [](SetupWriter& w) { return AVIFileFlush(w.file()); }},
    {"the flush's sync of its mark", 2, [](SetupWriter& w) { return AVIFileFlush(w.file()); }},
    {"a stream's first sample", 1, [](SetupWriter& w) { return w.Do(Plain(1, 64, 9)); }},
    {"the release's first sync", 1, [](SetupWriter& w) { return w.Release(); }},
};

TEST(SyncFailure, IsReportedByEveryLaterFlushUpdateAndRelease) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("sync.avi");
        const std::vector<SampleWrite> ops = {Plain(0, 1000, 1), Plain(0, 601, 2), Plain(0, 700, 3)};
        SetupWriter w(path, Streams(2));
        w.DoAll(ops);
        bool released = false;
        {
            SyncFails fails(path, c.failAt);
            ASSERT_EQ(c.meet(w), kSyncFailed);
            released = std::string(c.name) == "the release's first sync";
        }
        // The syncs succeed again; the failure stays.
        if (!released) {
            EXPECT_EQ(AVIFileFlush(w.file()), kSyncFailed);
            EXPECT_EQ(AVIFileUpdateHeaders(w.file()), kSyncFailed);
            EXPECT_EQ(AVIFileFlush(w.file()), kSyncFailed);
            // Samples are still written: they reach the file, if no disk.
            ASSERT_EQ(w.Do(Plain(0, 500, 4)), S_OK);
            const std::string before = ReadWholeFile(path);
            EXPECT_EQ(w.Release(), kSyncFailed);
            EXPECT_EQ(FirstDifference(ReadWholeFile(path), before), -1) << "the release wrote";
        }
        ASSERT_NE(w.file(), nullptr) << "the first failed release keeps the handle";
        EXPECT_FALSE(EndsFinished(ReadWholeFile(path)));
        // The second release reports it again and frees the handle (a
        // handle left behind is a leak the sanitizer build reports).
        const std::string left = ReadWholeFile(path);
        w.ReleaseStreams();
        EXPECT_EQ(AVIFileRelease(w.file()), kSyncFailed);
        w.Forget();
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), left), -1);

        // The repair makes the file whole, every sample written there.
        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
        ASSERT_EQ(view.error(), "");
        EXPECT_EQ(view.ix(0, 0).entries.size(), released ? ops.size() : ops.size() + 1);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
