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

TEST(RecordSession, RecordsTheSessionItReports) {
    TempDir dir;
    const std::string avi = dir.File("session.avi");
    const std::string report = dir.File("report.txt");
    ASSERT_EQ(RunProgram({KELVRA_RECORD_SESSION_PATH, avi, KELVRA_LIBRARY_PATH}, report), 0);

    const std::string image = ReadWholeFile(avi);
    const std::string printed = ReadWholeFile(report);
    EXPECT_NE(printed.find("file size:     " + std::to_string(image.size()) + " bytes"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("video frames:  100 "), std::string::npos) << printed;
    EXPECT_NE(printed.find("audio samples: 32000 "), std::string::npos) << printed;

    const AviFileView view = AviFileView::Parse(image);
    ASSERT_EQ(view.error(), "");
    std::vector<std::string> forms;
    for (const auto& c : view.top())
        forms.push_back(FourccString(c.id) + "/" +
                        (c.listType != 0 ? FourccString(c.listType) : ""));
    // 100 frames of 57600 bytes fit in the first RIFF.
    EXPECT_EQ(forms, (std::vector<std::string>{"RIFF/AVI ", "RIFF/EXTN", "RIFF/END "}));
    ASSERT_EQ(view.top().size(), 3u);
    ASSERT_EQ(view.riffs().size(), 1u);
    ASSERT_NE(view.hdrlOffset(), 0u) << "no hdrl list";
    ASSERT_EQ(view.streamCount(), 2u);
    for (size_t s = 0; s < 2; ++s) ASSERT_TRUE(view.stream(s).hasStrf) << "stream " << s;

    const auto& video = view.strh(0);
    EXPECT_EQ(FourccString(video.fccType), "vids");
    EXPECT_EQ(video.dwScale, 1u);
    EXPECT_EQ(video.dwRate, 25u);
    EXPECT_EQ(video.dwLength, 100u);
    const std::string& videoFormat = view.strf(0);  // the picture format
    ASSERT_EQ(videoFormat.size(), 40u);
    EXPECT_EQ(Get32(videoFormat, 0), 40u);   // its size
    EXPECT_EQ(Get32(videoFormat, 4), 160u);  // width
    EXPECT_EQ(Get32(videoFormat, 8), 120u);  // height
    EXPECT_EQ(Get16(videoFormat, 14), 24u);  // bits per pixel
    EXPECT_EQ(Get32(videoFormat, 16), 0u);   // uncompressed

    const auto& audio = view.strh(1);
    EXPECT_EQ(FourccString(audio.fccType), "auds");
    EXPECT_EQ(audio.dwScale, 1u);
    EXPECT_EQ(audio.dwRate, 8000u);
    EXPECT_EQ(audio.dwSampleSize, 2u);
    EXPECT_EQ(audio.dwLength, 32000u);
    const std::string& audioFormat = view.strf(1);  // the sound format
    ASSERT_EQ(audioFormat.size(), 18u);
    EXPECT_EQ(Get16(audioFormat, 0), 1u);     // PCM
    EXPECT_EQ(Get16(audioFormat, 2), 1u);     // channels
    EXPECT_EQ(Get32(audioFormat, 4), 8000u);  // sample rate
    EXPECT_EQ(Get16(audioFormat, 14), 16u);   // bits per sample

    // The movi list: 100 frames, 100 time stamps, 100 audio chunks.
    ASSERT_NE(view.riff(0).moviOffset, 0u) << "no movi list";
    int frames = 0, stamps = 0, audioChunks = 0;
    for (const ChunkView& c : view.riff(0).moviChunks) {
        frames += c.size == 57600;
        audioChunks += c.size == 640;
        stamps += c.id == FourccOf("SxS ");
    }
    EXPECT_EQ(frames, 100);
    EXPECT_EQ(audioChunks, 100);
    EXPECT_EQ(stamps, 100);

    ASSERT_TRUE(view.hasExtn());
    const ChunkView* note = nullptr;
    for (const ChunkView& c : view.extn())
        if (note == nullptr && c.id == FourccOf("ICMT")) note = &c;
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->bytes.substr(0, 12), "Recorded by ");
    ASSERT_FALSE(note->bytes.empty());
    EXPECT_EQ(note->bytes.back(), '\0');
}

TEST(RecordSession, FailsWhenTheFileCannotBeCreated) {
    TempDir dir;
    const std::string report = dir.File("report.txt");
    EXPECT_EQ(RunProgram({KELVRA_RECORD_SESSION_PATH, dir.File("missing/session.avi"),
                          KELVRA_LIBRARY_PATH},
                         report),
              1);
    EXPECT_EQ(
        RunProgram({KELVRA_RECORD_SESSION_PATH, dir.File("session.avi"), dir.File("no-library.so")},
                   report),
        1);
}

}  // namespace
}  // namespace kelvra::host
