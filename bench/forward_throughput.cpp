// Read throughput of the forward reader: every video sample of an
// interleaved video and audio file in order, against plain read() of the
// same file front to back.
//
//   forward_throughput [--dir DIR] [--bytes-1m N] [--bytes-4k N] [--runs R] [--settle S]
//
// For 1 MiB and for 4 KiB video samples it writes, through the library, a
// file in DIR whose video samples add up to N bytes (defaults 1 GiB and
// 256 MiB), each followed by an audio chunk of a quarter of its size, so
// that video and audio chunks alternate in the movi data. Then it reads
// the file R times (default 5) both ways, alternating which path goes
// first: the library path opens a forward reader, gets the video stream
// and reads samples 0, 1, 2, ... with AVIStreamRead until the stream's
// end (the open and release outside the clock); the plain path read()s
// the whole file in 1 MiB pieces (open and close outside the clock). The
// library's MB/s count the video samples' bytes; the plain path's count
// the file's bytes. The page cache cannot be dropped without root, so the
// files are read warm: each is read once both ways before the runs. Before
// each timed run the machine's dirty data is written out and the run
// waits S seconds (default 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// `samples` video samples of `size` bytes, each a key frame followed by an
// audio chunk of size / 4 bytes.
void WriteFile(const std::string& path, uint32_t size, uint64_t samples) {
    const std::vector<uint8_t> sample = SampleBytes(size);
    const uint32_t audioBytes = size / 4;
    const std::vector<uint8_t> pcm = SampleBytes(audioBytes);
    const auto [file, v] = CreateVideoWriter(path, size);
    AVISTREAMINFOA audio{};
    audio.fccType = streamtypeAUDIO;
    audio.dwScale = 1;
    audio.dwRate = 48000;
    audio.dwSampleSize = 4;
    audio.dwSuggestedBufferSize = audioBytes;
    PAVISTREAM a = nullptr;
    HRESULT hr = AVIFileCreateStreamA(file, &a, &audio);
    if (hr < 0) Fail("AVIFileCreateStreamA", hr);
    // 48 kHz stereo 16-bit PCM.
    uint8_t wave[18] = {1, 0, 2, 0};
    Put32(wave + 4, 48000);
    Put32(wave + 8, 48000 * 4);
    wave[12] = 4;
    wave[14] = 16;
    if ((hr = AVIStreamSetFormat(a, 0, wave, sizeof wave)) < 0) Fail("AVIStreamSetFormat", hr);
    const auto audioSamples = static_cast<int32_t>(audioBytes / 4);
    for (uint64_t i = 0; i < samples; ++i) {
        hr = AVIStreamWrite(v, static_cast<int32_t>(i), 1, sample.data(),
                            static_cast<int32_t>(size), AVIIF_KEYFRAME, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite (video)", hr);
        hr = AVIStreamWrite(a, static_cast<int32_t>(i) * audioSamples, audioSamples, pcm.data(),
                            static_cast<int32_t>(audioBytes), 0, nullptr, nullptr);
        if (hr < 0) Fail("AVIStreamWrite (audio)", hr);
    }
    if ((hr = AVIStreamRelease(v)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIStreamRelease(a)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
}

using Clock = std::chrono::steady_clock;

// Seconds to read every video sample in order through the forward reader;
// fails unless exactly `samples` samples of the buffer's size come before
// the end.
double RunLibrary(const std::string& path, std::vector<uint8_t>* buffer, uint64_t samples) {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    HRESULT hr = AVIFileCreateForwardReaderA(&file, path.c_str());
    if (hr < 0) Fail("AVIFileCreateForwardReaderA", hr);
    if ((hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0)) < 0)
        Fail("AVIFileGetStream", hr);
    uint64_t count = 0;
    const auto start = Clock::now();
    for (;; ++count) {
        int32_t bytes = 0;
        hr = AVIStreamRead(stream, static_cast<int32_t>(count), 1, buffer->data(),
                           static_cast<int32_t>(buffer->size()), &bytes, nullptr);
        if (hr == E_AVI_NOMORESAMPLES) break;
        if (hr < 0) Fail("AVIStreamRead", hr);
        if (static_cast<size_t>(bytes) != buffer->size()) Fail("AVIStreamRead's size", bytes);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (count != samples) Fail("the forward reader's sample count", static_cast<long>(count));
    if ((hr = AVIStreamRelease(stream)) < 0) Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) Fail("AVIFileRelease", hr);
    return seconds;
}

// Seconds to read() the whole file front to back; `*bytes` gets how many.
double RunPlain(const std::string& path, std::vector<uint8_t>* piece, uint64_t* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    uint64_t total = 0;
    const auto start = Clock::now();
    for (;;) {
        const ssize_t n = read(fd, piece->data(), piece->size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("read", errno);
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    *bytes = total;
    return seconds;
}

void Compare(const Options& o, uint32_t sampleSize, uint64_t totalBytes) {
    const uint64_t samples = totalBytes / sampleSize > 0 ? totalBytes / sampleSize : 1;
    const double streamMb = static_cast<double>(samples) * sampleSize / 1e6;
    const std::string path = o.dir + "/forward_throughput-" + std::to_string(sampleSize) + ".avi";
    WriteFile(path, sampleSize, samples);
    std::vector<uint8_t> buffer(sampleSize), piece(1u << 20);
    // Warm: both paths once, untimed; the last sample read checked.
    RunLibrary(path, &buffer, samples);
    if (buffer != SampleBytes(sampleSize)) Fail("the library path's bytes", 0);
    uint64_t fileBytes = 0;
    RunPlain(path, &piece, &fileBytes);
    const double fileMb = static_cast<double>(fileBytes) / 1e6;

    std::printf(
        "\n%u-byte video samples (audio chunks of %u bytes between them): %llu samples, "
        "%.1f MB of video samples in a %.1f MB file, %d runs, %.1f s settle, file read warm\n",
        sampleSize, sampleSize / 4, static_cast<unsigned long long>(samples), streamMb, fileMb,
        o.runs, o.settleSeconds);
    std::printf("  %-6s %22s %20s %8s\n", "run", "library MB/s (video)", "plain MB/s (file)",
                "ratio");
    std::vector<double> lib, plain, ratios;
    for (int r = 0; r < o.runs; ++r) {
        double l = 0, p = 0;
        uint64_t read = 0;
        if (r % 2 == 0) {
            Settle(o.settleSeconds);
            l = RunLibrary(path, &buffer, samples);
            Settle(o.settleSeconds);
            p = RunPlain(path, &piece, &read);
        } else {
            Settle(o.settleSeconds);
            p = RunPlain(path, &piece, &read);
            Settle(o.settleSeconds);
            l = RunLibrary(path, &buffer, samples);
        }
        if (read != fileBytes) Fail("the plain path's byte count", static_cast<long>(read));
        lib.push_back(streamMb / l);
        plain.push_back(fileMb / p);
        ratios.push_back(lib.back() / plain.back());
        std::printf("  %-6d %22.1f %20.1f %8.3f\n", r + 1, lib.back(), plain.back(), ratios.back());
    }
    std::printf("  %-6s %22.1f %20.1f %8.3f   (ratio of medians %.3f)\n", "median", Median(lib),
                Median(plain), Median(ratios), Median(lib) / Median(plain));
    std::fflush(stdout);
    unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    InitLibrary();
    std::printf(
        "forward read throughput in %s (MB = 10^6 bytes; library = forward reader, every video "
        "sample in order, MB/s of the video samples' bytes; plain = read() of the whole file "
        "front to back in 1 MiB pieces, MB/s of the file's bytes; ratio = library / plain; "
        "open and release outside the clock on both paths)\n",
        o.dir.c_str());
    Compare(o, 1u << 20, o.bytes1m);
    Compare(o, 4u << 10, o.bytes4k);
    AVIFileExit();
    return 0;
}
