// The platform layer's test seams as its files and views reach them, on
// either system: each hook is null in production, so a seam costs one
// relaxed load. The hooks' types and setters are declared with the classes
// they watch (file.h, file_map.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/result.h"

namespace kelvra::avi::platform::seams {

extern std::atomic<SharingStepHook> sharingStep;
extern std::atomic<WriteLimitHook> writeLimit;
extern std::atomic<WriteDoneHook> writeDone;
extern std::atomic<MapRefusalHook> mapRefusal;
extern std::atomic<MapStoreHook> mapStore;
extern std::atomic<FileEventHook> fileEvent;
extern std::atomic<SyncFailureHook> syncFailure;

// An open of `path` has reached `step` of its sharing claim.
inline void ReachSharingStep(const std::string& path, SharingStep step) {
    if (const SharingStepHook hook = sharingStep.load(std::memory_order_relaxed)) hook(path, step);
}

// How many of the `total` bytes a write at `offset` may store.
inline uint64_t WriteAllowance(const std::string& path, int64_t offset, uint64_t total) {
    if (const WriteLimitHook hook = writeLimit.load(std::memory_order_relaxed)) {
        return std::min(total, hook(path, offset, total));
    }
    return total;
}

// A write at `offset` is over, having stored `stored` bytes.
inline void WriteDone(const std::string& path, int64_t offset, uint64_t stored) {
    if (const WriteDoneHook hook = writeDone.load(std::memory_order_relaxed)) {
        hook(path, offset, stored);
    }
}

// S_OK, or the failure a test makes a mapping of the region give.
inline HRESULT MapRefusal(const std::string& path, int64_t offset, uint64_t length) {
    if (const MapRefusalHook hook = mapRefusal.load(std::memory_order_relaxed)) {
        const HRESULT refused = hook(path, offset, length);
        if (refused < 0) return refused;
    }
    return S_OK;
}

// The region was just stored through a mapping.
inline void MapStored(const std::string& path, int64_t offset, size_t size) {
    if (const MapStoreHook hook = mapStore.load(std::memory_order_relaxed))
        hook(path, offset, size);
}

// `event` reached the file opened as `path`.
inline void Happened(const std::string& path, FileEvent event, int64_t offset, uint64_t size) {
    if (const FileEventHook hook = fileEvent.load(std::memory_order_relaxed))
        hook(path, event, offset, size);
}

// S_OK, or the failure a test makes a sync of the file give.
inline HRESULT SyncRefusal(const std::string& path) {
    if (const SyncFailureHook hook = syncFailure.load(std::memory_order_relaxed)) {
        const HRESULT refused = hook(path);
        if (refused < 0) return refused;
    }
    return S_OK;
}

}  // namespace kelvra::avi::platform::seams
