// The stop after write n and the write record: the platform's limit seam
// counts the writes to one path and cuts the chosen one short; its
// write-done seam ends the process after it, or records each write.
#include "support/write_stop.h"

#include <unistd.h>

#include <mutex>

#include "platform/file.h"

namespace kelvra::avi::testing {

namespace {

std::mutex g_mutex;

// The recorder's state.
std::string g_recordPath;
std::vector<WriteRecord> g_records;

// The stop's state.
std::string g_stopPath;
int g_writesLeft = 0;  // counting down to the stopped write
uint64_t g_stopBytes = 0;
bool g_stopping = false;  // the write under way is the stopped one

void Record(const std::string& path, int64_t offset, uint64_t stored) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (path == g_recordPath) g_records.push_back(WriteRecord{offset, stored});
}

uint64_t CountDown(const std::string& path, int64_t, uint64_t size) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (path != g_stopPath || g_writesLeft <= 0) return size;
    if (--g_writesLeft > 0) return size;
    g_stopping = true;
    return size < g_stopBytes ? size : g_stopBytes;
}

void ExitAfterStoppedWrite(const std::string& path, int64_t, uint64_t) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_stopping && path == g_stopPath) _exit(kWriteStopStatus);
}

}  // namespace

WriteRecorder::WriteRecorder(const std::string& utf8Path) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_recordPath = utf8Path;
        g_records.clear();
    }
    platform::SetWriteDoneHook(&Record);
}

WriteRecorder::~WriteRecorder() {
    platform::SetWriteDoneHook(nullptr);
    std::lock_guard<std::mutex> guard(g_mutex);
    g_recordPath.clear();
    g_records.clear();
}

std::vector<WriteRecord> WriteRecorder::writes() const {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_records;
}

void StopAtWriteForTesting(const std::string& utf8Path, int n, uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_stopPath = utf8Path;
        g_writesLeft = n;
        g_stopBytes = bytes;
        g_stopping = false;
    }
    platform::SetWriteLimitHook(&CountDown);
    platform::SetWriteDoneHook(&ExitAfterStoppedWrite);
}

}  // namespace kelvra::avi::testing
