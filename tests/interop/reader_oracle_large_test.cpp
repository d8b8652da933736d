// The index-based reader on an ffmpeg file beyond 1 GiB, whose data goes
// on in AVIX RIFFs, each with a standard index of its own: every frame
// and audio chunk read through the exported table hashes as ffmpeg hashes
// it stored, in order and out of order.
#include <gtest/gtest.h>

#include <cstdint>

#include "interop_support.h"
#include "reader_checks.h"

namespace kelvra::avi::interop {
namespace {

constexpr int64_t kNeededFree = int64_t{3} << 30;

TEST(LargeFfmpegFile, EveryFrameAcrossTheAvixRiffsAndJumpsBetweenThem) {
    ASSERT_EQ("", RequireTool("ffmpeg"));
    ScratchDir dir;
    const int64_t free = FreeBytes(dir.path());
    if (free >= 0 && free < kNeededFree)
        GTEST_SKIP() << "only " << free << " bytes free in " << dir.path()
                     << "; this test needs 3 GiB";

    // 1400 frames of 921600 bytes: about 1.29 GB, with audio.
    const std::string path = dir.File("ffmpeg-large.avi");
    ASSERT_EQ("", MakeWithFfmpeg(path, "testsrc=size=640x480:rate=25", 1400,
                                 "-c:v rawvideo -pix_fmt bgr24"));
    std::vector<TopChunk> top;
    ASSERT_EQ("", ListTopChunks(path, &top));
    int avix = 0;
    for (const TopChunk& c : top)
        if (c.id == "RIFF" && c.form == "AVIX") ++avix;
    ASSERT_GE(avix, 1) << "ffmpeg wrote no AVIX RIFF";

    const std::vector<Packet> video = FfmpegPackets(path, "0:v");
    ASSERT_EQ(1400u, video.size());

    ReaderFile file(path);
    ASSERT_EQ("", file.error());
    {
        ReaderStream stream(file, streamtypeVIDEO);
        ASSERT_EQ("", stream.error());
        ExpectFramesMatch(stream, video);
    }
    // Out of order, from the last RIFF back to the first and on again.
    ReaderStream jumping(file, streamtypeVIDEO);
    ASSERT_EQ("", jumping.error());
    for (int32_t frame : {250, 100, 499, 1200, 3, 700, 1165, 1166, 1399}) {
        const SampleRead r = ReadSample(jumping, frame, 1);
        ASSERT_EQ("", r.error) << "frame " << frame;
        EXPECT_EQ(video[static_cast<size_t>(frame)].md5, r.md5) << "frame " << frame;
    }

    // The audio, chunk after chunk, as ffmpeg stored it.
    const std::vector<Packet> audio = FfmpegPackets(path, "0:a");
    uint64_t audioBytes = 0;
    for (const Packet& p : audio) audioBytes += static_cast<uint64_t>(p.size);
    ASSERT_GT(audioBytes, 0u);
    ReaderStream audioStream(file, streamtypeAUDIO);
    ASSERT_EQ("", audioStream.error());
    const AudioRead all = ReadAllAudio(audioStream);
    ASSERT_EQ("", all.error);
    EXPECT_EQ(audioBytes, all.bytes);
    EXPECT_EQ(FfmpegStreamMd5(path, "0:a"), all.md5);
}

}  // namespace
}  // namespace kelvra::avi::interop
