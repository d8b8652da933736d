// Small files written through the exported table, read by ffmpeg, ffprobe,
// GStreamer, mediainfo and VLC: every stream found, every video frame
// delivered and stored byte for byte as written, the audio intact.
#include <gtest/gtest.h>

#include "interop_support.h"
#include "oracle_checks.h"

namespace kelvra::avi::interop {
namespace {

class SmallFileOracles : public ::testing::Test {
protected:
    void SetUp() override { RequireOracleTools(); }

    ScratchDir dir;
};

TEST_F(SmallFileOracles, WithoutSideDataDemuxedByDefaultAndThroughIndex) {
    FileSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 60;
    spec.keyEvery = 5;
    spec.audioRate = 8000;
    spec.audioChannels = 1;
    WrittenFile written;
    const std::string path = dir.File("plain.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));

    CheckWithFfmpeg(path, spec, written, Demux::kDefault);
    CheckWithFfmpeg(path, spec, written, Demux::kThroughIndex);
    CheckWithGstreamer(path, spec, written);
}

TEST_F(SmallFileOracles, WithSideDataDemuxedThroughIndex) {
    FileSpec spec;
    spec.width = 80;
    spec.height = 60;
    spec.frames = 75;
    spec.keyEvery = 8;
    spec.videoHandler = KELVRA_FOURCC('D', 'I', 'B', ' ');
    spec.audioRate = 44100;
    spec.audioChannels = 2;
    spec.sideEvery = 3;
    spec.updateHeadersEvery = 10;
    WrittenFile written;
    const std::string path = dir.File("side.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ASSERT_EQ(25, written.sideChunks);

    CheckWithFfmpeg(path, spec, written, Demux::kThroughIndex);
    CheckWithGstreamer(path, spec, written);
}

// Key frames ("db") among non-key frames ("dc"), each followed by a side
// chunk: a reader that walks the chunks and resyncs after the side chunk
// by the ids its stream used last must not skip a key frame. ffmpeg's
// default demuxing, GStreamer and mediainfo each see every frame.
TEST_F(SmallFileOracles, SideDataOnEveryFrameAmongNonKeyFramesReadWhole) {
    FileSpec spec;
    spec.frames = 300;
    spec.keyEvery = 25;
    spec.audioRate = 0;
    spec.sideEvery = 1;
    WrittenFile written;
    const std::string path = dir.File("side-every-frame.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ASSERT_EQ(300, written.sideChunks);

    CheckWithFfmpeg(path, spec, written, Demux::kDefault);
    CheckWithFfmpeg(path, spec, written, Demux::kThroughIndex);
    CheckWithGstreamer(path, spec, written);
    const std::string skipped = CheckWithMediainfo(path, written);
    if (!skipped.empty()) GTEST_SKIP() << "mediainfo not checked: " << skipped;
}

// VLC's demuxer on the same pattern: it keeps as many frames of the file
// with a side chunk after every frame as of the same frames without side
// data, each the frame written.
TEST_F(SmallFileOracles, SideDataOnEveryFrameCostsVlcNoFrame) {
    FileSpec spec;
    spec.frames = 300;
    spec.keyEvery = 25;
    spec.audioRate = 0;
    // A compressed format, whose packets VLC's remux copies as they are
    // (it does not keep the bytes of raw frames).
    spec.videoCompression = KELVRA_FOURCC('K', 'v', 'T', '0');
    int kept[2] = {};
    for (const int sideEvery : {1, 0}) {
        SCOPED_TRACE(sideEvery == 1 ? "side data on every frame" : "no side data");
        spec.sideEvery = sideEvery;
        WrittenFile written;
        const std::string path = dir.File(sideEvery == 1 ? "side.avi" : "plain.avi");
        ASSERT_EQ("", WriteTestFile(path, spec, &written));
        std::string skipped;
        kept[sideEvery] = CheckWithVlc(path, dir.path(), written, &skipped);
        if (kept[sideEvery] < 0) GTEST_SKIP() << skipped;
    }
    EXPECT_EQ(kept[0], kept[1]) << "frames VLC kept without and with side data";
}

TEST_F(SmallFileOracles, VideoOnlyWithPaddedRowsAndNoFileData) {
    // 30 pixels of 3 bytes make 90-byte rows, stored as 92.
    FileSpec spec;
    spec.width = 30;
    spec.height = 20;
    spec.frames = 40;
    spec.keyEvery = 1;
    spec.audioRate = 0;
    spec.fileData = false;
    WrittenFile written;
    const std::string path = dir.File("video-only.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ASSERT_EQ(92u * 20u, FrameBytes(spec));

    CheckWithFfmpeg(path, spec, written, Demux::kDefault);
    CheckWithGstreamer(path, spec, written);
}

}  // namespace
}  // namespace kelvra::avi::interop
