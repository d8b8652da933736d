// Test support: recordings written with the library through its exported
// table, whose every sample the test knows: a video stream with a bitmap
// format and side data on every frame, a PCM stream, one file-level chunk.
// A copy taken before the release is the file of a writer that died.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::avi::testing {

struct RecordingPlan {
    int frames = 30;
    uint32_t frameBytes = 4001;  // odd, so the chunks carry pad bytes
    int keyInterval = 5;
    int updateEvery = 0;            // header update after this many frames; 0: never
    std::string copyBeforeRelease;  // path of a copy of the file just before the release
    int copyAfterFrames = -1;       // take that copy after this many frames (-1: at the end)
    bool keepSamples = true;        // false: Recording holds no frames, sides or audio
};

struct Recording {
    std::vector<std::string> frames;  // as written
    std::vector<std::string> sides;
    std::vector<std::string> audio;
    std::string note;  // the file-level "ICMT" chunk
    int keyFrames = 0;
};

// The bytes of frame `f`, its side data and its audio chunk.
std::string FrameBytes(int f, uint32_t size);
std::string SideBytes(int f);
std::string AudioBytes(int f);

// Writes `path`; every call must succeed (test failures otherwise).
Recording WriteRecording(const std::string& path, const RecordingPlan& plan);

// The concatenation of some of the pieces: the first `count` (all: -1).
std::string Joined(const std::vector<std::string>& pieces, int count = -1);

// Copies a file, whole.
bool CopyFile(const std::string& from, const std::string& to);

}  // namespace kelvra::avi::testing
