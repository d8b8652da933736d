// Read speed of the index-based reader, per sample read, against plain
// pread() of the same sample bytes and, when the bench is built with it,
// libavformat's reader of the same file; the read system calls each makes
// per sample; and the time to open a file and get its stream for few and
// for many samples.
//
//   read_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--bytes-256 N]
//                   [--runs R] [--settle S]
//   read_throughput --one-seek FILE
//   read_throughput --open FILE
//
// Quick by default (some seconds): 128 MiB of 1 MiB samples, 32 MiB of
// 4 KiB samples, 2 MiB of 256-byte samples, 5 runs, no pause. Steadier
// figures come from bigger runs on a tmpfs, pinned to one core, such as
//   taskset -c 3 read_throughput --dir /dev/shm --bytes-1m 1g --bytes-4k 256m
//       --bytes-256 32m --runs 9 --settle 0.2
//
// The first form writes, through the library, a file of each sample size
// in DIR, then reads it R times with each contender, rotating which one
// goes first, first in order, then in a random order:
//   library      AVIStreamRead of samples 0, 1, 2, ... (or the same samples
//                in a shuffled order, fixed seed, the same for every run,
//                build and contender);
//   pread        pread() of the same bytes in the same order, at offsets
//                found once, untimed, by walking the file's chunk headers;
//   libavformat  av_read_frame in order; av_seek_frame (any frame, by its
//                time stamp) then av_read_frame for each sample of the
//                shuffled order; each packet copied into the caller's
//                buffer as the other two read into it.
// Opening and releasing are outside the clock for all three. Each timed run
// reads the process's count of read system calls (syscr in /proc/self/io)
// before and after, less the calls the count itself costs; syscr counts
// read, pread, readv and preadv, not seeks and not mapped reads. The page
// cache cannot be dropped without root, so each file is read warm: once in
// full by every contender before the runs. Before each timed run the
// machine's dirty data is written out (sync) and the run waits S seconds.
// Then it times opening a file and getting its video stream for 1,000 and
// for 1,000,000 one-byte samples, with the library and with libavformat.
//
// The --open form times only the opening of FILE as it is (say, another
// program's file indexed by an idx1 alone), with the library and with
// libavformat.
//
// The --one-seek form opens FILE, gets its video stream, reads sample 0, then
// the last sample, and exits; it writes a marker line to standard error
// just before and just after the far read, so that
//   strace -f -e trace=pread64,preadv,read,lseek,write read_throughput --one-seek FILE
// names the calls of that one read between the markers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

#ifdef KELVRA_BENCH_LIBAVFORMAT
extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#endif

using namespace kelvra::avi::bench;

