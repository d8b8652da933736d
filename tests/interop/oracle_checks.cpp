// ffmpeg, ffprobe, GStreamer, mediainfo and VLC run on a written file.
#include "oracle_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace kelvra::avi::interop {

namespace {

// Strips spaces and tabs only; a blank string gives "".
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Fields come back trimmed, because framemd5 pads its columns with spaces. An empty line gives no
// fields, and nothing is added after a trailing comma.
std::vector<std::string> SplitCommas(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(Trim(field));
    return fields;
}

// The flag ends in a space so that it can be spliced into a command; it is an input option and
// must come before the file it applies to.
std::string InputFlags(Demux demux) {
    return demux == Demux::kThroughIndex ? "-fflags +sortdts " : "";
}

// Runs the command and checks that it succeeded without complaint: at
// "-v error" anything on standard error is a problem with the file.
CommandResult RunClean(const std::string& command) {
    CommandResult result = RunCommand(command);
    // Non-fatal checks, so the caller still gets the result and its own comparisons run after a
    // failure.
    EXPECT_EQ(0, result.exitCode) << command << "\nstderr:\n" << result.err;
    EXPECT_EQ("", result.err) << command;
    return result;
}

}  // namespace

void RequireOracleTools() {
    for (const char* tool : {"ffmpeg", "ffprobe", "gst-launch-1.0"}) {
        const std::string missing = RequireTool(tool);
        // A fatal failure returns from this function only; a caller with more to do must look at
        // HasFatalFailure() itself.
        ASSERT_EQ("", missing);
    }
    // avidemux comes with the good plugins, not with the tools.
    CommandResult inspect = RunCommand("gst-inspect-1.0 avidemux");
    ASSERT_EQ(0, inspect.exitCode) << "GStreamer's avidemux element is missing: install "
                                      "gstreamer1.0-plugins-good\n"
                                   << inspect.err;
}

// Runs four independent comparisons, from the stream list down to the stored bytes. The stream
// list expects rawvideo, so the file must hold uncompressed video.
void CheckWithFfmpeg(const std::string& path, const FileSpec& spec, const WrittenFile& written,
                     Demux demux) {
    const std::string file = ShellQuote(path);
    const std::string flags = InputFlags(demux);
    SCOPED_TRACE(std::string("ffmpeg demuxing ") +
                 (demux == Demux::kThroughIndex ? "through the index" : "by default"));

    // The streams: the side data and the file-level chunks make none.
    {
        CommandResult r =
            RunClean("ffprobe -v error " + flags +
                     "-show_entries stream=codec_type,codec_name -of csv=p=0 " + file);
        // ffprobe prints the fields in its own order, name before type, whatever order they are
        // requested in. Comparing the whole list also catches an extra stream.
        std::vector<std::string> expected = {"rawvideo,video"};
        if (spec.audioRate != 0) expected.push_back("pcm_s16le,audio");
        EXPECT_EQ(expected, Lines(r.out));
    }

    // The number of video packets.
    {
        CommandResult r = RunClean("ffprobe -v error " + flags +
                                   "-count_packets -select_streams v:0 "
                                   "-show_entries stream=nb_read_packets -of csv=p=0 " +
                                   file);
        EXPECT_EQ(std::vector<std::string>{std::to_string(spec.frames)}, Lines(r.out));
    }

    // Every video packet as stored: its position, size and hash.
    {
        // With -c copy the packets are hashed as stored, without decoding; -nostdin keeps ffmpeg
        // from reading the test's input.
        CommandResult r = RunClean("ffmpeg -nostdin -v error " + flags + "-i " + file +
                                   " -map 0:v -c copy -f framemd5 -");
        std::vector<std::vector<std::string>> packets;
        // Header lines start with '#'. Lines() drops empty lines, so line[0] exists.
        for (const std::string& line : Lines(r.out))
            if (line[0] != '#') packets.push_back(SplitCommas(line));
        // Fatal, because the loop below indexes frameMd5 by packet number.
        ASSERT_EQ(written.frameMd5.size(), packets.size()) << "video packets that ffmpeg hashed";
        const std::string frameSize = std::to_string(FrameBytes(spec));
        int mismatches = 0;
        for (size_t f = 0; f < packets.size(); ++f) {
            const std::vector<std::string>& p = packets[f];
            ASSERT_EQ(6u, p.size()) << "framemd5 line " << f;
            // The fields are stream, dts, pts, duration, size and hash. The dts must equal the
            // frame number, so a gap or a reordering fails even where the contents match.
            const bool same =
                p[1] == std::to_string(f) && p[4] == frameSize && p[5] == written.frameMd5[f];
            // Every mismatch is counted but only the first five are printed, which keeps a badly
            // damaged file of 1250 frames readable.
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "video packet " << f << ": dts " << p[1] << ", size " << p[4]
                              << ", md5 " << p[5] << "; written: size " << frameSize << ", md5 "
                              << written.frameMd5[f];
        }
        EXPECT_EQ(0, mismatches) << "video packets that differ from the frames written";
    }

    // The audio bytes, all of them in order.
    if (spec.audioRate != 0) {
        CommandResult r = RunClean("ffmpeg -nostdin -v error " + flags + "-i " + file +
                                   " -map 0:a -c copy -f md5 -");
        // The md5 muxer prints one digest over the whole stream, so the division into chunks does
        // not matter here.
        EXPECT_EQ(std::vector<std::string>{"MD5=" + written.audioMd5}, Lines(r.out));
    }
}

