// Files from other writers, small ones: every sample of every stream read
// with both readers as ffmpeg finds it stored. First, that ffmpeg's and
// ffprobe's per-packet views are of the stored bytes and key flags, on a
// file this library wrote.
#include <gtest/gtest.h>

#include "interop_support.h"
#include "other_writers.h"
#include "reader_checks.h"

namespace kelvra::avi::interop {
namespace {

TEST(OracleOnOwnFile, PacketHashesAndKeyFlagsAreOfTheStoredChunks) {
    ASSERT_EQ("", RequireTool("ffmpeg"));
    ScratchDir dir;
    FileSpec spec;
    spec.frames = 40;
    spec.keyEvery = 6;
    spec.audioRate = 11025;
    spec.fileData = false;
    // A compression ffmpeg does not know: it then takes the key flags from
    // the index (for uncompressed video it calls every frame a key frame).
    spec.videoCompression = KELVRA_FOURCC('K', 'v', 'T', '0');
    WrittenFile written;
    const std::string path = dir.File("own.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));

    const std::vector<Packet> video = FfmpegPackets(path, "0:0");
    const std::vector<ProbedPacket> videoProbed = FfprobePackets(path, 0);
    ASSERT_EQ(written.frameMd5.size(), video.size());
    ASSERT_EQ(written.frameKey.size(), videoProbed.size());
    for (size_t f = 0; f < video.size(); ++f) {
        EXPECT_EQ(written.frameMd5[f], video[f].md5) << "frame " << f;
        EXPECT_EQ(static_cast<int32_t>(FrameBytes(spec)), video[f].size) << "frame " << f;
        EXPECT_EQ(written.frameKey[f], videoProbed[f].key) << "frame " << f;
    }
    const std::vector<Packet> audio = FfmpegPackets(path, "0:1");
    ASSERT_EQ(written.audioChunkMd5.size(), audio.size());
    for (size_t c = 0; c < audio.size(); ++c) {
        EXPECT_EQ(written.audioChunkMd5[c], audio[c].md5) << "audio chunk " << c;
        EXPECT_EQ(static_cast<int32_t>(written.audioChunkBytes[c]), audio[c].size)
            << "audio chunk " << c;
    }
}

constexpr uint32_t kVideo = streamtypeVIDEO;
constexpr uint32_t kAudio = streamtypeAUDIO;

// lavfi sources: a moving test picture and two sines.
#define FFMPEG_SOURCES                                                    \
    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 " \
    "-f lavfi -i sine=frequency=440:sample_rate=44100 "                   \
    "-f lavfi -i sine=frequency=700:sample_rate=22050 "

// ffmpeg, OpenCV and VLC count their idx1 offsets from the movi list's
// type; GStreamer's avimux counts them from the start of the file.
const MadeFile kMadeFiles[] = {
    {"FfmpegRawVideo",
     Maker::kFfmpeg,
     FFMPEG_SOURCES "-map 0 -map 1 -frames:v 60 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "
                    "-shortest OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    {"FfmpegMjpeg",
     Maker::kFfmpeg,
     FFMPEG_SOURCES "-map 0 -map 1 -frames:v 60 -c:v mjpeg -q:v 5 -c:a pcm_s16le -shortest OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    {"FfmpegMpeg4WithBFrames",
     Maker::kFfmpeg,
     FFMPEG_SOURCES "-map 0 -map 1 -frames:v 90 -c:v mpeg4 -bf 2 -g 12 -c:a pcm_s16le "
                    "-shortest OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    // Audio alone, 8-bit stereo and 24-bit mono PCM (3003-byte chunks, each
    // with a pad byte): no video stream before them.
    {"FfmpegPcmAudioOnly",
     Maker::kFfmpeg,
     "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
     "-f lavfi -i sine=frequency=700:sample_rate=48000:samples_per_frame=1001:duration=2 "
     "-map 0 -map 1 "
     "-c:a:0 pcm_u8 -ac:a:0 2 -c:a:1 pcm_s24le OUT",
     {{kAudio, 0, 0}, {kAudio, 1, 1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    {"FfmpegTwoAudioStreams",
     Maker::kFfmpeg,
     FFMPEG_SOURCES "-map 0 -map 1 -map 2 -frames:v 60 -c:v mjpeg -c:a pcm_s16le -shortest OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}, {kAudio, 1, 2}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    // Written to a pipe: ffmpeg cannot seek back, so the RIFF and movi
    // sizes stay 0xFFFFFFFF and no index is written.
    {"FfmpegPiped",
     Maker::kFfmpeg,
     FFMPEG_SOURCES "-map 0 -map 1 -frames:v 60 -c:v mpeg4 -bf 2 -c:a pcm_s16le -shortest "
                    "-f avi pipe:1 > OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kNone,
     KeyMarks::kIndexOnly,
     0},
    {"GstreamerAvimux",
     Maker::kGstreamer,
     "gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=ball ! "
     "video/x-raw,width=96,height=64,framerate=25/1 ! jpegenc ! avimux name=m ! filesink "
     "location=OUT audiotestsrc num-buffers=40 ! audio/x-raw,format=S16LE,rate=44100,channels=2 "
     "! m.",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kChunkIds,
     0},
    // OpenCV's own MJPEG writer (not its ffmpeg back end).
    {"OpenCvMjpeg",
     Maker::kOpenCv,
     "PYTHON -c 'import sys, cv2, numpy as np\n"
     "w = cv2.VideoWriter(sys.argv[1], cv2.CAP_OPENCV_MJPEG, cv2.VideoWriter_fourcc(*\"MJPG\"), "
     "25, (96, 64))\n"
     "assert w.isOpened()\n"
     "for i in range(50):\n"
     "    w.write(((np.indices((64, 96, 3)).sum(axis=0) * 5 + i * 7) % 256).astype(np.uint8))\n"
     "w.release()' OUT",
     {{kVideo, 0, 0}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
    // VLC remuxes an MJPEG and PCM file ffmpeg made; it puts the audio
    // first or the video first, from one run to the next.
    {"VlcMjpegAndPcm",
     Maker::kVlc,
     FFMPEG_SOURCES "-map 0 -map 1 -frames:v 50 -c:v mjpeg -c:a pcm_s16le -shortest "
                    "-f matroska OUT.mkv && VLC -q OUT.mkv --sout "
                    "\"#std{access=file,mux=avi,dst=\"OUT\"}\" vlc://quit",
     {{kAudio, 0, -1}, {kVideo, 0, -1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     0},
};

class OtherWriters : public ::testing::TestWithParam<MadeFile> {};

TEST_P(OtherWriters, EverySampleOfEveryStreamWithBothReaders) { CheckMadeFile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, OtherWriters, ::testing::ValuesIn(kMadeFiles),
                         [](const ::testing::TestParamInfo<MadeFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvra::avi::interop
