// Recordings killed part-way: the child that records through the exported
// table, the parent that kills it, and the check of the file it left.
#include "forward_kill.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "interop_support.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::interop {

namespace {

constexpr uint32_t kAudioBlock = 2;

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

std::string Padded(const std::string& data) { return data.size() % 2 ? data + '\0' : data; }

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
// waits for the parent's go-ahead before the next one. Never returns.
[[noreturn]] void RecordInChild(const std::string& path, const std::vector<Event>& plan,
                                int reportFd, int goFd) {
    if (AVIFileInit() < 0) _exit(2);
    PAVIFILE file = nullptr;
    if (AVIFileCreateRandomAccessWriterA(&file, path.c_str()) < 0) _exit(2);
    AVISTREAMINFOA video = testing::InfoA(testing::VideoStream());
    AVISTREAMINFOA audio = testing::InfoA(testing::AudioStream(8000));
    audio.dwSampleSize = kAudioBlock;
    PAVISTREAM streams[2] = {nullptr, nullptr};
    if (AVIFileCreateStreamA(file, &streams[kVideo], &video) < 0) _exit(2);
    if (AVIFileCreateStreamA(file, &streams[kAudio], &audio) < 0) _exit(2);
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
        if (write(reportFd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(4);
        if (r.hr < 0) _exit(3);
        char go = 0;
        if (!ReadAll(goFd, &go, 1)) _exit(5);
    }
    // The whole plan done: wait, without releasing, for the kill.
    for (;;) pause();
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

std::vector<KillCase> LargeMoments(const std::vector<Event>& plan) {
    return {
        {"JustAfterTheAvixRiffBegan", {KillAt::PastSize, 0, int64_t{1} << 30}},
        {"HeadersStaleInsideTheAvixRiff", {KillAt::Blocked, EventOfFrame(plan, 1049), 0}},
        {"InsideABigWriteInTheAvixRiff", {KillAt::InsideNext, EventOfFrame(plan, 1050), 0}},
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

    bool killed = false;
    auto killNow = [&]() {
        if (!killed) ::kill(child, SIGKILL);
        killed = true;
    };
    Report r;
    while (!killed) {
        if (!ReadAll(reportPipe[0], &r, sizeof r)) {
            out.error = "the child stopped after " + std::to_string(out.reports.size()) +
                        " reports without being killed";
            break;
        }
        out.reports.push_back(r);
        const size_t count = out.reports.size();
        if (kill.at == KillAt::Blocked && count == kill.events) {
            killNow();
        } else if (kill.at == KillAt::PastSize && testing::FileSize(path) > kill.size) {
            killNow();
        } else if (count == plan.size()) {
            out.error = "the whole plan ran before the moment to kill";
            killNow();
        } else if (kill.at == KillAt::InsideNext && count == kill.events) {
            // Let the big write begin, and kill once the file has grown
            // by an eighth of it, or at once if its report comes first.
            out.sizeBeforeLast = testing::FileSize(path);
            const int64_t grown = out.sizeBeforeLast + plan[count].size / 8;
            if (write(goPipe[1], "g", 1) != 1) out.error = "the go-ahead failed";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                pollfd p{reportPipe[0], POLLIN, 0};
                if (poll(&p, 1, 0) > 0 || testing::FileSize(path) > grown ||
                    std::chrono::steady_clock::now() > deadline)
                    break;
            }
            killNow();
        } else if (write(goPipe[1], "g", 1) != 1) {
            out.error = "the go-ahead failed";
            killNow();
        }
    }
    // Reports the child wrote before it died are still in the pipe.
    while (ReadAll(reportPipe[0], &r, sizeof r)) out.reports.push_back(r);
    close(reportPipe[0]);
    close(goPipe[1]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        out.error = "waitpid failed";
    } else if (out.error.empty() && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        out.error = "the child ended with status " + std::to_string(status) + ", not by the kill";
    }
    if (kill.at == KillAt::InsideNext) out.bigWriteReported = out.reports.size() > kill.events;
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

void CheckKilledFile(const std::string& path, const std::vector<Event>& plan,
                     const KilledRecording& killed, bool cutAllowed) {
    PAVIFILE file = nullptr;
    const HRESULT opened = AVIFileCreateForwardReaderA(&file, path.c_str());
    if (cutAllowed && !killed.bigWriteReported && opened == E_AVI_BADFORMAT) {
        // The big write was cut: the file ends inside its chunk, and the
        // top-level chunks do not add up to the file's size.
        EXPECT_EQ(file, nullptr);
        return;
    }
    ASSERT_EQ(opened, S_OK) << HresultText(opened);
    for (int32_t s : {kVideo, kAudio}) {
        SCOPED_TRACE(s == kVideo ? "video" : "audio");
        std::vector<const Event*> returned;  // the stream's writes that returned, in order
        std::vector<const Event*> maybe;     // the one that may have returned unreported
        for (size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].stream != s) continue;
            if (i < killed.reports.size())
                returned.push_back(&plan[i]);
            else if (cutAllowed && i == killed.reports.size())
                maybe.push_back(&plan[i]);
        }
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
            const Event* e = delivered < returned.size()                      ? returned[delivered]
                             : delivered == returned.size() && !maybe.empty() ? maybe[0]
                                                                              : nullptr;
            if (e == nullptr) {
                ADD_FAILURE() << "a sample past the " << delivered << " that were written";
                break;
            }
            SCOPED_TRACE("sample " + std::to_string(e->index));
            const std::string expected = Padded(SampleData(*e));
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
        EXPECT_GE(delivered, returned.size()) << "writes that returned are missing";
        if (cutAllowed)
            EXPECT_TRUE(end == E_AVI_NOMORESAMPLES || end == E_AVI_BADFORMAT) << HresultText(end);
        else
            EXPECT_EQ(end, E_AVI_NOMORESAMPLES) << HresultText(end);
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
