// A system file opened with explicit access, sharing, disposition and
// attribute values, with positioned reads and writes. Sharing is enforced
// between every open of one file, in this process and in others: an open
// whose access the sharing of an existing open denies, or whose own
// sharing denies an access an existing open holds, is refused with the
// sharing violation.
#pragma once

#include <cstdint>
#include <string>
#if defined(_WIN32)
#include <vector>
#endif

#include "KelvraAVI2.h"

namespace kelvra::avi::platform {

// Open parameter values. They are the values hosts and the file format's
// callers already use; only their meaning is reproduced here.
inline constexpr uint32_t kAccessRead = 0x80000000u;
inline constexpr uint32_t kAccessWrite = 0x40000000u;
inline constexpr uint32_t kShareRead = 0x1u;
inline constexpr uint32_t kShareWrite = 0x2u;
inline constexpr uint32_t kCreateNew = 1;         // fail if the file exists
inline constexpr uint32_t kCreateAlways = 2;      // create, or truncate an existing file
inline constexpr uint32_t kOpenExisting = 3;      // fail if the file is missing
inline constexpr uint32_t kOpenAlways = 4;        // open, or create a missing file
inline constexpr uint32_t kTruncateExisting = 5;  // open and truncate; fail if missing
inline constexpr uint32_t kAttributeNormal = 0x80u;
inline constexpr uint32_t kFlagRandomAccess = 0x10000000u;

// One piece of a gathered write.
struct IoSlice {
    const void* data;
    uint32_t size;
};

// One piece of a gathered read.
struct IoBuffer {
    void* data;
    uint32_t size;
};

class FileMap;

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `utf8Path`. Returns 0, or the system error as an HRESULT
    // (0x80070002 missing file, 0x80070003 missing directory, 0x80070005
    // access denied, 0x80070020 sharing violation, ...). E_INVALIDARG when
    // already open or for unknown access/disposition values. A refused
    // create-always open leaves an existing file as it was.
    [[nodiscard]] HRESULT Open(const std::string& utf8Path, uint32_t access, uint32_t shareMode,
                               uint32_t disposition, uint32_t attributes);
    // Opens the existing file `utf8Path` for reading only, making no
    // sharing claim: it neither refuses other opens nor is refused by
    // them, so that a file a writer still holds can be looked at. For
    // programs that examine files; the library's handles never use it.
    // Codes as Open.
    [[nodiscard]] HRESULT OpenUnshared(const std::string& utf8Path);
#if defined(_WIN32)
    bool IsOpen() const { return handle_ != nullptr; }
#else
    bool IsOpen() const { return fd_ >= 0; }
#endif
    // Closes the file if open; releases its sharing claims.
    void Close();

    // Reads up to `size` bytes at `offset`; `*bytesRead` is less than
    // `size` only at the end of the file. Returns 0 or a system error.
    [[nodiscard]] HRESULT ReadAt(int64_t offset, void* buffer, uint32_t size, uint32_t* bytesRead);
    // Fills the buffers one after the other with the bytes from `offset`,
    // in one system call normally (more only when the system returns
    // fewer bytes than asked before the end of the file); `*bytesRead` is
    // less than their total only at the end of the file. Returns 0 or a
    // system error.
    [[nodiscard]] HRESULT ReadGatherAt(int64_t offset, const IoBuffer* buffers, int count,
                                       uint64_t* bytesRead);
    // Writes `size` bytes at `offset`; `*bytesWritten` tells how many were
    // stored before a failure. Returns 0 or a system error (0x80070070
    // when the disk is full).
    [[nodiscard]] HRESULT WriteAt(int64_t offset, const void* data, uint32_t size,
                                  uint32_t* bytesWritten);
    // Writes the slices one after the other from `offset`, in as few
    // system calls as the system allows (one, normally).
    [[nodiscard]] HRESULT WriteGatherAt(int64_t offset, const IoSlice* slices, int count,
                                        uint64_t* bytesWritten);
    [[nodiscard]] HRESULT Size(int64_t* size) const;
    // Sets the end of the file at `size` (cuts or extends with zeros).
    [[nodiscard]] HRESULT SetSize(int64_t size);
    // Writes the file's buffered data to the disk.
    [[nodiscard]] HRESULT FlushToDisk();
    // Writes the file's data, with what is needed to read it back (its
    // size), to the disk: pages stored through shared mappings of the file
    // included. The file's times may stay behind.
    [[nodiscard]] HRESULT SyncData();
    // The first hole of the file at or after `from` (a range the file
    // holds no data for, which reads as zeros: left by a write past the
    // end, or by a cut the file was made long again after) into `*hole`,
    // and where data follows it into `*dataAfter`; both are the file's
    // size when there is no hole before its end, and on systems or file
    // systems that cannot tell. Returns 0 or the system error.
    [[nodiscard]] HRESULT FindHole(int64_t from, int64_t* hole, int64_t* dataAfter) const;

private:
    friend class FileMap;
#if defined(_WIN32)
    void* handle_ = nullptr;  // the system's file handle; null when closed
    // The regions of this file mapped now, which SyncData writes out
    // before the file itself.
    std::vector<FileMap*> views_;
#else
    int fd_ = -1;
#endif
    std::string path_;
};

