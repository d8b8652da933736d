// Runs the record_session example against the built library and checks
// the file it leaves: the two streams it describes, the samples it
// counts, its file-level note, the closing RIFFs, and its own report.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_support.h"

extern char** environ;

namespace kelvra::host {
namespace {

// Runs `argv` with its standard output in `stdoutPath`; the exit status,
// or -1 when it could not run or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct StreamSeen {
    std::string type;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t length = 0;
    uint32_t sampleSize = 0;
    std::string format;
};

TEST(RecordSession, RecordsTheSessionItReports) {
    ScratchDir dir;
    const std::string avi = dir.File("session.avi");
    const std::string report = dir.File("report.txt");
    ASSERT_EQ(RunProgram({KELVRA_RECORD_SESSION_PATH, avi, KELVRA_LIBRARY_PATH}, report), 0);

    const std::string image = ReadFileBytes(avi);
    const std::string printed = ReadFileBytes(report);
    EXPECT_NE(printed.find("file size:     " + std::to_string(image.size()) + " bytes"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("video frames:  100 "), std::string::npos) << printed;
    EXPECT_NE(printed.find("audio samples: 32000 "), std::string::npos) << printed;

    std::string error;
    const std::vector<Chunk> top = Chunks(image, 0, image.size(), &error);
    ASSERT_EQ(error, "");
    std::vector<std::string> forms;
    for (const Chunk& c : top) forms.push_back(c.id + "/" + c.type);
    // 100 frames of 57600 bytes fit in the first RIFF.
    EXPECT_EQ(forms, (std::vector<std::string>{"RIFF/AVI ", "RIFF/EXTN", "RIFF/END "}));
    ASSERT_EQ(top.size(), 3u);

    const std::vector<Chunk> riff = Children(image, top[0], &error);
    ASSERT_EQ(error, "");
    const Chunk* hdrl = FindChunk(riff, "hdrl");
    ASSERT_NE(hdrl, nullptr);
    std::vector<StreamSeen> streams;
    for (const Chunk& strl : Children(image, *hdrl, &error)) {
        if (strl.type != "strl") continue;
        const std::vector<Chunk> parts = Children(image, strl, &error);
        const Chunk* strh = FindChunk(parts, "strh");
        const Chunk* strf = FindChunk(parts, "strf");
        ASSERT_TRUE(strh != nullptr && strf != nullptr);
        const uint64_t h = strh->Payload();
        streams.push_back(StreamSeen{image.substr(h, 4), Le32(image, h + 20), Le32(image, h + 24),
                                     Le32(image, h + 32), Le32(image, h + 44),
                                     image.substr(strf->Payload(), strf->size)});
    }
    ASSERT_EQ(error, "");
    ASSERT_EQ(streams.size(), 2u);

    const StreamSeen& video = streams[0];
    EXPECT_EQ(video.type, "vids");
    EXPECT_EQ(video.scale, 1u);
    EXPECT_EQ(video.rate, 25u);
    EXPECT_EQ(video.length, 100u);
    ASSERT_EQ(video.format.size(), 40u);
    EXPECT_EQ(Le32(video.format, 0), 40u);
    EXPECT_EQ(Le32(video.format, 4), 160u);
    EXPECT_EQ(Le32(video.format, 8), 120u);
    EXPECT_EQ(Le16(video.format, 14), 24u);
    EXPECT_EQ(Le32(video.format, 16), 0u);

    const StreamSeen& audio = streams[1];
    EXPECT_EQ(audio.type, "auds");
    EXPECT_EQ(audio.scale, 1u);
    EXPECT_EQ(audio.rate, 8000u);
    EXPECT_EQ(audio.sampleSize, 2u);
    EXPECT_EQ(audio.length, 32000u);
    ASSERT_EQ(audio.format.size(), 18u);
    EXPECT_EQ(Le16(audio.format, 0), 1u);
    EXPECT_EQ(Le16(audio.format, 2), 1u);
    EXPECT_EQ(Le32(audio.format, 4), 8000u);
    EXPECT_EQ(Le16(audio.format, 14), 16u);

    // The movi list: 100 frames, 100 time stamps, 100 audio chunks.
    const Chunk* movi = FindChunk(riff, "movi");
    ASSERT_NE(movi, nullptr);
    int frames = 0, stamps = 0, audioChunks = 0;
    for (const Chunk& c : Children(image, *movi, &error)) {
        frames += c.size == 57600;
        audioChunks += c.size == 640;
        stamps += c.id == "SxS ";
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(frames, 100);
    EXPECT_EQ(audioChunks, 100);
    EXPECT_EQ(stamps, 100);

    const std::vector<Chunk> extn = Children(image, top[1], &error);
    ASSERT_EQ(error, "");
    const Chunk* note = FindChunk(extn, "ICMT");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(image.substr(note->Payload(), 12), "Recorded by ");
    EXPECT_EQ(image[note->Payload() + note->size - 1], '\0');
}

TEST(RecordSession, FailsWhenTheFileCannotBeCreated) {
    ScratchDir dir;
    const std::string report = dir.File("report.txt");
    EXPECT_EQ(RunProgram({KELVRA_RECORD_SESSION_PATH, dir.File("missing/session.avi"),
                          KELVRA_LIBRARY_PATH},
                         report),
              1);
    EXPECT_EQ(RunProgram({KELVRA_RECORD_SESSION_PATH, dir.File("session.avi"),
                          dir.File("no-library.so")},
                         report),
              1);
}

}  // namespace
}  // namespace kelvra::host
