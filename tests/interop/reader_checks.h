// What the reader interop programs share: files made by ffmpeg, ffmpeg's
// hashes of their stored packets, and the reader's file and stream handles
// opened through the exported table, with their samples read and hashed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::interop {

// Makes `path` with ffmpeg: `frames` frames of the lavfi video `source`
// encoded with `videoOptions`, and a 44.1 kHz 16-bit sine as long as the
// video. "" or what went wrong.
std::string MakeWithFfmpeg(const std::string& path, const std::string& source, int frames,
                           const std::string& videoOptions);

// One packet as ffmpeg's framemd5 hashes it stored.
struct Packet {
    int32_t size = 0;
    std::string md5;
};
// The packets of the stream `map` ("0:v", "0:a") in demuxing order; fails
// the test when ffmpeg complains.
std::vector<Packet> FfmpegPackets(const std::string& path, const std::string& map);
// The MD5 of all bytes of the stream `map`, as ffmpeg's md5 muxer gives it.
std::string FfmpegStreamMd5(const std::string& path, const std::string& map);

// One packet as ffprobe lists it: its size and whether ffmpeg takes it
// for a key frame.
struct ProbedPacket {
    int32_t size = 0;
    bool key = false;
};
// The packets of stream number `stream` in demuxing order; fails the test
// when ffprobe complains.
std::vector<ProbedPacket> FfprobePackets(const std::string& path, int stream);

// The two ways of reading a file: through its indexes (AVIFileOpenA with
// mode 0), or chunk by chunk in file order (AVIFileCreateForwardReaderA).
enum class Reader { kIndex, kForward };

// A file opened for reading, released when it goes.
class ReaderFile {
public:
    explicit ReaderFile(const std::string& path, Reader reader = Reader::kIndex);
    ~ReaderFile();
    ReaderFile(const ReaderFile&) = delete;
    ReaderFile& operator=(const ReaderFile&) = delete;
    PAVIFILE get() const { return file_; }
    const std::string& error() const { return error_; }

private:
    PAVIFILE file_ = nullptr;
    std::string error_;
};

// The lParam-th stream of a type (with type 0: stream number lParam),
// released when it goes, with a buffer for its samples.
class ReaderStream {
public:
    ReaderStream(const ReaderFile& file, uint32_t type, int32_t lParam = 0);
    ~ReaderStream();
    ReaderStream(const ReaderStream&) = delete;
    ReaderStream& operator=(const ReaderStream&) = delete;
    PAVISTREAM get() const { return stream_; }
    const std::string& error() const { return error_; }
    std::vector<uint8_t>& buffer() { return buffer_; }

private:
    PAVISTREAM stream_ = nullptr;
    std::string error_;
    std::vector<uint8_t> buffer_;
};

struct SampleRead {
    HRESULT hr = S_OK;
    std::string error;  // "" when the read succeeded and its counts add up
    int32_t bytes = 0;
    std::string md5;
};
// AVIStreamRead at lStart with lSamples.
SampleRead ReadSample(ReaderStream& stream, int32_t lStart, int32_t lSamples);

// Reads frames 0, 1, 2, ... in order and expects each to hash and weigh as
// `packets` says, then no frame past the last.
void ExpectFramesMatch(ReaderStream& stream, const std::vector<Packet>& packets);

struct AudioRead {
    std::string error;
    uint64_t bytes = 0;
    std::string md5;                    // of all bytes in order
    std::vector<std::string> chunkMd5;  // per chunk
};
// Every chunk of the stream in order, until the reader says there are no
// more.
AudioRead ReadAllAudio(ReaderStream& stream);

struct StreamRead {
    std::string error;            // "" when every read up to the end succeeded
    std::vector<Packet> samples;  // in the order read
    std::vector<bool> keys;       // per sample, from AVIStreamPeek (forward reader only)
};
// Reads the samples at 0, 1, 2, ... with lSamples 1 until the reader
// answers E_AVI_NOMORESAMPLES, which goes through the chunks in turn on
// both readers. With `peek` (forward reader) each sample is peeked first
// for its key flag, and the peeked size must be the size read. Stops with
// an error after `limit` samples, so a reader that never ends is caught.
StreamRead ReadEverySample(ReaderStream& stream, bool peek, size_t limit);

// Expects `read` to hold as many samples as `stored`, each with the size
// and MD5 ffmpeg gives the stored packet.
void ExpectSamplesMatch(const std::vector<Packet>& stored, const StreamRead& read);

// Index-based reader only: reads chunks out of order on `stream` (the
// last, the first, the middle ones, ...), each at the time position where
// it begins and, when it holds more than one unit, at its last unit, and
// expects each as `stored` has it. A chunk begins at its number for a
// stream with dwSampleSize 0, else at the bytes before it over
// dwSampleSize.
void ExpectJumpsMatch(ReaderStream& stream, const std::vector<Packet>& stored);

}  // namespace kelvra::avi::interop
