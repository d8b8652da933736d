// durability_cost: what the syncs that keep a recording durable cost on a
// disk (AVIFileFlush during a recording, the release of a 1 GiB recording,
// AVIFileRepairA of a stopped recording of 10^6 chunks), each beside the
// plainest way to make the same bytes durable; runs alternate and medians
// are printed. Run by hand: durability_cost --help.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "bench_support.h"

using namespace kelvra::avi::bench;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The syncs of this process, recorded ----------------------------------
// This program's own fsync and fdatasync, exported, take the C library's
// place for the shared library too; each passes the call on to the system
// and records its time and what the program was doing.

// What the program was doing when a sync happened.
enum class Doing { kOther, kWrite, kFlush, kRelease, kRepair, kPlain };

struct SyncRecord {
    Doing doing;
    int64_t index;     // the sample written, the flush point, ...; -1 when none
    double seconds;    // the system call's own time
    int64_t fileSize;  // the file's size just after the sync
    bool full;         // fsync rather than fdatasync
};

std::vector<SyncRecord> g_syncs;
Doing g_doing = Doing::kOther;
int64_t g_index = -1;

// Sets what the syncs from here on are recorded as.
void Now(Doing doing, int64_t index = -1) {
    g_doing = doing;
    g_index = index;
}

int TimedSync(long call, int fd) {
    const Clock::time_point start = Clock::now();
    const long result = syscall(call, fd);
    const double seconds = SecondsSince(start);
    const int saved = errno;
    struct stat st {};
    const int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    g_syncs.push_back({g_doing, g_index, seconds, size, call == SYS_fsync});
    errno = saved;
    return static_cast<int>(result);
}

}  // namespace

// In place of the C library's: the shared library's calls come here too.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    return TimedSync(SYS_fsync, fd);
}
extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    return TimedSync(SYS_fdatasync, fd);
}

