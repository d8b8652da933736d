// What the benchmarks share.
#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kelvra::avi::bench {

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
