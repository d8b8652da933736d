// The checks that outside readers make of a written file: ffprobe's view
// of the streams and frame count, ffmpeg's hash of every stored video
// packet and of the audio, and GStreamer's count of delivered video
// buffers, mediainfo's frame count, VLC's remux. Each reports through
// gtest.
#pragma once

#include <string>

#include "interop_support.h"

namespace kelvra::avi::interop {

enum class Demux {
    kDefault,       // ffmpeg walks the movi data chunk by chunk
    kThroughIndex,  // -fflags +sortdts: ffmpeg demuxes through the index
};

// Fails the test (with a clear message) when a tool is missing.
void RequireOracleTools();

void CheckWithFfmpeg(const std::string& path, const FileSpec& spec, const WrittenFile& written,
                     Demux demux);
void CheckWithGstreamer(const std::string& path, const FileSpec& spec, const WrittenFile& written);
// mediainfo's count of video frames. "" when it ran, else why it did not
// (the tool is not installed).
std::string CheckWithMediainfo(const std::string& path, const WrittenFile& written);

// VLC's view: VLC remuxes the file to AVI in `dir` through its own
// demuxer, and the video packets of its file, as ffmpeg hashes them, must
// be frames written, in order from the first. VLC's remux leaves out the
// last frames of any file (the last two of 300), so this gives the number
// it kept; -1 with `*skipped` saying why when VLC is not installed.
int CheckWithVlc(const std::string& path, const std::string& dir, const WrittenFile& written,
                 std::string* skipped);

}  // namespace kelvra::avi::interop
