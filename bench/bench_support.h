// What the benchmarks share: amounts with binary suffixes on the command
// line, the sample bytes both paths write or read, the settling before a
// timed run, and medians.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvra::avi::bench {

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

}  // namespace kelvra::avi::bench
