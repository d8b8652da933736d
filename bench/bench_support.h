// What the benchmarks share: amounts with binary suffixes on the command
// line, the sample bytes both paths write or read, the settling before a
// timed run, medians, and running the program again in a child process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::bench {

// The options every side-by-side comparison takes.
struct CommonOptions {
    std::string dir = ".";
    uint64_t bytes1m = uint64_t{1} << 30;    // bytes written or read with 1 MiB samples
    uint64_t bytes4k = uint64_t{256} << 20;  // with 4 KiB samples
    int runs = 5;
    double settleSeconds = 1;
};

// The program's name and usage lines, for Usage and Fail.
void SetProgram(const char* name, const char* usage);
// Prints why and the usage lines, and exits with 2.
[[noreturn]] void Usage(const char* why);
// Prints what failed with its code, and exits with 1.
[[noreturn]] void Fail(const char* what, long code);
// Checks that the library's entry table is filled and initialises the
// library; Fail on either.
void InitLibrary();
// A random-access writer on `path` with one 25/s video stream for samples
// of `sampleSize` bytes, a 40-byte picture header as its format; Fail on
// any error. The header gives a picture of 1 by 1 with no planes or bits,
// unless `picture` describes one (a reader that decodes the frames, such
// as ffprobe, then takes the stream for what it is).
struct VideoWriter {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
};
struct Picture {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
};
VideoWriter CreateVideoWriter(const std::string& path, uint32_t sampleSize,
                              const Picture& picture = {});
// An amount (see ParseAmount), or Usage.
uint64_t Amount(const char* text);

// Offered each option first: returns whether it is the program's own,
// reading its value, if it has one, through `value` (which ends in Usage
// when the value is missing).
using OwnOption =
    std::function<bool(const std::string& option, const std::function<const char*()>& value)>;
// Walks the command line: the program's own options, then --dir,
// --bytes-1m, --bytes-4k, --runs and --settle into `*options`; --help and
// anything unknown end in Usage.
void ParseOptions(int argc, char** argv, CommonOptions* options, const OwnOption& own);

// A number that may end in k, m or g (binary units); false when `text` is
// not one.
bool ParseAmount(const char* text, uint64_t* value);

void Put32(uint8_t* p, uint32_t v);
uint32_t Get32(const uint8_t* p);

// `size` bytes of a fixed pseudo-random sequence.
std::vector<uint8_t> SampleBytes(uint32_t size);

// Outside the clock: no dirty data left on the machine, then a pause of
// `seconds`, so that every timed run starts alike.
void Settle(double seconds);

double Median(std::vector<double> values);

// The running program's own file, to run it again in a child process.
std::string SelfPath();
// The full name of `program` in a folder of PATH, or "" when none has it.
std::string FindOnPath(const char* program);
// Runs `args` (the program's path first) in a child process, with its
// standard output collected into `*output` and its standard error the
// caller's; returns its exit code, or -1 when it could not start or did not
// exit normally.
int RunChild(const std::vector<std::string>& args, std::string* output);

}  // namespace kelvra::avi::bench
