// The record of what one operation of the library does to one file: every
// write, store into a mapping, new end and completed sync, in order, with
// the bytes each write and store left in the file, taken from the platform
// layer's file event seam. A scenario marks points in the record (a
// sample write returned, a flush returned) so that the states a crash
// leaves can be judged against what the caller had been told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::avi::testing {

enum class OpKind { kWrite, kMapStore, kSetSize, kSync };

// One change to the file, or a sync. kWrite and kMapStore: `bytes` were
// stored at `offset`; kSetSize: the file now ends at `offset`; kSync: all
// before it is on the disk.
struct FileOp {
    OpKind kind = OpKind::kWrite;
    int64_t offset = 0;
    std::string bytes;
};

// A point in the record: `at` ops had happened when it was made.
struct LogMark {
    size_t at = 0;
    std::string label;
    int64_t value = 0;
};

struct OpLog {
    std::vector<FileOp> ops;
    std::vector<LogMark> marks;
};

// "write 120+40", "store 88+4", "size 4096", "sync".
std::string DescribeOp(const FileOp& op);

// Records what reaches the file opened as `path` while it lives. One
// recorder at a time in a process: it takes the platform's file event hook.
// The bytes of each write and store are read back with pread on a
// descriptor of its own, opened at the first event, while the hook runs
// (they are in the file then; a store into a shared mapping is seen by
// pread at once).
class CrashRecorder {
public:
    explicit CrashRecorder(const std::string& path);
    ~CrashRecorder();
    CrashRecorder(const CrashRecorder&) = delete;
    CrashRecorder& operator=(const CrashRecorder&) = delete;

    // Ops recorded so far.
    size_t size() const;
    void Mark(const std::string& label, int64_t value = 0);
    // The record so far; recording goes on into an empty one.
    OpLog Take();
    // Events the recorder could not read back (a short pread): a record
    // with such a gap does not describe the file.
    int unreadable() const;
};

}  // namespace kelvra::avi::testing
