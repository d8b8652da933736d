// Write speed of the library for small and large samples, side by side
// with the same payloads written by plain system calls; the system calls
// the library makes per sample; and how its time and memory per sample
// hold up from a thousand samples to a million.
//
//   write_throughput [--dir DIR] [--bytes-256 N] [--bytes-4k N] [--bytes-1m N] [--runs R]
//                    [--fsync] [--settle S] [--strace-samples N] [--scale-samples N]
//   write_throughput --library-only SIZE --samples N [--dir DIR] [--fsync]
//
// Timed comparison. For 256-byte, 4 KiB and 1 MiB samples (N bytes of
// payload per run: defaults 64 MiB, 256 MiB and 1 GiB) three paths write
// the same samples to a new file in DIR:
//   library  a random-access writer with one video stream; every sample a
//            key frame through AVIStreamWrite; the file released at the
//            end, which finishes it;
//   write    open, one write() per payload, close;
//   writev   open, per sample one writev() of the bytes the library puts
//            in the movi list for it (the 8-byte chunk header, the payload
//            and a zero pad byte when the size is odd), close.
// The writev path writes the library's data bytes in the library's order,
// which makes it the fair yardstick: every payload sits 8 bytes past a
// header, and the same bytes shifted off the page alignment that plain
// write() keeps cost differently. Each size runs R times (default 5), the
// order of the three paths rotating from run to run; the program prints
// MB/s (10^6 payload bytes per second) per run, the medians, and the
// ratios library/write and library/writev of throughput (above 1: the
// library is faster). With --fsync every path ends with fsync() of its file
// before the clock stops; without it none does. Files are removed after
// each run, and before each timed run the machine's dirty data is written
// out (sync) and the run waits S seconds (default 2), so that every run
// starts alike rather than in the write-back or freed memory of the one
// before.
//
// System calls. When strace is on the PATH the program runs itself in the
// second form under `strace -f -c`, outside the clock, for each size once
// with N samples (--strace-samples, default 10000, at most the timed
// count) and once with none, and prints the calls per sample, the
// difference of the two runs over N: all calls, and the write family
// (write, pwrite64, writev, pwritev, pwritev2, lseek, ftruncate).
// --strace-samples 0 skips this.
//
// Time and memory against the sample count. For 10^3, 10^4, ... up to
// --scale-samples (default 10^6; 0 skips this) 256-byte samples, R child
// processes of the second form each, after a settle: the time per sample
// of the AVIStreamWrite loop and of the whole run (create to release), and
// the growth per sample of the heap in use (mallinfo2: uordblks + hblkhd)
// and of the resident set (VmRSS), from just before the first write to
// just after the last, before the release; medians of the R children.
//
// The second form writes N samples of SIZE bytes ("1m", "4k" or a number)
// through the library only and prints those figures on a `measure` line,
// so that a system call counter run around it sees nothing else.
#include <fcntl.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

using namespace kelvra::avi::bench;

