// Write throughput of the library against plain sequential write() of the
// same bytes to a file in the same folder, for 1 MiB and for 4 KiB
// samples, side by side in one run.
//
//   write_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] [--fsync]
//                    [--settle S]
//   write_throughput --library-only SIZE --samples N [--dir DIR] [--fsync]
//
// The first form runs each sample size R times (default 5), alternating
// which path goes first, and prints MB/s per run, the medians and the
// ratio library / plain. The second form writes N samples of SIZE bytes
// ("1m", "4k" or a number) through the library only, so that a system
// call counter run around it sees nothing else.
//
// The library path creates a random-access writer with one video stream,
// writes every sample as a key frame and releases the file, which
// finishes it. The plain path opens a file, write()s each sample and
// closes it. With --fsync both end with fsync() of the file before the
// clock stops; without it neither does. Files are removed after each run,
// and before each timed run the machine's dirty data is written out
// (sync) and the run waits S seconds (default 2), so that every run starts
// alike rather than in the write-back or freed memory of the one before.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

using namespace kelvra::avi::bench;

namespace {

struct Options : CommonOptions {
    Options() { settleSeconds = 2; }
    bool fsyncAtEnd = false;
    uint32_t libraryOnlySize = 0;  // 0: the side-by-side comparison
    uint64_t samples = 0;
};

Options Parse(int argc, char** argv) {
    SetProgram("write_throughput",
               "usage: write_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] "
               "[--fsync] [--settle S]\n"
               "       write_throughput --library-only SIZE --samples N [--dir DIR] [--fsync]\n"
               "SIZE is 1m, 4k or a number of bytes; N may end in k, m or g (binary units).\n");
    Options o;
    ParseOptions(argc, argv, &o, [&](const std::string& a, const auto& value) {
        if (a == "--fsync") {
            o.fsyncAtEnd = true;
        } else if (a == "--library-only") {
            const uint64_t size = Amount(value());
            if (size == 0 || size > 0x7FFFFFF0u) Usage("sample size out of range");
            o.libraryOnlySize = static_cast<uint32_t>(size);
        } else if (a == "--samples") {
            o.samples = Amount(value());
        } else {
            return false;
        }
        return true;
    });
    if (o.libraryOnlySize != 0 && o.samples == 0) Usage("--library-only needs --samples");
    return o;
}

void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("open for fsync", errno);
    if (fsync(fd) != 0) Fail("fsync", errno);
    close(fd);
}

using Clock = std::chrono::steady_clock;

// Seconds to write `samples` samples through the library and finish the
// file.
double RunLibrary(const std::string& path, const std::vector<uint8_t>& sample, uint64_t samples,
                  bool fsyncAtEnd) {
    const auto start = Clock::now();
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileCreateRandomAccessWriterA(&file, path.c_str());
    if (hr < 0) Fail("AVIFileCreateRandomAccessWriterA", hr);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.dwSuggestedBufferSize = static_cast<uint32_t>(sample.size());
    PAVISTREAM stream = nullptr;
    if ((hr = AVIFileCreateStreamA(file, &stream, &info)) < 0) Fail("AVIFileCreateStreamA", hr);
    // Any format does; a 40-byte picture header with the sample's size.
    uint8_t format[40] = {};
    Put32(format, 40);
    Put32(format + 4, 1);
    Put32(format + 8, 1);
    Put32(format + 20, static_cast<uint32_t>(sample.size()));
    if ((hr = AVIStreamSetFormat(stream, 0, format, sizeof format)) < 0)
        Fail("AVIStreamSetFormat", hr);
    const auto size = static_cast<int32_t>(sample.size());
    for (uint64_t i = 0; i < samples; ++i) {
        hr = AVIStreamWrite(stream, static_cast<int32_t>(i), 1, sample.data(), size, AVIIF_KEYFRAME,
                            nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite", hr);
    }
    if ((hr = AVIStreamRelease(stream)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
    if (fsyncAtEnd) SyncFile(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink(path.c_str());
    return seconds;
}

// Seconds to write() the same samples one after another to a new file.
double RunPlain(const std::string& path, const std::vector<uint8_t>& sample, uint64_t samples,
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
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink(path.c_str());
    return seconds;
}

void Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes) {
    const uint64_t samples = std::max<uint64_t>(1, totalBytes / sampleSize);
    const double megabytes = static_cast<double>(samples) * sampleSize / 1e6;
    const std::vector<uint8_t> sample = SampleBytes(sampleSize);
    const std::string libPath = o.dir + "/write_throughput-library.avi";
    const std::string plainPath = o.dir + "/write_throughput-plain.bin";
    std::printf("\n%u-byte samples: %llu per run, %.1f MB per run, %d runs, %s, %.1f s settle\n",
                sampleSize, static_cast<unsigned long long>(samples), megabytes, o.runs,
                o.fsyncAtEnd ? "both paths fsync at the end" : "neither path fsyncs",
                o.settleSeconds);
    std::printf("  %-6s %14s %14s %8s\n", "run", "library MB/s", "plain MB/s", "ratio");
    std::vector<double> lib, plain, ratios;
    for (int r = 0; r < o.runs; ++r) {
        double l, p;
        // Alternate which path goes first, so neither always meets the
        // other's write-back.
        if (r % 2 == 0) {
            Settle(o.settleSeconds);
            l = RunLibrary(libPath, sample, samples, o.fsyncAtEnd);
            Settle(o.settleSeconds);
            p = RunPlain(plainPath, sample, samples, o.fsyncAtEnd);
        } else {
            Settle(o.settleSeconds);
            p = RunPlain(plainPath, sample, samples, o.fsyncAtEnd);
            Settle(o.settleSeconds);
            l = RunLibrary(libPath, sample, samples, o.fsyncAtEnd);
        }
        lib.push_back(megabytes / l);
        plain.push_back(megabytes / p);
        ratios.push_back(p / l);
        std::printf("  %-6d %14.1f %14.1f %8.3f\n", r + 1, lib.back(), plain.back(), ratios.back());
    }
    std::printf("  %-6s %14.1f %14.1f %8.3f   (ratio of medians %.3f)\n", "median", Median(lib),
                Median(plain), Median(ratios), Median(lib) / Median(plain));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (AVIFileInit == nullptr) {
        std::fprintf(stderr, "write_throughput: the library's entry table is not filled\n");
        return 1;
    }
    HRESULT hr = AVIFileInit();
    if (hr < 0) Fail("AVIFileInit", hr);
    if (o.libraryOnlySize != 0) {
        const std::vector<uint8_t> sample = SampleBytes(o.libraryOnlySize);
        const std::string path = o.dir + "/write_throughput-library.avi";
        const double seconds = RunLibrary(path, sample, o.samples, o.fsyncAtEnd);
        const double megabytes = static_cast<double>(o.samples) * o.libraryOnlySize / 1e6;
        std::printf("library only: %llu samples of %u bytes, %.1f MB in %.3f s: %.1f MB/s\n",
                    static_cast<unsigned long long>(o.samples), o.libraryOnlySize, megabytes,
                    seconds, megabytes / seconds);
    } else {
        std::printf(
            "write throughput in %s (MB = 10^6 bytes of sample data; ratio = library / "
            "plain)\n",
            o.dir.c_str());
        Compare(o, 1u << 20, o.bytes1m);
        Compare(o, 4u << 10, o.bytes4k);
    }
    AVIFileExit();
    return 0;
}
