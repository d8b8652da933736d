// Writing test files through the exported table, their contents, and the
// outside tools.
#include "interop_support.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "md5.h"
#include "support/bytes.h"

namespace kelvra::avi::interop {

namespace {

using testing::Put16;
using testing::Put32;

// A pseudo-random pattern, a little longer than a frame so that each
// frame can start further into it: the picture moves by one pixel per
// frame.
constexpr uint32_t kPatternSlack = 3 * 1024;

// The pattern is built once and kept while the frame size stays the same. A call with another size
// rebuilds it in place, so don't hold the returned reference across such a call. The fixed start
// value gives the same bytes on every run.
const std::vector<uint8_t>& Pattern(uint32_t frameBytes) {
    static std::vector<uint8_t> pattern;
    if (pattern.size() != frameBytes + kPatternSlack) {
        pattern.resize(frameBytes + kPatternSlack);
        uint32_t state = 0x1234567u;
        for (uint8_t& b : pattern) {
            // A linear congruential generator modulo 2^32. The top byte is taken because the low
            // bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
    }
    return pattern;
}

std::string Failed(const std::string& call, HRESULT hr) {
    return call + " failed with " + HresultText(hr);
}

}  // namespace

std::string HresultText(HRESULT hr) {
    char text[16];
    // The cast to unsigned prints a negative HRESULT as eight hex digits: -1 becomes 0xFFFFFFFF.
    // With the prefix and the terminating zero that is 11 characters, which fit in the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

uint32_t FrameBytes(const FileSpec& spec) {
    // 24-bit rows are padded to four bytes.
    const uint32_t row = (static_cast<uint32_t>(spec.width) * 3 + 3) & ~3u;
    // A width of 320 gives rows of 960 bytes, already a multiple of four, and 230400 bytes for 240
    // rows. A width of 321 needs 963 bytes, padded to 964.
    return row * static_cast<uint32_t>(spec.height);
}

uint32_t AudioBlockAlign(const FileSpec& spec) {
    return 2 * static_cast<uint32_t>(spec.audioChannels);
}

uint32_t AudioFramesPerChunk(const FileSpec& spec) {
    // One chunk lasts as long as one video frame at the 25 frames a second set in WriteTestFile:
    // 44100 gives 1764 sample frames. The division drops any remainder, so use rates divisible by
    // 25 to keep sound and picture equally long.
    return static_cast<uint32_t>(spec.audioRate) / 25;
}

void FillFrame(const FileSpec& spec, int32_t frame, std::vector<uint8_t>* out) {
    const uint32_t size = FrameBytes(spec);
    const std::vector<uint8_t>& pattern = Pattern(size);
    // The shift is at most 3 * 1023 = 3069, below the pattern's 3072 spare bytes, so the copy
    // never runs past its end.
    const uint32_t shift = 3 * (static_cast<uint32_t>(frame) % 1024);
    out->assign(pattern.begin() + shift, pattern.begin() + shift + size);
    // Shifts repeat after 1024 frames; the frame number in the first four bytes still keeps the
    // contents of any two frames apart.
    Put32(out->data(), static_cast<uint32_t>(frame));
    // A band whose position moves with the frame number.
    const uint32_t row = size / static_cast<uint32_t>(spec.height);
    const uint32_t y = static_cast<uint32_t>(frame) % static_cast<uint32_t>(spec.height);
    // When the band falls on row 0 it starts four bytes in, so that it does not overwrite the
    // frame number. With 240 rows that is the case for frames 0, 240, 480 and so on.
    std::memset(out->data() + y * row + 4 * (y == 0), 0xFF, row - 4 * (y == 0));
}

void FillAudio(const FileSpec& spec, int32_t chunk, std::vector<uint8_t>* out) {
    const uint32_t samples = AudioFramesPerChunk(spec) * static_cast<uint32_t>(spec.audioChannels);
    out->resize(2 * size_t{samples});
    // Samples are numbered through the whole stream, channels counted singly: with 3528 per chunk,
    // chunk 1 starts at n = 3528. The contents therefore differ from chunk to chunk, and any chunk
    // can be made without the ones before it.
    uint32_t n = static_cast<uint32_t>(chunk) * samples;
    for (uint32_t i = 0; i < samples; ++i, ++n) Put16(out->data() + 2 * i, (n * 2654435761u) >> 16);
}

void FillSide(int32_t frame, std::vector<uint8_t>* out) {
    // Sizes run from 9 to 16, odd and even: frame 1 gets 10 bytes, frame 8 gets 9. At least three
    // bytes remain after the two letters and the frame number.
    const uint32_t size = 9 + static_cast<uint32_t>(frame) % 8;
    out->resize(size);
    (*out)[0] = 'S';
    (*out)[1] = 'D';
    Put32(out->data() + 2, static_cast<uint32_t>(frame));
    for (uint32_t i = 6; i < size; ++i) (*out)[i] = static_cast<uint8_t>(frame * 31 + i);
}

// Returns "" or the first failure. `written` is cleared at the start and then grows as calls
// return, so `afterFrame` can rely on it for everything up to its frame.
std::string WriteTestFile(const std::string& path, const FileSpec& spec, WrittenFile* written,
                          const AfterFrame& afterFrame) {
    *written = WrittenFile{};
    HRESULT hr = AVIFileInit();
    if (hr < 0) return Failed("AVIFileInit", hr);
    PAVIFILE file = nullptr;
    if ((hr = AVIFileCreateRandomAccessWriterA(&file, path.c_str())) < 0)
        return Failed("AVIFileCreateRandomAccessWriterA", hr);

    PAVISTREAM video = nullptr;
    PAVISTREAM audio = nullptr;
    std::string error;
    // Everything after the file exists ends here, so that the streams and
    // the file are released on every path.
    auto run = [&]() -> std::string {
        // `video` and `audio` are set through references to the outer variables, so a stream
        // created before a later step failed is still released below.
        const uint32_t frameBytes = FrameBytes(spec);
        AVISTREAMINFOA vinfo{};
        vinfo.fccType = streamtypeVIDEO;
        vinfo.fccHandler = spec.videoHandler;
        vinfo.dwScale = 1;
        // 25 frames a second, the same 25 that AudioFramesPerChunk divides by; change them
        // together.
        vinfo.dwRate = 25;
        vinfo.dwSuggestedBufferSize = frameBytes;
        vinfo.rcFrame = RECT{0, 0, spec.width, spec.height};
        std::snprintf(vinfo.szName, sizeof vinfo.szName, "test video");
        HRESULT r = AVIFileCreateStreamA(file, &video, &vinfo);
        if (r < 0) return Failed("AVIFileCreateStreamA (video)", r);
        // A BITMAPINFOHEADER filled in by offset: its own size, width, height, one plane, 24 bits
        // a pixel, compression and image size. The remaining fields stay zero.
        uint8_t bih[40] = {};
        Put32(bih + 0, 40);
        Put32(bih + 4, static_cast<uint32_t>(spec.width));
        Put32(bih + 8, static_cast<uint32_t>(spec.height));
        Put16(bih + 12, 1);
        Put16(bih + 14, 24);
        Put32(bih + 16, spec.videoCompression);
        Put32(bih + 20, frameBytes);
        if ((r = AVIStreamSetFormat(video, 0, bih, sizeof bih)) < 0)
            return Failed("AVIStreamSetFormat (video)", r);

        // A rate of 0 means no audio: `audio` stays null, and the frame loop and the release below
        // go by that.
        if (spec.audioRate != 0) {
            const uint32_t align = AudioBlockAlign(spec);
            AVISTREAMINFOA ainfo{};
            ainfo.fccType = streamtypeAUDIO;
            ainfo.dwScale = 1;
            ainfo.dwRate = static_cast<uint32_t>(spec.audioRate);
            // One sample is a whole block with all channels, so stream positions and counts are in
            // sample frames.
            ainfo.dwSampleSize = align;
            if ((r = AVIFileCreateStreamA(file, &audio, &ainfo)) < 0)
                return Failed("AVIFileCreateStreamA (audio)", r);
            // A WAVEFORMATEX without extra bytes. For 44.1 kHz stereo the block is 4 bytes and the
            // byte rate 176400.
            uint8_t wfx[18] = {};
            Put16(wfx + 0, 1);  // PCM
            Put16(wfx + 2, static_cast<uint32_t>(spec.audioChannels));
            Put32(wfx + 4, static_cast<uint32_t>(spec.audioRate));
            Put32(wfx + 8, static_cast<uint32_t>(spec.audioRate) * align);
            Put16(wfx + 12, align);
            Put16(wfx + 14, 16);
            Put16(wfx + 16, 0);
            if ((r = AVIStreamSetFormat(audio, 0, wfx, sizeof wfx)) < 0)
                return Failed("AVIStreamSetFormat (audio)", r);
        }

        // The library keeps pointers to file-level data until the file is
        // released: these live as long as the whole write.
        static const char kComment[] = "KelvraAVI2 interop test file";
        // An odd length, which RIFF follows with a pad byte that the chunk's size does not count.
        static const uint8_t kOdd[] = {1, 2, 3, 4, 5, 6, 7};
        if (spec.fileData) {
            if ((r = AVIFileWriteData(file, KELVRA_FOURCC('I', 'C', 'M', 'T'), kComment,
                                      sizeof kComment)) < 0)
                return Failed("AVIFileWriteData (text)", r);
            if ((r = AVIFileWriteData(file, KELVRA_FOURCC('K', 'v', 'T', 's'), kOdd, sizeof kOdd)) <
                0)
                return Failed("AVIFileWriteData (odd size)", r);
        }

        std::vector<uint8_t> frameData, audioData, side;
        Md5 audioMd5;
        int32_t audioPosition = 0;
        for (int32_t f = 0; f < spec.frames; ++f) {
            FillFrame(spec, f, &frameData);
            const bool key = f % spec.keyEvery == 0;
            const uint32_t flags = key ? AVIIF_KEYFRAME : 0;
            // The remainder 1 % sideEvery makes a value of 1 mean every frame, as both sides are
            // then 0. A value of 7 selects frames 1, 8, 15 and so on, and 0 turns side data off
            // before any division.
            const bool withSide = spec.sideEvery != 0 && f % spec.sideEvery == 1 % spec.sideEvery;
            int32_t samplesWritten = -1, bytesWritten = -1;
            if (withSide) {
                FillSide(f, &side);
                r = AVIStreamWriteExt(
                    video, f, 1, frameData.data(), static_cast<int32_t>(frameData.size()), flags,
                    &samplesWritten, &bytesWritten, side.data(), static_cast<int32_t>(side.size()));
                if (r < 0) return Failed("AVIStreamWriteExt (frame " + std::to_string(f) + ")", r);
                ++written->sideChunks;
            } else {
                r = AVIStreamWrite(video, f, 1, frameData.data(),
                                   static_cast<int32_t>(frameData.size()), flags, &samplesWritten,
                                   &bytesWritten);
                if (r < 0) return Failed("AVIStreamWrite (frame " + std::to_string(f) + ")", r);
            }
            // Success alone is not enough: the counts start at -1 and must come back as one sample
            // and the full frame size.
            if (samplesWritten != 1 || bytesWritten != static_cast<int32_t>(frameData.size()))
                return "frame " + std::to_string(f) + ": written counts " +
                       std::to_string(samplesWritten) + "/" + std::to_string(bytesWritten);
            written->frameMd5.push_back(Md5::Of(frameData.data(), frameData.size()));
            written->frameKey.push_back(key);
            // Frames without side data get a 0, which keeps this list in step with the frame
            // numbers.
            written->sideSizes.push_back(withSide ? static_cast<uint32_t>(side.size()) : 0);

            if (audio != nullptr) {
                FillAudio(spec, f, &audioData);
                const auto count = static_cast<int32_t>(AudioFramesPerChunk(spec));
                // The position advances by sample frames, so chunk f starts at f times the chunk
                // length.
                r = AVIStreamWrite(audio, audioPosition, count, audioData.data(),
                                   static_cast<int32_t>(audioData.size()), AVIIF_KEYFRAME, nullptr,
                                   nullptr);
                if (r < 0) return Failed("AVIStreamWrite (audio " + std::to_string(f) + ")", r);
                audioPosition += count;
                audioMd5.Update(audioData.data(), audioData.size());
                written->audioChunkBytes.push_back(static_cast<uint32_t>(audioData.size()));
                written->audioChunkMd5.push_back(Md5::Of(audioData.data(), audioData.size()));
                written->audioBytes += audioData.size();
                written->audioSampleFrames += static_cast<uint32_t>(count);
            }
            // Counting from f + 1 puts the first update after a full group: with 250, after frame
            // 249.
            if (spec.updateHeadersEvery != 0 && (f + 1) % spec.updateHeadersEvery == 0) {
                if ((r = AVIFileUpdateHeaders(file)) < 0) return Failed("AVIFileUpdateHeaders", r);
            }
            // Runs last in the round, when the frame, its audio and any header update are done.
            if (afterFrame) {
                std::string message = afterFrame(f, video, audio);
                if (!message.empty()) return message;
            }
        }
        // Set only when all frames were written; after an earlier return it stays as cleared at
        // the start.
        written->audioMd5 = audioMd5.HexDigest();
        return "";
    };
    error = run();
    // The release comes before the test of `error`, so it happens even after a failure, while the
    // first message is kept. The streams go before the file they belong to.
    if (audio != nullptr && (hr = AVIStreamRelease(audio)) < 0 && error.empty())
        error = Failed("AVIStreamRelease (audio)", hr);
    if (video != nullptr && (hr = AVIStreamRelease(video)) < 0 && error.empty())
        error = Failed("AVIStreamRelease (video)", hr);
    if ((hr = AVIFileRelease(file)) < 0 && error.empty()) error = Failed("AVIFileRelease", hr);
    AVIFileExit();
    return error;
}

std::string RequireTool(const std::string& tool) {
    CommandResult found = RunCommand("command -v " + ShellQuote(tool));
    if (found.exitCode == 0 && !found.out.empty()) return "";
    return tool +
           " is not installed (not found on PATH); the interop tests need it: "
           "install ffmpeg, gstreamer1.0-tools and gstreamer1.0-plugins-good";
}

// VLC refuses to run as root. For root the command therefore switches to user 65534, with `dir`
// opened to everyone and used as its home directory. The result is "" when cvlc is not installed
// or `dir` cannot be opened up.
std::string VlcCommand(const std::string& dir) {
    if (!RequireTool("cvlc").empty()) return "";
    if (geteuid() != 0) return "cvlc";
    if (chmod(dir.c_str(), 0777) != 0) return "";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + ShellQuote(dir) +
           " cvlc";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Handles tools that end lines with CR LF: "a\r\n\r\nb" gives "a" and "b", as a line left
        // empty is dropped as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Standard output comes through the pipe and standard error through a temporary file. With two
// pipes read one after the other, a command that filled the second would block for good.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    char errName[] = "/tmp/kelvra-interop-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0) {
        result.err = "cannot create a file for standard error";
        return result;
    }
    // Only the name is needed from here on, as the shell opens the file itself.
    close(errFd);
    // The parentheses make the redirections cover a command of several parts, not just its last
    // one. Input from /dev/null keeps a tool from waiting at the terminal.
    const std::string full = "(" + command + ") </dev/null 2>" + ShellQuote(errName);
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        unlink(errName);
        result.err = "popen failed";
        return result;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    // -1 stands for a shell that did not exit normally, for instance one ended by a signal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* err = std::fopen(errName, "rb")) {
        while ((n = fread(buffer, 1, sizeof buffer, err)) > 0) result.err.append(buffer, n);
        std::fclose(err);
    }
    unlink(errName);
    return result;
}

int64_t FreeBytes(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return -1;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize. Both are widened first so that the product is computed in 64 bits.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace kelvra::avi::interop
