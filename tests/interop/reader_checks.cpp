// ffmpeg's files and hashes, and the reader's handles, for the reader
// interop programs.
#include "reader_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "interop_support.h"
#include "md5.h"

namespace kelvra::avi::interop {

namespace {

// Large enough for every sample of the files these programs read (a
// 640x480 24-bit frame is 921600 bytes).
constexpr size_t kSampleBuffer = size_t{4} << 20;

// Failures here are non-fatal: the caller still gets the result and parses whatever was printed.
// Text on stderr counts as a failure even with exit code 0, because the commands run with "-v
// error" and so print there only when something went wrong.
CommandResult RunClean(const std::string& command) {
    CommandResult r = RunCommand(command);
    EXPECT_EQ(0, r.exitCode) << command << "\nstderr:\n" << r.err;
    EXPECT_EQ("", r.err) << command;
    return r;
}

}  // namespace

// Returns "" on success, otherwise the command with its exit code and stderr. `source` and `path`
// are quoted for the shell, but `videoOptions` goes in as it is so that it can hold several
// options.
std::string MakeWithFfmpeg(const std::string& path, const std::string& source, int frames,
                           const std::string& videoOptions) {
    // The sine source has no end of its own: -frames:v ends the video and -shortest then ends the
    // audio with it.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + ShellQuote(source) +
                                " -f lavfi -i sine=frequency=440:sample_rate=44100 -frames:v " +
                                std::to_string(frames) + " " + videoOptions +
                                " -c:a pcm_s16le -shortest " + ShellQuote(path);
    CommandResult r = RunCommand(command);
    if (r.exitCode != 0 || !r.err.empty())
        return command + " exited with " + std::to_string(r.exitCode) + ":\n" + r.err;
    return "";
}

// "-c copy" passes the packets through undecoded, so each size and hash is of the stored bytes and
// can be compared directly with what the reader returns. `map` is a stream specifier such as
// "0:1".
std::vector<Packet> FfmpegPackets(const std::string& path, const std::string& map) {
    CommandResult r = RunClean("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map " + map +
                               " -c copy -f framemd5 -");
    // stream index, dts, pts, duration, size, md5
    std::vector<Packet> packets;
    for (const std::string& line : Lines(r.out)) {
        if (line[0] == '#') continue;
        std::istringstream in(line);
        std::string field;
        std::vector<std::string> fields;
        while (std::getline(in, field, ',')) {
            // The columns are padded with blanks after the commas, so "0, 0, 0, 1, 921600, <hash>"
            // gives "921600" in field 4 and the bare hash in field 5.
            const size_t b = field.find_first_not_of(' ');
            fields.push_back(b == std::string::npos ? "" : field.substr(b));
        }
        EXPECT_EQ(6u, fields.size()) << "framemd5 line: " << line;
        // A malformed line ends the parse after the failure above, since fields 4 and 5 may not
        // exist; the caller gets the packets before it.
        if (fields.size() != 6) break;
        packets.push_back(Packet{std::stoi(fields[4]), fields[5]});
    }
    return packets;
}

// One hash over the payloads of all the stream's packets joined in order, the same sum
// ReadAllAudio builds chunk by chunk. On unexpected output the returned text can equal no hash, so
// a comparison fails and shows that output.
std::string FfmpegStreamMd5(const std::string& path, const std::string& map) {
    CommandResult r = RunClean("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map " + map +
                               " -c copy -f md5 -");
    const std::vector<std::string> lines = Lines(r.out);
    if (lines.size() != 1 || lines[0].rfind("MD5=", 0) != 0) return "no MD5 line: " + r.out;
    return lines[0].substr(4);
}

// `stream` is ffmpeg's index over all streams of the file, not a rank within a type. A line
// "921600,K__" becomes size 921600 with the key flag set; "512,___" becomes 512 without it.
std::vector<ProbedPacket> FfprobePackets(const std::string& path, int stream) {
    CommandResult r = RunClean("ffprobe -v error -select_streams " + std::to_string(stream) +
                               " -show_entries packet=size,flags -of csv=p=0 " + ShellQuote(path));
    // size,flags (flags: "K" first for a key frame, then "_" or "D")
    std::vector<ProbedPacket> packets;
    for (const std::string& line : Lines(r.out)) {
        const size_t comma = line.find(',');
        EXPECT_NE(std::string::npos, comma) << "ffprobe line: " << line;
        if (comma == std::string::npos) break;
        packets.push_back(
            ProbedPacket{std::stoi(line.substr(0, comma)), line.compare(comma + 1, 1, "K") == 0});
    }
    return packets;
}

// A constructor cannot return an error, so failures are left in error_ for the caller to check
// before use. file_ is reset to null when opening fails, which keeps the destructor from releasing
// it and makes ReaderStream report "no file".
ReaderFile::ReaderFile(const std::string& path, Reader reader) {
    HRESULT hr = AVIFileInit();
    if (hr < 0) {
        error_ = "AVIFileInit failed with " + HresultText(hr);
        return;
    }
    if (reader == Reader::kIndex) {
        if ((hr = AVIFileOpenA(&file_, path.c_str(), 0, nullptr)) < 0) {
            error_ = "AVIFileOpenA (read) failed with " + HresultText(hr);
            file_ = nullptr;
        }
    } else if ((hr = AVIFileCreateForwardReaderA(&file_, path.c_str())) < 0) {
        error_ = "AVIFileCreateForwardReaderA failed with " + HresultText(hr);
        file_ = nullptr;
    }
}

// The file has to be released before AVIFileExit, which pairs the constructor's AVIFileInit.
// Streams should be gone by then too, so declare them after their ReaderFile, as CheckMadeFile
// does.
ReaderFile::~ReaderFile() {
    if (file_ != nullptr) {
        EXPECT_EQ(S_OK, AVIFileRelease(file_));
    }
    AVIFileExit();
}

// Each stream owns its own 4 MiB buffer, so two handles on one file, as in the jump check, do not
// overwrite each other's data.
ReaderStream::ReaderStream(const ReaderFile& file, uint32_t type, int32_t lParam)
    : buffer_(kSampleBuffer) {
    if (file.get() == nullptr) {
        error_ = "no file";
        return;
    }
    const HRESULT hr = AVIFileGetStream(file.get(), &stream_, type, lParam);
    if (hr < 0) {
        error_ = "AVIFileGetStream(lParam " + std::to_string(lParam) + ") failed with " +
                 HresultText(hr);
        stream_ = nullptr;
    }
}

ReaderStream::~ReaderStream() {
    if (stream_ != nullptr) {
        EXPECT_EQ(S_OK, AVIStreamRelease(stream_));
    }
}

// The bytes stay in the stream's buffer until the next read, and ReadAllAudio relies on that. The
// end of the stream also sets `error`, so callers for whom it is normal must test `hr` first.
SampleRead ReadSample(ReaderStream& stream, int32_t lStart, int32_t lSamples) {
    SampleRead r;
    // Both counts start at -1 so that a read which reports success without filling them in is
    // caught below.
    int32_t samples = -1;
    r.bytes = -1;
    std::vector<uint8_t>& buffer = stream.buffer();
    r.hr = AVIStreamRead(stream.get(), lStart, lSamples, buffer.data(),
                         static_cast<int32_t>(buffer.size()), &r.bytes, &samples);
    if (r.hr < 0) {
        r.error = "AVIStreamRead(" + std::to_string(lStart) + ") failed with " + HresultText(r.hr);
        return r;
    }
    // The size is checked before hashing so that Md5 never runs past the buffer. The sample count
    // must be the one asked for, even where the bytes cover a whole audio chunk.
    if (r.bytes < 0 || static_cast<size_t>(r.bytes) > buffer.size() || samples != lSamples) {
        r.error = "AVIStreamRead(" + std::to_string(lStart) + ") gave " + std::to_string(r.bytes) +
                  " bytes and " + std::to_string(samples) + " samples";
        return r;
    }
    r.md5 = Md5::Of(buffer.data(), static_cast<size_t>(r.bytes));
    return r;
}

void ExpectFramesMatch(ReaderStream& stream, const std::vector<Packet>& packets) {
    int mismatches = 0;
    for (size_t f = 0; f < packets.size(); ++f) {
        const SampleRead r = ReadSample(stream, static_cast<int32_t>(f), 1);
        ASSERT_EQ("", r.error) << "frame " << f << " of " << packets.size();
        // Only the first five mismatches are described, but all are counted for the total checked
        // at the end.
        if ((r.bytes != packets[f].size || r.md5 != packets[f].md5) && ++mismatches <= 5)
            ADD_FAILURE() << "frame " << f << ": read " << r.bytes << " bytes, md5 " << r.md5
                          << "; stored: " << packets[f].size << " bytes, md5 " << packets[f].md5;
    }
    EXPECT_EQ(0, mismatches) << "frames that differ from the stored packets";
    EXPECT_EQ(E_AVI_NOMORESAMPLES, ReadSample(stream, static_cast<int32_t>(packets.size()), 1).hr)
        << "a read past the last frame";
}

AudioRead ReadAllAudio(ReaderStream& stream) {
    // Each read returns the whole chunk at the cursor and a read at the
    // previous lStart + lSamples the next one, so steps of one sample go
    // through the chunks in turn whatever each holds.
    AudioRead all;
    Md5 md5;
    for (int32_t position = 0;; ++position) {
        const SampleRead r = ReadSample(stream, position, 1);
        if (r.hr == E_AVI_NOMORESAMPLES) break;
        if (!r.error.empty()) {
            all.error = r.error;
            return all;
        }
        // Must come before the next read, which reuses the buffer.
        md5.Update(stream.buffer().data(), static_cast<size_t>(r.bytes));
        all.bytes += static_cast<uint64_t>(r.bytes);
        all.chunkMd5.push_back(r.md5);
        // The last position whose lStart + 1 still fits an int32_t; going on would overflow, so a
        // stream that never ends is reported here.
        if (position == 0x7FFFFFFE) {
            all.error = "no end of the audio stream";
            return all;
        }
    }
    all.md5 = md5.HexDigest();
    return all;
}

// Reads one sample at a time from 0 until the end or the first error, keeping what was read before
// an error. With `peek`, each read must agree with the peek before it, in size and on whether the
// stream has ended; without it, every entry in `keys` is false.
StreamRead ReadEverySample(ReaderStream& stream, bool peek, size_t limit) {
    StreamRead all;
    for (int32_t position = 0;; ++position) {
        bool key = false;
        int32_t peekedSize = -1;
        if (peek) {
            const HRESULT hr = AVIStreamPeek(stream.get(), &key, &peekedSize);
            if (hr == E_AVI_NOMORESAMPLES) {
                if (ReadSample(stream, position, 1).hr != E_AVI_NOMORESAMPLES)
                    all.error = "a read after the peek found no more samples did not end";
                break;
            }
            if (hr < 0) {
                all.error = "AVIStreamPeek before sample " + std::to_string(position) +
                            " failed with " + HresultText(hr);
                break;
            }
        }
        const SampleRead r = ReadSample(stream, position, 1);
        // After a peek that announced a sample, an end here is not normal and falls through to the
        // error below.
        if (r.hr == E_AVI_NOMORESAMPLES && !peek) break;
        if (!r.error.empty()) {
            all.error = r.error;
            break;
        }
        if (peek && peekedSize != r.bytes) {
            all.error = "sample " + std::to_string(position) + " was peeked at " +
                        std::to_string(peekedSize) + " bytes and read at " +
                        std::to_string(r.bytes);
            break;
        }
        all.samples.push_back(Packet{r.bytes, r.md5});
        all.keys.push_back(key);
        // Stops a reader that never reports the end. With a limit of 60, the 61st sample is stored
        // and then ends the loop with an error.
        if (all.samples.size() > limit) {
            all.error = "more than " + std::to_string(limit) + " samples";
            break;
        }
    }
    return all;
}

// The common prefix is compared even when the read failed or the counts differ, which shows
// whether the data had gone wrong before that point.
void ExpectSamplesMatch(const std::vector<Packet>& stored, const StreamRead& read) {
    EXPECT_EQ("", read.error) << "after " << read.samples.size() << " samples";
    EXPECT_EQ(stored.size(), read.samples.size()) << "samples read";
    int mismatches = 0;
    const size_t common = std::min(stored.size(), read.samples.size());
    for (size_t i = 0; i < common; ++i) {
        const Packet& s = stored[i];
        const Packet& r = read.samples[i];
        if ((r.size != s.size || r.md5 != s.md5) && ++mismatches <= 5)
            ADD_FAILURE() << "sample " << i << ": read " << r.size << " bytes, md5 " << r.md5
                          << "; stored: " << s.size << " bytes, md5 " << s.md5;
    }
    EXPECT_EQ(0, mismatches) << "samples that differ from the stored packets";
}

void ExpectJumpsMatch(ReaderStream& stream, const std::vector<Packet>& stored) {
    // With no chunks, n - 1 below would wrap around and 1 % n would divide by zero.
    ASSERT_FALSE(stored.empty());
    AVISTREAMINFOA info{};
    ASSERT_EQ(S_OK, AVIStreamInfoA(stream.get(), &info, sizeof info));
    // Where each chunk begins and ends, in the stream's time units.
    std::vector<int64_t> begin, end;
    int64_t bytes = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        // A sample size of 0 means one chunk per unit, so chunk i covers i to i + 1. Otherwise
        // units are counted from the bytes: with 3-byte samples and 3003-byte chunks, chunk 0
        // covers 0 to 1001 and chunk 1 covers 1001 to 2002.
        begin.push_back(info.dwSampleSize == 0 ? static_cast<int64_t>(i)
                                               : bytes / info.dwSampleSize);
        bytes += stored[i].size;
        end.push_back(info.dwSampleSize == 0 ? static_cast<int64_t>(i) + 1
                                             : bytes / info.dwSampleSize);
    }
    const size_t n = stored.size();
    // For 60 chunks the order is 59, 0, 30, 29, 20, 58, 1, so no chunk is read right after its
    // predecessor. The guards keep each index in range for short streams: with one chunk all seven
    // are 0.
    for (const size_t chunk : {n - 1, size_t{0}, n / 2, n / 2 - (n > 1 ? 1 : 0), n / 3,
                               n > 1 ? n - 2 : 0, size_t{1} % n}) {
        if (end[chunk] <= begin[chunk]) continue;  // a chunk of less than one unit
        // The first and the last unit of a chunk must both give the whole chunk: in the 3003-byte
        // example, positions 0 and 1000 each return all 3003 bytes.
        for (const int64_t position : {begin[chunk], end[chunk] - 1}) {
            const SampleRead r = ReadSample(stream, static_cast<int32_t>(position), 1);
            ASSERT_EQ("", r.error) << "chunk " << chunk << " at position " << position;
            EXPECT_EQ(stored[chunk].size, r.bytes) << "chunk " << chunk << " at " << position;
            EXPECT_EQ(stored[chunk].md5, r.md5) << "chunk " << chunk << " at " << position;
        }
    }
}

}  // namespace kelvra::avi::interop