namespace {

struct Options : CommonOptions {
    uint64_t bytes256 = uint64_t{2} << 20;  // bytes read with 256-byte samples
    std::string oneSeekFile;                // non-empty: the --one-seek form
    std::string openFile;                   // non-empty: the --open form
};

Options Parse(int argc, char** argv) {
    SetProgram("read_throughput",
               "usage: read_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--bytes-256 N]\n"
               "                       [--runs R] [--settle S]\n"
               "       read_throughput --one-seek FILE\n"
               "       read_throughput --open FILE\n"
               "N may end in k, m or g (binary units).\n");
    Options o;
    // Quick by default; the options make bigger runs.
    o.bytes1m = uint64_t{128} << 20;
    o.bytes4k = uint64_t{32} << 20;
    o.settleSeconds = 0;
    ParseOptions(argc, argv, &o, [&](const std::string& a, const auto& value) {
        if (a == "--one-seek") {
            o.oneSeekFile = value();
            return true;
        }
        if (a == "--open") {
            o.openFile = value();
            return true;
        }
        if (a == "--bytes-256") {
            o.bytes256 = Amount(value());
            return true;
        }
        return false;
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

// The read system calls this process has made so far: the syscr line of
// /proc/self/io.
uint64_t ReadCallsSoFar() {
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open /proc/self/io", errno);
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) Fail("read /proc/self/io", n < 0 ? errno : 0);
    text[n] = '\0';
    const char* line = std::strstr(text, "syscr:");
    if (line == nullptr) Fail("the syscr line of /proc/self/io", 0);
    return std::strtoull(line + 6, nullptr, 10);
}

// The read calls one ReadCallsSoFar adds to the next one's count.
uint64_t g_countCost = 0;

void MeasureCountCost() {
    const uint64_t first = ReadCallsSoFar();
    g_countCost = ReadCallsSoFar() - first;
}

// One timed run: its seconds and the read system calls made in it.
struct Run {
    double seconds = 0;
    uint64_t calls = 0;
};

template <typename Body>
Run Timed(const Body& body) {
    const uint64_t before = ReadCallsSoFar();
    const auto start = Clock::now();
    body();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t calls = ReadCallsSoFar() - before;
    run.calls = calls > g_countCost ? calls - g_countCost : 0;
    return run;
}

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

// Reads the samples `order` names, in that order, through the library.
Run RunLibrary(const std::string& path, std::vector<uint8_t>* buffer,
               const std::vector<uint32_t>& order) {
    Reader r = OpenReader(path);
    const Run run = Timed([&] {
        for (const uint32_t i : order) {
            int32_t bytes = 0, samples = 0;
            const HRESULT hr =
                AVIStreamRead(r.stream, static_cast<int32_t>(i), 1, buffer->data(),
                              static_cast<int32_t>(buffer->size()), &bytes, &samples);
            if (hr < 0) Fail("AVIStreamRead", hr);
            if (static_cast<size_t>(bytes) != buffer->size()) Fail("AVIStreamRead's size", bytes);
        }
    });
    CloseReader(&r);
    return run;
}

// pread()s the same samples at their offsets in the same order.
Run RunPlain(const std::string& path, std::vector<uint8_t>* buffer,
             const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& order) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    const Run run = Timed([&] {
        for (const uint32_t i : order) ReadExactly(fd, buffer->data(), buffer->size(), offsets[i]);
    });
    close(fd);
    return run;
}

#ifdef KELVRA_BENCH_LIBAVFORMAT
constexpr bool kHaveLibavformat = true;

struct Demuxer {
    AVFormatContext* context = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
};

Demuxer OpenDemuxer(const std::string& path) {
    Demuxer d;
    const int rc = avformat_open_input(&d.context, path.c_str(), nullptr, nullptr);
    if (rc < 0) Fail("avformat_open_input", rc);
    for (unsigned i = 0; i < d.context->nb_streams && d.stream < 0; ++i) {
        if (d.context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            d.stream = static_cast<int>(i);
    }
    if (d.stream < 0) Fail("libavformat's video stream", 0);
    if ((d.packet = av_packet_alloc()) == nullptr) Fail("av_packet_alloc", 0);
    return d;
}

void CloseDemuxer(Demuxer* d) {
    av_packet_free(&d->packet);
    avformat_close_input(&d->context);
}

// Reads the next packet of the video stream into `buffer`, which it must
// fill exactly; returns the packet's time stamp (in frames).
int64_t NextPacket(Demuxer* d, std::vector<uint8_t>* buffer) {
    for (;;) {
        const int rc = av_read_frame(d->context, d->packet);
        if (rc < 0) Fail("av_read_frame", rc);
        if (d->packet->stream_index != d->stream) {
            av_packet_unref(d->packet);
            continue;
        }
        if (static_cast<size_t>(d->packet->size) != buffer->size())
            Fail("av_read_frame's size", d->packet->size);
        std::memcpy(buffer->data(), d->packet->data, buffer->size());
        const int64_t stamp = d->packet->pts != AV_NOPTS_VALUE ? d->packet->pts : d->packet->dts;
        av_packet_unref(d->packet);
        return stamp;
    }
}

// Reads the first `count` video packets in file order.
Run RunLibavformatInOrder(const std::string& path, std::vector<uint8_t>* buffer, size_t count) {
    Demuxer d = OpenDemuxer(path);
    const Run run = Timed([&] {
        for (size_t i = 0; i < count; ++i) {
            if (NextPacket(&d, buffer) != static_cast<int64_t>(i))
                Fail("av_read_frame's time stamp", static_cast<long>(i));
        }
    });
    CloseDemuxer(&d);
    return run;
}

// Seeks to each sample `order` names and reads it.
Run RunLibavformatSeeking(const std::string& path, std::vector<uint8_t>* buffer,
                          const std::vector<uint32_t>& order) {
    Demuxer d = OpenDemuxer(path);
    const Run run = Timed([&] {
        for (const uint32_t i : order) {
            const int rc = av_seek_frame(d.context, d.stream, i, AVSEEK_FLAG_ANY);
            if (rc < 0) Fail("av_seek_frame", rc);
            if (NextPacket(&d, buffer) != i) Fail("the time stamp after av_seek_frame", i);
        }
    });
    CloseDemuxer(&d);
    return run;
}

Run OpenLibavformat(const std::string& path) {
    Demuxer d;
    const Run run = Timed([&] {
        d = OpenDemuxer(path);
        CloseDemuxer(&d);
    });
    return run;
}
#else
constexpr bool kHaveLibavformat = false;
#endif

// One way of reading the samples of an order: a timed run of it.
struct Contender {
    const char* name;
    std::function<Run()> run;
};

// The median over runs of the seconds and of the calls of one contender,
// per read.
struct PerRead {
    double micros = 0;
    double calls = 0;
};

// Runs every contender `o.runs` times, the first to go rotating from run to
// run, and prints each run's time and calls per read and their medians;
// returns the medians, in the contenders' order.
std::vector<PerRead> CompareOrder(const Options& o, const char* what,
                                  const std::vector<Contender>& contenders, size_t reads) {
    const size_t n = contenders.size();
    std::printf("  %s: %zu reads per run; per read: time in us, read system calls\n", what, reads);
    std::printf("  %-7s", "run");
    for (const Contender& c : contenders) std::printf(" %14s %6s", c.name, "calls");
    std::printf("\n");
    std::vector<std::vector<double>> micros(n), calls(n);
    for (int r = 0; r < o.runs; ++r) {
        for (size_t k = 0; k < n; ++k) {
            const size_t c = (static_cast<size_t>(r) + k) % n;
            Settle(o.settleSeconds);
            const Run run = contenders[c].run();
            micros[c].push_back(run.seconds * 1e6 / static_cast<double>(reads));
            calls[c].push_back(static_cast<double>(run.calls) / static_cast<double>(reads));
        }
        std::printf("  %-7d", r + 1);
        for (size_t c = 0; c < n; ++c) std::printf(" %14.3f %6.2f", micros[c].back(), calls[c].back());
        std::printf("\n");
    }
    std::vector<PerRead> medians(n);
    std::printf("  %-7s", "median");
    for (size_t c = 0; c < n; ++c) {
        medians[c] = {Median(micros[c]), Median(calls[c])};
        std::printf(" %14.3f %6.2f", medians[c].micros, medians[c].calls);
    }
    std::printf("\n");
    // Speed of the library over another: the other's time / the library's,
    // from the medians, and the median of the same ratio run by run.
    for (size_t c = 1; c < n; ++c) {
        std::vector<double> ratios;
        for (int r = 0; r < o.runs; ++r) ratios.push_back(micros[c][r] / micros[0][r]);
        std::printf("  speed library / %-12s %6.3f  (median of per-run ratios %.3f)\n",
                    contenders[c].name, medians[c].micros / medians[0].micros, Median(ratios));
    }
    std::fflush(stdout);
    return medians;
}

// The medians of one sample size, for the summary.
struct SizeResult {
    uint32_t sampleSize = 0;
    std::vector<PerRead> inOrder, shuffled;
};

SizeResult Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes) {
    const uint64_t samples = std::max<uint64_t>(2, totalBytes / sampleSize);
    if (samples > INT32_MAX) Fail("more samples than a stream can number", 0);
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

    std::vector<Contender> ordered = {
        {"library", [&] { return RunLibrary(path, &buffer, inOrder); }},
        {"pread", [&] { return RunPlain(path, &buffer, offsets, inOrder); }},
    };
    std::vector<Contender> jumping = {
        {"library", [&] { return RunLibrary(path, &buffer, shuffled); }},
        {"pread", [&] { return RunPlain(path, &buffer, offsets, shuffled); }},
    };
#ifdef KELVRA_BENCH_LIBAVFORMAT
    ordered.push_back(
        {"libavformat", [&] { return RunLibavformatInOrder(path, &buffer, inOrder.size()); }});
    jumping.push_back(
        {"libavformat", [&] { return RunLibavformatSeeking(path, &buffer, shuffled); }});
#endif
    // Warm: every contender once in full, untimed, in order and shuffled,
    // and the last sample each read checked against what was written.
    const std::vector<uint8_t> written = SampleBytes(sampleSize);
    for (const auto* set : {&ordered, &jumping}) {
        for (const Contender& c : *set) {
            std::fill(buffer.begin(), buffer.end(), 0);
            c.run();
            if (buffer != written) Fail(c.name, 0);
        }
    }

    std::printf(
        "\n%u-byte samples: %llu in the file, %.1f MB, %d runs, %.1f s settle, file read warm\n",
        sampleSize, static_cast<unsigned long long>(samples),
        static_cast<double>(samples) * sampleSize / 1e6, o.runs, o.settleSeconds);
    SizeResult result;
    result.sampleSize = sampleSize;
    result.inOrder = CompareOrder(o, "in order", ordered, inOrder.size());
    result.shuffled = CompareOrder(o, "random order (fixed seed), every sample but the last",
                                   jumping, shuffled.size());
    unlink(path.c_str());
    return result;
}

// The medians of opening a file of one-byte samples, getting its video
// stream and releasing both: library, then libavformat (its open and close).
struct OpenResult {
    PerRead library, libavformat;
};

// Of the file at `path`, as it is.
OpenResult OpenTimeOf(const Options& o, const std::string& path, int repeats) {
    Reader warm = OpenReader(path);
    CloseReader(&warm);
    std::vector<double> times, calls, otherTimes, otherCalls;
    for (int i = 0; i < repeats; ++i) {
        Settle(o.settleSeconds / 4);
        const Run run = Timed([&] {
            Reader r = OpenReader(path);
            CloseReader(&r);
        });
        times.push_back(run.seconds * 1e6);
        calls.push_back(static_cast<double>(run.calls));
#ifdef KELVRA_BENCH_LIBAVFORMAT
        Settle(o.settleSeconds / 4);
        const Run other = OpenLibavformat(path);
        otherTimes.push_back(other.seconds * 1e6);
        otherCalls.push_back(static_cast<double>(other.calls));
#endif
    }
    OpenResult result;
    result.library = {Median(times), Median(calls)};
    if (kHaveLibavformat) result.libavformat = {Median(otherTimes), Median(otherCalls)};
    return result;
}

// Of a file of `samples` one-byte samples written for it.
OpenResult OpenTime(const Options& o, uint64_t samples, int repeats) {
    const std::string path = o.dir + "/read_throughput-open-" + std::to_string(samples) + ".avi";
    WriteFile(path, 1, samples);
    const OpenResult result = OpenTimeOf(o, path, repeats);
    unlink(path.c_str());
    return result;
}

// The --open form: the open times of a file given, such as another
// program's file indexed only by an idx1.
int OpenOnly(const Options& o, const std::string& path) {
    const int repeats = 7;
    const OpenResult r = OpenTimeOf(o, path, repeats);
    std::printf("open + get video stream + release of %s, median of %d (file warm)\n",
                path.c_str(), repeats);
    std::printf("  library      %12.1f us %8.0f read calls\n", r.library.micros, r.library.calls);
    if (kHaveLibavformat) {
        std::printf("  libavformat  %12.1f us %8.0f read calls\n", r.libavformat.micros,
                    r.libavformat.calls);
    }
    return 0;
}

// Prints the open times; returns the library's ratio many / few.
double PrintOpen(const Options& o) {
    const int repeats = 7;
    const OpenResult few = OpenTime(o, 1000, repeats);
    const OpenResult many = OpenTime(o, 1000000, repeats);
    std::printf("\nopen + get video stream + release, median of %d (file warm)\n", repeats);
    std::printf("  %-22s %14s %8s", "one-byte samples", "library us", "calls");
    if (kHaveLibavformat) std::printf(" %16s %8s", "libavformat us", "calls");
    std::printf("\n");
    for (const auto& [name, r] : {std::pair{"1,000", few}, std::pair{"1,000,000", many}}) {
        std::printf("  %-22s %14.1f %8.0f", name, r.library.micros, r.library.calls);
        if (kHaveLibavformat) std::printf(" %16.1f %8.0f", r.libavformat.micros, r.libavformat.calls);
        std::printf("\n");
    }
    std::printf("  %-22s %14.2f", "ratio many / few", many.library.micros / few.library.micros);
    if (kHaveLibavformat)
        std::printf(" %8s %16.2f", "", many.libavformat.micros / few.libavformat.micros);
    std::printf("\n");
    return many.library.micros / few.library.micros;
}

// One line of the summary: a figure from the medians above against the
// bound it should meet.
void Goal(const char* what, double value, const char* relation, double bound) {
    const bool met = relation[0] == '>' ? value >= bound
                     : relation[1] == '=' ? value <= bound
                                          : value < bound;
    std::printf("  %-52s %8.3f  %-2s %.2f  %s\n", what, value, relation, bound,
                met ? "met" : "NOT MET");
}

// The contenders are library, pread, libavformat in that order.
void PrintGoals(const SizeResult& large, const SizeResult& page, const SizeResult& tiny,
                double openRatio) {
    const auto speed = [](const std::vector<PerRead>& r, size_t other) {
        return r[other].micros / r[0].micros;
    };
    std::printf("\nsummary (ratios of medians, from the tables above)\n");
    Goal("1 MiB in order, speed library / pread", speed(large.inOrder, 1), ">=", 0.97);
    Goal("4 KiB in order, speed library / pread", speed(page.inOrder, 1), ">=", 0.9);
    Goal("4 KiB random, read calls per library read", page.shuffled[0].calls, "<=", 2);
    Goal("256 B random, read calls per library read", tiny.shuffled[0].calls, "<=", 2);
    Goal("256 B in order, read calls per library read", tiny.inOrder[0].calls, "<", 1);
    if (kHaveLibavformat) {
        Goal("256 B in order, speed library / libavformat", speed(tiny.inOrder, 2), ">=", 1);
        Goal("4 KiB random, speed library / libavformat seek+read", speed(page.shuffled, 2), ">=",
             2);
    } else {
        std::printf("  (the comparisons with libavformat: libavformat not found)\n");
    }
    Goal("open + get stream, 10^6 samples / 10^3 samples", openRatio, "<=", 1.5);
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
    } else if (!o.openFile.empty()) {
#ifdef KELVRA_BENCH_LIBAVFORMAT
        av_log_set_level(AV_LOG_ERROR);
#endif
        MeasureCountCost();
        rc = OpenOnly(o, o.openFile);
    } else {
#ifdef KELVRA_BENCH_LIBAVFORMAT
        av_log_set_level(AV_LOG_ERROR);
#endif
        MeasureCountCost();
        std::printf(
            "read speed in %s, per sample read (open and release outside the clock for every "
            "contender; calls = read system calls, syscr of /proc/self/io, per read)\n"
            "  pread = pread() of the same bytes at offsets found once, untimed, by walking the "
            "file's chunk headers\n",
            o.dir.c_str());
#ifdef KELVRA_BENCH_LIBAVFORMAT
        std::printf("  libavformat = %s: av_read_frame in order; av_seek_frame + av_read_frame "
                    "in random order\n",
                    LIBAVFORMAT_IDENT);
#else
        std::printf("  libavformat not found: built without it\n");
#endif
        std::printf("  speed library / X = X's time / the library's (above 1: the library is "
                    "faster)\n");
        const SizeResult large = Compare(o, 1u << 20, o.bytes1m);
        const SizeResult page = Compare(o, 4u << 10, o.bytes4k);
        const SizeResult tiny = Compare(o, 256, o.bytes256);
        const double openRatio = PrintOpen(o);
        PrintGoals(large, page, tiny, openRatio);
    }
    AVIFileExit();
    return rc;
}
