// Files beyond 1 GiB, so that the data goes on in an AVIX RIFF after the
// first RIFF, written through the exported table and read by ffmpeg,
// ffprobe and GStreamer.
#include <gtest/gtest.h>

#include <cstdint>

#include "interop_support.h"
#include "oracle_checks.h"

namespace kelvra::avi::interop {
namespace {

constexpr int64_t kNeededFree = int64_t{3} << 30;

class LargeFileOracles : public ::testing::Test {
protected:
    void SetUp() override {
        RequireOracleTools();
        if (HasFatalFailure()) return;
        const int64_t free = FreeBytes(dir.path());
        if (free >= 0 && free < kNeededFree)
            GTEST_SKIP() << "only " << free << " bytes free in " << dir.path()
                         << "; a large file test needs 3 GiB";
    }

    // 640x480 frames of 921600 bytes: 1250 of them make about 1.15 GB,
    // with 44.1 kHz stereo audio interleaved, one chunk per frame.
    static FileSpec LargeSpec() {
        FileSpec spec;
        spec.width = 640;
        spec.height = 480;
        spec.frames = 1250;
        spec.keyEvery = 25;
        spec.audioRate = 44100;
        spec.audioChannels = 2;
        spec.updateHeadersEvery = 100;
        return spec;
    }

    // The first RIFF is "AVI " and at least one "AVIX" RIFF follows it.
    static void ExpectAvixRiffs(const std::string& path) {
        std::vector<TopChunk> top;
        ASSERT_EQ("", ListTopChunks(path, &top));
        ASSERT_FALSE(top.empty());
        EXPECT_EQ("RIFF", top[0].id);
        EXPECT_EQ("AVI ", top[0].form);
        int avix = 0;
        for (size_t i = 1; i < top.size(); ++i)
            if (top[i].id == "RIFF" && top[i].form == "AVIX") ++avix;
        EXPECT_GE(avix, 1) << "no AVIX RIFF after the first RIFF";
    }

    ScratchDir dir;
};

TEST_F(LargeFileOracles, WithoutSideDataDemuxedByDefault) {
    const FileSpec spec = LargeSpec();
    WrittenFile written;
    const std::string path = dir.File("large-plain.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ExpectAvixRiffs(path);

    CheckWithFfmpeg(path, spec, written, Demux::kDefault);
    CheckWithGstreamer(path, spec, written);
}

TEST_F(LargeFileOracles, WithSideDataDemuxedThroughIndex) {
    FileSpec spec = LargeSpec();
    spec.sideEvery = 10;
    spec.videoHandler = KELVRA_FOURCC('D', 'I', 'B', ' ');
    WrittenFile written;
    const std::string path = dir.File("large-side.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ASSERT_EQ(125, written.sideChunks);
    ExpectAvixRiffs(path);

    CheckWithFfmpeg(path, spec, written, Demux::kThroughIndex);
    CheckWithGstreamer(path, spec, written);
}

}  // namespace
}  // namespace kelvra::avi::interop
