// A recording written to a pipe (RIFF and movi sizes never filled in, no
// index at all), through the exported table: both readers open it, the
// index-based reader has no stream it can serve, and the forward reader
// gives every sample with exactly its size, also when the pipe was closed
// inside the last sample, or the file cut there after its sizes were
// filled in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "hand_made.h"
#include "platform/text.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

constexpr int kFrames = 5;

std::u16string Wide(const std::string& path) {
    std::u16string name;
    EXPECT_EQ(platform::Utf8ToUtf16(path.c_str(), &name), S_OK);
    return name;
}

// Every sample of the stream of `type` through the forward reader of
// `file`, and the code that ended the reads.
HRESULT ReadAll(PAVIFILE file, uint32_t type, std::vector<fuzz::Blob>* samples) {
    PAVISTREAM stream = nullptr;
    HRESULT hr = AVIFileGetStream(file, &stream, type, 0);
    if (hr != S_OK) return hr;
    for (int32_t at = 0;; ++at) {
        bool key = false;
        int32_t size = -1;
        hr = AVIStreamPeek(stream, &key, &size);
        if (hr != S_OK) break;
        fuzz::Blob data(static_cast<size_t>(size) + 1, 0xEE);
        int32_t bytes = -1;
        hr = AVIStreamRead(stream, at, 1, data.data(), static_cast<int32_t>(data.size()), &bytes,
                           nullptr);
        if (hr != S_OK) break;
        EXPECT_EQ(bytes, size);
        EXPECT_EQ(data.back(), 0xEE) << "a byte delivered past the sample's size";
        data.resize(static_cast<size_t>(bytes));
        samples->push_back(data);
    }
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    return hr;
}

TEST(PipedFile, BothReadersOpenItAndTheForwardReaderGivesEverySample) {
    TempDir dir;
    struct Case {
        const char* what;
        uint32_t sizeField;
        bool rightSizes;  // the RIFF and movi sizes filled in, as in a file later cut short
        size_t cut;       // bytes cut off the end: inside the last (audio) sample
        HRESULT videoEnd, audioEnd;
    };
    const Case cases[] = {
        {"sizes 0xFFFFFFFF", 0xFFFFFFFFu, false, 0, E_AVI_NOMORESAMPLES, E_AVI_NOMORESAMPLES},
        {"sizes 0", 0, false, 0, E_AVI_NOMORESAMPLES, E_AVI_NOMORESAMPLES},
        {"cut inside the last sample", 0xFFFFFFFFu, false, 3, E_AVI_BADFORMAT, E_AVI_BADFORMAT},
        {"right sizes, cut inside the last sample", 0, true, 3, E_AVI_BADFORMAT,
         E_AVI_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fuzz::Blob> video, audio;
        fuzz::Blob bytes = fuzz::PipedFile(kFrames, c.sizeField, &video, &audio);
        if (c.rightSizes) {
            std::string image(bytes.begin(), bytes.end());
            const size_t movi = image.find("movi") - 8;
            Put32(&image, 4, static_cast<uint32_t>(image.size() - 8));
            Put32(&image, movi + 4, static_cast<uint32_t>(image.size() - movi - 8));
            bytes.assign(image.begin(), image.end());
        }
        bytes.resize(bytes.size() - c.cut);
        if (c.cut != 0) audio.pop_back();
        const std::string path = dir.File("piped.avi");
        ASSERT_TRUE(WriteWholeFile(path, std::string(bytes.begin(), bytes.end())));
        const std::u16string name = Wide(path);

        // The index-based reader: open, but no stream has an index.
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpenW(&file, name.c_str(), 0, nullptr), S_OK);
        for (const uint32_t type : {streamtypeVIDEO, streamtypeAUDIO}) {
            PAVISTREAM stream = nullptr;
            EXPECT_EQ(AVIFileGetStream(file, &stream, type, 0), E_AVI_BADFORMAT);
            EXPECT_EQ(stream, nullptr);
        }
        EXPECT_EQ(AVIFileRelease(file), S_OK);

        file = nullptr;
        ASSERT_EQ(AVIFileCreateForwardReaderW(&file, name.c_str()), S_OK);
        std::vector<fuzz::Blob> gotVideo, gotAudio;
        EXPECT_EQ(ReadAll(file, streamtypeVIDEO, &gotVideo), c.videoEnd);
        EXPECT_EQ(ReadAll(file, streamtypeAUDIO, &gotAudio), c.audioEnd);
        EXPECT_EQ(gotVideo, video);
        EXPECT_EQ(gotAudio, audio);
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
