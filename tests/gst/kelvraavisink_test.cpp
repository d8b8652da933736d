// Tests of the kelvraavisink element: pipelines recorded through it are
// read back through the library, decoded by ffmpeg and demuxed by
// GStreamer's own avidemux, and compared with what the pipeline produced
// (a tee to a filesink, or a probe on the sink's pads); a pipeline killed
// while it records is repaired and read whole.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

extern char** environ;

// The syncs (fsync and fdatasync) of this process on one file, counted.
// Defined here, exported (the build hides symbols by default), they take
// the place of the C library's for the library the element writes
// through, and pass each call on to the system.
namespace {
std::atomic<const char*> g_fsync_watched{nullptr};  // a real path, or null
std::atomic<int> g_fsync_count{0};

void CountSync(int fd) {
    if (const char* watched = g_fsync_watched.load()) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::strcmp(target, watched) == 0) ++g_fsync_count;
        }
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    CountSync(fd);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    CountSync(fd);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

using kelvra::avi::testing::AviFileView;
using kelvra::avi::testing::FourccOf;
using kelvra::avi::testing::Get16;
using kelvra::avi::testing::Get32;
using kelvra::avi::testing::Get64;
using kelvra::avi::testing::ReadWholeFile;
using kelvra::avi::testing::TempDir;

// ---- Running things ---------------------------------------------------

// What a pipeline run to its end posted.
struct RunResult {
    bool eos = false;
    std::string error;  // the first error's text, "" without one
    std::vector<std::string> warnings;
    uint64_t last_progress = 0;  // "buffers" of the last progress message
    int progress_messages = 0;
};

void Note(RunResult* result, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS: result->eos = true; break;
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                gst_message_parse_error(message, &error, &debug);
                if (result->error.empty()) result->error = error->message;
            } else {
                gst_message_parse_warning(message, &error, &debug);
                result->warnings.push_back(error->message);
            }
            g_error_free(error);
            g_free(debug);
            break;
        }
        default: break;
    }
}

// The progress messages, counted as they are posted: the bus drops what
// is still queued when the pipeline stops.
GstBusSyncReply CountProgress(GstBus*, GstMessage* message, gpointer data) {
    auto* result = static_cast<RunResult*>(data);
    const GstStructure* s = gst_message_get_structure(message);
    guint64 buffers = 0;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s != nullptr &&
        gst_structure_has_name(s, "kelvraavisink-progress") && gst_structure_get_uint64(s, "buffers", &buffers)) {
        // Posted under no lock of the sink, from each pad's thread: one
        // pad here, so in order.
        __atomic_store_n(&result->last_progress, buffers, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&result->progress_messages, 1, __ATOMIC_SEQ_CST);
    }
    return GST_BUS_PASS;
}

constexpr GstMessageType kWatched = static_cast<GstMessageType>(
    GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_ELEMENT);

GstElement* Parse(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
    }
    return pipeline;
}

// Runs the pipeline until its end or its first error; `setup` may add
// probes first, and `on_message` may act on each message (return true to
// stop the pipeline there).
RunResult RunPipeline(const std::string& description,
              const std::function<void(GstElement*)>& setup = nullptr,
              const std::function<bool(GstElement*, GstMessage*)>& on_message = nullptr) {
    RunResult result;
    GstElement* pipeline = Parse(description);
    if (pipeline == nullptr) {
        result.error = "no pipeline";
        return result;
    }
    if (setup) setup(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, CountProgress, &result, nullptr);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The message saying why is on the bus.
    }
    for (;;) {
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, kWatched);
        Note(&result, message);
        const bool stop = on_message && on_message(pipeline, message);
        const bool end = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS ||
                         GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        gst_message_unref(message);
        if (stop || end) break;
    }
    // What was queued behind the message that ended the loop.
    while (GstMessage* message = gst_bus_pop_filtered(bus, kWatched)) {
        Note(&result, message);
        gst_message_unref(message);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return result;
}

bool HaveElement(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
}

bool HaveProgram(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a program with its standard output into `out` (and its errors
// into `err`, when given); returns its exit status, or -1.
int Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ffmpeg's decode of the file's first stream of `kind` ("v" or "a") as
// raw bytes in `format` (a pixel format, or a sample format's muxer).
std::string FfmpegDecode(const TempDir& dir, const std::string& file, const std::string& kind,
                         const std::vector<std::string>& output) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:" + kind + ":0"};
    args.insert(args.end(), output.begin(), output.end());
    const std::string out = dir.File("decoded." + kind);
    args.push_back(out);
    const std::string err = dir.File("ffmpeg.err");
    EXPECT_EQ(Spawn(args, dir.File("ffmpeg.out"), err), 0) << ReadWholeFile(err);
    EXPECT_EQ(ReadWholeFile(err), "") << "ffmpeg reported errors on " << file;
    return ReadWholeFile(out);
}

// ---- Reading back through the library ----------------------------------

struct Sample {
    std::string data;
    bool has_side = false;
    std::string side;
};

struct StreamRead {
    AVISTREAMINFOA info{};
    std::vector<Sample> samples;
};

// Every stream of the file and every sample with its side chunk, in
// order, through the index-based reader; fails the test on any error.
std::vector<StreamRead> ReadAvi(const std::string& path) {
    std::vector<StreamRead> streams;
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, path.c_str(), 0, nullptr);
    EXPECT_EQ(hr, S_OK) << path;
    if (hr < 0) return streams;
    std::vector<char> buffer(8 << 20);
    for (int32_t n = 0;; ++n) {
        PAVISTREAM stream = nullptr;
        hr = AVIFileGetStream(file, &stream, 0, n);
        if (hr == E_INVALIDARG) break;
        StreamRead read;
        if (hr == E_AVI_NOMORESAMPLES) {  // a stream without samples
            streams.push_back(read);
            continue;
        }
        EXPECT_EQ(hr, S_OK) << "stream " << n;
        if (hr < 0) break;
        EXPECT_EQ(AVIStreamInfoA(stream, &read.info, sizeof read.info), S_OK);
        for (int32_t pos = 0;; ++pos) {
            char side[256];
            int32_t bytes = 0, samples = 0, side_size = sizeof side;
            hr = AVIStreamReadExt(stream, pos, 1, buffer.data(), static_cast<int32_t>(buffer.size()),
                                  &bytes, &samples, side, &side_size);
            if (hr == E_AVI_NOMORESAMPLES) break;
            Sample sample;
            if (hr == E_AVI_NOSIDECHUNK) {
                hr = AVIStreamRead(stream, pos, 1, buffer.data(), static_cast<int32_t>(buffer.size()),
                                   &bytes, &samples);
            } else if (hr == S_OK) {
                sample.has_side = true;
                sample.side.assign(side, static_cast<size_t>(side_size));
            }
            EXPECT_EQ(hr, S_OK) << "stream " << n << " sample " << pos;
            if (hr < 0) break;
            sample.data.assign(buffer.data(), static_cast<size_t>(bytes));
            read.samples.push_back(std::move(sample));
        }
        AVIStreamRelease(stream);
        streams.push_back(std::move(read));
    }
    AVIFileRelease(file);
    return streams;
}

