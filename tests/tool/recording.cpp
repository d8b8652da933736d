// Writing the known recordings of the tool tests.
#include "recording.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KelvraAVI2.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {

namespace {

// The picture size goes into the stream header and the format but does not set the frame length:
// 40 x 25 at 24 bits would take 3000 bytes, while a frame has plan.frameBytes.
constexpr uint32_t kWidth = 40;
constexpr uint32_t kHeight = 25;
// At 44100 samples a second one chunk lasts 10 ms, so chunk n starts at n / 100 s.
constexpr int kAudioPerFrame = 441;  // stereo 16-bit: 4 bytes a sample

// Overwrites bytes in place, low byte first on any host. The string must already hold them.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// Byte i is i * 7 + f * 13 modulo 256: frame 0 begins 0, 7, 14 and frame 1 begins 13, 20, 27, so
// neighbouring frames differ from their first byte on. The content repeats after 256 frames.
std::string FrameBytes(int f, uint32_t size) {
    std::string s(size, '\0');
    for (uint32_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<uint32_t>(f) * 13) & 0xFF);
    return s;
}

// The length grows with the digits of `f`: 15 bytes for frame 5, 16 for frame 12.
std::string SideBytes(int f) { return "side of frame " + std::to_string(f); }

std::string AudioBytes(int f) {
    std::string s(kAudioPerFrame * 4, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i + static_cast<size_t>(f) * 3) & 0xFF);
    return s;
}

// A negative `count` takes all the pieces, and one beyond their number stops at the last.
std::string Joined(const std::vector<std::string>& pieces, int count) {
    std::string all;
    const size_t n = count < 0 ? pieces.size() : static_cast<size_t>(count);
    for (size_t i = 0; i < n && i < pieces.size(); ++i) all += pieces[i];
    return all;
}

// An empty result from ReadFileInto means success here; the target is not written after a failed
// read.
bool CopyFile(const std::string& from, const std::string& to) {
    std::string bytes;
    return ReadFileInto(from, &bytes).empty() && WriteWholeFile(to, bytes);
}

Recording WriteRecording(const std::string& path, const RecordingPlan& plan) {
    Recording r;
    r.note = "a tool test recording";
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    // ASSERT macros need a void function, so a failed create is recorded by EXPECT and ends here
    // with only the note filled in.
    if (file == nullptr) return r;

    AVISTREAMINFOA video{};
    video.fccType = streamtypeVIDEO;
    video.fccHandler = KELVRA_FOURCC('T', 'S', 'T', '1');
    video.dwScale = 1001;
    video.dwRate = 30000;
    video.rcFrame.right = kWidth;
    video.rcFrame.bottom = kHeight;
    std::snprintf(video.szName, sizeof video.szName, "camera");
    PAVISTREAM vs = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file, &vs, &video), S_OK);
    // A 40-byte BITMAPINFOHEADER, written field by field at its fixed offsets.
    std::string bitmap(40, '\0');
    Put32(bitmap, 0, 40);
    Put32(bitmap, 4, kWidth);
    Put32(bitmap, 8, kHeight);
    Put16(bitmap, 12, 1);
    Put16(bitmap, 14, 24);
    Put32(bitmap, 16, KELVRA_FOURCC('T', 'S', 'T', '1'));
    Put32(bitmap, 20, plan.frameBytes);
    EXPECT_EQ(AVIStreamSetFormat(vs, 0, bitmap.data(), static_cast<int32_t>(bitmap.size())), S_OK);

    AVISTREAMINFOA audio{};
    audio.fccType = streamtypeAUDIO;
    audio.dwScale = 1;
    audio.dwRate = 44100;
    audio.dwSampleSize = 4;
    PAVISTREAM as = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file, &as, &audio), S_OK);
    // An 18-byte WAVEFORMATEX for PCM; its last two bytes stay zero, as no extra format data
    // follows.
    std::string wave(18, '\0');
    Put16(wave, 0, 1);
    Put16(wave, 2, 2);
    Put32(wave, 4, 44100);
    Put32(wave, 8, 44100 * 4);
    Put16(wave, 12, 4);
    Put16(wave, 14, 16);
    EXPECT_EQ(AVIStreamSetFormat(as, 0, wave.data(), static_cast<int32_t>(wave.size())), S_OK);
    EXPECT_EQ(AVIFileWriteData(file, KELVRA_FOURCC('I', 'C', 'M', 'T'), r.note.data(),
                               static_cast<int32_t>(r.note.size())),
              S_OK);

    for (int f = 0; f < plan.frames; ++f) {
        const std::string frame = FrameBytes(f, plan.frameBytes);
        const std::string side = SideBytes(f);
        const std::string sound = AudioBytes(f);
        // Frame 0 is a key frame. The defaults, 30 frames and interval 5, give 6 of them; the
        // interval must not be 0.
        const bool key = f % plan.keyInterval == 0;
        r.keyFrames += key ? 1 : 0;
        EXPECT_EQ(AVIStreamWriteExt(vs, f, 1, frame.data(), static_cast<int32_t>(frame.size()),
                                    key ? AVIIF_KEYFRAME : 0, nullptr, nullptr, side.data(),
                                    static_cast<int32_t>(side.size())),
                  S_OK);
        EXPECT_EQ(
            AVIStreamWrite(as, f * kAudioPerFrame, kAudioPerFrame, sound.data(),
                           static_cast<int32_t>(sound.size()), AVIIF_KEYFRAME, nullptr, nullptr),
            S_OK);
        if (plan.keepSamples) {
            r.frames.push_back(frame);
            r.sides.push_back(side);
            r.audio.push_back(sound);
        }
        // Runs before the copy below, so a copy falling on the same frame has the updated headers.
        if (plan.updateEvery > 0 && (f + 1) % plan.updateEvery == 0) {
            EXPECT_EQ(AVIFileUpdateHeaders(file), S_OK);
        }
        if (f + 1 == plan.copyAfterFrames && !plan.copyBeforeRelease.empty()) {
            EXPECT_TRUE(CopyFile(path, plan.copyBeforeRelease));
        }
    }
    // The copy must precede the releases, which finish the file.
    if (plan.copyAfterFrames < 0 && !plan.copyBeforeRelease.empty()) {
        EXPECT_TRUE(CopyFile(path, plan.copyBeforeRelease));
    }
    EXPECT_EQ(AVIStreamRelease(vs), S_OK);
    EXPECT_EQ(AVIStreamRelease(as), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    return r;
}

}  // namespace kelvra::avi::testing
