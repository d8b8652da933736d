// Sharing between processes under the system's own rules: a writer held
// by a child process refuses this process's opens until it is released,
// and of two processes creating the same file at once exactly one is
// admitted. The program is its own child: with --child it runs one child
// role, and the processes meet through named events, never through time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KelvraAVI2.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/win32_process.h"

namespace kelvra::avi::testing {
namespace {

namespace w = testing::win32;

// Exit codes of a child.
constexpr int kAdmitted = 0;
constexpr int kRefused = 1;  // the sharing violation
constexpr int kOtherCode = 2;
constexpr int kChildFailed = 3;

std::u16string Wide(const std::string& text) {
    std::u16string wide;
    return platform::DecodeUtf8(text.c_str(), &wide) == S_OK ? wide : u"";
}

std::u16string EventName(const std::u16string& tag, const std::u16string& role) {
    return u"kelvra-" + tag + u"-" + role;
}

// A child: creates the writer on `path` once `go` is set, reports that it
// tried by setting `tried`, and holds what it got until `end` is set.
int CreateRole(const std::u16string& path, const std::u16string& tag, const std::u16string& me) {
    void* go = w::MakeEvent(EventName(tag, u"go"));
    void* tried = w::MakeEvent(EventName(tag, u"tried-" + me));
    void* end = w::MakeEvent(EventName(tag, u"end"));
    if (go == nullptr || tried == nullptr || end == nullptr || !w::WaitEvent(go)) {
        return kChildFailed;
    }
    PAVIFILE file = nullptr;
    const HRESULT hr = AVIFileCreateRandomAccessWriterW(&file, path.c_str());
    w::SetEvent(tried);
    if (!w::WaitEvent(end)) return kChildFailed;
    if (hr == S_OK) return AVIFileRelease(file) == S_OK ? kAdmitted : kChildFailed;
    return hr == kSharingViolation ? kRefused : kOtherCode;
}

struct Events {
    explicit Events(const std::u16string& tag, std::initializer_list<std::u16string> roles) {
        go = w::MakeEvent(EventName(tag, u"go"));
        end = w::MakeEvent(EventName(tag, u"end"));
        for (const std::u16string& role : roles) tried.push_back(w::MakeEvent(EventName(tag, u"tried-" + role)));
    }
    ~Events() {
        w::CloseEvent(go);
        w::CloseEvent(end);
        for (void* e : tried) w::CloseEvent(e);
    }
    void* go;
    void* end;
    std::vector<void*> tried;
};

std::u16string NewTag(const char* what, int round) {
    return Wide(std::string(what) + "-" + std::to_string(w::ProcessId()) + "-" +
                std::to_string(round));
}

TEST(ProcessSharing, AWriterInAnotherProcessRefusesOpensUntilReleased) {
    TempDir dir;
    const std::u16string path = Wide(dir.File("held.avi"));
    const std::u16string tag = NewTag("held", 0);
    Events events(tag, {u"a"});
    void* child = w::StartProcess(w::OwnPath(), u"--child create \"" + path + u"\" " + tag + u" a");
    ASSERT_NE(child, nullptr);
    w::SetEvent(events.go);
    ASSERT_TRUE(w::WaitEvent(events.tried[0]));
    // The child holds its writer now.
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterW(&file, path.c_str()), kSharingViolation);
    EXPECT_EQ(AVIFileOpenW(&file, path.c_str(), 0, nullptr), kSharingViolation);
    EXPECT_EQ(AVIFileCreateAppendWriterW(&file, path.c_str()), kSharingViolation);
    EXPECT_EQ(file, nullptr);
    w::SetEvent(events.end);
    EXPECT_EQ(w::WaitProcess(child), kAdmitted);
    // Released: the finished file opens for reading here.
    ASSERT_EQ(AVIFileOpenW(&file, path.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

TEST(ProcessSharing, OfTwoRacingCreatesExactlyOneIsAdmitted) {
    // Both children wait for one signal, then create the same file; each
    // holds what it got until both have tried. Rounds with a fresh file and
    // with one left by the round before.
    TempDir dir;
    const std::u16string path = Wide(dir.File("race.avi"));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::u16string tag = NewTag("race", round);
        Events events(tag, {u"a", u"b"});
        void* a = w::StartProcess(w::OwnPath(), u"--child create \"" + path + u"\" " + tag + u" a");
        void* b = w::StartProcess(w::OwnPath(), u"--child create \"" + path + u"\" " + tag + u" b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        w::SetEvent(events.go);
        ASSERT_TRUE(w::WaitEvent(events.tried[0]));
        ASSERT_TRUE(w::WaitEvent(events.tried[1]));
        w::SetEvent(events.end);
        const int first = w::WaitProcess(a);
        const int second = w::WaitProcess(b);
        EXPECT_TRUE((first == kAdmitted && second == kRefused) ||
                    (first == kRefused && second == kAdmitted))
            << first << " " << second;
        if (round % 2 == 1) std::remove(dir.File("race.avi").c_str());
    }
}

}  // namespace
}  // namespace kelvra::avi::testing

int main(int argc, char** argv) {
    // --child create PATH TAG ROLE
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "create") == 0) {
        using kelvra::avi::testing::Wide;
        return kelvra::avi::testing::CreateRole(Wide(argv[3]), Wide(argv[4]), Wide(argv[5]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