std::string Joined(const StreamRead& stream) {
    std::string all;
    for (const Sample& s : stream.samples) all.append(s.data);
    return all;
}

// A raw frame sequence as GStreamer lays it out (rows at its strides)
// with every row cut to its pixels: the layout ffmpeg writes raw video in.
std::string TightFrames(const std::string& frames, GstVideoFormat format, int width, int height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
    std::string tight;
    for (size_t base = 0; base + info.size <= frames.size(); base += info.size) {
        for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
            size_t row = 0, rows = 0;
            for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&info); ++c) {
                if (GST_VIDEO_FORMAT_INFO_PLANE(info.finfo, c) != plane) continue;
                row = std::max(row, static_cast<size_t>(GST_VIDEO_INFO_COMP_WIDTH(&info, c)) *
                                        static_cast<size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&info, c)));
                rows = static_cast<size_t>(GST_VIDEO_INFO_COMP_HEIGHT(&info, c));
            }
            for (size_t y = 0; y < rows; ++y) {
                tight.append(frames, base + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                                         y * static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)),
                             row);
            }
        }
    }
    return tight;
}

// What the sink's pad saw: each buffer's size, PTS and delta flag.
struct SeenBuffer {
    size_t size = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool delta = false;
    bool discont = false;
};

GstPadProbeReturn RecordBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* seen = static_cast<std::vector<SeenBuffer>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    seen->push_back({gst_buffer_get_size(buffer), GST_BUFFER_PTS(buffer),
                     GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT),
                     GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)});
    return GST_PAD_PROBE_OK;
}

// Probes the pad `pad` of the element named `element`.
std::function<void(GstElement*)> Probe(const char* element, const char* pad,
                                       std::vector<SeenBuffer>* seen) {
    return [=](GstElement* pipeline) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
        ASSERT_NE(e, nullptr) << element;
        GstPad* p = gst_element_get_static_pad(e, pad);
        ASSERT_NE(p, nullptr) << element << "." << pad;
        gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, RecordBuffer, seen, nullptr);
        gst_object_unref(p);
        gst_object_unref(e);
    };
}

// ---- Raw video ----------------------------------------------------------

struct RawVideoCase {
    const char* format;
    int width, height;
    uint32_t compression;     // biCompression: 0 for BI_RGB
    uint16_t bit_count;
    const char* ffmpeg_pixels;  // ffmpeg's name for the source's layout; null: none
};

class RawVideo : public ::testing::TestWithParam<RawVideoCase> {};

// Every frame ffmpeg decodes equals the frame the pipeline produced, and
// the bitmap header is the one the stored rows need.
TEST_P(RawVideo, FramesEqualThePipelinesAndFfmpegsDecode) {
    const RawVideoCase& c = GetParam();
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string avi = dir.File("raw.avi"), raw = dir.File("raw.bin");
    const int frames = 5;
    const RunResult result = RunPipeline(
        "videotestsrc num-buffers=" + std::to_string(frames) + " pattern=snow ! video/x-raw,format=" +
        c.format + ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
        ",framerate=25/1 ! tee name=t ! queue ! kelvraavisink location=" + avi +
        " t. ! queue ! filesink location=" + raw);
    ASSERT_TRUE(result.eos) << result.error;

    const GstVideoFormat format = gst_video_format_from_string(c.format);
    const std::string tight = TightFrames(ReadWholeFile(raw), format, c.width, c.height);
    ASSERT_EQ(tight.size() % frames, 0u);
    ASSERT_GT(tight.size(), 0u);

    const AviFileView view = AviFileView::Parse(ReadWholeFile(avi));
    ASSERT_EQ(view.error(), "");
    ASSERT_EQ(view.streamCount(), 1u);
    const std::string& strf = view.strf(0);
    EXPECT_EQ(view.strh(0).fccType, FourccOf("vids"));
    EXPECT_EQ(view.strh(0).dwRate, 25u);
    EXPECT_EQ(view.strh(0).dwScale, 1u);
    EXPECT_EQ(view.strh(0).dwLength, static_cast<uint32_t>(frames));
    EXPECT_EQ(view.strh(0).left, 0);
    EXPECT_EQ(view.strh(0).top, 0);
    EXPECT_EQ(view.strh(0).right, c.width);
    EXPECT_EQ(view.strh(0).bottom, c.height);
    EXPECT_EQ(static_cast<int32_t>(Get32(strf, 4)), c.width);
    EXPECT_EQ(static_cast<int32_t>(Get32(strf, 8)), c.height);  // positive
    EXPECT_EQ(Get16(strf, 14), c.bit_count);
    EXPECT_EQ(Get32(strf, 16), c.compression);

    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].samples.size(), static_cast<size_t>(frames));
    for (const Sample& s : streams[0].samples) EXPECT_EQ(s.data.size(), Get32(strf, 20));
    if (c.compression != 0) {
        // YUV is stored as it is, planes packed.
        EXPECT_TRUE(Joined(streams[0]) == tight) << "stored bytes differ from the pipeline's";
    } else {
        // Bottom-up rows, each padded to 4 bytes.
        const size_t row = (static_cast<size_t>(c.width) * c.bit_count / 8 + 3) / 4 * 4;
        EXPECT_EQ(Get32(strf, 20), row * static_cast<size_t>(c.height));
    }
    if (c.ffmpeg_pixels != nullptr) {
        const std::string decoded =
            FfmpegDecode(dir, avi, "v", {"-f", "rawvideo", "-pix_fmt", c.ffmpeg_pixels});
        ASSERT_EQ(decoded.size(), tight.size());
        EXPECT_TRUE(decoded == tight) << "ffmpeg's frames differ from the pipeline's, first at byte "
                                      << kelvra::avi::testing::FirstDifference(decoded, tight);
    }
}

