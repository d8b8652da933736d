// kelvra-avi on a recording past 1 GiB, which spans AVIX RIFFs: info,
// verify and extract of every frame, checked at frames in each RIFF.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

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
    EXPECT_TRUE(Has(run.out, "2 streams, 2200 index entries checked, 0 problem(s)")) << run.out;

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

}  // namespace
}  // namespace kelvra::avi::testing
