// Read throughput of the forward reader: every video sample of a file in
// order through the library, against one pread() per sample of the very
// same chunk bytes (same offsets, same sizes) on the same file.
//
//   forward_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] [--settle S]
//
// Cases: 256-byte, 4 KiB and 1 MiB video samples alone; 4 KiB and 1 MiB
// video samples each followed by an audio chunk of a quarter of its size.
// Each case writes, through the library, a file in DIR whose video samples
// add up to N bytes (--bytes-1m for the 1 MiB cases, default 1 GiB;
// --bytes-4k for the 4 KiB cases, default 256 MiB, and a sixteenth of it
// for 256 bytes). Before the clock the file's video chunks are found by a
// plain walk of its RIFF structure; the plain path then preads each one's
// data into one buffer, in file order. The library path opens a forward
// reader, gets the video stream and reads samples 0, 1, 2, ... with
// AVIStreamRead until the stream's end (the open and release outside the
// clock on both paths). Both count the same bytes. The runs alternate
// which path goes first; medians of R runs (default 5). Read system calls
// per sample come from /proc/self/io (syscr) around each run. The page
// cache cannot be dropped without root, so the files are read warm: each
// is read once both ways before the runs. Before each timed run the
// machine's dirty data is written out and the run waits S seconds
// (default 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

using namespace kelvra::avi::bench;

