// Recordings killed part-way, for the forward reader's tests: a child
// process records video and audio through the exported table, reporting
// every call that returned and waiting for the parent's go-ahead before
// the next one. The parent kills it with SIGKILL while it waits, or lets
// a big write begin under a file size limit that stops the child inside
// it at a chosen byte.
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

// When the child stops.
enum class KillAt {
    // Killed after `events` reports, while the child waits between calls.
    Blocked,
    // After `events` reports (one at least) the child's file size limit is
    // set `stored` bytes past the file's size, and the next call, a big
    // write, stores what fits and stops the child on the spot.
    InsideNext,
    // Killed at the first report after which the file is larger than
    // `size`, while the child waits between calls.
    PastSize,
};
struct Kill {
    KillAt at = KillAt::Blocked;
    size_t events = 0;
    int64_t size = 0;
    int64_t stored = 0;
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
// Stops inside the quick recording's big frame, with the file size limit
// an eighth of that write past the file's size and one byte further: the
// file ends inside the frame's data, at an even and at an odd size.
std::vector<KillCase> QuickCuts(const std::vector<Event>& plan);
// Kill moments of the large recording's plan: just after the AVIX RIFF
// began, with stale headers inside it, and inside its big write (the
// limit an eighth of that write past the file's size: an even size).
std::vector<KillCase> LargeMoments(const std::vector<Event>& plan);

struct KilledRecording {
    std::string error;            // "" or what went wrong while recording
    std::vector<Report> reports;  // every report, in order, those drained after the kill too
    // InsideNext: the file size when the big write began, and the file
    // size limit it ran under. PastSize: the file size at the report
    // before the last (-1 when the last report was the first).
    int64_t sizeBeforeLast = -1;
    int64_t sizeLimit = -1;
};
// Records `recording` into `path` and stops the child as `kill` says.
// `error` is "" only when the child stopped exactly so: killed by SIGKILL
// from the parent, or for InsideNext exited by its file size signal
// handler inside the big write, having reported every call before it.
KilledRecording RecordAndKill(const std::string& path, const Recording& recording,
                              const Kill& kill);

// Checks, as test failures, the file the big write `big` left when the
// child stopped inside it: the file is as long as the size limit, and
// from where it ended before holds the chunk's header and the first
// bytes of its data.
void CheckCutChunk(const std::string& path, const Event& big, const KilledRecording& killed);

// Reads the file with the forward reader and checks, as test failures,
// that it delivers every reported write in order and then ends
// (E_AVI_NOMORESAMPLES). `cut`: the child stopped inside a big write, and
// the file ends inside that write's chunk, where each stream's walk ends
// with E_AVI_BADFORMAT.
void CheckKilledFile(const std::string& path, const std::vector<Event>& plan,
                     const KilledRecording& killed, bool cut);

}  // namespace kelvra::avi::interop
