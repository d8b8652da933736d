// Progress: the one progress line of long work on stderr, shown only when
// stderr is a terminal and redrawn at most a few times a second; nothing
// at all is written otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvra::tool {

class Progress {
public:
    // `what` names the work ("verifying", ...); `total` is the amount that
    // Update counts towards (bytes of the file, say).
    Progress(std::string what, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t done);
    // Clears the line; the destructor does it too.
    void Finish();

private:
    std::string what_;
    uint64_t total_;
    bool shown_ = false;
    bool enabled_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace kelvra::tool
