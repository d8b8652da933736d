// Support shared by the fuzz drivers: the files made from inputs, the
// checks a driver makes on what the library answers, and the reader and
// forward-reader walks that several drivers run on the file they end with.
// Everything here goes through the exported table, as a host does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::fuzz {

using Bytes = std::span<const uint8_t>;

// A directory of this process's own (on tmpfs when there is one), made on
// first use and removed when the process exits normally.
const std::string& WorkDir();
// WorkDir() + "/" + name.
std::string PathFor(const std::string& name);
// Replaces the content of `path` with `bytes`; aborts when that fails.
void WriteFile(const std::string& path, Bytes bytes);
// The whole content of `path` (empty when it cannot be read).
std::vector<uint8_t> ReadFile(const std::string& path);

// While it lives, no single allocation may be larger than an input of
// `inputSize` bytes justifies: a fixed allowance plus a few times the
// input (a buffer for a whole file, a copy of it). Checked when it ends,
// in builds with AddressSanitizer (whose allocator reports each
// allocation); elsewhere it checks nothing.
class AllocationBound {
public:
    explicit AllocationBound(size_t inputSize);
    ~AllocationBound();
    AllocationBound(const AllocationBound&) = delete;
    AllocationBound& operator=(const AllocationBound&) = delete;

    static constexpr size_t kAllowance = 1u << 20;
    static constexpr size_t kTimesInput = 4;

private:
    size_t bound_;
};

// Reports a broken promise of the library and aborts, so that the fuzzer
// keeps the input. printf-style.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fails unless `hr` is a success or one of the library's documented
// failure codes (no stray values such as a size or a raw errno).
void CheckCode(const char* call, HRESULT hr);

// The stream types worth asking for: video, audio, text and MIDI, and
// every type that follows a "strh" chunk header in `bytes`.
std::vector<uint32_t> StreamTypes(Bytes bytes);

// What a walk found, for drivers that compare it with what they wrote.
struct StreamSamples {
    uint32_t type = 0;
    std::vector<std::vector<uint8_t>> samples;  // in order
    std::vector<std::vector<uint8_t>> side;     // per sample; empty without side data
};

// Opens `path` with the reader and takes every call of a reader's file and
// stream handles through its paths: every stream type, the stream
// information in A and W form and with short sizes, the format, the
// stream and file data chunks, sequential reads with and without side
// data to the end, reads at positions picked from the stream information,
// and the end-of-stream rule. Checks what must hold for any file: a
// documented code from every call, sizes within the file and the buffers,
// a read count bounded by the entries the file can hold. Returns the
// open's result; `found`, when given, receives each stream's samples as
// read in order with ReadExt.
HRESULT WalkReader(const std::string& path, std::vector<StreamSamples>* found = nullptr);

// The same for the forward reader: every stream type, Peek, Read and
// ReadExt (with and without a data buffer) to the end of the file.
HRESULT WalkForwardReader(const std::string& path, std::vector<StreamSamples>* found = nullptr);

}  // namespace kelvra::avi::fuzz
