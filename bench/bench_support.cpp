// What the benchmarks share.
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "KelvraAVI2.h"

// Carries the common work of the benchmark programs: reading options, creating one-stream AVI
// files, producing repeatable sample data, settling, medians and child processes. Most errors end
// the process at once, through Usage with exit code 2 or Fail with exit code 1, both printing the
// name that SetProgram stored. SetProgram therefore belongs before ParseOptions, and InitLibrary
// before CreateVideoWriter, which calls straight into the library. ParseAmount and FindOnPath
// instead leave failure to their caller.
extern char** environ;

namespace kelvra::avi::bench {

namespace {

const char* g_program = "bench";
const char* g_usage = "";

}  // namespace

void SetProgram(const char* name, const char* usage) {
    // Only the pointers are kept, so both strings must last as long as the program; string
    // literals do.
    g_program = name;
    g_usage = usage;
}

void Usage(const char* why) {
    std::fprintf(stderr, "%s: %s\n%s", g_program, why, g_usage);
    std::exit(2);
}

void Fail(const char* what, long code) {
    // A negative code widens to a 64-bit long with its sign, so the mask keeps the low 32 bits: -1
    // prints as 0xFFFFFFFF, not sixteen digits.
    std::fprintf(stderr, "%s: %s failed (0x%08lX)\n", g_program, what,
                 static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    std::exit(1);
}

void InitLibrary() {
    if (AVIFileInit == nullptr) {
        std::fprintf(stderr, "%s: the library's entry table is not filled\n", g_program);
        std::exit(1);
    }
    const HRESULT hr = AVIFileInit();
    if (hr < 0) Fail("AVIFileInit", hr);
}

VideoWriter CreateVideoWriter(const std::string& path, uint32_t sampleSize,
                              const Picture& picture) {
    VideoWriter w;
    HRESULT hr = AVIFileCreateRandomAccessWriterA(&w.file, path.c_str());
    if (hr < 0) Fail("AVIFileCreateRandomAccessWriterA", hr);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.dwSuggestedBufferSize = sampleSize;
    if ((hr = AVIFileCreateStreamA(w.file, &w.stream, &info)) < 0) Fail("AVIFileCreateStreamA", hr);
    // Any format does; a 40-byte picture header with the sample's size.
    uint8_t format[40] = {};
    Put32(format, 40);
    Put32(format + 4, picture.width);
    Put32(format + 8, picture.height);
    // Only the low byte of planes and bitCount is stored and the high byte stays zero, so both
    // must be below 256.
    format[12] = static_cast<uint8_t>(picture.planes);
    format[14] = static_cast<uint8_t>(picture.bitCount);
    Put32(format + 20, sampleSize);
    if ((hr = AVIStreamSetFormat(w.stream, 0, format, sizeof format)) < 0)
        Fail("AVIStreamSetFormat", hr);
    // The caller now owns both handles and releases the stream before the file.
    return w;
}

uint64_t Amount(const char* text) {
    uint64_t value = 0;
    if (!ParseAmount(text, &value)) Usage("not an amount");
    return value;
}

void ParseOptions(int argc, char** argv, CommonOptions* o, const OwnOption& own) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it: for "--runs 9"
        // at i = 1, next returns argv[2] and the loop resumes at 3.
        const std::function<const char*()> next = [&]() -> const char* {
            if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (own(a, next)) continue;
        if (a == "--dir")
            o->dir = next();
        else if (a == "--bytes-1m")
            o->bytes1m = Amount(next());
        else if (a == "--bytes-4k")
            o->bytes4k = Amount(next());
        else if (a == "--runs")
            o->runs = static_cast<int>(Amount(next()));
        else if (a == "--settle")
            o->settleSeconds = std::atof(next());
        else if (a == "--help" || a == "-h")
            Usage("help");
        else
            Usage(("unknown option " + a).c_str());
    }
    // Median needs at least one value, and each run supplies one.
    if (o->runs < 1) Usage("--runs must be at least 1");
}

bool ParseAmount(const char* text, uint64_t* value) {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (end == text) return false;
    uint64_t scale = 1;
    if (*end == 'k' || *end == 'K') {
        scale = uint64_t{1} << 10;
        ++end;
    } else if (*end == 'm' || *end == 'M') {
        scale = uint64_t{1} << 20;
        ++end;
    } else if (*end == 'g' || *end == 'G') {
        scale = uint64_t{1} << 30;
        ++end;
    }
    // Text after the suffix is refused: "4k" gives 4 * 1024 = 4096, while "4kb" returns false and
    // leaves *value untouched.
    if (*end != '\0') return false;
    *value = number * scale;
    return true;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> SampleBytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    // The fixed start makes equal sizes give equal bytes, so a reader can check its buffer against
    // a fresh call.
    uint32_t state = 0x9E3779B9u;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

void Settle(double seconds) {
    sync();
    if (seconds > 0) usleep(static_cast<useconds_t>(seconds * 1e6));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5; an odd count takes the middle value. The list
    // must not be empty.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string SelfPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) Fail("readlink /proc/self/exe", errno);
    // readlink adds no terminating zero, so the length comes from its result.
    return std::string(path, static_cast<size_t>(n));
}

std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    const std::string folders = path;
    size_t start = 0;
    // The <= lets an empty last entry, as in "/bin:", be tried too; an empty entry means the
    // current folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

int RunChild(const std::vector<std::string>& args, std::string* output) {
    output->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2", errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so only the child's standard
    // output stays open onto the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the read loop below would never see end of file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    // The pipe is drained before waiting, since a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelvra::avi::bench
