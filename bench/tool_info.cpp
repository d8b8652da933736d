// tool_info: what `kelvra-avi info`, `verify` and `packets` cost on a file
// of many tiny samples. The file (10^6 samples of 16 bytes by default) is
// written through the library; then info, info --chunks, verify, packets
// (text, --csv and --json, a line per sample), ffprobe
// listing the streams of the same file (where it is installed) and an
// empty program (what starting a process costs alone) run in turns, each
// as a child process with its output thrown away. Medians of the wall
// times are printed with each child's count of read system calls, taken
// from /proc/<pid>/io before the child is reaped. --keep leaves the file
// (DIR/tool_info.avi) for a look of one's own; --other-tool runs another
// build of kelvra-avi (an older one, say) beside this one's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

#ifndef KELVRA_TOOL_PATH
#define KELVRA_TOOL_PATH "kelvra-avi"
#endif

namespace kelvra::avi::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One finished child: its wall time and the read calls it made.
struct ChildRun {
    double seconds = 0;
    uint64_t readCalls = 0;
};

uint64_t ReadCallsOf(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return 0;
}

// Runs `args` with its standard output on /dev/null; Fail unless it exits
// with 0 (or with `allowedExit`).
ChildRun Time(const std::vector<std::string>& args, int allowedExit = 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail(("starting " + args[0]).c_str(), spawned);
    // Waited for but left unreaped, so that its counters can still be read.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) Fail("waitid", errno);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.readCalls = ReadCallsOf(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid", errno);
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != allowedExit)) {
        Fail(("running " + args[0]).c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return run;
}

// Each sample a picture of sampleSize / 4 by 1 pixels of 32 bits, so that
// ffprobe takes the stream for what it is.
void MakeFile(const std::string& path, uint64_t samples, uint32_t sampleSize) {
    const std::vector<uint8_t> sample = SampleBytes(sampleSize);
    const VideoWriter w = CreateVideoWriter(path, sampleSize, Picture{sampleSize / 4, 1, 1, 32});
    for (uint64_t i = 0; i < samples; ++i) {
        const HRESULT hr =
            AVIStreamWrite(w.stream, static_cast<int32_t>(i), 1, sample.data(),
                           static_cast<int32_t>(sample.size()), 0x10, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite", hr);
    }
    if (AVIStreamRelease(w.stream) < 0) Fail("AVIStreamRelease", -1);
    if (AVIFileRelease(w.file) < 0) Fail("AVIFileRelease", -1);
}

struct Contender {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> seconds;
    std::vector<uint64_t> readCalls;
};

}  // namespace
}  // namespace kelvra::avi::bench

int main(int argc, char** argv) {
    using namespace kelvra::avi::bench;
    SetProgram("tool_info",
               "usage: tool_info [--dir DIR] [--samples N] [--sample-size B] [--tool PATH] "
               "[--other-tool PATH] [--runs R] [--settle S] [--keep]");
    CommonOptions options;
    options.runs = 9;
    options.settleSeconds = 0.2;
    uint64_t samples = 1000000;
    uint64_t sampleSize = 16;
    std::string tool = KELVRA_TOOL_PATH;
    std::string otherTool;
    bool keep = false;
    ParseOptions(argc, argv, &options, [&](const std::string& option, const auto& value) {
        if (option == "--samples") {
            samples = Amount(value());
        } else if (option == "--sample-size") {
            sampleSize = Amount(value());
        } else if (option == "--tool") {
            tool = value();
        } else if (option == "--other-tool") {
            otherTool = value();
        } else if (option == "--keep") {
            keep = true;
        } else {
            return false;
        }
        return true;
    });
    if (samples == 0 || samples > 0x7FFFFFFF) Usage("--samples must be 1 to 2^31-1");
    if (sampleSize < 4 || sampleSize > (1u << 20) || sampleSize % 4 != 0)
        Usage("--sample-size must be a multiple of 4 from 4 to 1m");
    InitLibrary();
    const std::string path = options.dir + "/tool_info.avi";
    MakeFile(path, samples, static_cast<uint32_t>(sampleSize));

    std::vector<Contender> contenders;
    contenders.push_back({"kelvra-avi info", {tool, "info", path}, {}, {}});
    contenders.push_back({"kelvra-avi info --chunks", {tool, "info", "--chunks", path}, {}, {}});
    contenders.push_back({"kelvra-avi verify", {tool, "verify", path}, {}, {}});
    contenders.push_back({"kelvra-avi packets", {tool, "packets", path}, {}, {}});
    contenders.push_back({"kelvra-avi packets --csv", {tool, "packets", "--csv", path}, {}, {}});
    contenders.push_back({"kelvra-avi packets --json", {tool, "packets", "--json", path}, {}, {}});
    if (!otherTool.empty()) {
        contenders.push_back({"other tool info", {otherTool, "info", path}, {}, {}});
        contenders.push_back({"other tool verify", {otherTool, "verify", path}, {}, {}});
    }
    const std::string ffprobe = FindOnPath("ffprobe");
    if (!ffprobe.empty())
        contenders.push_back(
            {"ffprobe -show_streams", {ffprobe, "-v", "error", "-show_streams", path}, {}, {}});
    const std::string empty = FindOnPath("true");
    if (!empty.empty()) contenders.push_back({"true (process start)", {empty}, {}, {}});
    // One untimed pass first: the file in the page cache, every program
    // loaded once.
    for (Contender& c : contenders) Time(c.args);
    for (int run = 0; run < options.runs; ++run) {
        for (Contender& c : contenders) {
            Settle(options.settleSeconds);
            const ChildRun r = Time(c.args);
            c.seconds.push_back(r.seconds);
            c.readCalls.push_back(r.readCalls);
        }
    }
    if (!keep) unlink(path.c_str());
    std::printf("%llu samples of %llu bytes, median of %d runs, wall time of the child process:\n",
                static_cast<unsigned long long>(samples),
                static_cast<unsigned long long>(sampleSize), options.runs);
    for (Contender& c : contenders) {
        std::vector<double> calls(c.readCalls.begin(), c.readCalls.end());
        std::printf("  %-26s %9.2f ms  %10.0f read calls\n", c.name, Median(c.seconds) * 1e3,
                    Median(calls));
    }
    if (ffprobe.empty()) std::printf("  (ffprobe not on PATH: not run)\n");
    return 0;
}