constexpr uint32_t Fcc(const char* s) { return FourccOf(std::string_view(s, 4)); }

INSTANTIATE_TEST_SUITE_P(
    Formats, RawVideo,
    ::testing::Values(RawVideoCase{"RGB", 33, 24, 0, 24, "rgb24"},
                      RawVideoCase{"BGR", 33, 24, 0, 24, "bgr24"},
                      RawVideoCase{"RGBA", 31, 20, 0, 32, "rgba"},
                      RawVideoCase{"BGRx", 31, 20, 0, 32, "bgra"},
                      RawVideoCase{"xRGB", 17, 9, 0, 32, "argb"},
                      RawVideoCase{"ABGR", 17, 9, 0, 32, "abgr"},
                      RawVideoCase{"YUY2", 32, 24, Fcc("YUY2"), 16, "yuyv422"},
                      RawVideoCase{"UYVY", 32, 24, Fcc("UYVY"), 16, "uyvy422"},
                      RawVideoCase{"YVYU", 32, 24, Fcc("YVYU"), 16, "yvyu422"},
                      RawVideoCase{"I420", 32, 24, Fcc("I420"), 12, "yuv420p"},
                      RawVideoCase{"NV12", 32, 24, Fcc("NV12"), 12, "nv12"},
                      RawVideoCase{"YV12", 32, 24, Fcc("YV12"), 12, nullptr},
                      RawVideoCase{"GRAY8", 33, 24, Fcc("Y800"), 8, "gray"}),
    [](const auto& info) { return std::string(info.param.format); });

// ---- Raw audio ----------------------------------------------------------

struct RawAudioCase {
    const char* format;
    unsigned bytes;     // per sample of one channel
    uint16_t tag;       // wFormatTag
    const char* ffmpeg_codec;
    const char* ffmpeg_muxer;
};

class RawAudio : public ::testing::TestWithParam<RawAudioCase> {};

// The stored samples and ffmpeg's decode both equal the pipeline's bytes.
TEST_P(RawAudio, SamplesEqualThePipelinesAndFfmpegsDecode) {
    const RawAudioCase& c = GetParam();
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string avi = dir.File("audio.avi"), raw = dir.File("audio.bin");
    const RunResult result = RunPipeline(std::string("audiotestsrc num-buffers=8 samplesperbuffer=1000 wave=white-noise "
                                             "! audio/x-raw,format=") +
                                 c.format + ",rate=22050,channels=2,layout=interleaved ! tee name=t ! queue ! "
                                 "kelvraavisink location=" + avi + " t. ! queue ! filesink location=" + raw);
    ASSERT_TRUE(result.eos) << result.error;
    const std::string pipeline = ReadWholeFile(raw);
    ASSERT_EQ(pipeline.size(), 8u * 1000u * 2u * c.bytes);

    const AviFileView view = AviFileView::Parse(ReadWholeFile(avi));
    ASSERT_EQ(view.error(), "");
    ASSERT_EQ(view.streamCount(), 1u);
    const unsigned block = 2 * c.bytes;
    EXPECT_EQ(view.strh(0).fccType, FourccOf("auds"));
    EXPECT_EQ(view.strh(0).dwSampleSize, block);
    EXPECT_EQ(view.strh(0).dwScale, block);
    EXPECT_EQ(view.strh(0).dwRate, 22050u * block);
    EXPECT_EQ(view.strh(0).dwLength, 8000u);
    EXPECT_EQ(Get16(view.strf(0), 0), c.tag);
    EXPECT_EQ(Get16(view.strf(0), 2), 2u);
    EXPECT_EQ(Get32(view.strf(0), 4), 22050u);
    EXPECT_EQ(Get16(view.strf(0), 12), block);
    EXPECT_EQ(Get16(view.strf(0), 14), 8 * c.bytes);

    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].samples.size(), 8u);
    EXPECT_TRUE(Joined(streams[0]) == pipeline);
    const std::string decoded = FfmpegDecode(dir, avi, "a", {"-c:a", c.ffmpeg_codec, "-f", c.ffmpeg_muxer});
    EXPECT_TRUE(decoded == pipeline) << "ffmpeg decoded " << decoded.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, RawAudio,
                         ::testing::Values(RawAudioCase{"U8", 1, 1, "pcm_u8", "u8"},
                                           RawAudioCase{"S16LE", 2, 1, "pcm_s16le", "s16le"},
                                           RawAudioCase{"S24LE", 3, 1, "pcm_s24le", "s24le"},
                                           RawAudioCase{"S32LE", 4, 1, "pcm_s32le", "s32le"},
                                           RawAudioCase{"F32LE", 4, 3, "pcm_f32le", "f32le"}),
                         [](const auto& info) { return std::string(info.param.format); });

