// Read throughput of the index-based reader against plain pread() of the
// same sample bytes in the same order, the time to open a file and get its
// stream for few and for many samples, and a mode for counting the system
// calls of one out-of-order read.
//
//   read_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] [--settle S]
//   read_throughput --one-seek FILE
//
// The first form writes, through the library, a file of 1 MiB samples and
// one of 4 KiB samples in DIR, then reads each R times (default 5) both
// ways, alternating which path goes first, and prints MB/s per run, the
// medians and the ratio library / plain: first in order, then in a random
// order. The library path reads samples 0, 1, 2, ... (or the same samples
// but the last shuffled with a fixed seed, so that every run and every
// build reads the same order) with AVIStreamRead; the plain path pread()s the same bytes
// in the same order at offsets learned once, outside the clock, by walking
// the file's chunk headers. The page cache cannot be dropped without
// root, so both files are sized to fit in memory and read warm: each is
// read once in full before the runs, and both paths find it equally
// cached. Before each
// timed run the machine's dirty data is written out (sync) and the run
// waits S seconds (default 1). Then it times opening a file and getting
// its video stream for 1,000 and for 1,000,000 one-byte samples.
//
// The second form opens FILE, gets its video stream, reads sample 0, then
// the last sample, and exits; it writes a marker line to standard error
// just before and just after the far read, so that
//   strace -f -e trace=pread64,preadv,read,lseek,write read_throughput --one-seek FILE
// shows the calls of that one read between the markers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

using namespace kelvra::avi::bench;

