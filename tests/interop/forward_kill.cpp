// Recordings killed part-way: the child that records through the exported
// table, the parent that kills it, and the check of the file it left.
#include "forward_kill.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "interop_support.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::interop {

namespace {

constexpr uint32_t kAudioBlock = 2;

// How the child ends when it is not killed: the parent tells these apart
// from each other and from SIGKILL.
enum ChildExit : int {
    kSetUpFailed = 2,   // the writer, its streams or the file size limit could not be set up
    kCallFailed = 3,    // a call failed (its report says how)
    kReportFailed = 4,  // the report pipe broke
    kNoGoAhead = 5,     // the parent closed the go-ahead pipe
    kPlanDone = 6,      // a go-ahead came after the last call
    // The file size limit stopped a write: the system refused to extend
    // the file past it and raised SIGXFSZ, whose handler exits at once.
    kStoppedAtSizeLimit = 42,
};

// The go-ahead before the next call: the file size limit to set first,
// or none.
constexpr int64_t kNoLimit = -1;

void ExitAtSizeLimit(int) { _exit(kStoppedAtSizeLimit); }

// From now on a write that would take the file past `limit` bytes stores
// what fits, and the next one stops the process.
bool LimitFileSize(int64_t limit) {
    struct sigaction action {};
    action.sa_handler = ExitAtSizeLimit;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGXFSZ, &action, nullptr) != 0) return false;
    struct rlimit size {};
    if (getrlimit(RLIMIT_FSIZE, &size) != 0) return false;
    size.rlim_cur = static_cast<rlim_t>(limit);
    return setrlimit(RLIMIT_FSIZE, &size) == 0;
}

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status)) return "ended with status " + std::to_string(status);
    switch (WEXITSTATUS(status)) {
        case kSetUpFailed:
            return "could not set up its writer or its file size limit";
        case kCallFailed:
            return "exited after a failed call";
        case kReportFailed:
            return "could not write a report";
        case kNoGoAhead:
            return "lost the go-ahead pipe";
        case kPlanDone:
            return "ran out of calls";
        case kStoppedAtSizeLimit:
            return "was stopped by its file size limit";
        default:
            return "exited with " + std::to_string(WEXITSTATUS(status));
    }
}

uint64_t SplitMix(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string Bytes(uint64_t seed, uint32_t size) {
    std::string out(size, '\0');
    uint64_t state = seed;
    size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
        const uint64_t v = SplitMix(&state);
        std::memcpy(&out[i], &v, 8);
    }
    const uint64_t v = SplitMix(&state);
    std::memcpy(&out[i], &v, out.size() - i);
    return out;
}

std::string ChunkHeaderBytes(const char* id, uint32_t size) {
    return std::string(id, 4) + testing::Le32Bytes(size);
}

