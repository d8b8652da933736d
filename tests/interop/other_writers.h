// Files made by other programs (ffmpeg, GStreamer, OpenCV, VLC), each
// read with both readers through the exported table and compared sample
// by sample with what ffmpeg finds stored in it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::interop {

// One stream of a made file, picked the two ways AVIFileGetStream offers.
struct MadeStream {
    uint32_t type = 0;      // streamtypeVIDEO or streamtypeAUDIO
    int32_t nthOfType = 0;  // lParam with `type`
    // lParam with type 0, also ffmpeg's stream index; -1 for a writer whose
    // stream order varies, taken from the made file.
    int32_t number = 0;
};

// How a writer marks key frames.
enum class KeyMarks {
    kIndexOnly,  // every video chunk is "##dc"; key frames are marked in the index alone
    kChunkIds,   // key frames are "##db", others "##dc"
};

// What the index-based reader can read the file through.
enum class Index {
    kNone,     // written to a pipe: no index; the index-based reader only opens the file
    kPresent,  // an idx1 index, OpenDML indexes, or both
};

enum class Maker { kFfmpeg, kGstreamer, kOpenCv, kVlc };

struct MadeFile {
    const char* name;  // the test's name
    Maker maker;
    // The shell command that makes the file; every "OUT" in it stands for
    // the file's path.
    const char* command;
    std::vector<MadeStream> streams;
    Index index;
    KeyMarks keyMarks;
    uint64_t minBytes;  // the made file is at least this long (0: no check)
};

std::ostream& operator<<(std::ostream& out, const MadeFile& file);

// Makes the file in a scratch directory and checks every stream with both
// readers (the index-based one only where there is an index); skips the test when
// the maker is not installed (OpenCV, VLC) and fails it when ffmpeg or
// GStreamer is missing.
void CheckMadeFile(const MadeFile& file);

}  // namespace kelvra::avi::interop