namespace {

struct Options : CommonOptions {
    std::string oneSeekFile;  // non-empty: the --one-seek form
};

Options Parse(int argc, char** argv) {
    SetProgram("read_throughput",
               "usage: read_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] "
               "[--settle S]\n"
               "       read_throughput --one-seek FILE\n"
               "N may end in k, m or g (binary units).\n");
    Options o;
    ParseOptions(argc, argv, &o, [&](const std::string& a, const auto& value) {
        if (a != "--one-seek") return false;
        o.oneSeekFile = value();
        return true;
    });
    return o;
}

// Writes `samples` samples of `size` bytes through the library, each a key
// frame of one video stream.
void WriteFile(const std::string& path, uint32_t size, uint64_t samples) {
    const std::vector<uint8_t> sample = SampleBytes(size);
    const auto [file, stream] = CreateVideoWriter(path, size);
    HRESULT hr = S_OK;
    for (uint64_t i = 0; i < samples; ++i) {
        hr = AVIStreamWrite(stream, static_cast<int32_t>(i), 1, sample.data(),
                            static_cast<int32_t>(size), AVIIF_KEYFRAME, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite", hr);
    }
    if ((hr = AVIStreamRelease(stream)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
}

void ReadExactly(int fd, void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + done, size - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("pread", n < 0 ? errno : 0);
        done += static_cast<size_t>(n);
    }
}

// The payload offsets of the video data chunks ("00dc"/"00db") in file
// order, from the chunk headers of every RIFF's movi list.
std::vector<uint64_t> DataOffsets(const std::string& path, uint32_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    const off_t end = lseek(fd, 0, SEEK_END);
    std::vector<uint64_t> offsets;
    uint8_t h[12];
    for (uint64_t riff = 0; riff + 12 <= static_cast<uint64_t>(end);) {
        ReadExactly(fd, h, 12, riff);
        const uint64_t riffEnd = riff + 8 + Get32(h + 4);
        for (uint64_t c = riff + 12; c + 12 <= riffEnd;) {
            ReadExactly(fd, h, 12, c);
            const uint32_t chunkSize = Get32(h + 4);
            if (std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "movi", 4) == 0) {
                const uint64_t moviEnd = c + 8 + chunkSize;
                for (uint64_t d = c + 12; d + 8 <= moviEnd;) {
                    ReadExactly(fd, h, 8, d);
                    const uint32_t dataSize = Get32(h + 4);
                    if (std::memcmp(h, "00d", 3) == 0) {
                        if (dataSize != size) Fail("a data chunk of another size", dataSize);
                        offsets.push_back(d + 8);
                    }
                    d += 8 + dataSize + (dataSize & 1);
                }
            }
            c += 8 + chunkSize + (chunkSize & 1);
        }
        riff = riffEnd + (riffEnd & 1);
    }
    close(fd);
    return offsets;
}

using Clock = std::chrono::steady_clock;

struct Reader {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
};

Reader OpenReader(const std::string& path) {
    Reader r;
    HRESULT hr = AVIFileOpenA(&r.file, path.c_str(), 0, nullptr);
    if (hr < 0) Fail("AVIFileOpenA (read)", hr);
    if ((hr = AVIFileGetStream(r.file, &r.stream, streamtypeVIDEO, 0)) < 0)
        Fail("AVIFileGetStream", hr);
    return r;
}

void CloseReader(Reader* r) {
    HRESULT hr = AVIStreamRelease(r->stream);
    if (hr < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(r->file)) < 0) Fail("AVIFileRelease", hr);
}

// Seconds to read the samples `order` names, in that order, through the
// library (the open, stream and release outside the clock).
double RunLibrary(const std::string& path, std::vector<uint8_t>* buffer,
                  const std::vector<uint32_t>& order) {
    Reader r = OpenReader(path);
    const auto start = Clock::now();
    for (const uint32_t i : order) {
        int32_t bytes = 0, samples = 0;
        const HRESULT hr = AVIStreamRead(r.stream, static_cast<int32_t>(i), 1, buffer->data(),
                                         static_cast<int32_t>(buffer->size()), &bytes, &samples);
        if (hr < 0) Fail("AVIStreamRead", hr);
        if (static_cast<size_t>(bytes) != buffer->size()) Fail("AVIStreamRead's size", bytes);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    CloseReader(&r);
    return seconds;
}

// Seconds to pread() the same samples at their offsets in the same order
// (the open and close outside the clock).
double RunPlain(const std::string& path, std::vector<uint8_t>* buffer,
                const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& order) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    const auto start = Clock::now();
    for (const uint32_t i : order) ReadExactly(fd, buffer->data(), buffer->size(), offsets[i]);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return seconds;
}

// Prints the runs of both paths over the samples `order` names, and
// their medians.
void CompareOrder(const Options& o, const char* what, const std::string& path,
                  std::vector<uint8_t>* buffer, const std::vector<uint64_t>& offsets,
                  const std::vector<uint32_t>& order, double megabytes) {
    std::printf("  %s\n  %-6s %14s %14s %8s\n", what, "run", "library MB/s", "plain MB/s", "ratio");
    std::vector<double> lib, plain, ratios;
    for (int r = 0; r < o.runs; ++r) {
        double l, p;
        if (r % 2 == 0) {
            Settle(o.settleSeconds);
            l = RunLibrary(path, buffer, order);
            Settle(o.settleSeconds);
            p = RunPlain(path, buffer, offsets, order);
        } else {
            Settle(o.settleSeconds);
            p = RunPlain(path, buffer, offsets, order);
            Settle(o.settleSeconds);
            l = RunLibrary(path, buffer, order);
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

void Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes) {
    const uint64_t samples = std::max<uint64_t>(1, totalBytes / sampleSize);
    if (samples > INT32_MAX) Fail("more samples than a stream can number", 0);
    const double megabytes = static_cast<double>(samples) * sampleSize / 1e6;
    const std::string path = o.dir + "/read_throughput-" + std::to_string(sampleSize) + ".avi";
    WriteFile(path, sampleSize, samples);
    const std::vector<uint64_t> offsets = DataOffsets(path, sampleSize);
    if (offsets.size() != samples) Fail("the chunk walk's sample count", offsets.size());
    std::vector<uint32_t> inOrder(samples);
    std::iota(inOrder.begin(), inOrder.end(), 0u);
    // Every sample but the last: a handle that has read the last sample
    // is at the end of its stream and reads no more.
    std::vector<uint32_t> shuffled(inOrder.begin(), inOrder.end() - 1);
    std::mt19937 random(20240601u);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<uint8_t> buffer(sampleSize);
    // Warm: both paths once in full, untimed, and the last sample each
    // read checked against what was written.
    const std::vector<uint8_t> written = SampleBytes(sampleSize);
    RunLibrary(path, &buffer, inOrder);
    if (buffer != written) Fail("the library path's bytes", 0);
    std::fill(buffer.begin(), buffer.end(), 0);
    RunPlain(path, &buffer, offsets, inOrder);
    if (buffer != written) Fail("the plain path's bytes", 0);

    std::printf(
        "\n%u-byte samples: %llu per run, %.1f MB per run, %d runs, %.1f s settle, file "
        "read warm (in the page cache for both paths)\n",
        sampleSize, static_cast<unsigned long long>(samples), megabytes, o.runs, o.settleSeconds);
    CompareOrder(o, "in order", path, &buffer, offsets, inOrder, megabytes);
    const double shuffledMegabytes = static_cast<double>(shuffled.size()) * sampleSize / 1e6;
    CompareOrder(o, "random order (fixed seed), every sample but the last", path, &buffer, offsets,
                 shuffled, shuffledMegabytes);
    unlink(path.c_str());
}

// Median seconds to open a file of `samples` one-byte samples, get its
// video stream and release both.
double OpenTime(const Options& o, uint64_t samples, int repeats) {
    const std::string path = o.dir + "/read_throughput-open-" + std::to_string(samples) + ".avi";
    WriteFile(path, 1, samples);
    Reader warm = OpenReader(path);
    CloseReader(&warm);
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        Settle(o.settleSeconds / 4);
        const auto start = Clock::now();
        Reader r = OpenReader(path);
        CloseReader(&r);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    unlink(path.c_str());
    return Median(times);
}

void Marker(const char* text) {
    if (write(2, text, std::strlen(text)) < 0) std::exit(1);
}

int OneSeek(const std::string& path) {
    Reader r = OpenReader(path);
    AVISTREAMINFOA info{};
    HRESULT hr = AVIStreamInfoA(r.stream, &info, sizeof info);
    if (hr < 0) Fail("AVIStreamInfoA", hr);
    if (info.dwLength == 0) Fail("an empty stream", 0);
    std::vector<uint8_t> buffer(std::max<uint32_t>(info.dwSuggestedBufferSize, 1u << 20));
    int32_t bytes = 0, samples = 0;
    if ((hr = AVIStreamRead(r.stream, 0, 1, buffer.data(), static_cast<int32_t>(buffer.size()),
                            &bytes, &samples)) < 0)
        Fail("AVIStreamRead (sample 0)", hr);
    const auto far = static_cast<int32_t>(info.dwLength - 1);
    Marker("--- far read begins\n");
    hr = AVIStreamRead(r.stream, far, 1, buffer.data(), static_cast<int32_t>(buffer.size()), &bytes,
                       &samples);
    Marker("--- far read ends\n");
    if (hr < 0) Fail("AVIStreamRead (far sample)", hr);
    CloseReader(&r);
    std::printf("read sample 0 and sample %d (%d bytes) of %s\n", far, bytes, path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    InitLibrary();
    int rc = 0;
    if (!o.oneSeekFile.empty()) {
        rc = OneSeek(o.oneSeekFile);
    } else {
        std::printf(
            "read throughput in %s (MB = 10^6 bytes of sample data; ratio = library / plain; "
            "plain = pread() at offsets found once, untimed, by walking the file's chunk "
            "headers; open and release outside the clock on both paths)\n",
            o.dir.c_str());
        Compare(o, 1u << 20, o.bytes1m);
        Compare(o, 4u << 10, o.bytes4k);
        const int repeats = 7;
        const double few = OpenTime(o, 1000, repeats);
        const double many = OpenTime(o, 1000000, repeats);
        std::printf(
            "\nopen + get video stream + release, median of %d (file warm):\n"
            "  1,000 one-byte samples:     %10.1f us\n"
            "  1,000,000 one-byte samples: %10.1f us\n"
            "  ratio many / few:           %10.2f\n",
            repeats, few * 1e6, many * 1e6, many / few);
        std::printf(
            "\nsystem calls of one out-of-order read: not counted here; run\n"
            "  strace -f -e trace=pread64,preadv,read,lseek,write read_throughput --one-seek FILE\n"
            "and count the calls between the two marker lines it writes.\n");
    }
    AVIFileExit();
    return rc;
}
