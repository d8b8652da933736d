// A recording made for the crash explorer: a writer with three streams
// whose positions are exact (video, one sample per chunk; audio of 4-byte
// samples; a video-like stream of two samples per chunk), fed
// self-identifying payloads, with every write, flush, header update and
// release marked in the crash recorder's log and entered in the model the
// states are judged against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KelvraAVI2.h"
#include "support/crash_checker.h"
#include "support/crash_recorder.h"
#include "writer/riff_state.h"

namespace kelvra::avi::testing {

inline constexpr int kVideoStream = 0;  // "vids", 25/s, one sample per chunk
inline constexpr int kAudioStream = 1;  // "auds", 4-byte samples, 8000/s
inline constexpr int kPairStream = 2;   // "vids", 50/s, two samples per chunk
inline constexpr int kCrashStreams = 3;

struct RecordingOptions {
    bool smallRiffs = false;  // RIFFs ending at `limits` rather than near 1 GiB
    RiffLimits limits{0, 0};
    bool refuseMaps = false;  // the writer's path without mappings
};

class CrashRecording {
public:
    // Creates the writer for `path` and its streams; with `recordNow` the
    // recorder starts before the file is created (its base is empty).
    CrashRecording(const std::string& path, const RecordingOptions& options, bool recordNow);
    // Releases what is still open, unrecorded.
    ~CrashRecording();
    CrashRecording(const CrashRecording&) = delete;
    CrashRecording& operator=(const CrashRecording&) = delete;

    // Starts the recorder now: the file as it stands is the base.
    void StartRecording();
    // Writes the stream's next chunk of `size` bytes (and `sideSize` bytes
    // of side data with `ext`); the write must succeed.
    void Write(int stream, uint32_t size, bool ext = false, uint32_t sideSize = 0);
    // Writes the standard mix of the three streams, `videoChunks` video
    // chunks with audio and pair chunks between them.
    void WriteMix(int videoChunks, uint32_t videoSize = 0);
    void Flush();
    void UpdateHeaders();
    void Release();
    // Marks a structure boundary at this point of the log.
    void Boundary();
    // Ends the recording: the log so far, and no more recording.
    OpLog Stop();

    const std::string& path() const { return path_; }
    CrashModel& model() { return model_; }
    int chunks(int stream) const { return chunks_[stream]; }
    size_t ops() const { return recorder_ ? recorder_->size() : 0; }

private:
    void Mark(const std::string& label, int64_t value);

    std::string path_;
    RecordingOptions options_;
    std::unique_ptr<CrashRecorder> recorder_;
    PAVIFILE file_ = nullptr;
    PAVISTREAM streams_[kCrashStreams] = {};
    int chunks_[kCrashStreams] = {};
    int32_t next_[kCrashStreams] = {};
    int mixed_ = 0;  // WriteMix's chunks so far
    CrashModel model_;
};

// Structure boundaries in a log: writes of RIFF, LIST, JUNK and ix## chunk
// headers, and new ends of the file, with the marks labelled "boundary".
std::vector<size_t> StructureBoundaries(const OpLog& log);

}  // namespace kelvra::avi::testing
