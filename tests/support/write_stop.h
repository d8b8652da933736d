// A process stopped right after a chosen write, and a record of the writes
// made to a file, for the library's own tests, through the platform
// layer's write seams: a test runs an operation in a child process that
// ends after write n, as a process killed there would, or records how
// many writes the operation makes and where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::avi::testing {

// The exit status of a process stopped by StopAtWriteForTesting.
inline constexpr int kWriteStopStatus = 42;

// One write to a file, as the platform layer made it.
struct WriteRecord {
    int64_t offset = 0;
    uint64_t stored = 0;  // bytes the write stored
};

// Records every write to the file opened as `utf8Path` in this process
// while it lives. One recorder at a time.
class WriteRecorder {
public:
    explicit WriteRecorder(const std::string& utf8Path);
    ~WriteRecorder();
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // The writes so far, in order.
    std::vector<WriteRecord> writes() const;
};

// From now on in this process, write number `n` (1: the next one) to the
// file opened as `utf8Path` stores at most `bytes` bytes, and then the
// process ends on the spot with kWriteStopStatus (_exit: no destructor
// runs, nothing more reaches the file). It takes the platform's write
// limit seam too: not for a process that also uses
// SetWriteLimitForTesting. Meant for a forked child.
void StopAtWriteForTesting(const std::string& utf8Path, int n, uint64_t bytes);

}  // namespace kelvra::avi::testing
