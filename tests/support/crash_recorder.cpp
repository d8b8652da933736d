// The crash recorder on the platform layer's file event seam.
#include "support/crash_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/file.h"

namespace kelvra::avi::testing {

namespace {

// Turns the platform's file events into an OpLog through one callback, OnEvent, which the
// constructor installs and the destructor takes out. The callback is a plain function that gets no
// recorder object, so the state lives in these variables, and g_mutex guards them in the callback
// and the members alike. Written bytes are read back within the event itself, before a later write
// can replace them.
std::mutex g_mutex;
std::string g_path;  // the file recorded; empty when no recorder lives
int g_fd = -1;       // the recorder's own descriptor of it
OpLog g_log;
int g_unreadable = 0;

std::string ReadBack(int64_t offset, uint64_t size) {
    // The string has its full size from the start, so whatever cannot be read stays zero and the
    // op keeps its extent.
    std::string bytes(size, '\0');
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = pread(g_fd, bytes.data() + done, size - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    if (done < size) ++g_unreadable;
    return bytes;
}

void OnEvent(const std::string& path, platform::FileEvent event, int64_t offset, uint64_t size) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_path.empty() || path != g_path) return;
    // A failed open leaves g_fd negative, so the next event tries again.
    if (g_fd < 0) g_fd = open(g_path.c_str(), O_RDONLY | O_CLOEXEC);
    FileOp op;
    op.offset = offset;
    switch (event) {
        case platform::FileEvent::kWrite:
            op.kind = OpKind::kWrite;
            break;
        case platform::FileEvent::kMapStore:
            op.kind = OpKind::kMapStore;
            break;
        case platform::FileEvent::kSetSize:
            op.kind = OpKind::kSetSize;
            break;
        case platform::FileEvent::kSync:
            op.kind = OpKind::kSync;
            break;
    }
    if (op.kind == OpKind::kWrite || op.kind == OpKind::kMapStore) {
        if (g_fd < 0) {
            ++g_unreadable;
            op.bytes.assign(size, '\0');
        } else {
            op.bytes = ReadBack(offset, size);
        }
    }
    g_log.ops.push_back(std::move(op));
}

}  // namespace

std::string DescribeOp(const FileOp& op) {
    switch (op.kind) {
        case OpKind::kWrite:
            return "write " + std::to_string(op.offset) + "+" + std::to_string(op.bytes.size());
        case OpKind::kMapStore:
            return "store " + std::to_string(op.offset) + "+" + std::to_string(op.bytes.size());
        case OpKind::kSetSize:
            return "size " + std::to_string(op.offset);
        case OpKind::kSync:
            return "sync";
    }
    return "?";
}

CrashRecorder::CrashRecorder(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_path = path;
        g_fd = -1;
        g_log = OpLog{};
        g_unreadable = 0;
    }
    // The hook goes in last, when the path and the empty log are ready for the first event.
    platform::SetFileEventHook(&OnEvent);
}

CrashRecorder::~CrashRecorder() {
    // The hook comes out before the descriptor is closed; an event arriving after the cleanup
    // finds g_path empty and returns.
    platform::SetFileEventHook(nullptr);
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    g_path.clear();
    g_log = OpLog{};
}

size_t CrashRecorder::size() const {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_log.ops.size();
}

void CrashRecorder::Mark(const std::string& label, int64_t value) {
    std::lock_guard<std::mutex> guard(g_mutex);
    // The op count places the mark: at 3 means after ops 0 to 2 and before op 3.
    g_log.marks.push_back(LogMark{g_log.ops.size(), label, value});
}

OpLog CrashRecorder::Take() {
    std::lock_guard<std::mutex> guard(g_mutex);
    OpLog taken = std::move(g_log);
    // A moved-from log has no promised content, so it is set afresh. Later marks count from 0
    // again, while g_unreadable carries on.
    g_log = OpLog{};
    return taken;
}

int CrashRecorder::unreadable() const {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_unreadable;
}

}  // namespace kelvra::avi::testing