void CheckWithGstreamer(const std::string& path, const FileSpec& spec, const WrittenFile& written) {
    // fakesink reports each buffer only with silent=false, and -v makes gst-launch print those
    // reports. sync=false stops it from waiting for the playback times.
    const std::string command = "gst-launch-1.0 -v filesrc location=" + ShellQuote(path) +
                                " ! avidemux name=d d.video_0 ! queue ! fakesink silent=false "
                                "sync=false";
    CommandResult r = RunCommand(command);
    ASSERT_EQ(0, r.exitCode) << command << "\nstderr:\n"
                             << r.err << "\nstdout tail:\n"
                             << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    // One "chain" message per buffer that reached the sink; each names
    // its size.
    std::string frameSize = "(";
    // A 64x48 frame gives "(9216 bytes"; the opening parenthesis keeps a size such as 19216 from
    // matching.
    frameSize += std::to_string(FrameBytes(spec));
    frameSize += " bytes";
    size_t buffers = 0, rightSize = 0;
    for (const std::string& line : Lines(r.out)) {
        if (line.find("chain") == std::string::npos || line.find("fakesink") == std::string::npos)
            continue;
        ++buffers;
        if (line.find(frameSize) != std::string::npos) ++rightSize;
    }
    EXPECT_EQ(written.frameMd5.size(), buffers) << "video buffers GStreamer delivered";
    // Compared with the buffers seen, not the frames written, so a missing buffer is reported
    // once, by the check above.
    EXPECT_EQ(buffers, rightSize) << "buffers of " << frameSize << ")";
}

// The returned text only says that the tool is absent; a failed run or a wrong count is reported
// through gtest and still returns "".
std::string CheckWithMediainfo(const std::string& path, const WrittenFile& written) {
    if (!RequireTool("mediainfo").empty())
        return "mediainfo is not installed (Debian package mediainfo)";
    // The doubled backslash leaves \n for mediainfo itself to expand, which ends the count with a
    // line break.
    const std::string command =
        "mediainfo --Inform='Video;%FrameCount%\\n' " + ShellQuote(path);
    CommandResult r = RunCommand(command);
    EXPECT_EQ(0, r.exitCode) << command << "\nstderr:\n" << r.err;
    EXPECT_EQ(std::vector<std::string>{std::to_string(written.frameMd5.size())}, Lines(r.out))
        << "video frames mediainfo counts";
    return "";
}

// Returns the number of packets in the remux even when checks failed, so a caller can compare two
// files; only -1 means that nothing ran.
int CheckWithVlc(const std::string& path, const std::string& dir, const WrittenFile& written,
                 std::string* skipped) {
    const std::string vlc = VlcCommand(dir);
    if (vlc.empty()) {
        *skipped = "VLC is not installed (Debian packages vlc-bin, vlc-plugin-base)";
        return -1;
    }
    std::string remuxed = dir;
    remuxed += "/vlc-remux.avi";
    std::string command = vlc;
    command += " -q ";
    command += ShellQuote(path);
    command += " --sout ";
    // The inner double quotes are for VLC's own option parser, the outer quoting is for the shell.
    command += ShellQuote("#std{access=file,mux=avi,dst=\"" + remuxed + "\"}");
    // Queued after the file, this item ends VLC once the remux is done; otherwise it could stay
    // open.
    command += " vlc://quit";
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(0, r.exitCode) << command << "\nstderr:\n" << r.err;
    const CommandResult hashed =
        RunClean("ffmpeg -nostdin -v error -i " + ShellQuote(remuxed) +
                 " -map 0:v -c copy -f framemd5 -");
    std::vector<std::string> md5s;
    for (const std::string& line : Lines(hashed.out)) {
        if (line[0] == '#') continue;
        const std::vector<std::string> fields = SplitCommas(line);
        // The hash is the last field. A line without fields gives an empty string, which then
        // counts as a mismatch.
        md5s.push_back(fields.empty() ? std::string() : fields.back());
    }
    EXPECT_FALSE(md5s.empty()) << "VLC's remux holds no video packet";
    EXPECT_LE(md5s.size(), written.frameMd5.size());
    // The check above does not stop the test, so the shorter length keeps both indexes in range.
    const size_t n = std::min(md5s.size(), written.frameMd5.size());
    int mismatches = 0;
    for (size_t f = 0; f < n; ++f) {
        if (md5s[f] != written.frameMd5[f] && ++mismatches <= 5)
            ADD_FAILURE() << "VLC's video packet " << f << " is not frame " << f << " written";
    }
    EXPECT_EQ(0, mismatches);
    // A test may call this again with the same directory; removing the file keeps a later failed
    // run from being judged by an old remux.
    std::remove(remuxed.c_str());
    return static_cast<int>(md5s.size());
}

}  // namespace kelvra::avi::interop