// ---- Compressed caps ---------------------------------------------------

struct CompressedCase {
    const char* name;
    const char* encoder;  // the element the case needs
    const char* source;   // the pipeline up to the sink
    const char* pad;      // the sink pad it links to
    uint32_t handler;     // strh fccHandler; 0 for audio
    uint16_t tag;         // wFormatTag for audio
    uint32_t scale, rate;  // what one buffer lasts: scale / rate seconds
};

class Compressed : public ::testing::TestWithParam<CompressedCase> {};

// The stored bytes equal a filesink of the same buffers, one chunk per
// buffer, with each chunk's key flag from the buffer's delta flag; ffmpeg
// reads and decodes the file without an error, sees the same key frames,
// and gives the stream the length of its buffers.
TEST_P(Compressed, ChunksAreTheBuffersWithTheirKeyFlags) {
    const CompressedCase& c = GetParam();
    if (!HaveElement(c.encoder)) {
        GTEST_SKIP() << c.encoder << " is not installed (x264enc: gstreamer1.0-plugins-ugly; avenc_ac3, avenc_aac: gstreamer1.0-libav)";
    }
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    const std::string avi = dir.File("c.avi"), raw = dir.File("c.bin");
    std::vector<SeenBuffer> seen;
    const RunResult result =
        RunPipeline(std::string(c.source) + " ! tee name=t ! queue ! s." + c.pad + " kelvraavisink name=s location=" + avi +
                " t. ! queue ! filesink location=" + raw,
            Probe("s", c.pad, &seen));
    ASSERT_TRUE(result.eos) << result.error;
    ASSERT_GT(seen.size(), 2u);

    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].samples.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(streams[0].samples[i].data.size(), seen[i].size) << i;
    EXPECT_TRUE(Joined(streams[0]) == ReadWholeFile(raw)) << "stored bytes differ from the filesink's";

    const AviFileView view = AviFileView::Parse(ReadWholeFile(avi));
    ASSERT_EQ(view.error(), "");
    std::vector<bool> keys;
    for (const auto& ix : view.stream(0).ix) {
        for (const auto& e : ix.entries) keys.push_back(e.key());
    }
    ASSERT_EQ(keys.size(), seen.size());
    bool any_delta = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(keys[i], !seen[i].delta) << "chunk " << i;
        any_delta = any_delta || seen[i].delta;
    }
    if (c.handler != 0) {
        EXPECT_EQ(view.strh(0).fccHandler, c.handler);
        EXPECT_EQ(Get32(view.strf(0), 16), c.handler);
    } else {
        EXPECT_EQ(Get16(view.strf(0), 0), c.tag);
    }
    EXPECT_EQ(view.strh(0).dwScale, c.scale);
    EXPECT_EQ(view.strh(0).dwRate, c.rate);
    EXPECT_EQ(view.strh(0).dwLength, seen.size());
    const std::string length = dir.File("length.txt");
    ASSERT_EQ(Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of", "csv=p=0", avi}, length), 0);
    EXPECT_NEAR(std::strtod(ReadWholeFile(length).c_str(), nullptr),
                static_cast<double>(seen.size()) * c.scale / c.rate, 1e-3);
    // ffprobe's packets carry the same key flags (K or _ first).
    const std::string out = dir.File("packets.txt"), err = dir.File("ffprobe.err");
    ASSERT_EQ(Spawn({"ffprobe", "-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", avi}, out, err), 0);
    EXPECT_EQ(ReadWholeFile(err), "");
    std::string expected;
    for (const SeenBuffer& b : seen) expected.append(b.delta ? "_" : "K");
    std::string flags;
    const std::string lines = ReadWholeFile(out);
    for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
        flags.push_back(lines[at]);
        if (lines.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(flags, expected);
    if (std::string(c.name) == "H264") {
        EXPECT_TRUE(any_delta) << "the encoder made no delta frames";
    }
    // ffmpeg decodes every chunk (AAC's only with the configuration in
    // its wave format) without an error.
    const std::string decode_err = dir.File("decode.err");
    EXPECT_EQ(Spawn({"ffmpeg", "-v", "error", "-i", avi, "-f", "null", "-"}, dir.File("decode.out"), decode_err), 0);
    EXPECT_EQ(ReadWholeFile(decode_err), "");
}

INSTANTIATE_TEST_SUITE_P(
    Caps, Compressed,
    ::testing::Values(
        CompressedCase{"JPEG", "jpegenc",
                       "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=64,height=48,framerate=30/1 ! jpegenc",
                       "video_0", Fcc("MJPG"), 0, 1, 30},
        CompressedCase{"H264", "x264enc",
                       "videotestsrc num-buffers=24 pattern=ball ! video/x-raw,width=64,height=48,framerate=30/1 ! "
                       "x264enc key-int-max=6 bframes=0 ! video/x-h264,stream-format=byte-stream,alignment=au",
                       "video_0", Fcc("H264"), 0, 1, 30},
        CompressedCase{"MP3", "lamemp3enc",
                       "audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=1 ! lamemp3enc ! mpegaudioparse",
                       "audio_0", 0, 0x55, 1152, 44100},
        CompressedCase{"AAC", "avenc_aac",
                       "audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac",
                       "audio_0", 0, 0x00FF, 1024, 48000},
        CompressedCase{"AC3", "avenc_ac3",
                       "audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! avenc_ac3",
                       "audio_0", 0, 0x2000, 1536, 48000}),
    [](const auto& info) { return std::string(info.param.name); });

// Caps no installed encoder makes: buffers pushed from an appsrc, each
// stored as it is, with its key flag.
struct PushedCase {
    const char* name;
    const char* caps;
    const char* pad;
    uint32_t handler;  // strh fccHandler; 0 for audio
    uint16_t tag;      // wFormatTag for audio
};

class Pushed : public ::testing::TestWithParam<PushedCase> {};

struct PushState {
    int next = 0;
};

constexpr int kPushed = 5;

void PushNext(GstElement* src, guint, gpointer data) {
    auto* state = static_cast<PushState*>(data);
    GstFlowReturn ret = GST_FLOW_OK;
    if (state->next == kPushed) {
        g_signal_emit_by_name(src, "end-of-stream", &ret);
        return;
    }
    const int i = state->next++;
    const std::string bytes = kelvra::avi::testing::Payload(static_cast<size_t>(100 + 37 * i), i);
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 25;
    if (i % 3 != 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    g_signal_emit_by_name(src, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
}

TEST_P(Pushed, EachBufferIsStoredAsItIs) {
    const PushedCase& c = GetParam();
    TempDir dir;
    const std::string avi = dir.File("pushed.avi");
    PushState state;
    const RunResult result = RunPipeline(
        std::string("appsrc name=src format=time caps=\"") + c.caps + "\" ! s." + c.pad +
            " kelvraavisink name=s location=" + avi,
        [&](GstElement* pipeline) {
            GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
            g_signal_connect(src, "need-data", G_CALLBACK(PushNext), &state);
            gst_object_unref(src);
        });
    ASSERT_TRUE(result.eos) << result.error;
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].samples.size(), static_cast<size_t>(kPushed));
    const AviFileView view = AviFileView::Parse(ReadWholeFile(avi));
    ASSERT_EQ(view.error(), "");
    for (int i = 0; i < kPushed; ++i) {
        EXPECT_TRUE(streams[0].samples[static_cast<size_t>(i)].data ==
                    kelvra::avi::testing::Payload(static_cast<size_t>(100 + 37 * i), i))
            << i;
        EXPECT_EQ(view.ix(0, 0).entry(static_cast<size_t>(i)).key(), i % 3 == 0) << i;
    }
    if (c.handler != 0) {
        EXPECT_EQ(view.strh(0).fccHandler, c.handler);
        EXPECT_EQ(Get32(view.strf(0), 16), c.handler);
        EXPECT_EQ(view.strh(0).dwRate, 25u);
        EXPECT_EQ(view.strh(0).dwScale, 1u);
    } else {
        EXPECT_EQ(Get16(view.strf(0), 0), c.tag);
        EXPECT_EQ(view.strh(0).dwSampleSize, 1u);  // one channel of 8 bits
        EXPECT_EQ(view.strh(0).dwRate, 8000u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, Pushed,
    ::testing::Values(
        PushedCase{"Mpeg4", "video/mpeg,mpegversion=4,systemstream=false,width=64,height=48,framerate=25/1",
                   "video_0", Fcc("FMP4"), 0},
        PushedCase{"Alaw", "audio/x-alaw,rate=8000,channels=1", "audio_0", 0, 6},
        PushedCase{"Mulaw", "audio/x-mulaw,rate=8000,channels=1", "audio_0", 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Caps that change after the first buffer are refused with an error: a
// stream keeps one format.
void PushThenChangeCaps(GstElement* src, guint, gpointer data) {
    auto* state = static_cast<PushState*>(data);
    GstFlowReturn ret = GST_FLOW_OK;
    if (state->next == 2) {
        GstCaps* caps = gst_caps_from_string("audio/x-alaw,rate=16000,channels=1");
        g_object_set(src, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    const int i = state->next++;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 160, nullptr);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 50;
    g_signal_emit_by_name(src, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
}

TEST(KelvraAviSink, CapsChangedAfterTheFirstBufferAreRefused) {
    TempDir dir;
    PushState state;
    const RunResult result = RunPipeline(
        "appsrc name=src format=time caps=\"audio/x-alaw,rate=8000,channels=1\" ! s.audio_0 "
        "kelvraavisink name=s location=" +
            dir.File("changed.avi"),
        [&](GstElement* pipeline) {
            GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
            g_signal_connect(src, "need-data", G_CALLBACK(PushThenChangeCaps), &state);
            gst_object_unref(src);
        });
    EXPECT_FALSE(result.eos);
    EXPECT_NE(result.error.find("changed after recording began"), std::string::npos) << result.error;
}

// ---- Video and audio together --------------------------------------------

TEST(KelvraAviSink, VideoAndAudioTogether) {
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    const std::string avi = dir.File("av.avi"), rv = dir.File("v.bin"), ra = dir.File("a.bin");
    const RunResult result = RunPipeline(
        "kelvraavisink name=s location=" + avi +
        " videotestsrc num-buffers=10 pattern=snow ! video/x-raw,format=I420,width=32,height=24,framerate=10/1 ! "
        "tee name=vt ! queue ! s.video_0 vt. ! queue ! filesink location=" + rv +
        " audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! "
        "tee name=at ! queue ! s.audio_0 at. ! queue ! filesink location=" + ra);
    ASSERT_TRUE(result.eos) << result.error;
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].info.fccType, FourccOf("vids"));
    EXPECT_EQ(streams[1].info.fccType, FourccOf("auds"));
    EXPECT_EQ(streams[0].samples.size(), 10u);
    EXPECT_EQ(streams[1].samples.size(), 10u);
    EXPECT_TRUE(Joined(streams[0]) == ReadWholeFile(rv));
    EXPECT_TRUE(Joined(streams[1]) == ReadWholeFile(ra));
    const std::string out = dir.File("streams.txt");
    ASSERT_EQ(Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", avi}, out), 0);
    EXPECT_EQ(ReadWholeFile(out), "rawvideo\npcm_s16le\n");
}

// ---- Side data -------------------------------------------------------------

GstPadProbeReturn AddReference(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    static GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-test");
    gst_buffer_add_reference_timestamp_meta(buffer, reference, GST_BUFFER_PTS(buffer) + 1000000007u,
                                            GST_CLOCK_TIME_NONE);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

struct SideCase {
    const char* name;
    bool side_data;
    bool reference;
};

class SideData : public ::testing::TestWithParam<SideCase> {};

// Each chunk's side record holds its buffer's PTS, duration and running
// time, and the reference timestamp where the buffer has one; with
// side-data off no side chunk is written.
TEST_P(SideData, RecordHoldsTheBuffersTimes) {
    const SideCase& c = GetParam();
    TempDir dir;
    const std::string avi = dir.File("side.avi");
    std::vector<SeenBuffer> seen;
    const RunResult result = RunPipeline(
        std::string("videotestsrc name=src num-buffers=6 ! video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! "
                    "kelvraavisink name=s side-data=") +
            (c.side_data ? "true" : "false") + " location=" + avi,
        [&](GstElement* pipeline) {
            GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
            GstPad* pad = gst_element_get_static_pad(src, "src");
            if (c.reference) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, AddReference, nullptr, nullptr);
            gst_object_unref(pad);
            gst_object_unref(src);
            Probe("s", "video_0", &seen)(pipeline);
        });
    ASSERT_TRUE(result.eos) << result.error;
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].samples.size(), 6u);
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Sample& s = streams[0].samples[i];
        ASSERT_EQ(s.has_side, c.side_data) << i;
        if (!c.side_data) continue;
        ASSERT_EQ(s.side.size(), 40u);
        EXPECT_EQ(Get16(s.side, 0), 1u);   // version
        EXPECT_EQ(Get16(s.side, 2), 40u);  // size
        const uint32_t flags = 0x1 | 0x2 | 0x20 | (c.reference ? 0x4 : 0) | (seen[i].delta ? 0x8 : 0) |
                               (seen[i].discont ? 0x10 : 0);
        EXPECT_EQ(Get32(s.side, 4), flags) << i;
        EXPECT_EQ(Get64(s.side, 8), seen[i].pts) << i;
        EXPECT_EQ(Get64(s.side, 8), i * GST_SECOND / 25) << i;
        EXPECT_EQ(Get64(s.side, 16), GST_SECOND / 25) << i;
        EXPECT_EQ(Get64(s.side, 24), i * GST_SECOND / 25) << i;  // running time, from a segment at 0
        EXPECT_EQ(Get64(s.side, 32), c.reference ? seen[i].pts + 1000000007u : 0u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SideData,
                         ::testing::Values(SideCase{"Times", true, false}, SideCase{"WithReference", true, true},
                                           SideCase{"Off", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals and errors ----------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* pipeline;  // {} stands for a file in the test's directory
    const char* message;   // part of the error's text
    const char* needs = nullptr;  // an element the pipeline needs beyond the usual ones
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, PostsAnErrorSayingWhy) {
    const RefusalCase& c = GetParam();
    if (c.needs != nullptr && !HaveElement(c.needs)) GTEST_SKIP() << c.needs << " is not installed";
    TempDir dir;
    std::string pipeline = c.pipeline;
    const size_t at = pipeline.find("{}");
    if (at != std::string::npos) pipeline.replace(at, 2, dir.File("r.avi"));
    const RunResult result = RunPipeline(pipeline);
    EXPECT_FALSE(result.eos);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"VariableFramerate",
                    "videotestsrc num-buffers=3 ! video/x-raw,framerate=0/1 ! kelvraavisink location={}",
                    "variable framerate (0/1) is refused"},
        RefusalCase{"LibraryErrorNamesTheCode",
                    "videotestsrc num-buffers=3 ! kelvraavisink location=/nonexistent-kelvra-dir/r.avi",
                    "path not found (0x80070003)"},
        RefusalCase{"NoLocation", "videotestsrc num-buffers=3 ! kelvraavisink", "no file name given"},
        RefusalCase{"UnframedAc3",
                    "audiotestsrc num-buffers=3 ! audio/x-raw,rate=48000 ! avenc_ac3 ! "
                    "capssetter caps=\"audio/x-ac3,framed=(boolean)false\" ! kelvraavisink location={}",
                    "AC-3 that is not split into frames; put ac3parse before the sink", "avenc_ac3"},
        RefusalCase{"AacWithoutCodecData",
                    "audiotestsrc num-buffers=3 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! capssetter replace=true "
                    "caps=\"audio/mpeg,mpegversion=4,stream-format=raw,rate=48000,channels=2\" ! kelvraavisink location={}",
                    "raw AAC needs its codec_data", "avenc_aac"}),
    [](const auto& info) { return std::string(info.param.name); });

const char* kProgressPipeline =
    "videotestsrc num-buffers=%d ! video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! "
    "kelvraavisink name=s progress-interval=1 location=%s";

std::string ProgressPipeline(int buffers, const std::string& location) {
    char text[512];
    std::snprintf(text, sizeof text, kProgressPipeline, buffers, location.c_str());
    return text;
}

// A pad requested once the first buffer is written is refused with a
// warning saying why, and the recording goes on to its end.
TEST(KelvraAviSink, PadRequestedAfterTheFirstBufferIsRefused) {
    TempDir dir;
    const std::string avi = dir.File("late.avi");
    bool requested = false;
    const RunResult result = RunPipeline(ProgressPipeline(30, avi), nullptr, [&](GstElement* pipeline, GstMessage* message) {
        if (requested || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return false;
        requested = true;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "s");
        GstPad* pad = gst_element_request_pad_simple(sink, "audio_%u");
        EXPECT_EQ(pad, nullptr);
        if (pad != nullptr) gst_object_unref(pad);
        gst_object_unref(sink);
        return false;
    });
    ASSERT_TRUE(requested);
    EXPECT_TRUE(result.eos) << result.error;
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("a pad cannot be added after the first buffer"), std::string::npos)
        << result.warnings[0];
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].samples.size(), 30u);
}

struct FinishCase {
    const char* name;
    int buffers;     // -1: a source without an end
    int stop_after;  // 0: run to the end of stream; else stop after this many written
};

class Finish : public ::testing::TestWithParam<FinishCase> {};

// The end of stream and a stop without one both leave a finished file
// holding every buffer the sink reported written.
TEST_P(Finish, LeavesAFinishedFileWithEveryBufferWritten) {
    const FinishCase& c = GetParam();
    TempDir dir;
    const std::string avi = dir.File("finish.avi");
    const RunResult result = RunPipeline(ProgressPipeline(c.buffers, avi), nullptr, [&](GstElement*, GstMessage* message) {
        const GstStructure* s = gst_message_get_structure(message);
        guint64 buffers = 0;
        return c.stop_after > 0 && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
               gst_structure_get_uint64(s, "buffers", &buffers) && buffers >= static_cast<guint64>(c.stop_after);
    });
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.eos, c.stop_after == 0);
    if (c.stop_after == 0) {
        EXPECT_EQ(result.last_progress, static_cast<uint64_t>(c.buffers));
    }
    EXPECT_GE(result.last_progress, static_cast<uint64_t>(c.stop_after));
    EXPECT_EQ(result.progress_messages, static_cast<int>(result.last_progress));
    EXPECT_EQ(AVIFileRepairA(avi.c_str()), S_FALSE) << "the file was left unfinished";
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].samples.size(), result.last_progress);
}

