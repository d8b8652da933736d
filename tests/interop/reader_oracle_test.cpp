// The index-based reader, driven through the exported table as a host does,
// on files this library wrote: every frame, side chunk, audio chunk and
// file-level chunk read back as it was written, in order and out of order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interop_support.h"
#include "md5.h"
#include "reader_checks.h"

namespace kelvra::avi::interop {
namespace {

TEST(OwnFiles, FramesSideDataAudioAndFileDataAsWritten) {
    ScratchDir dir;
    FileSpec spec;
    spec.width = 80;
    spec.height = 60;
    spec.frames = 90;
    spec.keyEvery = 7;
    spec.audioRate = 44100;
    spec.audioChannels = 2;
    spec.sideEvery = 4;
    spec.fileData = true;
    spec.updateHeadersEvery = 25;
    WrittenFile written;
    const std::string path = dir.File("own.avi");
    ASSERT_EQ("", WriteTestFile(path, spec, &written));
    ASSERT_GT(written.sideChunks, 0);

    ReaderFile file(path);
    ASSERT_EQ("", file.error());
    ReaderStream video(file, streamtypeVIDEO);
    ASSERT_EQ("", video.error());
    AVISTREAMINFOA info{};
    ASSERT_EQ(S_OK, AVIStreamInfoA(video.get(), &info, sizeof info));
    EXPECT_EQ(static_cast<uint32_t>(spec.frames), info.dwLength);
    EXPECT_STREQ("test video", info.szName);
    int32_t formatSize = 0;
    ASSERT_EQ(S_OK, AVIStreamReadFormat(video.get(), 0, nullptr, &formatSize));
    EXPECT_EQ(40, formatSize);

    // A frame without side data refuses the side read and still reads.
    {
        std::vector<uint8_t> frame(FrameBytes(spec)), ext(64);
        int32_t bytes = 0, samples = 0, extSize = static_cast<int32_t>(ext.size());
        ASSERT_EQ(0u, written.sideSizes[0]);
        EXPECT_EQ(E_AVI_NOSIDECHUNK, AVIStreamReadExt(video.get(), 0, 1, frame.data(),
                                                      static_cast<int32_t>(frame.size()), &bytes,
                                                      &samples, ext.data(), &extSize));
    }

    std::vector<uint8_t> frame(FrameBytes(spec)), ext(64), side;
    int mismatches = 0;
    for (int32_t f = 0; f < spec.frames; ++f) {
        int32_t bytes = -1, samples = -1;
        const uint32_t sideSize = written.sideSizes[static_cast<size_t>(f)];
        if (sideSize == 0) {
            ASSERT_EQ(S_OK, AVIStreamRead(video.get(), f, 1, frame.data(),
                                          static_cast<int32_t>(frame.size()), &bytes, &samples))
                << "frame " << f;
        } else {
            int32_t extSize = static_cast<int32_t>(ext.size());
            ASSERT_EQ(S_OK, AVIStreamReadExt(video.get(), f, 1, frame.data(),
                                             static_cast<int32_t>(frame.size()), &bytes, &samples,
                                             ext.data(), &extSize))
                << "frame " << f;
            FillSide(f, &side);
            ASSERT_EQ(static_cast<int32_t>(sideSize), extSize) << "side data of frame " << f;
            EXPECT_EQ(0, std::memcmp(side.data(), ext.data(), sideSize))
                << "side data of frame " << f;
        }
        ASSERT_EQ(static_cast<int32_t>(frame.size()), bytes) << "frame " << f;
        EXPECT_EQ(1, samples) << "frame " << f;
        if (Md5::Of(frame.data(), frame.size()) != written.frameMd5[static_cast<size_t>(f)] &&
            ++mismatches <= 5)
            ADD_FAILURE() << "frame " << f << " differs from what was written";
    }
    EXPECT_EQ(0, mismatches);

    // Out of order on a second handle, the last frame last (frame 61 has
    // side data, which a plain read passes over), then past the end.
    {
        ReaderStream jumping(file, streamtypeVIDEO);
        ASSERT_EQ("", jumping.error());
        for (int32_t f : {61, 10, 0, 1, 45, 89}) {
            const SampleRead r = ReadSample(jumping, f, 1);
            ASSERT_EQ("", r.error);
            EXPECT_EQ(written.frameMd5[static_cast<size_t>(f)], r.md5) << "frame " << f;
        }
        EXPECT_EQ(E_AVI_NOMORESAMPLES, ReadSample(jumping, spec.frames, 1).hr);
    }

    ReaderStream audio(file, streamtypeAUDIO);
    ASSERT_EQ("", audio.error());
    const AudioRead all = ReadAllAudio(audio);
    ASSERT_EQ("", all.error);
    EXPECT_EQ(written.audioChunkMd5, all.chunkMd5);
    EXPECT_EQ(written.audioBytes, all.bytes);
    EXPECT_EQ(written.audioMd5, all.md5);

    // The file-level chunks: sizes first, then the bytes.
    static const char kComment[] = "KelvraAVI2 interop test file";
    static const uint8_t kOdd[] = {1, 2, 3, 4, 5, 6, 7};
    struct Expected {
        uint32_t ckid;
        const void* data;
        int32_t size;
    };
    for (const Expected& e :
         {Expected{KELVRA_FOURCC('I', 'C', 'M', 'T'), kComment, sizeof kComment},
          Expected{KELVRA_FOURCC('K', 'v', 'T', 's'), kOdd, sizeof kOdd}}) {
        int32_t size = 0;
        ASSERT_EQ(S_OK, AVIFileReadData(file.get(), e.ckid, nullptr, &size));
        EXPECT_EQ(e.size, size);
        std::vector<uint8_t> data(static_cast<size_t>(e.size) + 8, 0xEE);
        size = static_cast<int32_t>(data.size());
        ASSERT_EQ(S_OK, AVIFileReadData(file.get(), e.ckid, data.data(), &size));
        ASSERT_EQ(e.size, size);
        EXPECT_EQ(0, std::memcmp(e.data, data.data(), static_cast<size_t>(e.size)));
    }
    int32_t size = 16;
    std::vector<uint8_t> none(16);
    EXPECT_EQ(E_INVALIDARG,
              AVIFileReadData(file.get(), KELVRA_FOURCC('N', 'o', 'N', 'e'), none.data(), &size));
}

}  // namespace
}  // namespace kelvra::avi::interop

