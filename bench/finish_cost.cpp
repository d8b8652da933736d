// finish_cost: what finishing a recording costs. A 1 GiB recording of
// 1 MiB samples is written, then released (the release syncs the data
// and indexes to the disk before its trailer, and each trailer step
// after), beside the plainest way to make the same bytes durable: writing
// them with pwritev and one fdatasync. Runs alternate; medians are
// printed.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace kelvra::avi::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The library: the samples, then the timed release.
double LibraryFinish(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& sample) {
    VideoWriter w = CreateVideoWriter(path, static_cast<uint32_t>(sample.size()));
    for (uint64_t done = 0, i = 0; done < bytes; done += sample.size(), ++i) {
        const HRESULT hr = AVIStreamWrite(w.stream, static_cast<int32_t>(i), 1, sample.data(),
                                          static_cast<int32_t>(sample.size()), 0x10, nullptr,
                                          nullptr);
        if (hr < 0) Fail("AVIStreamWrite", hr);
    }
    if (AVIStreamRelease(w.stream) < 0) Fail("AVIStreamRelease", -1);
    const Clock::time_point start = Clock::now();
    const HRESULT hr = AVIFileRelease(w.file);
    const double s = Seconds(start);
    if (hr < 0) Fail("AVIFileRelease", hr);
    return s;
}

// The same bytes with pwritev, then the timed fdatasync.
double PlainSync(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& sample) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("open", errno);
    uint8_t header[8] = {};
    for (uint64_t done = 0; done < bytes; done += sample.size()) {
        iovec pieces[2] = {{header, sizeof header},
                           {const_cast<uint8_t*>(sample.data()), sample.size()}};
        if (pwritev(fd, pieces, 2, static_cast<off_t>(done + done / sample.size() * 8)) < 0) {
            Fail("pwritev", errno);
        }
    }
    const Clock::time_point start = Clock::now();
    if (fdatasync(fd) != 0) Fail("fdatasync", errno);
    const double s = Seconds(start);
    close(fd);
    return s;
}

}  // namespace
}  // namespace kelvra::avi::bench

int main(int argc, char** argv) {
    using namespace kelvra::avi::bench;
    SetProgram("finish_cost", "usage: finish_cost [--dir DIR] [--bytes-1m N] [--runs R] [--settle S]");
    CommonOptions options;
    ParseOptions(argc, argv, &options, [](const std::string&, const auto&) { return false; });
    InitLibrary();
    const std::vector<uint8_t> sample = SampleBytes(1u << 20);
    const std::string libraryPath = options.dir + "/finish_library.avi";
    const std::string plainPath = options.dir + "/finish_plain.bin";
    std::vector<double> library, plain;
    for (int run = 0; run < options.runs; ++run) {
        Settle(options.settleSeconds);
        library.push_back(LibraryFinish(libraryPath, options.bytes1m, sample));
        Settle(options.settleSeconds);
        plain.push_back(PlainSync(plainPath, options.bytes1m, sample));
    }
    unlink(libraryPath.c_str());
    unlink(plainPath.c_str());
    std::printf("finish of %llu bytes in 1 MiB samples, median of %d runs:\n",
                static_cast<unsigned long long>(options.bytes1m), options.runs);
    std::printf("  library release        %8.3f s\n", Median(library));
    std::printf("  pwritev + fdatasync    %8.3f s (the same bytes made durable)\n", Median(plain));
    return 0;
}
