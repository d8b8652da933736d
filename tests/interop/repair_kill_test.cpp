// Recordings killed with SIGKILL at chosen moments or stopped by a file
// size limit inside a big write, repaired and read back with the
// index-based reader, and counted by ffprobe: nothing that returned is
// lost. Built twice: quick recordings inside the first RIFF, and, with
// KELVRA_REPAIR_KILL_LARGE, recordings past 1 GiB killed inside an AVIX RIFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "forward_kill.h"
#include "interop_support.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"

namespace kelvra::avi::interop {
namespace {

using testing::AviFileView;
using testing::ReadWholeFile;

#ifdef KELVRA_REPAIR_KILL_LARGE
Recording Chosen() { return LargeRecording(); }
constexpr int64_t kNeededFree = int64_t{2} << 30;
#else
Recording Chosen() { return QuickRecording(); }
constexpr int64_t kNeededFree = int64_t{256} << 20;
#endif

const std::vector<Event> kPlan = Plan(Chosen());

// Per stream, "index,packets" as ffprobe counts them, or a test failure.
// The recording gives its streams no format, so ffprobe knows no codec
// for them and counts packets, by stream index, rather than decoded frames.
std::vector<std::string> FfprobePackets(const std::string& path) {
    const std::string command =
        "ffprobe -v error -count_packets -show_entries stream=index,nb_read_packets -of csv=p=0 " +
        ShellQuote(path);
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\nstderr:\n" << r.err;
    EXPECT_EQ(r.err, "") << command;
    std::vector<std::string> lines;
    std::string line;
    for (char ch : r.out) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Reads every write of stream `s` that returned, by position, and checks
// the stream's length against them and against its super index.
void CheckStream(PAVIFILE file, int32_t s, const KilledRecording& killed, const AviFileView* view,
                 uint32_t* length) {
    SCOPED_TRACE(s == kVideo ? "video" : "audio");
    uint32_t expectedLength = 0;
    for (size_t i = 0; i < killed.reports.size(); ++i)
        if (kPlan[i].stream == s) expectedLength += static_cast<uint32_t>(kPlan[i].lSamples);
    PAVISTREAM stream = nullptr;
    const HRESULT got =
        AVIFileGetStream(file, &stream, s == kVideo ? streamtypeVIDEO : streamtypeAUDIO, 0);
    if (expectedLength == 0 && got == E_AVI_NOMORESAMPLES) {
        // A stream that no write reached has no sample to open it at.
        *length = 0;
        if (view != nullptr) {
            EXPECT_EQ(view->indx(static_cast<size_t>(s)).entries.size(), 0u);
            EXPECT_EQ(view->strh(static_cast<size_t>(s)).dwLength, 0u);
        }
        return;
    }
    ASSERT_EQ(got, S_OK) << HresultText(got);
    const std::unique_ptr<KelvraAviStream, HRESULT (*)(PAVISTREAM)> release(stream,
                                                                            AVIStreamRelease);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), S_OK);
    EXPECT_EQ(info.dwLength, expectedLength)
        << "the length is not that of the writes that returned";
    *length = info.dwLength;
    std::string buffer, side(64, '\0');
    for (size_t i = 0; i < killed.reports.size(); ++i) {
        const Event& e = kPlan[i];
        if (e.stream != s) continue;
        SCOPED_TRACE("sample " + std::to_string(e.index));
        const std::string expected = SampleData(e);
        buffer.assign(expected.size() + 2, '\0');
        int32_t bytes = -1, samples = -1, sideSize = static_cast<int32_t>(side.size());
        HRESULT hr = AVIStreamReadExt(stream, e.lStart, e.lSamples, buffer.data(),
                                      static_cast<int32_t>(buffer.size()), &bytes, &samples,
                                      side.data(), &sideSize);
        if (e.sideSize > 0) {
            ASSERT_EQ(hr, S_OK) << HresultText(hr);
            ASSERT_EQ(sideSize, static_cast<int32_t>(e.sideSize));
            EXPECT_TRUE(side.substr(0, e.sideSize) == SideData(e)) << "the side data differs";
        } else {
            ASSERT_EQ(hr, E_AVI_NOSIDECHUNK) << HresultText(hr);
            bytes = samples = -1;
            hr = AVIStreamRead(stream, e.lStart, e.lSamples, buffer.data(),
                               static_cast<int32_t>(buffer.size()), &bytes, &samples);
            ASSERT_EQ(hr, S_OK) << HresultText(hr);
        }
        ASSERT_EQ(bytes, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(samples, e.lSamples);
        EXPECT_TRUE(buffer.compare(0, expected.size(), expected) == 0) << "the bytes differ";
    }
    if (view != nullptr) {
        const testing::SuperIndexView& indx = view->indx(static_cast<size_t>(s));
        uint64_t sum = 0;
        for (size_t k = 0; k < indx.entries.size(); ++k) sum += indx.entry(k).dwDuration;
        EXPECT_EQ(sum, info.dwLength) << "the super index durations";
        EXPECT_EQ(view->strh(static_cast<size_t>(s)).dwLength, info.dwLength);
    }
    // Past the last sample the stream ends.
    int32_t bytes = 0;
    buffer.resize(16);
    EXPECT_EQ(AVIStreamRead(stream, static_cast<int32_t>(expectedLength), 1, buffer.data(),
                            static_cast<int32_t>(buffer.size()), &bytes, nullptr),
              E_AVI_NOMORESAMPLES);
}

class RepairKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(RepairKill, RepairedFileHoldsEveryWriteThatReturned) {
    ASSERT_EQ(RequireTool("ffprobe"), "");
    const KillCase& c = GetParam();
    ScratchDir dir;
    const int64_t free = FreeBytes(dir.path());
    if (free >= 0 && free < kNeededFree) GTEST_SKIP() << "only " << free << " bytes free";
    const std::string path = dir.File("killed.avi");
    const KilledRecording killed = RecordAndKill(path, Chosen(), c.kill);
    ASSERT_EQ(killed.error, "");
    const bool cut = c.kill.at == KillAt::InsideNext;
    if (c.kill.at != KillAt::PastSize) {
        ASSERT_EQ(killed.reports.size(), c.kill.events);
    }
    if (cut) CheckCutChunk(path, kPlan[c.kill.events], killed);

