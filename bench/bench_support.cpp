// What the benchmarks share.
#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kelvra::avi::bench {

namespace {

const char* g_program = "bench";
const char* g_usage = "";

}  // namespace

void SetProgram(const char* name, const char* usage) {
    g_program = name;
    g_usage = usage;
}

void Usage(const char* why) {
    std::fprintf(stderr, "%s: %s\n%s", g_program, why, g_usage);
    std::exit(2);
}

void Fail(const char* what, long code) {
    std::fprintf(stderr, "%s: %s failed (0x%08lX)\n", g_program, what,
                 static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    std::exit(1);
}

uint64_t Amount(const char* text) {
    uint64_t value = 0;
    if (!ParseAmount(text, &value)) Usage("not an amount");
    return value;
}

void ParseOptions(int argc, char** argv, CommonOptions* o, const OwnOption& own) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
    if (*end != '\0') return false;
    *value = number * scale;
    return true;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> SampleBytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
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
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kelvra::avi::bench