namespace {

// The syncs recorded from `from` on.
std::vector<SyncRecord> SyncsSince(size_t from) {
    return std::vector<SyncRecord>(g_syncs.begin() + static_cast<std::ptrdiff_t>(from),
                                   g_syncs.end());
}

double SyncSeconds(const std::vector<SyncRecord>& syncs) {
    double s = 0;
    for (const SyncRecord& r : syncs) s += r.seconds;
    return s;
}

// ---- Options --------------------------------------------------------------

struct Options : CommonOptions {
    Options() { dir = "/work/kelvra_bench"; }
    std::string parts = "abc";
    uint64_t seconds = 60;               // (a): seconds of media per recording
    uint64_t repairSamples = 1000000;    // (c): chunks in the stopped recording
    uint64_t repairFlushEvery = 0;       // (c): AVIFileFlush after this many chunks; 0 none
    uint32_t repairSampleBytes = 16;     // (c): each chunk's payload
};

const char* const kUsage =
    "usage: durability_cost [--dir DIR] [--runs R] [--settle S] [--parts abc]\n"
    "                       [--seconds N] [--bytes-1m N] [--repair-samples N]\n"
    "                       [--repair-flush-every N] [--repair-sample-bytes N]\n"
    "  --dir     where the files go (default /work/kelvra_bench, made if missing);\n"
    "            it must be on a disk, not in memory\n"
    "  --runs    runs of each way (default 5); --settle: seconds of pause after\n"
    "            `sync` before each timed run (default 1)\n"
    "  --parts   a: AVIFileFlush every second of a recording of --seconds of media\n"
    "            (default 60; 64 KiB video + 4 KiB audio per frame, 25 frames/s)\n"
    "               beside fdatasync of the same file and writev + fdatasync;\n"
    "            b: the release of --bytes-1m (default 1g) of 1 MiB samples beside\n"
    "               pwritev + fdatasync;\n"
    "            c: AVIFileRepairA of a recording of --repair-samples chunks (default\n"
    "               1000000, 2 streams, --repair-sample-bytes each, default 16) whose\n"
    "               writer ended without releasing (AVIFileFlush every\n"
    "               --repair-flush-every chunks, default 0: never) beside reading it once\n"
    "N may end in k, m or g (binary units).\n";

Options Parse(int argc, char** argv) {
    SetProgram("durability_cost", kUsage);
    Options o;
    ParseOptions(argc, argv, &o, [&](const std::string& a, const auto& value) {
        if (a == "--parts") {
            o.parts = value();
            if (o.parts.empty() || o.parts.find_first_not_of("abc") != std::string::npos)
                Usage("--parts takes letters of abc");
        } else if (a == "--seconds") {
            o.seconds = Amount(value());
        } else if (a == "--repair-samples") {
            o.repairSamples = Amount(value());
        } else if (a == "--repair-flush-every") {
            o.repairFlushEvery = Amount(value());
        } else if (a == "--repair-sample-bytes") {
            const uint64_t n = Amount(value());
            if (n == 0 || n > (1u << 20)) Usage("--repair-sample-bytes out of range");
            o.repairSampleBytes = static_cast<uint32_t>(n);
        } else if (a == "--bytes-4k") {
            Usage("--bytes-4k is not used by this program");
        } else {
            return false;
        }
        return true;
    });
    if (o.seconds < 1) Usage("--seconds must be at least 1");
    if (o.bytes1m < (1u << 20)) Usage("--bytes-1m must be at least 1m");
    if (o.repairSamples < 2 || o.repairSamples > 0x7FFFFFFEu) Usage("--repair-samples out of range");
    return o;
}

// ---- Where the files go ---------------------------------------------------

// The file system under `dir`, printed; a warning when it keeps its files
// in memory, where a sync costs nothing.
void DescribeDir(const std::string& dir) {
    struct statfs fs {};
    struct stat st {};
    if (statfs(dir.c_str(), &fs) != 0 || stat(dir.c_str(), &st) != 0) Fail("statfs", errno);
    const auto type = static_cast<unsigned long>(fs.f_type);
    const char* name = "other";
    bool memory = false;
    if (type == 0xEF53ul) name = "ext2/3/4";
    else if (type == 0x58465342ul) name = "xfs";
    else if (type == 0x9123683Eul) name = "btrfs";
    else if (type == 0x794C7630ul) name = "overlay";
    else if (type == 0x01021994ul) name = "tmpfs", memory = true;
    else if (type == 0x858458F6ul) name = "ramfs", memory = true;
    std::printf("directory %s: file system %s (type 0x%lX), device %u:%u\n", dir.c_str(), name,
                type, major(st.st_dev), minor(st.st_dev));
    if (memory) {
        std::printf("WARNING: this directory is kept in memory; its syncs cost nothing. "
                    "Give --dir a directory on a disk.\n");
    }
}

// ---- Writing through the library ------------------------------------------

// A writer with a 25/s video stream of `videoBytes` samples and, when
// `audioBytes` is not 0, a 16-bit stereo PCM stream at 25,600 frames a
// second, `audioBytes` per chunk.
struct MixWriter {
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PAVISTREAM audio = nullptr;
    int32_t audioFrames = 0;  // PCM frames per audio chunk
};

MixWriter CreateMixWriter(const std::string& path, uint32_t videoBytes, uint32_t audioBytes) {
    MixWriter w;
    const VideoWriter v = CreateVideoWriter(path, videoBytes);
    w.file = v.file;
    w.video = v.stream;
    if (audioBytes == 0) return w;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeAUDIO;
    info.dwScale = 1;
    info.dwRate = 25600;
    info.dwSampleSize = 4;
    info.dwSuggestedBufferSize = audioBytes;
    HRESULT hr = AVIFileCreateStreamA(w.file, &w.audio, &info);
    if (hr < 0) Fail("AVIFileCreateStreamA (audio)", hr);
    uint8_t wave[18] = {1, 0, 2, 0};  // PCM, 2 channels
    Put32(wave + 4, 25600);
    Put32(wave + 8, 25600 * 4);
    wave[12] = 4;   // block align
    wave[14] = 16;  // bits per sample
    if ((hr = AVIStreamSetFormat(w.audio, 0, wave, sizeof wave)) < 0) Fail("AVIStreamSetFormat", hr);
    w.audioFrames = static_cast<int32_t>(audioBytes / 4);
    return w;
}

// Frame `i`: its video sample, then its audio chunk when there is audio.
void WriteFrame(const MixWriter& w, int64_t i, const std::vector<uint8_t>& video,
                const std::vector<uint8_t>& audio) {
    const auto n = static_cast<int32_t>(i);
    HRESULT hr = AVIStreamWrite(w.video, n, 1, video.data(), static_cast<int32_t>(video.size()),
                                AVIIF_KEYFRAME, nullptr, nullptr);
    if (hr < 0) Fail("AVIStreamWrite (video)", hr);
    if (w.audio == nullptr) return;
    hr = AVIStreamWrite(w.audio, n * w.audioFrames, w.audioFrames, audio.data(),
                        static_cast<int32_t>(audio.size()), 0, nullptr, nullptr);
    if (hr < 0) Fail("AVIStreamWrite (audio)", hr);
}

void ReleaseStreams(const MixWriter& w) {
    if (AVIStreamRelease(w.video) < 0) Fail("AVIStreamRelease", -1);
    if (w.audio != nullptr && AVIStreamRelease(w.audio) < 0) Fail("AVIStreamRelease", -1);
}

// A chunk header: its id and its size, little-endian.
void ChunkHeader(uint8_t* header, const char* id, uint32_t size) {
    std::memcpy(header, id, 4);
    Put32(header + 4, size);
}

// ---- (a) Flush --------------------------------------------------------------
// A recording of N seconds of media at 25 frames a second, each frame a
// 64 KiB video chunk and a 4 KiB audio chunk, made three ways, their order
// rotating from run to run: through the library with AVIFileFlush after
// every 25 frames; through the library with one fdatasync of the same file
// at the same points instead; the same chunks (header and payload) with
// one writev each and an fdatasync after every 25 frames. Each flush point
// is timed, and the whole recording from the create to the last point.

constexpr uint32_t kVideoBytes = 64u << 10;
constexpr uint32_t kAudioBytes = 4u << 10;
constexpr int kFramesPerSecond = 25;

enum class FlushWay { kFlush, kFdatasync, kWritev };
constexpr FlushWay kFlushWays[] = {FlushWay::kFlush, FlushWay::kFdatasync, FlushWay::kWritev};

const char* FlushWayName(FlushWay way) {
    switch (way) {
        case FlushWay::kFlush: return "library + AVIFileFlush";
        case FlushWay::kFdatasync: return "library + fdatasync";
        case FlushWay::kWritev: return "writev + fdatasync";
    }
    return "";
}

// What one run of one way saw.
struct FlushRun {
    double seconds = 0;               // create to the last flush point
    std::vector<double> points;       // each flush point's time
    std::vector<int> syncsPerPoint;   // the syncs each made
    std::vector<double> firstSync;    // AVIFileFlush: the time of its first sync
    std::vector<double> secondSync;   // and of its second
    std::vector<double> besideSyncs;  // AVIFileFlush less the time of its syncs
    int writeSyncs = 0;               // library: the syncs inside sample writes
    double writeSyncSeconds = 0;
    int releaseSyncs = 0;             // library: the syncs of the release
    double releaseSeconds = 0;
};

void NotePoint(FlushRun* run, double seconds, const std::vector<SyncRecord>& syncs) {
    run->points.push_back(seconds);
    run->syncsPerPoint.push_back(static_cast<int>(syncs.size()));
    if (!syncs.empty()) run->firstSync.push_back(syncs[0].seconds);
    if (syncs.size() >= 2) run->secondSync.push_back(syncs[1].seconds);
    run->besideSyncs.push_back(seconds - SyncSeconds(syncs));
}

FlushRun RecordThroughLibrary(const std::string& path, uint64_t frames, bool libraryFlush,
                              const std::vector<uint8_t>& video,
                              const std::vector<uint8_t>& audio) {
    FlushRun run;
    const size_t recordingStart = g_syncs.size();
    const Clock::time_point start = Clock::now();
    const MixWriter w = CreateMixWriter(path, kVideoBytes, kAudioBytes);
    // A descriptor of the same file for the plain sync: fdatasync writes
    // out the file's data whichever descriptor asks.
    int fd = -1;
    if (!libraryFlush && (fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) Fail("open", errno);
    for (uint64_t i = 0; i < frames; ++i) {
        Now(Doing::kWrite, static_cast<int64_t>(i));
        WriteFrame(w, static_cast<int64_t>(i), video, audio);
        if ((i + 1) % kFramesPerSecond != 0) continue;
        const auto point = static_cast<int64_t>(i / kFramesPerSecond);
        const size_t from = g_syncs.size();
        const Clock::time_point flushStart = Clock::now();
        if (libraryFlush) {
            Now(Doing::kFlush, point);
            const HRESULT hr = AVIFileFlush(w.file);
            if (hr < 0) Fail("AVIFileFlush", hr);
        } else {
            Now(Doing::kPlain, point);
            if (fdatasync(fd) != 0) Fail("fdatasync", errno);
        }
        NotePoint(&run, SecondsSince(flushStart), SyncsSince(from));
    }
    run.seconds = SecondsSince(start);
    if (fd >= 0) close(fd);
    for (const SyncRecord& r : SyncsSince(recordingStart)) {
        if (r.doing != Doing::kWrite) continue;
        ++run.writeSyncs;
        run.writeSyncSeconds += r.seconds;
    }
    ReleaseStreams(w);
    const size_t releaseFrom = g_syncs.size();
    Now(Doing::kRelease);
    const Clock::time_point releaseStart = Clock::now();
    const HRESULT hr = AVIFileRelease(w.file);
    run.releaseSeconds = SecondsSince(releaseStart);
    if (hr < 0) Fail("AVIFileRelease", hr);
    run.releaseSyncs = static_cast<int>(g_syncs.size() - releaseFrom);
    Now(Doing::kOther);
    return run;
}

// The library's chunks, header and payload each, with one writev per
// chunk and one fdatasync after every 25 frames.
FlushRun RecordWithWritev(const std::string& path, uint64_t frames,
                          const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio) {
    FlushRun run;
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", errno);
    uint8_t videoHeader[8], audioHeader[8];
    ChunkHeader(videoHeader, "00dc", kVideoBytes);
    ChunkHeader(audioHeader, "01wb", kAudioBytes);
    for (uint64_t i = 0; i < frames; ++i) {
        iovec v[2] = {{videoHeader, sizeof videoHeader},
                      {const_cast<uint8_t*>(video.data()), video.size()}};
        iovec a[2] = {{audioHeader, sizeof audioHeader},
                      {const_cast<uint8_t*>(audio.data()), audio.size()}};
        if (writev(fd, v, 2) < 0 || writev(fd, a, 2) < 0) Fail("writev", errno);
        if ((i + 1) % kFramesPerSecond != 0) continue;
        const size_t from = g_syncs.size();
        Now(Doing::kPlain, static_cast<int64_t>(i / kFramesPerSecond));
        const Clock::time_point syncStart = Clock::now();
        if (fdatasync(fd) != 0) Fail("fdatasync", errno);
        NotePoint(&run, SecondsSince(syncStart), SyncsSince(from));
        Now(Doing::kOther);
    }
    run.seconds = SecondsSince(start);
    close(fd);
    return run;
}

std::vector<double> Pooled(const std::vector<FlushRun>& runs,
                           std::vector<double> FlushRun::*field) {
    std::vector<double> all;
    for (const FlushRun& r : runs) all.insert(all.end(), (r.*field).begin(), (r.*field).end());
    return all;
}

std::string MinMax(const std::vector<int>& counts) {
    if (counts.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
    return *lo == *hi ? std::to_string(*lo) : std::to_string(*lo) + "-" + std::to_string(*hi);
}

double Ms(double seconds) { return seconds * 1e3; }

void PartFlush(const Options& o) {
    const uint64_t frames = o.seconds * kFramesPerSecond;
    const double payloadMb = static_cast<double>(frames * (kVideoBytes + kAudioBytes)) / 1e6;
    const std::vector<uint8_t> video = SampleBytes(kVideoBytes);
    const std::vector<uint8_t> audio = SampleBytes(kAudioBytes);
    const std::string libraryPath = o.dir + "/durability_flush.avi";
    const std::string plainPath = o.dir + "/durability_flush.bin";
    std::vector<FlushRun> runs[3];
    std::printf("\n(a) flush every second: %llu s of media, 25 frames/s of 64 KiB video + "
                "4 KiB audio (%.1f MB of payload), %d runs, the order rotating\n",
                static_cast<unsigned long long>(o.seconds), payloadMb, o.runs);
    for (int run = 0; run < o.runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            const int way = (run + k) % 3;
            Settle(o.settleSeconds);
            switch (kFlushWays[way]) {
                case FlushWay::kFlush:
                    runs[way].push_back(RecordThroughLibrary(libraryPath, frames, true, video, audio));
                    break;
                case FlushWay::kFdatasync:
                    runs[way].push_back(
                        RecordThroughLibrary(libraryPath, frames, false, video, audio));
                    break;
                case FlushWay::kWritev:
                    runs[way].push_back(RecordWithWritev(plainPath, frames, video, audio));
                    break;
            }
            unlink(libraryPath.c_str());
            unlink(plainPath.c_str());
        }
        std::printf("  run %d:", run + 1);
        for (int way = 0; way < 3; ++way) {
            const FlushRun& r = runs[way].back();
            std::printf("  %s %.1f MB/s, point %.2f ms;", FlushWayName(kFlushWays[way]),
                        payloadMb / r.seconds, Ms(Median(r.points)));
        }
        std::printf("\n");
    }
    if (runs[0][0].syncsPerPoint.empty() || runs[0][0].syncsPerPoint[0] == 0) {
        std::printf("  WARNING: no sync of AVIFileFlush was seen: the program's fdatasync did not "
                    "take the C library's place\n");
    }
    std::printf("\n  %-26s %12s %12s %14s %12s\n", "way (median)", "per point", "syncs/point",
                "throughput", "recording");
    for (int way = 0; way < 3; ++way) {
        std::vector<double> mbps, seconds;
        std::vector<int> counts;
        for (const FlushRun& r : runs[way]) {
            mbps.push_back(payloadMb / r.seconds);
            seconds.push_back(r.seconds);
            counts.insert(counts.end(), r.syncsPerPoint.begin(), r.syncsPerPoint.end());
        }
        std::printf("  %-26s %9.2f ms %12s %9.1f MB/s %10.3f s\n", FlushWayName(kFlushWays[way]),
                    Ms(Median(Pooled(runs[way], &FlushRun::points))), MinMax(counts).c_str(),
                    Median(mbps), Median(seconds));
    }
    const std::vector<FlushRun>& lib = runs[0];
    const double flushMs = Ms(Median(Pooled(lib, &FlushRun::points)));
    const double plainMs = Ms(Median(Pooled(runs[1], &FlushRun::points)));
    std::printf("\n  AVIFileFlush, inside (median over %zu flushes):\n",
                Pooled(lib, &FlushRun::points).size());
    std::printf("    1st sync (the data)              %9.2f ms\n",
                Ms(Median(Pooled(lib, &FlushRun::firstSync))));
    if (!Pooled(lib, &FlushRun::secondSync).empty()) {
        std::printf("    2nd sync (after the mark, added) %9.2f ms\n",
                    Ms(Median(Pooled(lib, &FlushRun::secondSync))));
    }
    std::printf("    the rest (checks, the mark)      %9.3f ms\n",
                Ms(Median(Pooled(lib, &FlushRun::besideSyncs))));
    std::printf("    AVIFileFlush / one fdatasync at the same points: %.2f (%.2f ms more)\n",
                flushMs / plainMs, flushMs - plainMs);
    std::vector<double> writeSyncs, writeSyncSeconds, releaseSyncs, releaseSeconds;
    for (const FlushRun& r : lib) {
        writeSyncs.push_back(r.writeSyncs);
        writeSyncSeconds.push_back(r.writeSyncSeconds);
        releaseSyncs.push_back(r.releaseSyncs);
        releaseSeconds.push_back(r.releaseSeconds);
    }
    std::printf("  the rest of a library recording (medians): %.0f syncs inside sample writes "
                "(each stream's first: added), %.2f ms in all; the release %.0f syncs, %.2f ms\n",
                Median(writeSyncs), Ms(Median(writeSyncSeconds)), Median(releaseSyncs),
                Ms(Median(releaseSeconds)));
}

// ---- (b) Release ----------------------------------------------------------
// 1 GiB of 1 MiB samples in one video stream, then the release, beside
// pwritev of the same bytes and one fdatasync. Each sync is kept with the
// sample write or the release it fell in.

struct ReleaseRun {
    double recording = 0;  // create to the last sample written
    double release = 0;
    std::vector<SyncRecord> recordingSyncs;
    std::vector<SyncRecord> releaseSyncs;
};

ReleaseRun ReleaseThroughLibrary(const std::string& path, uint64_t bytes,
                                 const std::vector<uint8_t>& sample) {
    ReleaseRun run;
    const size_t from = g_syncs.size();
    const Clock::time_point start = Clock::now();
    const MixWriter w = CreateMixWriter(path, static_cast<uint32_t>(sample.size()), 0);
    for (uint64_t done = 0, i = 0; done < bytes; done += sample.size(), ++i) {
        Now(Doing::kWrite, static_cast<int64_t>(i));
        WriteFrame(w, static_cast<int64_t>(i), sample, sample);
    }
    run.recording = SecondsSince(start);
    run.recordingSyncs = SyncsSince(from);
    ReleaseStreams(w);
    const size_t releaseFrom = g_syncs.size();
    Now(Doing::kRelease);
    const Clock::time_point releaseStart = Clock::now();
    const HRESULT hr = AVIFileRelease(w.file);
    run.release = SecondsSince(releaseStart);
    if (hr < 0) Fail("AVIFileRelease", hr);
    run.releaseSyncs = SyncsSince(releaseFrom);
    Now(Doing::kOther);
    return run;
}

// The same bytes, each sample after an 8-byte header, with pwritev; then
// one timed fdatasync.
ReleaseRun ReleasePlain(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& sample) {
    ReleaseRun run;
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", errno);
    uint8_t header[8];
    ChunkHeader(header, "00dc", static_cast<uint32_t>(sample.size()));
    off_t at = 0;
    for (uint64_t done = 0; done < bytes; done += sample.size()) {
        iovec pieces[2] = {{header, sizeof header},
                           {const_cast<uint8_t*>(sample.data()), sample.size()}};
        const ssize_t n = pwritev(fd, pieces, 2, at);
        if (n < 0) Fail("pwritev", errno);
        at += n;
    }
    run.recording = SecondsSince(start);
    const size_t from = g_syncs.size();
    Now(Doing::kPlain);
    const Clock::time_point syncStart = Clock::now();
    if (fdatasync(fd) != 0) Fail("fdatasync", errno);
    run.release = SecondsSince(syncStart);
    run.releaseSyncs = SyncsSince(from);
    Now(Doing::kOther);
    close(fd);
    return run;
}

// Which of the writer's rules a sync inside sample write `r.index` comes
// from. A stream's first write records its chunk timing before the
// sample; every write here counts one sample, so a later sync is the start
// of an AVIX RIFF, after the final sizes of the RIFF it leaves (the file's
// size then shows where that RIFF ended).
const char* WriteSyncCause(const SyncRecord& r) {
    return r.index == 0 ? "first write of the stream: its timing field (added)"
                        : "a new AVIX RIFF: after the RIFF it leaves (added)";
}

void PartRelease(const Options& o) {
    const std::vector<uint8_t> sample = SampleBytes(1u << 20);
    const std::string libraryPath = o.dir + "/durability_release.avi";
    const std::string plainPath = o.dir + "/durability_release.bin";
    std::vector<ReleaseRun> library, plain;
    std::printf("\n(b) release of %llu bytes in 1 MiB samples, %d runs, alternating\n",
                static_cast<unsigned long long>(o.bytes1m), o.runs);
    for (int run = 0; run < o.runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            Settle(o.settleSeconds);
            if ((run + k) % 2 == 0)
                library.push_back(ReleaseThroughLibrary(libraryPath, o.bytes1m, sample));
            else
                plain.push_back(ReleasePlain(plainPath, o.bytes1m, sample));
            unlink(libraryPath.c_str());
            unlink(plainPath.c_str());
        }
        std::printf("  run %d: library recording %.3f s + release %.3f s; pwritev %.3f s + "
                    "fdatasync %.3f s\n",
                    run + 1, library.back().recording, library.back().release,
                    plain.back().recording, plain.back().release);
    }
    std::printf("\n  the syncs of the first library run:\n");
    for (const SyncRecord& r : library[0].recordingSyncs) {
        std::printf("    in the write of sample %-6lld file size %11lld  %9.2f ms  %s\n",
                    static_cast<long long>(r.index), static_cast<long long>(r.fileSize),
                    Ms(r.seconds), WriteSyncCause(r));
    }
    for (size_t i = 0; i < library[0].releaseSyncs.size(); ++i) {
        const SyncRecord& r = library[0].releaseSyncs[i];
        std::printf("    release sync %zu            file size %11lld  %9.2f ms  %s\n", i + 1,
                    static_cast<long long>(r.fileSize), Ms(r.seconds),
                    i == 0 ? "before the trailer (as before)" : "a trailer step (as before)");
    }
    std::vector<double> rec, rel, total, recSyncs, relSyncs, firstWrite, boundary, plainRec,
        plainSync, plainTotal;
    for (const ReleaseRun& r : library) {
        rec.push_back(r.recording);
        rel.push_back(r.release);
        total.push_back(r.recording + r.release);
        recSyncs.push_back(static_cast<double>(r.recordingSyncs.size()));
        relSyncs.push_back(static_cast<double>(r.releaseSyncs.size()));
        double first = 0, avix = 0;
        for (const SyncRecord& s : r.recordingSyncs) (s.index == 0 ? first : avix) += s.seconds;
        firstWrite.push_back(first);
        boundary.push_back(avix);
    }
    for (const ReleaseRun& r : plain) {
        plainRec.push_back(r.recording);
        plainSync.push_back(r.release);
        plainTotal.push_back(r.recording + r.release);
    }
    std::printf("\n  %-28s %11s %11s %11s %8s %8s\n", "way (median)", "writing", "finish",
                "in all", "syncs w.", "syncs f.");
    std::printf("  %-28s %9.3f s %9.3f s %9.3f s %8.0f %8.0f\n", "library: write + release",
                Median(rec), Median(rel), Median(total), Median(recSyncs), Median(relSyncs));
    std::printf("  %-28s %9.3f s %9.3f s %9.3f s %8d %8d\n", "pwritev + one fdatasync",
                Median(plainRec), Median(plainSync), Median(plainTotal), 0, 1);
    std::printf("  added syncs inside the recording (medians): first write %.2f ms, AVIX start "
                "%.1f ms\n",
                Ms(Median(firstWrite)), Ms(Median(boundary)));
    std::printf("  release / fdatasync: %.2f; (recording + release) / (pwritev + fdatasync): %.2f\n",
                Median(rel) / Median(plainSync), Median(total) / Median(plainTotal));
}

// ---- (c) Repair -----------------------------------------------------------
// A recording of 10^6 chunks of 16 bytes in two streams whose writing
// process ends without releasing it; each run repairs a fresh copy (on the
// disk, its pages cached), beside reading a fresh copy's bytes once.

// Writes the recording in a child process that ends without releasing
// anything, as a writer that died would; returns the child's writing time.
double WriteStoppedRecording(const Options& o, const std::string& path) {
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) Fail("fork", errno);
    if (pid == 0) {
        const std::vector<uint8_t> bytes = SampleBytes(o.repairSampleBytes);
        const MixWriter w = CreateMixWriter(path, o.repairSampleBytes, o.repairSampleBytes);
        const uint64_t frames = o.repairSamples / 2;
        for (uint64_t i = 0; i < frames; ++i) {
            WriteFrame(w, static_cast<int64_t>(i), bytes, bytes);
            if (o.repairFlushEvery != 0 && (2 * (i + 1)) % o.repairFlushEvery == 0) {
                const HRESULT hr = AVIFileFlush(w.file);
                if (hr < 0) Fail("AVIFileFlush", hr);
            }
        }
        _exit(0);  // no release: the file stays as the writer left it
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("waitpid", errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the writing child", status);
    return SecondsSince(start);
}

void CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) Fail("open for the copy", errno);
    std::vector<uint8_t> buffer(1u << 20);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) Fail("read", errno);
        if (n == 0) break;
        if (write(out, buffer.data(), static_cast<size_t>(n)) != n) Fail("write", errno);
    }
    close(in);
    close(out);
}