namespace {

struct Options : CommonOptions {
    Options() { settleSeconds = 2; }
    uint64_t bytes256 = uint64_t{64} << 20;  // bytes written with 256-byte samples
    bool fsyncAtEnd = false;
    uint64_t straceSamples = 10000;
    uint64_t scaleSamples = 1000000;
    uint32_t libraryOnlySize = 0;  // 0: the side-by-side comparison
    bool samplesGiven = false;
    uint64_t samples = 0;
};

Options Parse(int argc, char** argv) {
    SetProgram("write_throughput",
               "usage: write_throughput [--dir DIR] [--bytes-256 N] [--bytes-4k N] [--bytes-1m N] "
               "[--runs R]\n"
               "                        [--fsync] [--settle S] [--strace-samples N] "
               "[--scale-samples N]\n"
               "       write_throughput --library-only SIZE --samples N [--dir DIR] [--fsync]\n"
               "SIZE is 1m, 4k or a number of bytes; N may end in k, m or g (binary units).\n");
    Options o;
    ParseOptions(argc, argv, &o, [&](const std::string& a, const auto& value) {
        if (a == "--fsync") {
            o.fsyncAtEnd = true;
        } else if (a == "--bytes-256") {
            o.bytes256 = Amount(value());
        } else if (a == "--strace-samples") {
            o.straceSamples = Amount(value());
        } else if (a == "--scale-samples") {
            o.scaleSamples = Amount(value());
        } else if (a == "--library-only") {
            const uint64_t size = Amount(value());
            if (size == 0 || size > 0x7FFFFFF0u) Usage("sample size out of range");
            o.libraryOnlySize = static_cast<uint32_t>(size);
        } else if (a == "--samples") {
            o.samples = Amount(value());
            o.samplesGiven = true;
        } else {
            return false;
        }
        return true;
    });
    if (o.libraryOnlySize != 0 && !o.samplesGiven) Usage("--library-only needs --samples");
    if (o.samples > 0x7FFFFFFFu) Usage("--samples out of range");
    return o;
}

void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("open for fsync", errno);
    if (fsync(fd) != 0) Fail("fsync", errno);
    close(fd);
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's memory at one moment: the heap's bytes in use and the
// resident set, in bytes.
struct Memory {
    uint64_t heap = 0;
    uint64_t rss = 0;
    uint64_t hwm = 0;  // the resident set's peak so far
};

// The kB figure after `key` in /proc/self/status's text, in bytes.
uint64_t StatusBytes(const char* status, const char* key) {
    const char* at = std::strstr(status, key);
    return at == nullptr ? 0 : std::strtoull(at + std::strlen(key), nullptr, 10) << 10;
}

// Read with plain system calls into a buffer on the stack, so that taking
// the measure neither allocates nor pulls in more code than the first time.
Memory MemoryNow() {
    Memory m;
    const struct mallinfo2 info = mallinfo2();
    m.heap = info.uordblks + info.hblkhd;
    char status[8192];
    size_t used = 0;
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open /proc/self/status", errno);
    for (ssize_t n; used + 1 < sizeof status &&
                    (n = read(fd, status + used, sizeof status - 1 - used)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read /proc/self/status", errno);
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    status[used] = '\0';
    m.rss = StatusBytes(status, "VmRSS:");
    m.hwm = StatusBytes(status, "VmHWM:");
    return m;
}

// What a library run saw besides its total time.
struct LibraryProbe {
    double loopSeconds = 0;  // the AVIStreamWrite calls alone
    Memory before;           // just before the first write
    Memory after;            // just after the last, before the release
};

// Seconds to write `samples` samples through the library and finish the
// file; with `probe`, also the loop's time and the memory around it.
double RunLibrary(const std::string& path, const std::vector<uint8_t>& sample, uint64_t samples,
                  bool fsyncAtEnd, LibraryProbe* probe = nullptr) {
    const auto start = Clock::now();
    const auto [file, stream] = CreateVideoWriter(path, static_cast<uint32_t>(sample.size()));
    HRESULT hr = S_OK;
    const auto size = static_cast<int32_t>(sample.size());
    if (probe != nullptr) {
        MemoryNow();  // once before, so that the first reading's own costs fall outside
        probe->before = MemoryNow();
    }
    const auto loopStart = Clock::now();
    for (uint64_t i = 0; i < samples; ++i) {
        hr = AVIStreamWrite(stream, static_cast<int32_t>(i), 1, sample.data(), size, AVIIF_KEYFRAME,
                            nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite", hr);
    }
    if (probe != nullptr) {
        probe->loopSeconds = SecondsSince(loopStart);
        probe->after = MemoryNow();
    }
    if ((hr = AVIStreamRelease(stream)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
    if (fsyncAtEnd) SyncFile(path);
    const double seconds = SecondsSince(start);
    unlink(path.c_str());
    return seconds;
}

// Seconds to write() the same samples one after another to a new file.
double RunWrite(const std::string& path, const std::vector<uint8_t>& sample, uint64_t samples,
                bool fsyncAtEnd) {
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", errno);
    for (uint64_t i = 0; i < samples; ++i) {
        size_t done = 0;
        while (done < sample.size()) {
            const ssize_t n = write(fd, sample.data() + done, sample.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail("write", errno);
            }
            done += static_cast<size_t>(n);
        }
    }
    if (fsyncAtEnd && fsync(fd) != 0) Fail("fsync", errno);
    if (close(fd) != 0) Fail("close", errno);
    const double seconds = SecondsSince(start);
    unlink(path.c_str());
    return seconds;
}

// Writes all of `count` pieces, going on after a short writev.
void WriteAllV(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("writev", errno);
        }
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

// Seconds to writev() each sample as the library lays it out in the movi
// data: its chunk header, the payload, the pad byte when its size is odd.
double RunWritev(const std::string& path, const std::vector<uint8_t>& sample, uint64_t samples,
                 bool fsyncAtEnd) {
    // The id the library gives the chunks of stream 0 with an uncompressed
    // picture format, as RunLibrary sets.
    uint8_t header[8] = {'0', '0', 'd', 'b'};
    Put32(header + 4, static_cast<uint32_t>(sample.size()));
    uint8_t pad = 0;
    const int count = sample.size() % 2 ? 3 : 2;
    const iovec chunk[3] = {
        {header, sizeof header}, {const_cast<uint8_t*>(sample.data()), sample.size()}, {&pad, 1}};
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", errno);
    for (uint64_t i = 0; i < samples; ++i) {
        iovec pieces[3] = {chunk[0], chunk[1], chunk[2]};
        WriteAllV(fd, pieces, count);
    }
    if (fsyncAtEnd && fsync(fd) != 0) Fail("fsync", errno);
    if (close(fd) != 0) Fail("close", errno);
    const double seconds = SecondsSince(start);
    unlink(path.c_str());
    return seconds;
}

// The second form's output line, written by the child, read by the parent.
const char kMeasureFormat[] = "measure samples=%" SCNu64 " seconds=%lf loop=%lf heap=%" SCNu64
                              "/%" SCNu64 " rss=%" SCNu64 "/%" SCNu64 " hwm=%" SCNu64;

struct Measure {
    uint64_t samples = 0;
    double seconds = 0;
    LibraryProbe probe;
};

void LibraryOnly(const Options& o) {
    const std::vector<uint8_t> sample = SampleBytes(o.libraryOnlySize);
    const std::string path = o.dir + "/write_throughput-library-only.avi";
    LibraryProbe probe;
    const double seconds = RunLibrary(path, sample, o.samples, o.fsyncAtEnd, &probe);
    const double megabytes = static_cast<double>(o.samples) * o.libraryOnlySize / 1e6;
    std::printf("library only: %" PRIu64 " samples of %u bytes, %.1f MB in %.3f s: %.1f MB/s\n",
                o.samples, o.libraryOnlySize, megabytes, seconds, megabytes / seconds);
    std::printf("measure samples=%" PRIu64 " seconds=%.9f loop=%.9f heap=%" PRIu64 "/%" PRIu64
                " rss=%" PRIu64 "/%" PRIu64 " hwm=%" PRIu64 "\n",
                o.samples, seconds, probe.loopSeconds, probe.before.heap, probe.after.heap,
                probe.before.rss, probe.after.rss, probe.after.hwm);
}

// The arguments of the second form for `samples` samples of `size` bytes.
std::vector<std::string> LibraryOnlyArgs(const Options& o, uint32_t size, uint64_t samples) {
    return {SelfPath(),  "--library-only",        std::to_string(size),
            "--samples", std::to_string(samples), "--dir",
            o.dir};
}

// Runs the second form in a child and reads its measure line.
Measure MeasureChild(const Options& o, uint32_t size, uint64_t samples) {
    std::string output;
    const int code = RunChild(LibraryOnlyArgs(o, size, samples), &output);
    if (code != 0) Fail("the library-only child", code);
    Measure m;
    const size_t at = output.find("measure ");
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at, kMeasureFormat, &m.samples, &m.seconds,
                    &m.probe.loopSeconds, &m.probe.before.heap, &m.probe.after.heap,
                    &m.probe.before.rss, &m.probe.after.rss, &m.probe.after.hwm) != 8)
        Fail("reading the library-only child's measure line", 0);
    return m;
}

void Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes) {
    const uint64_t samples = std::clamp<uint64_t>(totalBytes / sampleSize, 1, 0x7FFFFFFFu);
    const double megabytes = static_cast<double>(samples) * sampleSize / 1e6;
    const std::vector<uint8_t> sample = SampleBytes(sampleSize);
    using Run = double (*)(const std::string&, const std::vector<uint8_t>&, uint64_t, bool);
    struct Path {
        const char* name;
        char letter;
        Run run;
        std::string file;
        std::vector<double> mbps;
    };
    Path paths[3] = {
        {"library",
         'L',
         [](const std::string& p, const std::vector<uint8_t>& s, uint64_t n, bool f) {
             return RunLibrary(p, s, n, f);
         },
         o.dir + "/write_throughput-library.avi",
         {}},
        {"write", 'W', RunWrite, o.dir + "/write_throughput-write.bin", {}},
        {"writev", 'V', RunWritev, o.dir + "/write_throughput-writev.bin", {}},
    };
    std::printf("\n%u-byte samples: %" PRIu64
                " per run, %.1f MB per run, %d runs, %s, %.1f s settle\n",
                sampleSize, samples, megabytes, o.runs,
                o.fsyncAtEnd ? "every path fsyncs at the end" : "no path fsyncs", o.settleSeconds);
    std::printf("  %-6s %-5s %12s %12s %12s %10s %10s\n", "run", "order", "library MB/s",
                "write MB/s", "writev MB/s", "lib/write", "lib/writev");
    std::vector<double> toWrite, toWritev;
    for (int r = 0; r < o.runs; ++r) {
        // Rotate which path goes first, so that none always meets the
        // write-back of the same other one.
        std::string order;
        for (int k = 0; k < 3; ++k) {
            Path& p = paths[(r + k) % 3];
            order += p.letter;
            Settle(o.settleSeconds);
            p.mbps.push_back(megabytes / p.run(p.file, sample, samples, o.fsyncAtEnd));
        }
        const double lib = paths[0].mbps.back();
        toWrite.push_back(lib / paths[1].mbps.back());
        toWritev.push_back(lib / paths[2].mbps.back());
        std::printf("  %-6d %-5s %12.1f %12.1f %12.1f %10.3f %10.3f\n", r + 1, order.c_str(), lib,
                    paths[1].mbps.back(), paths[2].mbps.back(), toWrite.back(), toWritev.back());
        std::fflush(stdout);
    }
    const double lib = Median(paths[0].mbps);
    const double wr = Median(paths[1].mbps);
    const double wv = Median(paths[2].mbps);
    std::printf("  %-6s %-5s %12.1f %12.1f %12.1f %10.3f %10.3f\n", "median", "", lib, wr, wv,
                Median(toWrite), Median(toWritev));
    std::printf("  ratios of the medians: library/write %.3f, library/writev %.3f\n", lib / wr,
                lib / wv);
    std::printf("  time per sample (medians): library %.2f us, write %.2f us, writev %.2f us\n",
                sampleSize / lib, sampleSize / wr, sampleSize / wv);
    std::fflush(stdout);
}

// The calls by name from strace -c's table; "" when the file is not one.
std::map<std::string, uint64_t> ReadStraceCounts(const std::string& path) {
    std::map<std::string, uint64_t> counts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "% time seconds usecs/call calls [errors] syscall"; the errors
        // column is empty for calls that never failed.
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5 || f.size() > 6 || f.back() == "total") continue;
        if (f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        counts[f.back()] += std::strtoull(f[3].c_str(), nullptr, 10);
    }
    return counts;
}

// Runs the second form under strace -f -c; false when it failed.
bool StraceCounts(const Options& o, const std::string& strace, uint32_t size, uint64_t samples,
                  std::map<std::string, uint64_t>* counts) {
    const std::string table = o.dir + "/write_throughput-strace.txt";
    std::vector<std::string> args = {strace, "-f", "-c", "-o", table};
    for (const std::string& a : LibraryOnlyArgs(o, size, samples)) args.push_back(a);
    std::string output;
    const int code = RunChild(args, &output);
    *counts = ReadStraceCounts(table);
    unlink(table.c_str());
    return code == 0 && !counts->empty();
}

void CountCalls(const Options& o, const std::string& strace, uint32_t sampleSize,
                uint64_t timedSamples) {
    const uint64_t n = std::min(o.straceSamples, timedSamples);
    if (n == 0) return;
    if (strace.empty()) {
        std::printf("  system calls: skipped, strace is not on the PATH\n");
        return;
    }
    std::map<std::string, uint64_t> with, without;
    if (!StraceCounts(o, strace, sampleSize, n, &with) ||
        !StraceCounts(o, strace, sampleSize, 0, &without)) {
        std::printf("  system calls: skipped, the run under %s failed\n", strace.c_str());
        return;
    }
    static const char* const kWriteFamily[] = {"write",    "pwrite64", "writev",   "pwritev",
                                               "pwritev2", "lseek",    "ftruncate"};
    int64_t total = 0, family = 0;
    std::string perCall;
    for (const auto& [name, calls] : with) {
        const int64_t extra = static_cast<int64_t>(calls) - static_cast<int64_t>(without[name]);
        total += extra;
        if (std::find_if(std::begin(kWriteFamily), std::end(kWriteFamily),
                         [&](const char* w) { return name == w; }) != std::end(kWriteFamily))
            family += extra;
        if (extra != 0) {
            char piece[96];
            std::snprintf(piece, sizeof piece, "%s%s %+" PRId64, perCall.empty() ? "" : ", ",
                          name.c_str(), extra);
            perCall += piece;
        }
    }
    uint64_t totalWith = 0, totalWithout = 0;
    for (const auto& entry : with) totalWith += entry.second;
    for (const auto& entry : without) totalWithout += entry.second;
    std::printf("  system calls (strace -f -c, untimed): %" PRIu64 " with %" PRIu64
                " samples, %" PRIu64 " with none\n",
                totalWith, n, totalWithout);
    std::printf("  per sample: %.3f calls, %.3f of the write family (calls added: %s)\n",
                static_cast<double>(total) / static_cast<double>(n),
                static_cast<double>(family) / static_cast<double>(n), perCall.c_str());
    std::fflush(stdout);
}

// Time and memory per sample for 10^3, 10^4, ... samples of 256 bytes.
void Scale(const Options& o) {
    if (o.scaleSamples == 0) return;
    const uint32_t size = 256;
    std::vector<uint64_t> counts;
    for (uint64_t n = 1000; n <= o.scaleSamples; n *= 10) counts.push_back(n);
    if (counts.empty() || counts.back() != o.scaleSamples) counts.push_back(o.scaleSamples);
    std::printf(
        "\n%u-byte samples by count, each in its own process (medians of %d; untimed "
        "against the other paths)\n",
        size, o.runs);
    std::printf("  %10s %12s %12s %14s %12s %14s %12s\n", "samples", "loop us/smp", "run us/smp",
                "heap growth", "heap B/smp", "RSS growth", "RSS B/smp");
    std::map<uint64_t, std::vector<Measure>> measures;
    for (int r = 0; r < o.runs; ++r) {
        for (const uint64_t n : counts) {
            Settle(o.settleSeconds);
            measures[n].push_back(MeasureChild(o, size, n));
        }
    }
    for (const uint64_t n : counts) {
        std::vector<double> loop, run, heap, rss, hwm;
        for (const Measure& m : measures[n]) {
            loop.push_back(m.probe.loopSeconds);
            run.push_back(m.seconds);
            heap.push_back(static_cast<double>(m.probe.after.heap) -
                           static_cast<double>(m.probe.before.heap));
            rss.push_back(static_cast<double>(m.probe.after.rss) -
                          static_cast<double>(m.probe.before.rss));
            hwm.push_back(static_cast<double>(m.probe.after.hwm));
        }
        const double samples = static_cast<double>(n);
        std::printf("  %10" PRIu64 " %12.3f %12.3f %14.0f %12.2f %14.0f %12.2f\n", n,
                    Median(loop) / samples * 1e6, Median(run) / samples * 1e6, Median(heap),
                    Median(heap) / samples, Median(rss), Median(rss) / samples);
    }
    std::printf(
        "  (growth: from just before the first write to just after the last, before the "
        "release;\n   heap: mallinfo2 uordblks + hblkhd; RSS: VmRSS)\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    InitLibrary();
    if (o.libraryOnlySize != 0) {
        LibraryOnly(o);
    } else {
        const std::string strace = FindOnPath("strace");
        std::printf(
            "write throughput in %s (MB = 10^6 bytes of sample data; lib/write and "
            "lib/writev = library MB/s over theirs; order: L library, W write, V writev)\n",
            o.dir.c_str());
        const struct {
            uint32_t size;
            uint64_t bytes;
        } sizes[] = {{256, o.bytes256}, {4u << 10, o.bytes4k}, {1u << 20, o.bytes1m}};
        for (const auto& s : sizes) {
            Compare(o, s.size, s.bytes);
            CountCalls(o, strace, s.size, std::clamp<uint64_t>(s.bytes / s.size, 1, 0x7FFFFFFFu));
        }
        Scale(o);
    }
    AVIFileExit();
    return 0;
}
