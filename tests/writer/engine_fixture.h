// A fixture for driving the writer engine directly on a scratch file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/stream_info.h"
#include "platform/file.h"
#include "platform/text.h"
#include "riff/riff_file.h"
#include "support/avi_walk.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"
#include "writer/avi_random_access_writer.h"
#include "writer/stream_record.h"

namespace kelvra::avi::testing {

// A stream of `type` at rate/scale samples a second with frame rectangle
// `frame`, in the shared support's terms.
inline StreamSpec StreamInfo(uint32_t type, uint32_t scale = 1, uint32_t rate = 25,
                             RECT frame = RECT{0, 0, 0, 0}) {
    StreamSpec spec = OtherStream(type, rate, scale);
    spec.frame = frame;
    return spec;
}

// The library's own stream record for `spec` named `name`, made from the
// narrow host description as the creating call makes it.
inline StreamRecord Record(StreamSpec spec, const std::string& name = "") {
    spec.name = name;
    return MakeStreamRecord(InfoA(spec));
}

inline std::shared_ptr<const ChunkBuffer> Chunk(const char* id, const std::string& bytes) {
    return ChunkBuffer::Create(Fourcc(reinterpret_cast<const char(&)[5]>(*id)), bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
}

class EngineTest : public ::testing::Test {
protected:
    void OpenFile() {
        std::u16string wide;
        ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
        ASSERT_EQ(file.Open(wide.c_str(), platform::kAccessRead | platform::kAccessWrite,
                            platform::kShareRead, platform::kCreateAlways,
                            platform::kAttributeNormal | platform::kFlagRandomAccess),
                  S_OK);
    }
    std::string Bytes() const { return ReadWholeFile(path); }
    // Walks the file and fails the test if its structure does not add up.
    std::vector<WalkChunk> Walk() const {
        std::vector<WalkChunk> top;
        EXPECT_EQ(WalkFile(Bytes(), &top), "");
        return top;
    }

    TempDir dir;
    std::string path = dir.File("engine.avi");
    RiffFile file;
};

}  // namespace kelvra::avi::testing