// Reads every byte of `path` once; returns their count.
uint64_t ReadOnce(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", errno);
    std::vector<uint8_t> buffer(1u << 20);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) Fail("read", errno);
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    return total;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Fail("stat", errno);
    return static_cast<int64_t>(st.st_size);
}

// The length the reader gives each stream of the repaired file.
std::string StreamLengths(const std::string& path) {
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path.c_str(), 0, nullptr);
    if (hr < 0) return "the reader refused it (" + std::to_string(hr) + ")";
    std::string text;
    for (int32_t s = 0; s < 2; ++s) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, 0, s) < 0) break;
        AVISTREAMINFOA info{};
        if (AVIStreamInfoA(stream, &info, sizeof info) >= 0) {
            if (s > 0) text += ", ";
            text += "stream " + std::to_string(s) + " " + std::to_string(info.dwLength);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return text;
}

void PartRepair(const Options& o) {
    const std::string stopped = o.dir + "/durability_stopped.avi";
    const std::string copy = o.dir + "/durability_repair.avi";
    std::printf("\n(c) repair of a stopped recording of %llu chunks (2 streams, %u bytes each), "
                "AVIFileFlush %s, %d runs, alternating\n",
                static_cast<unsigned long long>(o.repairSamples / 2 * 2), o.repairSampleBytes,
                o.repairFlushEvery
                    ? ("every " + std::to_string(o.repairFlushEvery) + " chunks").c_str()
                    : "never",
                o.runs);
    const double writing = WriteStoppedRecording(o, stopped);
    const int64_t size = FileSize(stopped);
    std::printf("  written by a child that ended without releasing: %lld bytes in %.2f s\n",
                static_cast<long long>(size), writing);
    std::vector<double> repair, beside, syncs, count, first, second, reading;
    for (int run = 0; run < o.runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            CopyFile(stopped, copy);
            Settle(o.settleSeconds);  // the copy on the disk, its pages still cached
            if ((run + k) % 2 == 0) {
                const size_t from = g_syncs.size();
                Now(Doing::kRepair);
                const Clock::time_point start = Clock::now();
                const HRESULT hr = AVIFileRepairA(copy.c_str());
                const double s = SecondsSince(start);
                Now(Doing::kOther);
                if (hr != S_OK) Fail("AVIFileRepairA (not repaired)", hr);
                const std::vector<SyncRecord> made = SyncsSince(from);
                repair.push_back(s);
                syncs.push_back(SyncSeconds(made));
                beside.push_back(s - SyncSeconds(made));
                count.push_back(static_cast<double>(made.size()));
                if (!made.empty()) first.push_back(made[0].seconds);
                if (made.size() >= 2) second.push_back(made[1].seconds);
                if (run == 0) {
                    std::printf("  the first repair: %zu syncs; %lld bytes after it; the reader "
                                "gives %s samples\n",
                                made.size(), static_cast<long long>(FileSize(copy)),
                                StreamLengths(copy).c_str());
                }
            } else {
                const Clock::time_point start = Clock::now();
                if (ReadOnce(copy) != static_cast<uint64_t>(size)) Fail("short read", 0);
                reading.push_back(SecondsSince(start));
            }
            unlink(copy.c_str());
        }
        std::printf("  run %d: repair %.2f ms (syncs %.2f ms); reading once %.2f ms\n", run + 1,
                    Ms(repair.back()), Ms(syncs.back()), Ms(reading.back()));
    }
    unlink(stopped.c_str());
    std::printf("\n  %-38s %12s\n", "(median)", "time");
    std::printf("  %-38s %9.2f ms\n", "AVIFileRepairA", Ms(Median(repair)));
    std::printf("  %-38s %9.2f ms  (%.0f syncs, all added)\n", "  its syncs", Ms(Median(syncs)),
                Median(count));
    if (!first.empty())
        std::printf("  %-38s %9.2f ms\n", "    1st (the repair's writes)", Ms(Median(first)));
    if (!second.empty())
        std::printf("  %-38s %9.2f ms\n", "    2nd (after the mark)", Ms(Median(second)));
    std::printf("  %-38s %9.2f ms\n", "  the repair without its syncs", Ms(Median(beside)));
    std::printf("  %-38s %9.2f ms\n", "reading the file's bytes once (cached)", Ms(Median(reading)));
    std::printf("  repair / reading once: %.2f; the syncs' share of the repair: %.0f%%\n",
                Median(repair) / Median(reading), 100 * Median(syncs) / Median(repair));
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    InitLibrary();
    if (mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir", errno);
    std::string command;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) command += ' ';
        command += argv[i];
    }
    std::printf("durability_cost: the cost of the writer's and the repair's syncs\n");
    std::printf("reproduce: %s --dir %s --runs %d --settle %g --parts %s --seconds %llu "
                "--bytes-1m %llu --repair-samples %llu --repair-flush-every %llu "
                "--repair-sample-bytes %u\n",
                SelfPath().c_str(), o.dir.c_str(), o.runs, o.settleSeconds, o.parts.c_str(),
                static_cast<unsigned long long>(o.seconds),
                static_cast<unsigned long long>(o.bytes1m),
                static_cast<unsigned long long>(o.repairSamples),
                static_cast<unsigned long long>(o.repairFlushEvery), o.repairSampleBytes);
    std::printf("command: %s\n", command.c_str());
    DescribeDir(o.dir);
    g_syncs.reserve(1u << 16);
    if (o.parts.find('a') != std::string::npos) PartFlush(o);
    if (o.parts.find('b') != std::string::npos) PartRelease(o);
    if (o.parts.find('c') != std::string::npos) PartRepair(o);
    return 0;
}
