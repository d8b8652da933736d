// Sharing between opens of one file: the four kinds of open the library
// uses, each against each, with the first handle held in this process or
// by a child process; and two child processes opening at once, one paused
// between the steps of its claim.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/result.h"
#include "support/temp_dir.h"

namespace kelvra::avi::platform {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

enum Kind { kReader, kWriter, kAppend, kRepair, kKindCount };

struct OpenKind {
    const char* name;
    uint32_t access;
    uint32_t share;
    uint32_t disposition;
    uint32_t attributes;
};

constexpr OpenKind kKinds[kKindCount] = {
    {"Reader", kAccessRead, kShareRead, kOpenExisting, kAttributeNormal},
    {"Writer", kAccessRead | kAccessWrite, kShareRead, kCreateAlways,
     kFlagRandomAccess | kAttributeNormal},
    {"Append", kAccessRead | kAccessWrite, kShareRead | kShareWrite, kOpenExisting,
     kFlagRandomAccess | kAttributeNormal},
    {"Repair", kAccessRead | kAccessWrite, kShareRead | kShareWrite, kOpenExisting,
     kAttributeNormal},
};

// kAdmitted[first][second]: whether the second open is admitted while the
// first is held.
constexpr bool kAdmitted[kKindCount][kKindCount] = {
    //            Reader Writer Append Repair
    /* Reader */ {true, false, false, false},
    /* Writer */ {false, false, false, false},
    /* Append */ {false, false, true, true},
    /* Repair */ {false, false, true, true},
};

HRESULT OpenAs(File& file, const std::string& path, Kind kind) {
    const OpenKind& k = kKinds[kind];
    return file.Open(path, k.access, k.share, k.disposition, k.attributes);
}

// A handle held by a child process: the child opens the file through
// File, reports the result over a pipe, and keeps the file open until
// released.
class ChildHolder {
public:
    ChildHolder(const std::string& path, Kind kind) {
        int toParent[2];
        int toChild[2];
        if (pipe(toParent) != 0) return;
        if (pipe(toChild) != 0) {
            close(toParent[0]);
            close(toParent[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            close(toChild[1]);
            File file;
            HRESULT hr = OpenAs(file, path, kind);
            ssize_t ignored = write(toParent[1], &hr, sizeof hr);
            (void)ignored;
            char done;
            while (read(toChild[0], &done, 1) < 0 && errno == EINTR) {}
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        if (pid_ < 0) {
            close(toParent[0]);
            close(toChild[1]);
            return;
        }
        release_ = toChild[1];
        ssize_t got;
        do {
            got = read(toParent[0], &result_, sizeof result_);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof result_)) reported_ = true;
        close(toParent[0]);
    }
    ~ChildHolder() { Release(); }
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;

    // Whether the child started and reported its open's result.
    bool reported() const { return reported_; }
    HRESULT result() const { return result_; }

    // Tells the child to close the file and end; waits for it. Returns
    // whether it ended normally.
    bool Release() {
        if (pid_ <= 0) return false;
        if (release_ >= 0) {
            char done = 1;
            ssize_t ignored = write(release_, &done, 1);
            (void)ignored;
            close(release_);
            release_ = -1;
        }
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        pid_ = 0;
        return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool reported_ = false;
    HRESULT result_ = E_NOTIMPL;
};

enum class Holder { kThisProcess, kChildProcess };

void PrintTo(Holder holder, std::ostream* out) {
    *out << (holder == Holder::kThisProcess ? "held in this process" : "held by a child");
}

// Holds `path` open as `kind`: in `*held`, or in the child returned.
std::unique_ptr<ChildHolder> Hold(const std::string& path, Kind kind, Holder holder, File* held) {
    if (holder == Holder::kThisProcess) {
        EXPECT_EQ(OpenAs(*held, path, kind), S_OK);
        return nullptr;
    }
    auto child = std::make_unique<ChildHolder>(path, kind);
    EXPECT_TRUE(child->reported());
    EXPECT_EQ(child->result(), S_OK);
    return child;
}

// Lets go of what Hold holds.
void LetGo(std::unique_ptr<ChildHolder>& child, File* held) {
    if (child) {
        EXPECT_TRUE(child->Release());
    } else {
        held->Close();
    }
}

class SharingMatrix : public ::testing::TestWithParam<std::tuple<Kind, Kind, Holder>> {};

TEST_P(SharingMatrix, SecondOpenAdmittedOnlyWhenCompatible) {
    const auto [first, second, holder] = GetParam();
    TempDir dir;
    const std::string path = dir.File("shared.bin");
    ASSERT_TRUE(WriteWholeFile(path, "existing content"));

    File held;
    std::unique_ptr<ChildHolder> child = Hold(path, first, holder, &held);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // A writer first truncates; whatever is there now must survive a
    // refused second open, a refused create-always one included.
    const std::string before = ReadWholeFile(path);

    File other;
    const HRESULT hr = OpenAs(other, path, second);
    if (kAdmitted[first][second]) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(other.IsOpen());
    } else {
        EXPECT_EQ(hr, kSharingViolation);
        EXPECT_FALSE(other.IsOpen());
        EXPECT_EQ(ReadWholeFile(path), before);
    }
    other.Close();

    // Once the first handle is gone the second kind of open is admitted.
    LetGo(child, &held);
    EXPECT_EQ(OpenAs(other, path, second), S_OK);
}

std::string MatrixCaseName(const ::testing::TestParamInfo<std::tuple<Kind, Kind, Holder>>& info) {
    const auto [first, second, holder] = info.param;
    return std::string(kKinds[first].name) + "Then" + kKinds[second].name +
           (holder == Holder::kThisProcess ? "InProcess" : "AcrossProcesses");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SharingMatrix,
                         ::testing::Combine(::testing::Values(kReader, kWriter, kAppend, kRepair),
                                            ::testing::Values(kReader, kWriter, kAppend, kRepair),
                                            ::testing::Values(Holder::kThisProcess,
                                                              Holder::kChildProcess)),
                         MatrixCaseName);

// Sharing follows the file, not the spelling of its name.
TEST(Sharing, AppliesToTheFileWhateverItsName) {
    TempDir dir;
    const std::string path = dir.File("named.bin");
    File writer;
    ASSERT_EQ(OpenAs(writer, path, kWriter), S_OK);
    File reader;
    EXPECT_EQ(OpenAs(reader, dir.path() + "/./named.bin", kReader), kSharingViolation);
}

// Opens that ask for no access another open's sharing denies, and deny
// nothing another open holds, are admitted whatever else they ask for.
TEST(Sharing, SharingModesBeyondTheLibraryKinds) {
    struct Case {
        const char* name;
        uint32_t firstAccess, firstShare, secondAccess, secondShare;
        bool admitted;
    } const cases[] = {
        {"ReadersSharingNothing", kAccessRead, 0, kAccessRead, kShareRead, false},
        {"ReaderAfterWriterSharingRead", kAccessWrite, kShareRead, kAccessRead,
         kShareRead | kShareWrite, true},
        {"ReaderDenyingWriteAfterWriter", kAccessWrite, kShareRead | kShareWrite, kAccessRead,
         kShareRead, false},
        {"WriterAfterReaderSharingWrite", kAccessRead, kShareWrite, kAccessWrite, kShareRead, true},
        {"WriteOnlyPair", kAccessWrite, kShareWrite, kAccessWrite, kShareWrite, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("modes.bin");
        ASSERT_TRUE(WriteWholeFile(path, "x"));
        File first;
        ASSERT_EQ(first.Open(path, c.firstAccess, c.firstShare, kOpenExisting, kAttributeNormal),
                  S_OK);
        File second;
        EXPECT_EQ(second.Open(path, c.secondAccess, c.secondShare, kOpenExisting, kAttributeNormal),
                  c.admitted ? S_OK : kSharingViolation);
    }
}

// An open that makes no sharing claim reads a file whatever holds it, in
// this process or another, and refuses nothing that opens after it.
TEST(Sharing, AnUnsharedOpenNeitherRefusesNorIsRefused) {
    for (const Holder holder : {Holder::kThisProcess, Holder::kChildProcess}) {
        for (const Kind first : {kReader, kWriter, kAppend, kRepair}) {
            SCOPED_TRACE(kKinds[first].name);
            TempDir dir;
            const std::string path = dir.File("held.bin");
            ASSERT_TRUE(WriteWholeFile(path, "held content"));
            File held;
            std::unique_ptr<ChildHolder> child = Hold(path, first, holder, &held);
            ASSERT_FALSE(::testing::Test::HasFailure());
            const std::string content = ReadWholeFile(path);  // a writer truncated it
            File look;
            ASSERT_EQ(look.OpenUnshared(path), S_OK);
            std::string got(content.size() + 1, '\0');
            uint32_t read = 0;
            ASSERT_EQ(look.ReadAt(0, got.data(), static_cast<uint32_t>(got.size()), &read), S_OK);
            EXPECT_EQ(got.substr(0, read), content);
            uint32_t written = 0;
            EXPECT_EQ(look.WriteAt(0, "x", 1, &written), kAccessDenied) << "opened for reading";
            // Held unshared, the file still admits every kind of open once
            // the first handle is gone.
            LetGo(child, &held);
            for (const Kind next : {kReader, kWriter, kAppend, kRepair}) {
                File other;
                EXPECT_EQ(OpenAs(other, path, next), S_OK) << kKinds[next].name;
            }
        }
    }
    File missing;
    TempDir dir;
    EXPECT_EQ(missing.OpenUnshared(dir.File("missing.bin")), kFileNotFound);
    EXPECT_EQ(missing.OpenUnshared(dir.File("no-folder/x.bin")), kPathNotFound);
    EXPECT_EQ(missing.OpenUnshared(dir.path()), kAccessDenied) << "a folder";
}

// ---- Racing opens ---------------------------------------------------------

using Steps = std::initializer_list<SharingStep>;

const char* StepName(SharingStep step) {
    switch (step) {
        case SharingStep::kBeforeGate:
            return "before gate";
        case SharingStep::kGateBusy:
            return "gate busy";
        case SharingStep::kLocksTaken:
            return "locks taken";
        case SharingStep::kChecked:
            return "checked";
    }
    return "?";
}

bool Among(SharingStep step, Steps steps) {
    for (const SharingStep s : steps) {
        if (s == step) return true;
    }
    return false;
}

// What a stepped child tells its parent: a step of its open reached, or
// the open's result.
struct StepReport {
    int32_t isResult;
    int32_t value;  // a SharingStep, or the HRESULT
};

// The child's side, set after the fork: where it reports, where it waits
// to be let go on, and the steps it pauses at.
int g_reportTo = -1;
int g_resumeFrom = -1;
bool g_pausesAt[4] = {};

void SendReport(StepReport report) {
    ssize_t ignored = write(g_reportTo, &report, sizeof report);
    (void)ignored;
}

// Waits for one byte from the parent. (Not for the end of the pipe: a
// sibling forked later holds a copy of its writing end.)
void AwaitParent() {
    char go;
    while (read(g_resumeFrom, &go, 1) < 0 && errno == EINTR) {}
}

void ReportAndMaybePause(const std::string&, SharingStep step) {
    SendReport({0, static_cast<int32_t>(step)});
    if (g_pausesAt[static_cast<int>(step)]) AwaitParent();
}

// An open made by a child process that reports each step of its sharing
// claim as it reaches it, pauses at the steps given until resumed, then
// reports its result and keeps the file open until released.
class SteppedOpen {
public:
    SteppedOpen(const std::string& path, Kind kind, Steps pausesAt) {
        int reports[2];
        int control[2];
        if (pipe(reports) != 0) return;
        if (pipe(control) != 0) {
            close(reports[0]);
            close(reports[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(reports[0]);
            close(control[1]);
            g_reportTo = reports[1];
            g_resumeFrom = control[0];
            for (const SharingStep step : pausesAt) g_pausesAt[static_cast<int>(step)] = true;
            SetSharingStepHookForTesting(&ReportAndMaybePause);
            File file;
            const HRESULT hr = OpenAs(file, path, kind);
            SendReport({1, hr});
            AwaitParent();  // held until released
            _exit(0);
        }
        close(reports[1]);
        close(control[0]);
        if (pid_ < 0) {
            close(reports[0]);
            close(control[1]);
            return;
        }
        reports_ = reports[0];
        control_ = control[1];
    }
    ~SteppedOpen() { Release(); }
    SteppedOpen(const SteppedOpen&) = delete;
    SteppedOpen& operator=(const SteppedOpen&) = delete;

    // The steps the child reports from here up to and including the first
    // of `stops`, or up to its result, as "step, step, ..."; the result is
    // kept.
    std::string StepsThrough(Steps stops) {
        std::string steps;
        while (!result_) {
            StepReport report;
            if (!ReadReport(&report)) break;
            if (report.isResult != 0) {
                result_ = report.value;
                break;
            }
            const auto reached = static_cast<SharingStep>(report.value);
            steps += steps.empty() ? "" : ", ";
            steps += StepName(reached);
            if (Among(reached, stops)) break;
        }
        return steps;
    }
    // The steps up to the result.
    std::string StepsToResult() { return StepsThrough({}); }
    // The open's result; E_NOTIMPL until the child has reported it.
    HRESULT result() const { return result_.value_or(E_NOTIMPL); }

    // Lets the child go on from its pause (or from its next one, if it has
    // not reached it yet).
    void Resume() { SendBytes(1); }

    // Tells the child to go on from any pause not yet resumed, close the
    // file and end; waits for it. Returns whether it ended normally.
    bool Release() {
        if (pid_ <= 0) return false;
        SendBytes(kMostBytesAwaited);
        close(control_);
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        close(reports_);
        pid_ = 0;
        return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // One for each step it may pause at, and one to end the hold.
    static constexpr size_t kMostBytesAwaited = 5;

    void SendBytes(size_t count) {
        const char bytes[kMostBytesAwaited] = {};
        ssize_t ignored = write(control_, bytes, count);
        (void)ignored;
    }

    bool ReadReport(StepReport* report) {
        if (pid_ <= 0) return false;
        auto* bytes = reinterpret_cast<char*>(report);
        size_t got = 0;
        while (got < sizeof *report) {
            const ssize_t n = read(reports_, bytes + got, sizeof *report - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    pid_t pid_ = -1;
    int reports_ = -1;
    int control_ = -1;
    std::optional<HRESULT> result_;
};

// Two processes open one file at once. The first pauses after taking its
// locks and again after checking them, still holding them; the second
// opens meanwhile and pauses after taking its own. An open that may write
// makes its claim alone, so unless both are read-only the second waits at
// the gate, the first is admitted, and the second then finds it and is
// refused. Without the gate the second takes its locks beside the first's,
// each check sees the other's, and two conflicting opens are both refused.
TEST(Sharing, RacingOpensAdmitExactlyOneOfAConflictingPair) {
    struct Case {
        const char* name;
        bool fileExists;
        Kind first;
        Kind second;
        bool secondWaits;
        bool secondAdmitted;
    } const cases[] = {
        {"WritersCreating", false, kWriter, kWriter, true, false},
        {"WriterCreatingThenReader", false, kWriter, kReader, true, false},
        {"ReaderThenWriter", true, kReader, kWriter, true, false},
        {"AppendThenWriter", true, kAppend, kWriter, true, false},
        // Compatible opens that may write still make their claims one by one.
        {"AppendThenRepair", true, kAppend, kRepair, true, true},
        // Readers sharing make theirs side by side.
        {"ReadersSharing", true, kReader, kReader, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("raced.bin");
        if (c.fileExists) {
            ASSERT_TRUE(WriteWholeFile(path, "existing content"));
        }
        // Ended after the first, which a second waiting at the gate needs.
        std::optional<SteppedOpen> second;
        SteppedOpen first(path, c.first, {SharingStep::kLocksTaken, SharingStep::kChecked});
        EXPECT_EQ(first.StepsThrough({SharingStep::kLocksTaken}), "before gate, locks taken");

        second.emplace(path, c.second, Steps{SharingStep::kLocksTaken});
        const std::string secondSteps =
            second->StepsThrough({SharingStep::kGateBusy, SharingStep::kLocksTaken});
        EXPECT_EQ(secondSteps,
                  c.secondWaits ? "before gate, gate busy" : "before gate, locks taken");
        first.Resume();
        EXPECT_EQ(first.StepsThrough({SharingStep::kChecked}), "checked");
        // From its pause after taking its locks, now or once it has them.
        second->Resume();
        // Which open goes on first follows what the second did, so that an
        // unexpected step leads to the same results every time.
        if (secondSteps == "before gate, gate busy") {
            first.Resume();  // leaves the gate
            EXPECT_EQ(first.StepsToResult(), "");
            EXPECT_EQ(second->StepsToResult(), "locks taken, checked");
        } else {
            // Checks while the first, checked, holds its locks.
            EXPECT_EQ(second->StepsToResult(), "checked");
            first.Resume();
            EXPECT_EQ(first.StepsToResult(), "");
        }
        EXPECT_EQ(first.result(), S_OK);
        EXPECT_EQ(second->result(), c.secondAdmitted ? S_OK : kSharingViolation);
        EXPECT_TRUE(first.Release());
        EXPECT_TRUE(second->Release());
    }
}

// Before the gate an open holds nothing of its claim: another open that
// comes later passes it and is admitted first, and the paused open, let go
// on, finds it and is refused.
TEST(Sharing, AnOpenBeforeTheGateHoldsNothing) {
    TempDir dir;
    const std::string path = dir.File("raced.bin");
    SteppedOpen first(path, kWriter, {SharingStep::kBeforeGate});
    EXPECT_EQ(first.StepsThrough({SharingStep::kBeforeGate}), "before gate");
    SteppedOpen second(path, kWriter, {});
    EXPECT_EQ(second.StepsThrough({SharingStep::kGateBusy}), "before gate, locks taken, checked");
    EXPECT_EQ(second.result(), S_OK);
    first.Resume();
    EXPECT_EQ(first.StepsToResult(), "locks taken, checked");
    EXPECT_EQ(first.result(), kSharingViolation);
    EXPECT_TRUE(first.Release());
    EXPECT_TRUE(second.Release());
}

}  // namespace
}  // namespace kelvra::avi::platform