INSTANTIATE_TEST_SUITE_P(Ways, Finish,
                         ::testing::Values(FinishCase{"EndOfStream", 20, 0}, FinishCase{"StopWithoutEndOfStream", -1, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// flush-interval makes the file durable once every N seconds of running
// time: 100 frames at 25 a second run from 0 to 3.96 s, so every second
// brings 3 more flushes than without, each two syncs of the file (its
// data, then the mark that says how far the data is on the disk).
TEST(KelvraAviSink, FlushIntervalSyncsTheFileEveryInterval) {
    TempDir dir;
    auto syncs = [&](int interval) {
        const std::string avi = dir.File("flush" + std::to_string(interval) + ".avi");
        kelvra::avi::testing::WriteWholeFile(avi, "");
        char* real = realpath(avi.c_str(), nullptr);
        EXPECT_NE(real, nullptr) << avi;
        g_fsync_count = 0;
        g_fsync_watched = real;
        const RunResult result = RunPipeline(
            "videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! "
            "kelvraavisink flush-interval=" + std::to_string(interval) + " location=" + avi);
        g_fsync_watched = nullptr;
        std::free(real);
        EXPECT_TRUE(result.eos) << result.error;
        EXPECT_EQ(ReadAvi(avi).at(0).samples.size(), 100u);
        return g_fsync_count.load();
    };
    const int without = syncs(0);
    const int every_second = syncs(1);
    EXPECT_EQ(every_second - without, 2 * 3)
        << "without: " << without << ", every second: " << every_second;
}

// A write the system refuses (here the process's file size limit) stops
// the pipeline with an error naming the operation, the file and the
// code; the file then repairs with every buffer reported written.
TEST(KelvraAviSink, WriteFailureNamesTheCodeAndTheFileRepairs) {
    TempDir dir;
    const std::string avi = dir.File("limited.avi");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlim_t limit = 200 * 1024;  // about 40 frames of 64x48 I420
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < limit) GTEST_SKIP() << "file size limit below 200 KiB";
    struct rlimit limited = old;
    limited.rlim_cur = limit;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RunResult result = RunPipeline(
        "videotestsrc num-buffers=200 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
        "kelvraavisink progress-interval=1 location=" + avi);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(result.eos);
    EXPECT_NE(result.error.find("writing a sample failed on \"" + avi + "\": file too large (0x800700DF)"),
              std::string::npos)
        << result.error;
    EXPECT_GT(result.last_progress, 10u);
    EXPECT_LT(result.last_progress, 200u);

    const std::string out = dir.File("repair.out"), err = dir.File("repair.err");
    ASSERT_EQ(Spawn({KELVRA_AVI_TOOL, "repair", avi}, out, err), 0) << ReadWholeFile(err);
    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_GE(streams[0].samples.size(), result.last_progress);
}

// ---- A killed pipeline ------------------------------------------------------

// Runs the kill runner on `pipeline`, reads the count it reports once
// `count` buffers are written, then kills it with SIGKILL. Returns the
// count, or 0 when the runner reported something else.
uint64_t RunAndKill(const std::string& pipeline, uint64_t count, const std::string& mode, std::string* said) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const std::string fd = std::to_string(fds[1]);
    const std::string n = std::to_string(count);
    std::vector<std::string> args = {KELVRA_GST_KILL_RUNNER, fd, n, mode, pipeline};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
    close(fds[1]);
    char line[256] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t r = read(fds[0], line + got, 1);
        if (r <= 0 || line[got] == '\n') break;
        got += static_cast<size_t>(r);
    }
    line[got] = '\0';
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    *said = line;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the runner ended before the kill: " << line;
    return std::strtoull(line, nullptr, 10);
}

