// The platform layer's test seams, shared by both systems' files and views.
#include "platform/test_seams.h"

namespace kelvra::avi::platform {

namespace seams {

// Holds the hook pointers that the inline functions in test_seams.h load at each seam, and the
// setters that swap them; storing null turns a seam off again.
std::atomic<SharingStepHook> sharingStep{nullptr};
std::atomic<WriteLimitHook> writeLimit{nullptr};
std::atomic<WriteDoneHook> writeDone{nullptr};
std::atomic<MapRefusalHook> mapRefusal{nullptr};
std::atomic<MapStoreHook> mapStore{nullptr};
std::atomic<FileEventHook> fileEvent{nullptr};
std::atomic<SyncFailureHook> syncFailure{nullptr};

}  // namespace seams

// WriteAllowance caps the hook's answer at the total, so 10 for a 4-byte write still allows 4.
void SetWriteLimitHook(WriteLimitHook hook) {
    seams::writeLimit.store(hook, std::memory_order_relaxed);
}

// Relaxed order publishes only the pointer; data the hook reads needs its own synchronization.
void SetSharingStepHookForTesting(SharingStepHook hook) {
    seams::sharingStep.store(hook, std::memory_order_relaxed);
}

void SetWriteDoneHook(WriteDoneHook hook) {
    seams::writeDone.store(hook, std::memory_order_relaxed);
}

// Only a negative result refuses a mapping; S_FALSE counts as S_OK.
void SetMapRefusalHook(MapRefusalHook hook) {
    seams::mapRefusal.store(hook, std::memory_order_relaxed);
}

void SetMapStoreHook(MapStoreHook hook) { seams::mapStore.store(hook, std::memory_order_relaxed); }

void SetFileEventHook(FileEventHook hook) {
    seams::fileEvent.store(hook, std::memory_order_relaxed);
}

// Does not wait for calls under way: a thread that already loaded the old hook may still run it
// after this returns.
void SetSyncFailureHook(SyncFailureHook hook) {
    seams::syncFailure.store(hook, std::memory_order_relaxed);
}

}  // namespace kelvra::avi::platform
