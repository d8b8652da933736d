// What the interop and large tests share: a file with a video stream, an
// optional PCM audio stream, optional side data and file-level data
// chunks, written through the exported table the way a host does it;
// the deterministic contents it is made of; and running the outside tools.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_walk.h"
#include "support/temp_dir.h"

namespace kelvra::avi::interop {

struct FileSpec {
    int32_t width = 64;
    int32_t height = 48;
    int32_t frames = 50;
    int32_t keyEvery = 5;           // frame f is a key frame when f % keyEvery == 0
    uint32_t videoHandler = 0;      // fccHandler of the video stream
    uint32_t videoCompression = 0;  // biCompression of its format; 0: uncompressed RGB
    int32_t audioRate = 8000;       // 0: no audio stream
    int32_t audioChannels = 1;
    int32_t sideEvery = 0;           // 0: no side data; 1: on every frame; else on frames
                                     // with f % sideEvery == 1
    bool fileData = true;            // two file-level data chunks
    int32_t updateHeadersEvery = 0;  // 0: never; else after every n-th frame
};

// What was written, for comparing with what a reader finds.
struct WrittenFile {
    std::vector<std::string> frameMd5;  // per video frame
    std::vector<bool> frameKey;
    std::vector<uint32_t> sideSizes;  // per video frame, 0 without side data
    std::vector<uint32_t> audioChunkBytes;
    std::vector<std::string> audioChunkMd5;
    std::string audioMd5;  // of all audio bytes in order
    uint64_t audioBytes = 0;
    uint32_t audioSampleFrames = 0;
    int32_t sideChunks = 0;
};

// Called after video frame `frame` (and its audio) was written, with the
// streams still open; a non-empty return stops the writing with that
// message.
using AfterFrame = std::function<std::string(int32_t frame, PAVISTREAM video, PAVISTREAM audio)>;

uint32_t FrameBytes(const FileSpec& spec);
uint32_t AudioBlockAlign(const FileSpec& spec);
uint32_t AudioFramesPerChunk(const FileSpec& spec);

// The bytes of video frame `frame`: a pattern that moves with the frame
// number, with the frame number stamped into its first bytes.
void FillFrame(const FileSpec& spec, int32_t frame, std::vector<uint8_t>* out);
// The bytes of audio chunk `chunk`: 16-bit samples of a deterministic
// sequence.
void FillAudio(const FileSpec& spec, int32_t chunk, std::vector<uint8_t>* out);
// The side data of frame `frame` (sizes vary, odd ones included).
void FillSide(int32_t frame, std::vector<uint8_t>* out);

// Writes the file through the exported table. Returns "" or the first
// failing call with its result.
std::string WriteTestFile(const std::string& path, const FileSpec& spec, WrittenFile* written,
                          const AfterFrame& afterFrame = {});

// "" when `tool` is found on PATH, else a message saying it must be
// installed.
std::string RequireTool(const std::string& tool);

// The start of a command line that runs VLC without an interface, ""
// when VLC is not installed. VLC refuses to run as root, so as root it
// runs as nobody, with its home in `dir`, which is made writable for
// everyone: what it writes must go there.
std::string VlcCommand(const std::string& dir);

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs `command` through the shell, capturing standard output and error.
CommandResult RunCommand(const std::string& command);
// `text` quoted for the shell.
std::string ShellQuote(const std::string& text);
// The non-empty lines of a tool's output, without line-end characters.
std::vector<std::string> Lines(const std::string& text);

// Free bytes on the file system holding `path`, or -1.
int64_t FreeBytes(const std::string& path);

std::string HresultText(HRESULT hr);

// Scratch directories, the top-level chunk list of a file on disk and
// whole-file reads come from the shared test support.
using ScratchDir = testing::TempDir;
using testing::ListTopChunks;
using testing::ReadFileInto;
using testing::TopChunk;

}  // namespace kelvra::avi::interop