const char* kKillSource =
    "videotestsrc pattern=ball ! video/x-raw,format=I420,width=64,height=48,framerate=30/1";

// A pipeline killed after the sink reported N buffers written: the repair
// finishes the file, every reported buffer is there with its content and
// its PTS, and ffmpeg and GStreamer's avidemux read the file whole. The
// same pipeline through avimux is killed the same way, for comparison: what
// ffprobe makes of that file is printed, not judged.
TEST(KelvraAviSink, KilledPipelineRepairsToAWholeFile) {
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    const std::string avi = dir.File("killed.avi"), reference = dir.File("reference.bin");
    const uint64_t n = 40;
    std::string said;
    const uint64_t reported =
        RunAndKill(std::string(kKillSource) + " ! kelvraavisink progress-interval=1 location=" + avi, n, "progress", &said);
    ASSERT_EQ(reported, n) << said;

    // The recording was cut off: the repair finishes it.
    const std::string out = dir.File("repair.out"), err = dir.File("repair.err");
    ASSERT_EQ(Spawn({KELVRA_AVI_TOOL, "repair", avi}, out, err), 0) << ReadWholeFile(err);

    const std::vector<StreamRead> streams = ReadAvi(avi);
    ASSERT_EQ(streams.size(), 1u);
    const std::vector<Sample>& samples = streams[0].samples;
    ASSERT_GE(samples.size(), n);

    // The first N frames against the same source's frames.
    const RunResult counted =
        RunPipeline(std::string("videotestsrc pattern=ball num-buffers=") + std::to_string(n) +
            " ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! filesink location=" + reference);
    ASSERT_TRUE(counted.eos) << counted.error;
    const std::string frames = ReadWholeFile(reference);
    const size_t frame = 64 * 48 * 3 / 2;
    ASSERT_EQ(frames.size(), n * frame);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].has_side) << i;
        EXPECT_EQ(Get64(samples[i].side, 8), i * GST_SECOND / 30) << "PTS of frame " << i;
        if (i < n) {
            EXPECT_TRUE(samples[i].data == frames.substr(i * frame, frame)) << "frame " << i;
        }
    }

    // ffmpeg decodes every frame, without an error.
    const std::string probe = dir.File("ffprobe.txt"), probe_err = dir.File("ffprobe.err");
    ASSERT_EQ(Spawn({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                     "csv=p=0", avi},
                    probe, probe_err),
              0);
    EXPECT_EQ(ReadWholeFile(probe_err), "");
    EXPECT_EQ(ReadWholeFile(probe), std::to_string(samples.size()) + "\n");

    // GStreamer's avidemux hands over every frame.
    std::vector<SeenBuffer> demuxed;
    const RunResult demux = RunPipeline("filesrc location=" + avi + " ! avidemux ! fakesink name=f", Probe("f", "sink", &demuxed));
    EXPECT_TRUE(demux.eos) << demux.error;
    EXPECT_EQ(demuxed.size(), samples.size());

    // The same pipeline through avimux, killed the same way.
    const std::string other = dir.File("avimux.avi");
    const uint64_t muxed =
        RunAndKill(std::string(kKillSource) + " ! avimux name=m ! filesink location=" + other, n, "probe=m", &said);
    ASSERT_EQ(muxed, n) << said;
    const std::string other_out = dir.File("avimux-ffprobe.txt"), other_err = dir.File("avimux-ffprobe.err");
    const int rc = Spawn({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "format=duration:stream=nb_frames,nb_read_frames", "-of", "compact", other},
                         other_out, other_err);
    std::printf("avimux killed after %llu buffers: file of %lld bytes; ffprobe exit %d\nstdout: %sstderr: %s\n",
                static_cast<unsigned long long>(muxed),
                static_cast<long long>(kelvra::avi::testing::FileSize(other)), rc, ReadWholeFile(other_out).c_str(),
                ReadWholeFile(other_err).c_str());
}

