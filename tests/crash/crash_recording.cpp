// The explorer's recordings through the exported table, with the marks
// and the model kept as each call returns.
#include "crash_recording.h"

#include <gtest/gtest.h>

#include "platform/file_map.h"
#include "support/bytes.h"
#include "support/writer_with_limits.h"

namespace kelvra::avi::testing {

namespace {

// Installed as the hook for `refuseMaps`, it answers each mapping request with a failure.
HRESULT RefuseEveryMapping(const std::string&, int64_t, uint64_t) { return E_OUTOFMEMORY; }

AVISTREAMINFOA StreamInfo(int stream) {
    AVISTREAMINFOA info{};
    info.dwScale = 1;
    switch (stream) {
        case kVideoStream:
            info.fccType = streamtypeVIDEO;
            info.dwRate = 25;
            break;
        case kAudioStream:
            info.fccType = streamtypeAUDIO;
            info.dwRate = 8000;
            // Two channels of 16 bits make 4 bytes a sample, which Write relies on when it divides
            // an audio size by 4.
            info.dwSampleSize = 4;
            break;
        default:
            info.fccType = streamtypeVIDEO;
            info.dwRate = 50;
            break;
    }
    return info;
}

// A picture format for the video streams and 16-bit stereo for the audio.
std::string StreamFormat(int stream) {
    // The string starts zeroed, so fields not stored below, such as the compression of a picture
    // format, stay zero.
    std::string format(stream == kAudioStream ? 16 : 40, '\0');
    auto* p = reinterpret_cast<uint8_t*>(format.data());
    if (stream == kAudioStream) {
        Put16(p, 1);        // PCM
        Put16(p + 2, 2);    // channels
        Put32(p + 4, 8000);
        Put32(p + 8, 32000);
        Put16(p + 12, 4);   // block
        Put16(p + 14, 16);  // bits
    } else {
        Put32(p, 40);
        Put32(p + 4, 16);
        Put32(p + 8, 16);
        Put16(p + 12, 1);
        Put16(p + 14, 24);
    }
    return format;
}

}  // namespace

CrashRecording::CrashRecording(const std::string& path, const RecordingOptions& options,
                               bool recordNow)
    : path_(path), options_(options) {
    model_.streams = kCrashStreams;
    // The hook goes in before the file is created and stays until the destructor has released the
    // file.
    if (options_.refuseMaps) platform::SetMapRefusalHook(&RefuseEveryMapping);
    // Starting before the creation call puts the file's first writes in the log. Otherwise the
    // caller starts later, over a file that already has content.
    if (recordNow) StartRecording();
    const HRESULT hr = options_.smallRiffs
                           ? CreateWriterWithLimits(path_, options_.limits, &file_)
                           : AVIFileCreateRandomAccessWriterA(&file_, path_.c_str());
    EXPECT_EQ(hr, S_OK);
    for (int s = 0; s < kCrashStreams && file_ != nullptr; ++s) {
        const AVISTREAMINFOA info = StreamInfo(s);
        EXPECT_EQ(AVIFileCreateStreamA(file_, &streams_[s], &info), S_OK);
        const std::string format = StreamFormat(s);
        EXPECT_EQ(AVIStreamSetFormat(streams_[s], 0, format.data(),
                                     static_cast<int32_t>(format.size())),
                  S_OK);
    }
}

CrashRecording::~CrashRecording() {
    // The recorder goes first so that the closing writes below are not logged. After a successful
    // Release the pointers are null and nothing is released twice.
    recorder_.reset();
    for (PAVISTREAM& s : streams_) {
        if (s != nullptr) {
            EXPECT_EQ(AVIStreamRelease(s), S_OK);
        }
        s = nullptr;
    }
    if (file_ != nullptr) {
        EXPECT_EQ(AVIFileRelease(file_), S_OK);
    }
    if (options_.refuseMaps) platform::SetMapRefusalHook(nullptr);
}

void CrashRecording::StartRecording() {
    // A second call keeps the running recorder and what it has logged.
    if (!recorder_) recorder_ = std::make_unique<CrashRecorder>(path_);
}

void CrashRecording::Mark(const std::string& label, int64_t value) {
    if (recorder_) recorder_->Mark(label, value);
}

void CrashRecording::Write(int stream, uint32_t size, bool ext, uint32_t sideSize) {
    WrittenChunk c;
    c.stream = stream;
    c.chunk = chunks_[stream];
    c.position = next_[stream];
    // An audio size must be a multiple of 4: 32 bytes are 8 samples. A pair chunk counts as 2
    // samples and a video chunk as 1.
    c.samples = stream == kAudioStream ? static_cast<int32_t>(size / 4) : stream == kPairStream ? 2 : 1;
    c.size = size;
    c.ext = ext;
    c.sideSize = ext ? sideSize : 0;
    c.writeBegin = ops();
    // This is the place the chunk will take in `model_.chunks`, so both marks name the same entry.
    // It holds because the chunk is appended only at the end.
    const auto index = static_cast<int64_t>(model_.chunks.size());
    Mark("begin", index);
    const std::string data = c.Data();
    const std::string side = ext ? c.Side() : std::string();
    const HRESULT hr =
        ext ? AVIStreamWriteExt(streams_[stream], c.position, c.samples, data.data(),
                                static_cast<int32_t>(data.size()), AVIIF_KEYFRAME, nullptr, nullptr,
                                side.data(), static_cast<int32_t>(side.size()))
            : AVIStreamWrite(streams_[stream], c.position, c.samples, data.data(),
                             static_cast<int32_t>(data.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    // A failure returns from Write here, leaving the begin mark without a returned one and the
    // counters and the model unchanged. Callers have to test for a fatal failure themselves.
    ASSERT_EQ(hr, S_OK) << "stream " << stream << " chunk " << c.chunk;
    c.writeEnd = ops();
    Mark("returned", index);
    ++chunks_[stream];
    next_[stream] += c.samples;
    model_.chunks.push_back(std::move(c));
}

void CrashRecording::WriteMix(int videoChunks, uint32_t videoSize) {
    for (int i = 0; i < videoChunks; ++i, ++mixed_) {
        // The count `mixed_` carries over between calls, so a later call continues the pattern
        // instead of restarting it. With `videoSize` 0, m = 5 writes 34 bytes of video with 28
        // side bytes, m = 4 adds 48 bytes of audio and m = 11 adds a pair chunk of 33 bytes.
        const int m = mixed_;
        const uint32_t size = videoSize != 0 ? videoSize : 29 + static_cast<uint32_t>(m % 7);
        Write(kVideoStream, size, m % 37 == 5, 28 + static_cast<uint32_t>(m % 5));
        if (m % 9 == 4) Write(kAudioStream, 4 * (8 + static_cast<uint32_t>(m % 5)));
        if (m % 23 == 11) Write(kPairStream, 30 + static_cast<uint32_t>(m % 4));
    }
}

void CrashRecording::Flush() {
    const HRESULT hr = AVIFileFlush(file_);
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return;
    // Pairs the operation count with the number of chunks written so far: from that point on,
    // these chunks are promised. It is added only after S_OK, since a failed flush promises
    // nothing.
    model_.durable.emplace_back(ops(), model_.chunks.size());
    Mark("flush", static_cast<int64_t>(model_.chunks.size()));
}

void CrashRecording::UpdateHeaders() {
    Boundary();
    EXPECT_EQ(AVIFileUpdateHeaders(file_), S_OK);
    Boundary();
}

void CrashRecording::Release() {
    // The streams are released before the boundary, so the mark separates their operations from
    // those of the final file release.
    for (PAVISTREAM& s : streams_) {
        EXPECT_EQ(AVIStreamRelease(s), S_OK);
        s = nullptr;
    }
    Boundary();
    const HRESULT hr = AVIFileRelease(file_);
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return;
    // Cleared only on success; after a failure the destructor still holds the file and releases
    // it.
    file_ = nullptr;
    model_.durable.emplace_back(ops(), model_.chunks.size());
    Mark("release", static_cast<int64_t>(model_.chunks.size()));
}

void CrashRecording::Boundary() { Mark("boundary", 0); }

OpLog CrashRecording::Stop() {
    OpLog log;
    if (recorder_) {
        EXPECT_EQ(recorder_->unreadable(), 0) << "the recorder missed bytes of " << path_;
        log = recorder_->Take();
        recorder_.reset();
    }
    // Runs on the finished log, so take a copy of the model after Stop rather than before. Without
    // a recorder the log is empty.
    model_.LocateChunks(log.ops);
    return log;
}

// Index i used as a crash point is the moment just before operation i, so each entry falls where a
// structure is about to be written.
std::vector<size_t> StructureBoundaries(const OpLog& log) {
    std::vector<size_t> at;
    for (size_t i = 0; i < log.ops.size(); ++i) {
        const FileOp& op = log.ops[i];
        if (op.kind == OpKind::kSetSize) {
            at.push_back(i);
            continue;
        }
        if (op.kind != OpKind::kWrite || op.bytes.size() < 4) continue;
        const std::string id = op.bytes.substr(0, 4);
        // The rfind at position 0 is a prefix test, matching index chunks such as ix00 and ix01.
        if (id == "RIFF" || id == "LIST" || id == "JUNK" || id.rfind("ix", 0) == 0) at.push_back(i);
    }
    // Marks are appended after the operations, so the result is not sorted and can hold the same
    // index twice.
    for (const LogMark& m : log.marks) {
        if (m.label == "boundary") at.push_back(m.at);
    }
    return at;
}

}  // namespace kelvra::avi::testing
