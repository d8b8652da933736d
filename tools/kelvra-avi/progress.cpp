// Progress: a percentage line on a terminal's stderr.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace kelvra::tool {

// Redraws one stderr line in place: Update overwrites it after a carriage return and Finish erases
// it, with shown_ telling both whether a line is up.
Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)), total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call, or the first after Finish, draws at once; others within 200 ms are dropped,
    // even one that reaches the total.
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    // A total of 0 gives 100.0 instead of dividing by zero.
    const double percent =
        total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    std::fprintf(stderr, "\r%s: %5.1f%% (%llu of %llu MiB)", what_.c_str(), percent,
                 static_cast<unsigned long long>(done >> 20),
                 static_cast<unsigned long long>(total_ >> 20));
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!shown_) return;
    shown_ = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace kelvra::tool
