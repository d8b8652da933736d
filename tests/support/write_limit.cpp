// The simulated full disk: a table of limits by path behind the platform
// layer's write seam.
#include "support/write_limit.h"

#include <map>
#include <mutex>

#include "platform/file.h"

namespace kelvra::avi::testing {

namespace {

std::mutex g_mutex;
std::map<std::string, int64_t, std::less<>> g_limits;

uint64_t BytesBelowLimit(const std::string& path, int64_t offset, uint64_t size) {
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_limits.find(path);
    if (it == g_limits.end()) return size;
    if (offset >= it->second) return 0;
    const auto room = static_cast<uint64_t>(it->second - offset);
    return size < room ? size : room;
}

}  // namespace

void SetWriteLimitForTesting(const std::string& utf8Path, int64_t limit) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (limit < 0) {
        g_limits.erase(utf8Path);
    } else {
        g_limits[utf8Path] = limit;
    }
    platform::SetWriteLimitHook(g_limits.empty() ? nullptr : &BytesBelowLimit);
}

}  // namespace kelvra::avi::testing
