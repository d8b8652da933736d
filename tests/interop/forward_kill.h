// Recordings killed part-way, for the forward reader's tests: a child
// process records video and audio through the exported table, reporting
// every write that returned, and is killed with SIGKILL at a chosen moment.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::interop {

// What the child records: per frame one video sample, then one audio
// chunk, and every `updateEvery` frames an AVIFileUpdateHeaders.
struct Recording {
    int frames = 0;
    uint32_t frameBytes = 0;  // frame f has frameBytes + f % 7 bytes (odd sizes among them)
    int keyEvery = 4;         // frame f is a key frame when f % keyEvery == 0
    int sideEvery = 3;        // side data on frames with f % sideEvery == 1 (sizes odd and even)
    uint32_t audioBytes = 0;  // per audio chunk, two bytes a sample
    int updateEvery = 10;
    int bigFrame = -1;  // this frame, when given, has bigBytes instead
    uint32_t bigBytes = 0;
};

enum : int32_t { kVideo = 0, kAudio = 1, kUpdate = 2 };

// One call of the recording: a sample write or a header update.
struct Event {
    int32_t stream = kVideo;  // kVideo, kAudio or kUpdate
    int32_t index = 0;        // the sample's number among its stream's writes
    int32_t lStart = 0;
    int32_t lSamples = 1;
    uint32_t size = 0;
    bool key = false;
    uint32_t sideSize = 0;
};
std::vector<Event> Plan(const Recording& recording);
// The index in `plan` of the video write of frame `frame`.
size_t EventOfFrame(const std::vector<Event>& plan, int frame);

// The bytes of a sample and of its side data: pseudo-random, different
// for each stream and sample, repeating nowhere.
std::string SampleData(const Event& e);
std::string SideData(const Event& e);
uint64_t Checksum(const std::string& bytes);

// What the child reports after each call returned.
struct Report {
    int32_t stream = 0;
    int32_t index = 0;
    uint32_t size = 0;
    uint64_t checksum = 0;
    uint32_t key = 0;
    uint32_t sideSize = 0;
    uint64_t sideChecksum = 0;
    HRESULT hr = S_OK;
};

// When the parent kills the child.
enum class KillAt {
    Blocked,     // after `events` reports, while the child waits between calls
    InsideNext,  // after `events` reports, while the next call (a big write) runs
    PastSize,    // at the first report after which the file is larger than `size`
};
struct Kill {
    KillAt at = KillAt::Blocked;
    size_t events = 0;
    int64_t size = 0;
};

// A named kill moment, for tables of cases.
struct KillCase {
    const char* name;
    Kill kill;
};
void PrintTo(const KillCase& c, std::ostream* os);

// 40 frames of about 20 KB with 1 KB audio chunks, headers updated every
// 10 frames; frame 25 is 96 MiB, for a kill in the middle of its write.
Recording QuickRecording();
// 1100 frames of about 1 MiB with 16 KiB audio chunks (about 1.15 GiB),
// headers updated every 50 frames; frame 1050, well inside the AVIX RIFF,
// is 64 MiB.
Recording LargeRecording();
// Kill moments of the quick recording's plan `plan`, between calls: after
// the first frame and audio chunk, after odd side data, around the first
// header update, with headers stale by eight writes, around the big frame
// and after the whole recording.
std::vector<KillCase> QuickMoments(const std::vector<Event>& plan);
// Kill moments of the large recording's plan: just after the AVIX RIFF
// began, with stale headers inside it, and inside its big write.
std::vector<KillCase> LargeMoments(const std::vector<Event>& plan);

struct KilledRecording {
    std::string error;              // "" or what went wrong while recording
    std::vector<Report> reports;    // every report, in order, those drained after the kill too
    int64_t sizeBeforeLast = -1;    // InsideNext: the file size when the big write began
    bool bigWriteReported = false;  // InsideNext: the big write returned and reported
};
KilledRecording RecordAndKill(const std::string& path, const Recording& recording,
                              const Kill& kill);

// Reads the file with the forward reader and checks, as test failures,
// that it delivers every reported write in order. `cutAllowed` accepts a
// file cut inside its last chunk.
void CheckKilledFile(const std::string& path, const std::vector<Event>& plan,
                     const KilledRecording& killed, bool cutAllowed);

}  // namespace kelvra::avi::interop