bool ReadAll(int fd, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The child: records `plan`, reports each call after it returned and
// waits for the parent's go-ahead, which may carry a file size limit,
// before the next one. Never returns.
[[noreturn]] void RecordInChild(const std::string& path, const std::vector<Event>& plan,
                                int reportFd, int goFd) {
    if (AVIFileInit() < 0) _exit(kSetUpFailed);
    PAVIFILE file = nullptr;
    if (AVIFileCreateRandomAccessWriterA(&file, path.c_str()) < 0) _exit(kSetUpFailed);
    AVISTREAMINFOA video = testing::InfoA(testing::VideoStream());
    AVISTREAMINFOA audio = testing::InfoA(testing::AudioStream(8000));
    audio.dwSampleSize = kAudioBlock;
    PAVISTREAM streams[2] = {nullptr, nullptr};
    if (AVIFileCreateStreamA(file, &streams[kVideo], &video) < 0) _exit(kSetUpFailed);
    if (AVIFileCreateStreamA(file, &streams[kAudio], &audio) < 0) _exit(kSetUpFailed);
    for (const Event& e : plan) {
        Report r;
        r.stream = e.stream;
        r.index = e.index;
        if (e.stream == kUpdate) {
            r.hr = AVIFileUpdateHeaders(file);
        } else {
            const std::string data = SampleData(e);
            const std::string side = SideData(e);
            const uint32_t flags = e.key ? AVIIF_KEYFRAME : 0;
            const auto size = static_cast<int32_t>(data.size());
            r.hr = e.sideSize > 0
                       ? AVIStreamWriteExt(streams[e.stream], e.lStart, e.lSamples, data.data(),
                                           size, flags, nullptr, nullptr, side.data(),
                                           static_cast<int32_t>(side.size()))
                       : AVIStreamWrite(streams[e.stream], e.lStart, e.lSamples, data.data(), size,
                                        flags, nullptr, nullptr);
            r.size = static_cast<uint32_t>(data.size());
            r.checksum = Checksum(data);
            r.key = e.key ? 1 : 0;
            r.sideSize = static_cast<uint32_t>(side.size());
            r.sideChecksum = Checksum(side);
        }
        if (write(reportFd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(kReportFailed);
        if (r.hr < 0) _exit(kCallFailed);
        int64_t limit = kNoLimit;
        if (!ReadAll(goFd, &limit, sizeof limit)) _exit(kNoGoAhead);
        if (limit != kNoLimit && !LimitFileSize(limit)) _exit(kSetUpFailed);
    }
    // The parent kills the child while it waits after its last report.
    _exit(kPlanDone);
}

// `size` bytes of the file at `offset`, or fewer where it ends.
std::string ReadRange(const std::string& path, int64_t offset, size_t size) {
    std::string out(size, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, &out[done], size - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(done);
    return out;
}

}  // namespace

std::vector<Event> Plan(const Recording& rec) {
    std::vector<Event> plan;
    int32_t audioStart = 0;
    for (int f = 0; f < rec.frames; ++f) {
        Event v;
        v.stream = kVideo;
        v.index = f;
        v.lStart = f;
        v.size = f == rec.bigFrame ? rec.bigBytes : rec.frameBytes + static_cast<uint32_t>(f % 7);
        v.key = f % rec.keyEvery == 0;
        v.sideSize =
            rec.sideEvery > 0 && f % rec.sideEvery == 1 ? 1 + static_cast<uint32_t>(f % 12) : 0;
        plan.push_back(v);
        Event a;
        a.stream = kAudio;
        a.index = f;
        a.lStart = audioStart;
        a.lSamples = static_cast<int32_t>(rec.audioBytes / kAudioBlock);
        a.size = rec.audioBytes;
        a.key = true;  // every audio chunk can be started at
        plan.push_back(a);
        audioStart += a.lSamples;
        if (rec.updateEvery > 0 && f % rec.updateEvery == rec.updateEvery - 1) {
            Event u;
            u.stream = kUpdate;
            u.index = f;
            plan.push_back(u);
        }
    }
    return plan;
}

size_t EventOfFrame(const std::vector<Event>& plan, int frame) {
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].stream == kVideo && plan[i].index == frame) return i;
    return plan.size();
}

std::string SampleData(const Event& e) {
    return Bytes(
        (uint64_t{1} + static_cast<uint64_t>(e.stream)) << 40 | static_cast<uint32_t>(e.index),
        e.size);
}

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

Recording QuickRecording() {
    Recording r;
    r.frames = 40;
    r.frameBytes = 20000;
    r.audioBytes = 1024;
    r.updateEvery = 10;
    r.bigFrame = 25;
    r.bigBytes = 96u << 20;
    return r;
}

Recording LargeRecording() {
    Recording r;
    r.frames = 1100;
    r.frameBytes = 1u << 20;
    r.audioBytes = 16u << 10;
    r.keyEvery = 12;
    r.sideEvery = 7;
    r.updateEvery = 50;
    r.bigFrame = 1050;
    r.bigBytes = 64u << 20;
    return r;
}

// Events of the quick plan: per frame video, audio, and after frames 9,
// 19, ... an update (frame 9's update is event 20, frame 19's is event 41).
std::vector<KillCase> QuickMoments(const std::vector<Event>& plan) {
    return {
        {"AfterTheFirstFrame", {KillAt::Blocked, 1, 0}},
        {"AfterTheFirstAudioChunk", {KillAt::Blocked, 2, 0}},
        {"AfterAFrameWithOddSideData", {KillAt::Blocked, 9, 0}},  // frame 4's video
        {"JustBeforeTheFirstUpdate", {KillAt::Blocked, 20, 0}},
        {"JustAfterTheFirstUpdate", {KillAt::Blocked, 21, 0}},
        {"HeadersStaleByEightWrites", {KillAt::Blocked, 50, 0}},
        {"JustBeforeTheBigFrame", {KillAt::Blocked, EventOfFrame(plan, 25), 0}},
        {"JustAfterTheBigFrame", {KillAt::Blocked, EventOfFrame(plan, 25) + 1, 0}},
        {"AfterTheWholeRecording", {KillAt::Blocked, plan.size(), 0}},
    };
}

// The big write's chunk begins where the file ends (neither big frame
// opens a standard index or a RIFF): a limit of an eighth of its data past
// the file's size leaves its 8-byte header and an eighth of its data, less
// 8 bytes; the file ended at an even size before.
std::vector<KillCase> QuickCuts(const std::vector<Event>& plan) {
    const size_t big = EventOfFrame(plan, 25);
    const int64_t eighth = plan[big].size / 8;
    return {
        {"InsideTheBigFrameAtAnOddSize", {KillAt::InsideNext, big, 0, eighth + 1}},
        {"InsideTheBigFrameAtAnEvenSize", {KillAt::InsideNext, big, 0, eighth}},
        // Three bytes of the big frame's chunk header: the sample before it
        // ends the data once they are cut off.
        {"InsideTheBigFramesHeader", {KillAt::InsideNext, big, 0, 3}},
    };
}

std::vector<KillCase> LargeMoments(const std::vector<Event>& plan) {
    const size_t big = EventOfFrame(plan, 1050);
    return {
        {"JustAfterTheAvixRiffBegan", {KillAt::PastSize, 0, int64_t{1} << 30}},
        {"HeadersStaleInsideTheAvixRiff", {KillAt::Blocked, EventOfFrame(plan, 1049), 0}},
        {"InsideABigWriteInTheAvixRiff", {KillAt::InsideNext, big, 0, plan[big].size / 8}},
    };
}

std::string SideData(const Event& e) {
    return Bytes(uint64_t{7} << 40 | static_cast<uint32_t>(e.index), e.sideSize);
}

uint64_t Checksum(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

KilledRecording RecordAndKill(const std::string& path, const Recording& recording,
                              const Kill& kill) {
    KilledRecording out;
    const std::vector<Event> plan = Plan(recording);
    int reportPipe[2], goPipe[2];
    if (pipe(reportPipe) != 0 || pipe(goPipe) != 0) {
        out.error = "pipe failed";
        return out;
    }
    const pid_t child = fork();
    if (child < 0) {
        out.error = "fork failed";
        return out;
    }
    if (child == 0) {
        close(reportPipe[0]);
        close(goPipe[1]);
        RecordInChild(path, plan, reportPipe[1], goPipe[0]);
    }
    close(reportPipe[1]);
    close(goPipe[0]);

    // Each report is read while the child waits for its go-ahead: the file
    // is as that call left it, and a kill then comes between two calls.
    // The loop ends at the kill, or when the child ends by itself.
    const bool stopsItself = kill.at == KillAt::InsideNext;
    int64_t lastSize = -1;
    Report r;
    while (ReadAll(reportPipe[0], &r, sizeof r)) {
        out.reports.push_back(r);
        const size_t count = out.reports.size();
        bool killNow = kill.at == KillAt::Blocked && count == kill.events;
        if (kill.at == KillAt::PastSize) {
            const int64_t size = testing::FileSize(path);
            killNow = size > kill.size;
            if (killNow) out.sizeBeforeLast = lastSize;
            lastSize = size;
        }
        if (!killNow && count == plan.size()) {
            out.error = "the whole plan ran before the moment to kill";
            killNow = true;
        }
        int64_t limit = kNoLimit;
        if (!killNow && stopsItself && count == kill.events) {
            out.sizeBeforeLast = testing::FileSize(path);
            out.sizeLimit = limit = out.sizeBeforeLast + kill.stored;
        }
        if (!killNow &&
            write(goPipe[1], &limit, sizeof limit) != static_cast<ssize_t>(sizeof limit)) {
            out.error = "the go-ahead failed";
            killNow = true;
        }
        if (killNow) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    // Reports the child wrote before it died are still in the pipe.
    while (ReadAll(reportPipe[0], &r, sizeof r)) out.reports.push_back(r);
    close(reportPipe[0]);
    close(goPipe[1]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        if (out.error.empty()) out.error = "waitpid failed";
    } else if (out.error.empty()) {
        const bool expected = stopsItself
                                  ? WIFEXITED(status) && WEXITSTATUS(status) == kStoppedAtSizeLimit
                                  : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!expected) {
            out.error = "the child " + ExitText(status) + " after " +
                        std::to_string(out.reports.size()) + " reports";
        } else if (stopsItself && out.reports.size() != kill.events) {
            // The limit stopped a later call: the big write returned.
            out.error = "the big write returned under the file size limit";
        }
    }
    // Every report is one that returned, of the plan's call at its place.
    for (size_t i = 0; i < out.reports.size() && out.error.empty(); ++i) {
        const Report& got = out.reports[i];
        const Event& e = plan.at(i);
        if (got.hr != S_OK) {
            out.error = "call " + std::to_string(i) + " failed with " + HresultText(got.hr);
        } else if (got.stream != e.stream || got.index != e.index) {
            out.error = "report " + std::to_string(i) + " is not of the planned call";
        } else if (e.stream != kUpdate &&
                   (got.size != e.size || got.checksum != Checksum(SampleData(e)) ||
                    got.key != (e.key ? 1u : 0u) || got.sideSize != e.sideSize ||
                    got.sideChecksum != Checksum(SideData(e)))) {
            out.error = "report " + std::to_string(i) + " differs from the planned write";
        }
    }
    return out;
}

void CheckCutChunk(const std::string& path, const Event& big, const KilledRecording& killed) {
    const int64_t before = killed.sizeBeforeLast;
    ASSERT_GT(before, 0);
    // The writer pads every chunk, so the file ended at an even size.
    EXPECT_EQ(before % 2, 0) << before;
    const int64_t size = testing::FileSize(path);
    EXPECT_EQ(size, killed.sizeLimit) << "the write did not store all that fit";
    ASSERT_GT(size, before) << "the big write stored nothing";
    // The data chunk, its pad byte and its side chunk go out in one write:
    // what was stored is the start of them.
    const std::string header = ChunkHeaderBytes(big.key ? "00db" : "00dc", big.size);
    const std::string data = SampleData(big);
    const std::string sideHeader = ChunkHeaderBytes("SxS ", big.sideSize);
    const std::string side = SideData(big);
    const std::string_view pad("\0", 1);
    std::vector<std::string_view> pieces = {header, data, pad.substr(0, data.size() % 2)};
    if (big.sideSize > 0)
        pieces.insert(pieces.end(), {sideHeader, side, pad.substr(0, side.size() % 2)});
    size_t whole = 0;
    for (std::string_view piece : pieces) whole += piece.size();
    ASSERT_LT(size - before, static_cast<int64_t>(whole)) << "the write is whole";
    const std::string stored = ReadRange(path, before, static_cast<size_t>(size - before));
    ASSERT_EQ(stored.size(), static_cast<size_t>(size - before));
    size_t at = 0;
    for (std::string_view piece : pieces) {
        const size_t n = std::min(piece.size(), stored.size() - at);
        EXPECT_TRUE(std::string_view(stored).substr(at, n) == piece.substr(0, n))
            << "the bytes stored at " << before + static_cast<int64_t>(at)
            << " are not those of the big write";
        at += n;
    }
}

void CheckKilledFile(const std::string& path, const std::vector<Event>& plan,
                     const KilledRecording& killed, bool cut) {
    PAVIFILE file = nullptr;
    const HRESULT opened = AVIFileCreateForwardReaderA(&file, path.c_str());
    // The headers are updated between calls only, so a cut chunk lies past
    // the RIFF's size as last written, among the top-level chunks: the last
    // RIFF and its movi list are taken to run to the end of the file, and
    // every stream's walk ends at that chunk, after all whole ones.
    ASSERT_EQ(opened, S_OK) << HresultText(opened);
    const HRESULT ending = cut ? E_AVI_BADFORMAT : E_AVI_NOMORESAMPLES;
    for (int32_t s : {kVideo, kAudio}) {
        SCOPED_TRACE(s == kVideo ? "video" : "audio");
        std::vector<const Event*> returned;  // the stream's writes that returned, in order
        for (size_t i = 0; i < killed.reports.size() && i < plan.size(); ++i)
            if (plan[i].stream == s) returned.push_back(&plan[i]);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(
            AVIFileGetStream(file, &stream, s == kVideo ? streamtypeVIDEO : streamtypeAUDIO, 0),
            S_OK);
        std::string buffer, side(64, '\0');
        size_t delivered = 0;
        int32_t next = 0;  // the next lStart
        HRESULT end = S_OK;
        for (;;) {
            bool key = false;
            int32_t size = -1;
            end = AVIStreamPeek(stream, &key, &size);
            if (end != S_OK) break;
            if (delivered == returned.size()) {
                ADD_FAILURE() << "a sample past the " << delivered << " that were written";
                break;
            }
            const Event* e = returned[delivered];
            SCOPED_TRACE("sample " + std::to_string(e->index));
            // Exactly the bytes written: no pad byte.
            const std::string expected = SampleData(*e);
            EXPECT_EQ(key, e->key);
            ASSERT_EQ(size, static_cast<int32_t>(expected.size()));
            buffer.assign(expected.size(), '\0');
            int32_t bytes = -1, samples = -1, sideSize = static_cast<int32_t>(side.size());
            const HRESULT hr = AVIStreamReadExt(stream, e->lStart, e->lSamples, buffer.data(),
                                                static_cast<int32_t>(buffer.size()), &bytes,
                                                &samples, side.data(), &sideSize);
            ASSERT_EQ(hr, e->sideSize > 0 ? S_OK : E_AVI_NOSIDECHUNK) << HresultText(hr);
            ASSERT_EQ(bytes, static_cast<int32_t>(expected.size()));
            EXPECT_TRUE(buffer == expected) << "the bytes differ";
            if (e->sideSize > 0) {
                ASSERT_EQ(sideSize, static_cast<int32_t>(e->sideSize));
                EXPECT_EQ(side.substr(0, e->sideSize), SideData(*e));
            }
            ++delivered;
            next += e->lSamples;
        }
        EXPECT_EQ(delivered, returned.size()) << "writes that returned are missing";
        EXPECT_EQ(end, ending) << HresultText(end);
        // A read at the next position ends alike.
        int32_t bytes = 0;
        buffer.resize(16);
        EXPECT_EQ(AVIStreamRead(stream, next, 1, buffer.data(), static_cast<int32_t>(buffer.size()),
                                &bytes, nullptr),
                  end);
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

}  // namespace kelvra::avi::interop
