// Files from other writers past 1 GiB, their data going on in AVIX RIFFs
// with OpenDML indexes: every sample of every stream read with both
// readers as ffmpeg finds it stored.
#include <gtest/gtest.h>

#include "other_writers.h"

namespace kelvra::avi::interop {
namespace {

constexpr uint32_t kVideo = streamtypeVIDEO;
constexpr uint32_t kAudio = streamtypeAUDIO;
constexpr uint64_t kOneGiB = uint64_t{1} << 30;

// 1200 frames of 640x480 24-bit video (921600 bytes each): about 1.1 GB.
const MadeFile kLargeFiles[] = {
    {"FfmpegOpenDml",
     Maker::kFfmpeg,
     "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=25 "
     "-f lavfi -i sine=frequency=440:sample_rate=44100 -map 0 -map 1 -frames:v 1200 "
     "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -shortest OUT",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kIndexOnly,
     kOneGiB},
    {"GstreamerAvimuxOpenDml",
     Maker::kGstreamer,
     "gst-launch-1.0 -q videotestsrc num-buffers=1200 ! "
     "video/x-raw,format=BGR,width=640,height=480,framerate=25/1 ! avimux name=m ! filesink "
     "location=OUT audiotestsrc num-buffers=1100 ! "
     "audio/x-raw,format=S16LE,rate=44100,channels=1 ! m.",
     {{kVideo, 0, 0}, {kAudio, 0, 1}},
     Index::kPresent,
     KeyMarks::kChunkIds,
     kOneGiB},
};

class LargeOtherWriters : public ::testing::TestWithParam<MadeFile> {};

TEST_P(LargeOtherWriters, EverySampleOfEveryStreamWithBothReaders) { CheckMadeFile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, LargeOtherWriters, ::testing::ValuesIn(kLargeFiles),
                         [](const ::testing::TestParamInfo<MadeFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvra::avi::interop
