// Makes a file with another program and reads every stream of it with
// both readers, comparing each sample with ffmpeg's packets.
#include "other_writers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "interop_support.h"
#include "reader_checks.h"

namespace kelvra::avi::interop {

std::ostream& operator<<(std::ostream& out, const MadeFile& file) { return out << file.name; }

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A Python interpreter that has OpenCV's module, or "".
std::string PythonWithOpenCv() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        if (RunCommand(std::string(python) + " -c 'import cv2' 2>/dev/null").exitCode == 0)
            return python;
    }
    return "";
}

const char* StreamTypeName(uint32_t type) { return type == streamtypeVIDEO ? "video" : "audio"; }

// The forward reader names key frames by their chunk ids; ffmpeg takes
// them from the index where there is one. Where the writer marks them in
// the ids too, and for audio, whose chunks are all key samples, both must
// agree; where only the index marks them, the forward reader must at
// least call no sample a key frame that ffmpeg does not.
void ExpectKeysMatch(const MadeFile& file, const MadeStream& stream,
                     const std::vector<ProbedPacket>& probed, const StreamRead& read) {
    const bool exact = stream.type == streamtypeAUDIO || file.keyMarks == KeyMarks::kChunkIds;
    int mismatches = 0;
    const size_t common = std::min(probed.size(), read.keys.size());
    for (size_t i = 0; i < common; ++i) {
        const bool key = read.keys[i];
        const bool wrong = exact ? key != probed[i].key : key && !probed[i].key;
        if (wrong && ++mismatches <= 5)
            ADD_FAILURE() << "sample " << i << ": the forward reader's key flag is " << key
                          << ", ffmpeg's " << probed[i].key;
    }
    EXPECT_EQ(0, mismatches) << "samples whose key flag differs from ffmpeg's";
}

// The stream picked by its number with type 0 is the one picked by type
// and rank: same type, and the same first sample.
void ExpectSameStreamByNumber(const ReaderFile& file, const MadeStream& stream,
                              const std::vector<Packet>& stored) {
    ReaderStream byNumber(file, 0, stream.number);
    ASSERT_EQ("", byNumber.error()) << "stream number " << stream.number << " with type 0";
    AVISTREAMINFOA info{};
    ASSERT_EQ(S_OK, AVIStreamInfoA(byNumber.get(), &info, sizeof info));
    EXPECT_EQ(stream.type, info.fccType) << "stream number " << stream.number;
    const SampleRead first = ReadSample(byNumber, 0, 1);
    ASSERT_EQ("", first.error) << "stream number " << stream.number;
    EXPECT_EQ(stored.front().size, first.bytes) << "stream number " << stream.number;
    EXPECT_EQ(stored.front().md5, first.md5) << "stream number " << stream.number;
}

}  // namespace