    const std::string killedBytes = ReadWholeFile(path);
    ASSERT_FALSE(killedBytes.empty());
    SCOPED_TRACE("killed file of " + std::to_string(killedBytes.size()) + " bytes");
    const HRESULT repaired = AVIFileRepairA(path.c_str());
    if (repaired == E_AVI_BADFORMAT) {
        EXPECT_TRUE(ReadWholeFile(path) == killedBytes) << "a refused file was changed";
    }
    // Every kill here comes after the first sample returned, so the header
    // area is whole and the repair must succeed.
    ASSERT_EQ(repaired, S_OK) << HresultText(repaired);
    std::string repairedBytes = ReadWholeFile(path);
    // A chunk cut short is cut off, so that the data ends with the last
    // whole chunk; otherwise only a file of odd size grows, by the pad
    // byte of its last list.
    if (cut) {
        EXPECT_EQ(repairedBytes.size(), static_cast<uint64_t>(killed.sizeBeforeLast));
    } else {
        EXPECT_EQ(repairedBytes.size(), killedBytes.size() + (killedBytes.size() & 1));
    }

    // Repairing again changes nothing.
    EXPECT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    EXPECT_TRUE(ReadWholeFile(path) == repairedBytes) << "a second repair changed the file";

    const AviFileView view = AviFileView::Parse(repairedBytes);
    EXPECT_EQ(view.error(), "");
    const AviFileView* usable = &view;

    PAVIFILE file = nullptr;
    const HRESULT opened = AVIFileOpenA(&file, path.c_str(), 0, nullptr);
    ASSERT_EQ(opened, S_OK) << HresultText(opened);
    uint32_t videoLength = 0, audioLength = 0;
    CheckStream(file, kVideo, killed, usable, &videoLength);
    CheckStream(file, kAudio, killed, usable, &audioLength);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    if (usable != nullptr) {
        EXPECT_EQ(view.avih().dwTotalFrames, videoLength);
        EXPECT_TRUE(view.hasDmlh());
        EXPECT_EQ(view.dmlh().dwTotalFrames, videoLength);
    }

    // ffprobe counts every video frame; audio it may cut into smaller
    // packets than the chunks written, so only its presence is checked.
    size_t audioChunks = 0;
    for (size_t i = 0; i < killed.reports.size(); ++i) audioChunks += kPlan[i].stream == kAudio;
    const std::vector<std::string> packets = FfprobePackets(path);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], "0," + std::to_string(videoLength));
    if (audioChunks == 0) {
        EXPECT_EQ(packets[1], "1,N/A");
    } else {
        EXPECT_EQ(packets[1].rfind("1,", 0), 0u);
        EXPECT_GE(std::stoul(packets[1].substr(2)), audioChunks);
    }
}

// The quick recording is also stopped inside its big write.
std::vector<KillCase> Moments() {
#ifdef KELVRA_REPAIR_KILL_LARGE
    return LargeMoments(kPlan);
#else
    std::vector<KillCase> moments = QuickMoments(kPlan);
    for (const KillCase& c : QuickCuts(kPlan)) moments.push_back(c);
    return moments;
#endif
}

INSTANTIATE_TEST_SUITE_P(Moments, RepairKill, ::testing::ValuesIn(Moments()),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

#ifndef KELVRA_REPAIR_KILL_LARGE
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A finished file is left as it is: the narrow form says so with 1, the
// wide form answers 0.
TEST(RepairFinished, LeavesTheBytesUnchanged) {
    ScratchDir dir;
    const std::string path = dir.File("finished.avi");
    FileSpec spec;
    spec.frames = 20;
    spec.sideEvery = 3;
    WrittenFile written;
    ASSERT_EQ(WriteTestFile(path, spec, &written), "");
    const std::string before = ReadWholeFile(path);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(AVIFileRepairA(path.c_str()), 1);
    EXPECT_TRUE(ReadWholeFile(path) == before);
    const std::u16string wide = Wide(path);
    EXPECT_EQ(AVIFileRepairW(wide.c_str()), S_OK);
    EXPECT_TRUE(ReadWholeFile(path) == before);
}

#endif

}  // namespace
}  // namespace kelvra::avi::interop
