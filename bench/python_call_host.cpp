// The C side of bench/python_calls.py: the same per-sample calls the
// Python binding makes, from a C++ host, so that the binding's cost per
// call is the difference of the two loop times.
//
//   python_call_host write FILE SIZE N   a random-access writer with one
//       video stream, N key frames of SIZE bytes through AVIStreamWrite,
//       the file released (finished) at the end; the file is kept;
//   python_call_host read FILE SIZE N    the file opened with the reader,
//       its first video stream read at positions 0 .. N-1 through
//       AVIStreamRead into one buffer of SIZE bytes.
// Prints "measure loop=SECONDS": the time of the call loop alone (opening,
// set-up and release outside the clock).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench = kelvra::avi::bench;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Write(const std::string& path, uint32_t size, uint64_t samples) {
    const std::vector<uint8_t> sample = bench::SampleBytes(size);
    const auto [file, stream] = bench::CreateVideoWriter(path, size);
    const auto start = Clock::now();
    for (uint64_t i = 0; i < samples; ++i) {
        const HRESULT hr = AVIStreamWrite(stream, static_cast<int32_t>(i), 1, sample.data(),
                                          static_cast<int32_t>(size), AVIIF_KEYFRAME, nullptr,
                                          nullptr);
        if (hr < 0) bench::Fail("AVIStreamWrite", hr);
    }
    const double loop = SecondsSince(start);
    HRESULT hr = AVIStreamRelease(stream);
    if (hr < 0) bench::Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) bench::Fail("AVIFileRelease", hr);
    return loop;
}

double Read(const std::string& path, uint32_t size, uint64_t samples) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path.c_str(), 0, nullptr);
    if (hr < 0) bench::Fail("AVIFileOpenA", hr);
    PAVISTREAM stream = nullptr;
    if ((hr = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0)) < 0) {
        bench::Fail("AVIFileGetStream", hr);
    }
    std::vector<uint8_t> buffer(size);
    const auto start = Clock::now();
    for (uint64_t i = 0; i < samples; ++i) {
        int32_t got = 0;
        hr = AVIStreamRead(stream, static_cast<int32_t>(i), 1, buffer.data(),
                           static_cast<int32_t>(size), &got, nullptr);
        if (hr < 0) bench::Fail("AVIStreamRead", hr);
    }
    const double loop = SecondsSince(start);
    if ((hr = AVIStreamRelease(stream)) < 0) bench::Fail("AVIStreamRelease", hr);
    if ((hr = AVIFileRelease(file)) < 0) bench::Fail("AVIFileRelease", hr);
    return loop;
}

}  // namespace

int main(int argc, char** argv) {
    bench::SetProgram("python_call_host", "usage: python_call_host write|read FILE SIZE N\n");
    if (argc != 5) bench::Usage("four arguments");
    const std::string mode = argv[1];
    uint64_t size = 0;
    uint64_t samples = 0;
    if (!bench::ParseAmount(argv[3], &size) || size == 0 || size > 0x7FFFFFF0u) {
        bench::Usage("SIZE out of range");
    }
    if (!bench::ParseAmount(argv[4], &samples) || samples > 0x7FFFFFFFu) {
        bench::Usage("N out of range");
    }
    bench::InitLibrary();
    double loop = 0;
    if (mode == "write") {
        loop = Write(argv[2], static_cast<uint32_t>(size), samples);
    } else if (mode == "read") {
        loop = Read(argv[2], static_cast<uint32_t>(size), samples);
    } else {
        bench::Usage("the mode is write or read");
    }
    std::printf("measure loop=%.9f\n", loop);
    return 0;
}