struct HeaderUpdateCase {
    const char* name;
    int interval;  // update-headers-interval, seconds
    bool updated;  // whether the length on disk follows the recording
};

class HeaderUpdates : public ::testing::TestWithParam<HeaderUpdateCase> {};

// With update-headers-interval, the stream's length on disk follows the
// recording every interval of running time (25 frames a second here): a
// pipeline killed after 60 frames has it at 51 or more. Without, it stays
// at 0 until the end.
TEST_P(HeaderUpdates, LengthOnDiskFollowsTheInterval) {
    const HeaderUpdateCase& c = GetParam();
    TempDir dir;
    const std::string avi = dir.File("updates.avi");
    std::string said;
    const uint64_t reported = RunAndKill(
        "videotestsrc ! video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! kelvraavisink "
        "progress-interval=1 update-headers-interval=" + std::to_string(c.interval) + " location=" + avi,
        60, "progress", &said);
    ASSERT_EQ(reported, 60u) << said;
    const AviFileView view = AviFileView::Parse(ReadWholeFile(avi));
    ASSERT_GE(view.streamCount(), 1u) << view.error();
    if (c.updated) {
        EXPECT_GE(view.strh(0).dwLength, 51u);
    } else {
        EXPECT_EQ(view.strh(0).dwLength, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, HeaderUpdates,
                         ::testing::Values(HeaderUpdateCase{"EverySecond", 1, true},
                                           HeaderUpdateCase{"Never", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    setenv("GST_PLUGIN_PATH", KELVRA_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", KELVRA_GST_REGISTRY, 1);
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