void CheckMadeFile(const MadeFile& made) {
    ASSERT_EQ("", RequireTool("ffmpeg"));
    ASSERT_EQ("", RequireTool("ffprobe"));
    std::string command = made.command;
    ScratchDir dir;
    switch (made.maker) {
        case Maker::kFfmpeg:
            break;
        case Maker::kGstreamer:
            ASSERT_EQ("", RequireTool("gst-launch-1.0"));
            break;
        case Maker::kOpenCv: {
            const std::string python = PythonWithOpenCv();
            if (python.empty()) {
                GTEST_SKIP()
                    << "OpenCV for Python is not installed (Debian package python3-opencv)";
            }
            command = ReplaceAll(command, "PYTHON", python);
            break;
        }
        case Maker::kVlc: {
            const std::string vlc = VlcCommand(dir.path());
            if (vlc.empty()) {
                GTEST_SKIP() << "VLC is not installed (Debian packages vlc-bin, vlc-plugin-base)";
            }
            command = ReplaceAll(command, "VLC", vlc);
            break;
        }
    }
    if (made.minBytes > 0) {
        const int64_t free = FreeBytes(dir.path());
        const uint64_t needed = made.minBytes + (made.minBytes / 2);
        if (free >= 0 && static_cast<uint64_t>(free) < needed) {
            GTEST_SKIP() << "only " << free << " bytes free in " << dir.path() << "; this needs "
                         << needed;
        }
    }
    const std::string path = dir.File(std::string(made.name) + ".avi");
    command = ReplaceAll(command, "OUT", ShellQuote(path));
    const CommandResult r = RunCommand(command);
    ASSERT_EQ(0, r.exitCode) << command << "\nstderr:\n" << r.err;
    if (made.maker == Maker::kFfmpeg || made.maker == Maker::kGstreamer) {
        EXPECT_EQ("", r.err) << command;
    }
    if (made.minBytes > 0) {
        std::vector<TopChunk> top;
        ASSERT_EQ("", ListTopChunks(path, &top)) << command;
        const uint64_t end = top.back().offset + 8 + top.back().size;
        ASSERT_GE(end, made.minBytes) << "the made file is too short";
        ASSERT_GE(top.size(), 2u) << "the made file has no second RIFF";
    }

    // The streams' numbers in the made file: some writers order their
    // streams differently from run to run (VLC), so a number the table
    // leaves open (-1) is the place of the nth stream of its type there.
    const CommandResult types = RunCommand(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + ShellQuote(path));
    ASSERT_EQ(0, types.exitCode) << types.err;
    const std::vector<std::string> typeOf = Lines(types.out);
    std::vector<MadeStream> streams = made.streams;
    for (MadeStream& s : streams) {
        const std::string wanted = s.type == streamtypeVIDEO ? "video" : "audio";
        int32_t seen = 0;
        int32_t found = -1;
        for (size_t n = 0; n < typeOf.size() && found < 0; ++n) {
            if (typeOf[n] == wanted && seen++ == s.nthOfType) found = static_cast<int32_t>(n);
        }
        ASSERT_GE(found, 0) << "no " << wanted << " stream " << s.nthOfType;
        if (s.number >= 0) {
            ASSERT_EQ(s.number, found) << "the writer's stream order changed";
        }
        s.number = found;
    }

    // What ffmpeg finds stored, per stream; ffprobe lists the same packets
    // with their key flags.
    std::vector<std::vector<Packet>> stored;
    std::vector<std::vector<ProbedPacket>> probed;
    for (const MadeStream& s : streams) {
        stored.push_back(FfmpegPackets(path, "0:" + std::to_string(s.number)));
        probed.push_back(FfprobePackets(path, s.number));
        ASSERT_FALSE(stored.back().empty()) << "stream " << s.number << " has no packets";
        ASSERT_EQ(stored.back().size(), probed.back().size()) << "stream " << s.number;
        for (size_t i = 0; i < stored.back().size(); ++i) {
            ASSERT_EQ(stored.back()[i].size, probed.back()[i].size)
                << "stream " << s.number << " packet " << i;
        }
    }

    for (const Reader reader : {Reader::kIndex, Reader::kForward}) {
        const bool forward = reader == Reader::kForward;
        SCOPED_TRACE(forward ? "forward reader" : "index-based reader");
        ReaderFile file(path, reader);
        EXPECT_EQ("", file.error());
        if (!file.error().empty()) continue;
        // Without an index the index-based reader opens the file but has
        // nothing to read the streams through.
        if (!forward && made.index == Index::kNone) continue;
        for (size_t i = 0; i < streams.size(); ++i) {
            const MadeStream& s = streams[i];
            SCOPED_TRACE(std::string(StreamTypeName(s.type)) + " stream " +
                         std::to_string(s.number) + " (lParam " + std::to_string(s.nthOfType) +
                         " of its type)");
            {
                ReaderStream stream(file, s.type, s.nthOfType);
                EXPECT_EQ("", stream.error());
                if (!stream.error().empty()) continue;
                const StreamRead read = ReadEverySample(stream, forward, stored[i].size());
                ExpectSamplesMatch(stored[i], read);
                if (forward) {
                    ExpectKeysMatch(made, s, probed[i], read);
                } else {
                    // Out of order on a second handle, through the lookup
                    // rather than the in-sequence step.
                    ReaderStream jumping(file, s.type, s.nthOfType);
                    ASSERT_EQ("", jumping.error());
                    ExpectJumpsMatch(jumping, stored[i]);
                }
            }
            ExpectSameStreamByNumber(file, s, stored[i]);
        }
    }
}

}  // namespace kelvra::avi::interop