// A seam for tests that simulate a full disk: when a hook is set, every
// write of `size` bytes at `offset` to the file opened as `path` stores at
// most what the hook returns and then fails as a full disk (0x80070070).
// No hook is set in the library itself.
using WriteLimitHook = uint64_t (*)(const std::string& path, int64_t offset, uint64_t size);
void SetWriteLimitHook(WriteLimitHook hook);

// The steps of an open's sharing claim, in order. The claim is made inside
// a gate of the file: an open whose descriptor may write (one with write
// access, or creating always) passes it alone; read-only ones pass it
// together.
enum class SharingStep {
    kBeforeGate,  // the file is open; nothing of the claim is taken yet
    kGateBusy,    // another open holds the gate; this one is about to wait for it
    kLocksTaken,  // inside the gate, this open's claim is recorded
    kChecked,     // the claim is checked against the other opens; the gate is still held
};

// A seam for tests that pause an open between the steps of its sharing
// claim: when a hook is set, Open calls it with the path it opens as each
// step is reached, and goes on when the hook returns. No hook is set in the
// library itself.
using SharingStepHook = void (*)(const std::string& path, SharingStep step);
void SetSharingStepHookForTesting(SharingStepHook hook);

// A seam for tests that stop the process at a chosen write: when a hook is
// set, every write to the file opened as `path` that passes the argument
// checks calls it once it is over, failed or not, with the write's offset
// and the number of bytes it stored, before the write returns; a hook that
// ends the process there leaves the file as a process killed right after
// that write would. No hook is set in the library itself.
using WriteDoneHook = void (*)(const std::string& path, int64_t offset, uint64_t stored);
void SetWriteDoneHook(WriteDoneHook hook);

// What reaches a file, for tests that record it: a write (`offset`, the
// bytes it stored), a store into a mapping of the file (`offset`, its
// size), a new end of the file (`offset`), and a sync that completed.
enum class FileEvent { kWrite, kMapStore, kSetSize, kSync };

// A seam for tests that record every change made to a file and every
// point at which it was durable: when set, the hook is called with the
// path the file was opened as after each write that stored at least one
// byte, each store into a mapping, each SetSize that succeeded (`offset`
// the new size, `size` 0) and each FlushToDisk or SyncData that succeeded
// (both 0), in the order they happened. The bytes are in the file when it
// is called. No hook is set in the library itself.
using FileEventHook = void (*)(const std::string& path, FileEvent event, int64_t offset,
                               uint64_t size);
void SetFileEventHook(FileEventHook hook);

// A seam for tests of a sync that fails: while set, FlushToDisk and
// SyncData of the file opened as `path` fail with the code the hook
// returns when it is negative, without asking the system (a success code
// lets the sync go ahead). No hook is set in the library itself.
using SyncFailureHook = HRESULT (*)(const std::string& path);
void SetSyncFailureHook(SyncFailureHook hook);

}  // namespace kelvra::avi::platform
