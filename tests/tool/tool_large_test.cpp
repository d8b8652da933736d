// kelvra-avi on files past 1 GiB, which span AVIX RIFFs: a recording of
// this library (info, verify and extract of every frame, checked at frames
// in each RIFF), and the OpenDML files of other programs (ffmpeg,
// GStreamer), which carry no END RIFF.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "recording.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace kelvra::avi::testing {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// `size` bytes of `path` at `offset`.
std::string ReadPiece(const std::string& path, int64_t offset, size_t size) {
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    const ssize_t n = ::pread(fd, bytes.data(), size, offset);
    ::close(fd);
    return n == static_cast<ssize_t>(size) ? bytes : "";
}

TEST(ToolLargeTest, InfoVerifyAndExtractAcrossRiffs) {
    TempDir dir;
    const std::string path = dir.File("large.avi");
    RecordingPlan plan;
    plan.frames = 1100;
    plan.frameBytes = (1u << 20) + 1;
    plan.keyInterval = 25;
    plan.updateEvery = 250;
    plan.keepSamples = false;
    WriteRecording(path, plan);
    ASSERT_GT(FileSize(path), int64_t{1} << 30);

    ToolRun run = RunTool({"info", path, "--json"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_TRUE(j["finished"].get<bool>());
    ASSERT_GE(j["riffs"].size(), 4u);
    EXPECT_EQ(j["riffs"][1]["form"], "AVIX");
    EXPECT_EQ(j["movi_lists"].size(), j["riffs"].size() - 2);
    EXPECT_EQ(j["streams"][0]["index"]["entries"], 1100);
    EXPECT_EQ(j["streams"][0]["index"]["key_entries"], 44);
    EXPECT_EQ(j["main_header"]["total_frames"], 1100);

    run = RunTool({"verify", path}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "2 streams, 2200 index entries checked, 0 problems")) << run.out;

    const std::string out = dir.File("video.bin");
    run = RunTool({"extract", path, "--stream", "vids", "--out", out}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "with the index reader")) << run.err;
    ASSERT_EQ(FileSize(out), int64_t{1100} * plan.frameBytes);
    for (int f : {0, 1, 600, 1099}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(ReadPiece(out, int64_t{f} * plan.frameBytes, plan.frameBytes) ==
                    FrameBytes(f, plan.frameBytes));
    }
}

// 100 s of 640x480 raw video at 25 frames a second (1.15 GB) with 48 kHz
// stereo PCM beside it: files sound and complete, each stream counted by
// its OpenDML indexes, the main header counting the frames of the first
// RIFF, and the audio read back through the index reader as ffmpeg reads it.
TEST(ToolLargeTest, OtherProgramsOpenDmlFilesAreSoundAndComplete) {
    struct Case {
        const char* program;
        std::string command;  // writes to the path put after it
    };
    const std::vector<Case> cases = {
        {"ffmpeg",
         "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -ac 2 -t 100 -c:v rawvideo -pix_fmt yuv420p "
         "-c:a pcm_s16le "},
        {"gst-launch-1.0",
         "gst-launch-1.0 -q videotestsrc num-buffers=2500 ! "
         "video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! mux. audiotestsrc "
         "num-buffers=2500 samplesperbuffer=1920 ! "
         "audio/x-raw,format=S16LE,rate=48000,channels=2 ! mux. avimux name=mux ! filesink "
         "location="},
    };
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        if (std::system(("command -v " + std::string(c.program) + " > /dev/null 2>&1").c_str()) !=
            0) {
            std::cout << "no " << c.program << ": its file is not tried\n";
            continue;
        }
        TempDir dir;
        const std::string path = dir.File("other.avi");
        ASSERT_EQ(std::system((c.command + path).c_str()), 0);
        ASSERT_GT(FileSize(path), int64_t{1} << 30);

        ToolRun run = RunTool({"verify", path}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(Has(run.out, "note: complete, written without an END RIFF")) << run.out;

        run = RunTool({"info", path, "--json"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out);
        EXPECT_EQ(j["state"], "complete");
        ASSERT_GE(j["riffs"].size(), 2u);
        EXPECT_EQ(j["riffs"][1]["form"], "AVIX");
        ASSERT_EQ(j["streams"].size(), 2u);
        for (const nlohmann::json& s : j["streams"]) EXPECT_EQ(s["index_used"], "super_index");
        EXPECT_EQ(j["streams"][0]["index"]["duration"], 2500);
        EXPECT_EQ(j["streams"][1]["index"]["duration"], 4800000);
        EXPECT_LT(j["main_header"]["total_frames"].get<int>(), 2500);

        const std::string out = dir.File("audio.bin");
        run = RunTool({"extract", path, "--stream", "auds", "--out", out}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.err, "reading with the index reader")) << run.err;
        const std::string pcm = dir.File("audio.pcm");
        ASSERT_EQ(std::system(
                      ("ffmpeg -loglevel error -y -i " + path + " -map 0:a -c copy -f s16le " + pcm)
                          .c_str()),
                  0);
        EXPECT_EQ(FileSize(out), 4800000 * 4);
        EXPECT_TRUE(ReadPiece(out, 0, 4800000 * 4) == ReadPiece(pcm, 0, 4800000 * 4))
            << "the audio differs from what ffmpeg reads";
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