namespace kelvra::avi::interop {
namespace {

// ffmpeg indexes a file that never leaves its first RIFF with the legacy
// idx1 index alone; the reader reads such a file through it: every frame
// as ffmpeg stores it, and the audio whole.
TEST(FfmpegFiles, LegacyIndexOnlyReadsWhole) {
    ScratchDir dir;
    struct Case {
        const char* what;
        const char* options;
    } cases[] = {
        {"raw video", "-c:v rawvideo -pix_fmt bgr24"},
        {"MJPEG", "-c:v mjpeg -q:v 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("small.avi");
        ASSERT_EQ("", MakeWithFfmpeg(path, "testsrc=size=64x48:rate=25", 500, c.options));
        const std::vector<Packet> packets = FfmpegPackets(path, "0:v");
        ASSERT_EQ(500u, packets.size());
        ReaderFile file(path);
        ASSERT_EQ("", file.error());
        ReaderStream video(file, streamtypeVIDEO);
        ASSERT_EQ("", video.error());
        ExpectFramesMatch(video, packets);
        ReaderStream audio(file, streamtypeAUDIO);
        ASSERT_EQ("", audio.error());
        const AudioRead all = ReadAllAudio(audio);
        ASSERT_EQ("", all.error);
        EXPECT_EQ(FfmpegStreamMd5(path, "0:a"), all.md5);
    }
}

}  // namespace
}  // namespace kelvra::avi::interop