namespace {

struct Options : CommonOptions {};

Options Parse(int argc, char** argv) {
    SetProgram("forward_throughput",
               "usage: forward_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] "
               "[--settle S]\n"
               "N may end in k, m or g (binary units).\n");
    Options o;
    ParseOptions(argc, argv, &o, [](const std::string&, const auto&) { return false; });
    return o;
}

// `samples` video samples of `size` bytes, each a key frame, each followed
// by an audio chunk of size / 4 bytes when `withAudio`.
void WriteFile(const std::string& path, uint32_t size, uint64_t samples, bool withAudio) {
    const std::vector<uint8_t> sample = SampleBytes(size);
    const uint32_t audioBytes = size / 4;
    const std::vector<uint8_t> pcm = SampleBytes(audioBytes);
    const auto [file, v] = CreateVideoWriter(path, size);
    PAVISTREAM a = nullptr;
    HRESULT hr = S_OK;
    if (withAudio) {
        AVISTREAMINFOA audio{};
        audio.fccType = streamtypeAUDIO;
        audio.dwScale = 1;
        audio.dwRate = 48000;
        audio.dwSampleSize = 4;
        audio.dwSuggestedBufferSize = audioBytes;
        hr = AVIFileCreateStreamA(file, &a, &audio);
        if (hr < 0) Fail("AVIFileCreateStreamA", hr);
        // 48 kHz stereo 16-bit PCM.
        uint8_t wave[18] = {1, 0, 2, 0};
        Put32(wave + 4, 48000);
        Put32(wave + 8, 48000 * 4);
        wave[12] = 4;
        wave[14] = 16;
        if ((hr = AVIStreamSetFormat(a, 0, wave, sizeof wave)) < 0) Fail("AVIStreamSetFormat", hr);
    }
    const auto audioSamples = static_cast<int32_t>(audioBytes / 4);
    for (uint64_t i = 0; i < samples; ++i) {
        hr = AVIStreamWrite(v, static_cast<int32_t>(i), 1, sample.data(),
                            static_cast<int32_t>(size), AVIIF_KEYFRAME, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite (video)", hr);
        if (!withAudio) continue;
        hr = AVIStreamWrite(a, static_cast<int32_t>(i) * audioSamples, audioSamples, pcm.data(),
                            static_cast<int32_t>(audioBytes), 0, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite (audio)", hr);
    }
    if ((hr = AVIStreamRelease(v)) < 0) Fail("AVIStreamRelease", hr);
    if (a != nullptr && (hr = AVIStreamRelease(a)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
}

// Where one video sample's bytes are.
struct Extent {
    uint64_t offset;
    uint32_t size;
};

// Walks the chunks of [begin, end) of `bytes`, entering every RIFF and
// LIST, and lists the data of the chunks named "00d?" in file order.
void FindVideo(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end,
               std::vector<Extent>* out) {
    while (begin + 8 <= end) {
        const uint8_t* p = bytes.data() + begin;
        const uint32_t size = Get32(p + 4);
        const uint64_t next = begin + 8 + size + (size & 1u);
        const bool list = (p[0] == 'R' && p[1] == 'I' && p[2] == 'F' && p[3] == 'F') ||
                          (p[0] == 'L' && p[1] == 'I' && p[2] == 'S' && p[3] == 'T');
        if (list && size >= 4) {
            FindVideo(bytes, begin + 12, std::min<uint64_t>(begin + 8 + size, end), out);
        } else if (p[0] == '0' && p[1] == '0' && p[2] == 'd') {
            out->push_back({begin + 8, size});
        }
        begin = next;
    }
}

std::vector<Extent> VideoExtents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::vector<Extent> extents;
    FindVideo(bytes, 0, bytes.size(), &extents);
    return extents;
}

// The read system calls this process has made so far.
uint64_t ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    uint64_t readCalls = 0;
};

// Every video sample in order through the forward reader; fails unless
// exactly `samples` samples of the buffer's size come before the end.
Run RunLibrary(const std::string& path, std::vector<uint8_t>* buffer, uint64_t samples) {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    HRESULT hr = AVIFileCreateForwardReaderA(&file, path.c_str());
    if (hr < 0) Fail("AVIFileCreateForwardReaderA", hr);
    if ((hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0)) < 0)
        Fail("AVIFileGetStream", hr);
    uint64_t count = 0;
    Run run;
    const uint64_t calls = ReadCalls();
    const auto start = Clock::now();
    for (;; ++count) {
        int32_t bytes = 0;
        hr = AVIStreamRead(stream, static_cast<int32_t>(count), 1, buffer->data(),
                           static_cast<int32_t>(buffer->size()), &bytes, nullptr);
        if (hr == E_AVI_NOMORESAMPLES) break;
        if (hr < 0) Fail("AVIStreamRead", hr);
        if (static_cast<size_t>(bytes) != buffer->size()) Fail("AVIStreamRead's size", bytes);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.readCalls = ReadCalls() - calls;
    if (count != samples) Fail("the forward reader's sample count", static_cast<long>(count));
    if ((hr = AVIStreamRelease(stream)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
    return run;
}

// One pread() per sample of the same bytes into the same buffer.
Run RunPlain(const std::string& path, const std::vector<Extent>& extents,
             std::vector<uint8_t>* buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    Run run;
    const uint64_t calls = ReadCalls();
    const auto start = Clock::now();
    for (const Extent& e : extents) {
        const ssize_t n = pread(fd, buffer->data(), e.size, static_cast<off_t>(e.offset));
        if (n != static_cast<ssize_t>(e.size)) Fail("pread", n < 0 ? errno : n);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.readCalls = ReadCalls() - calls;
    close(fd);
    return run;
}

void Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes, bool withAudio) {
    const uint64_t samples = totalBytes / sampleSize > 0 ? totalBytes / sampleSize : 1;
    const double streamMb = static_cast<double>(samples) * sampleSize / 1e6;
    const std::string path = o.dir + "/forward_throughput-" + std::to_string(sampleSize) +
                             (withAudio ? "-av" : "") + ".avi";
    WriteFile(path, sampleSize, samples, withAudio);
    const std::vector<Extent> extents = VideoExtents(path);
    if (extents.size() != samples)
        Fail("the plain walk's sample count", static_cast<long>(extents.size()));
    std::vector<uint8_t> buffer(sampleSize);
    // Warm: both paths once, untimed; the last sample read checked.
    RunLibrary(path, &buffer, samples);
    if (buffer != SampleBytes(sampleSize)) Fail("the library path's bytes", 0);
    buffer.assign(sampleSize, 0);
    RunPlain(path, extents, &buffer);
    if (buffer != SampleBytes(sampleSize)) Fail("the plain path's bytes", 0);

    std::printf(
        "\n%u-byte video samples%s: %llu samples, %.1f MB, %d runs, %.1f s settle, "
        "file read warm\n",
        sampleSize,
        withAudio ? (" each followed by a " + std::to_string(sampleSize / 4) + "-byte audio chunk")
                        .c_str()
                  : " alone",
        static_cast<unsigned long long>(samples), streamMb, o.runs, o.settleSeconds);
    std::printf("  %-6s %12s %12s %8s %10s %10s %10s %10s\n", "run", "library MB/s", "pread MB/s",
                "ratio", "lib us/s", "pread us/s", "lib rd/s", "pread rd/s");
    std::vector<double> lib, plain, ratios, libUs, plainUs, libCalls, plainCalls;
    const auto n = static_cast<double>(samples);
    for (int r = 0; r < o.runs; ++r) {
        Run l, p;
        if (r % 2 == 0) {
            Settle(o.settleSeconds);
            l = RunLibrary(path, &buffer, samples);
            Settle(o.settleSeconds);
            p = RunPlain(path, extents, &buffer);
        } else {
            Settle(o.settleSeconds);
            p = RunPlain(path, extents, &buffer);
            Settle(o.settleSeconds);
            l = RunLibrary(path, &buffer, samples);
        }
        lib.push_back(streamMb / l.seconds);
        plain.push_back(streamMb / p.seconds);
        ratios.push_back(lib.back() / plain.back());
        libUs.push_back(l.seconds * 1e6 / n);
        plainUs.push_back(p.seconds * 1e6 / n);
        libCalls.push_back(static_cast<double>(l.readCalls) / n);
        plainCalls.push_back(static_cast<double>(p.readCalls) / n);
        std::printf("  %-6d %12.1f %12.1f %8.3f %10.3f %10.3f %10.4f %10.4f\n", r + 1, lib.back(),
                    plain.back(), ratios.back(), libUs.back(), plainUs.back(), libCalls.back(),
                    plainCalls.back());
    }
    std::printf(
        "  %-6s %12.1f %12.1f %8.3f %10.3f %10.3f %10.4f %10.4f   (ratio of medians "
        "%.3f)\n",
        "median", Median(lib), Median(plain), Median(ratios), Median(libUs), Median(plainUs),
        Median(libCalls), Median(plainCalls), Median(lib) / Median(plain));
    std::fflush(stdout);
    unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    InitLibrary();
    std::printf(
        "forward read throughput in %s (MB = 10^6 bytes of video samples; library = forward "
        "reader, every video sample in order; pread = one pread() per video sample of the same "
        "chunk bytes; ratio = library / pread; us/s = microseconds per sample; rd/s = read "
        "system calls per sample, from /proc/self/io; open and release outside the clock on "
        "both paths)\n",
        o.dir.c_str());
    Compare(o, 256, o.bytes4k / 16, false);
    Compare(o, 4u << 10, o.bytes4k, false);
    Compare(o, 4u << 10, o.bytes4k, true);
    Compare(o, 1u << 20, o.bytes1m, false);
    Compare(o, 1u << 20, o.bytes1m, true);
    AVIFileExit();
    return 0;
}
