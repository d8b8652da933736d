// Files indexed only by a legacy index ("idx1"), as other writers make
// every file under 1 GiB: a recording of this library is turned into one
// (its super indexes renamed JUNK, an idx1 added after its movi list, the
// entries counting from the movi list's type or from the file's start),
// and the index-based reader reads every stream of it whole, in order and
// by position, and refuses what neither index describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// Audio of 2-byte samples in blocks of uneven length; video of odd sizes
// with a key frame every third.
const std::vector<int32_t> kAudioBlocks = {1, 1, 1, 1, 1, 1, 1, 1, 1, 91, 3, 7, 2, 5};
constexpr int kFrames = 12;

std::string Frame(int stream, int k) {
    return Payload(31 + 2 * static_cast<size_t>(k) + static_cast<size_t>(stream), 100 * stream + k);
}
std::string AudioBlock(size_t b) {
    return Payload(2 * static_cast<size_t>(kAudioBlocks[b]), 7000 + static_cast<int>(b));
}

// Streams 0 and 2 video, 1 audio, interleaved.
void WriteRecording(const std::string& path) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    StreamSpec audioSpec = AudioStream(8000);
    audioSpec.sampleSize = 2;
    const StreamSpec specs[] = {VideoStream(25), audioSpec, VideoStream(30)};
    PAVISTREAM streams[3] = {};
    for (int s = 0; s < 3; ++s) {
        AVISTREAMINFOA info = InfoA(specs[s]);
        ASSERT_EQ(AVIFileCreateStreamA(file, &streams[s], &info), S_OK);
    }
    int32_t audioAt = 0;
    for (int k = 0; k < kFrames; ++k) {
        for (const int s : {0, 2}) {
            const std::string data = Frame(s, k);
            ASSERT_EQ(AVIStreamWrite(streams[s], k, 1, data.data(), static_cast<int32_t>(data.size()),
                                     k % 3 == 0 ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                      S_OK);
        }
        if (static_cast<size_t>(k) < kAudioBlocks.size()) {
            const std::string block = AudioBlock(static_cast<size_t>(k));
            ASSERT_EQ(AVIStreamWrite(streams[1], audioAt, kAudioBlocks[k], block.data(),
                                     static_cast<int32_t>(block.size()), AVIIF_KEYFRAME, nullptr,
                                     nullptr),
                      S_OK);
            audioAt += kAudioBlocks[k];
        }
    }
    for (size_t b = kFrames; b < kAudioBlocks.size(); ++b) {
        const std::string block = AudioBlock(b);
        ASSERT_EQ(AVIStreamWrite(streams[1], audioAt, kAudioBlocks[b], block.data(),
                                 static_cast<int32_t>(block.size()), AVIIF_KEYFRAME, nullptr, nullptr),
                  S_OK);
        audioAt += kAudioBlocks[b];
    }
    for (PAVISTREAM s : streams) ASSERT_EQ(AVIStreamRelease(s), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

enum class Convention { kFromMovi, kFromFileStart };

// The recording as another writer lays it out: one RIFF, no super index,
// an idx1 after the movi list listing every data chunk of the movi list
// (key flag from the chunk id). With `junkIndex` the idx1 is named JUNK:
// a file with neither index.
std::string AsLegacyIndexed(const std::string& recording, Convention convention,
                            bool junkIndex = false) {
    std::vector<WalkChunk> top;
    EXPECT_EQ(WalkFile(recording, &top), "");
    const WalkChunk& avi = top.at(0);
    std::string bytes = recording.substr(0, 8 + avi.size + (avi.size & 1u));
    for (const WalkChunk* strl : avi.Find("hdrl")->FindAll("strl")) {
        const WalkChunk* indx = strl->Find("indx");
        EXPECT_NE(indx, nullptr);
        if (indx != nullptr) bytes.replace(indx->offset, 4, "JUNK");
    }
    const WalkChunk* movi = avi.Find("movi");
    std::string idx1;
    for (const WalkChunk& chunk : movi->children) {
        const std::string id = FourccString(chunk.id);
        if (id[0] < '0' || id[0] > '9') continue;  // ix## and side chunks are not listed
        const bool key = id.substr(2) == "db" || id.substr(2) == "wb";
        const uint64_t from = convention == Convention::kFromMovi ? movi->offset + 8 : 0;
        idx1 += Le32Bytes(chunk.id) + Le32Bytes(key ? 0x10 : 0) +
                Le32Bytes(static_cast<uint32_t>(chunk.offset - from)) + Le32Bytes(chunk.size);
    }
    bytes += (junkIndex ? "JUNK" : "idx1") + Le32Bytes(static_cast<uint32_t>(idx1.size())) + idx1;
    Put32(&bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
}

class LegacyIndexTest : public ::testing::TestWithParam<Convention> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        WriteRecording(dir_->File("recording.avi"));
        recording_ = new std::string(ReadWholeFile(dir_->File("recording.avi")));
    }
    static void TearDownTestSuite() {
        delete recording_;
        delete dir_;
    }
    // Writes `bytes` and opens it with the index-based reader.
    PAVIFILE Open(const std::string& name, const std::string& bytes) {
        const std::string path = dir_->File(name);
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        PAVIFILE file = nullptr;
        EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
        return file;
    }

    static TempDir* dir_;
    static std::string* recording_;
};

TempDir* LegacyIndexTest::dir_ = nullptr;
std::string* LegacyIndexTest::recording_ = nullptr;

std::string ReadAt(PAVISTREAM stream, int32_t position, HRESULT* hr) {
    std::string buffer(4096, '\0');
    int32_t bytes = 0;
    *hr = AVIStreamRead(stream, position, 1, buffer.data(), 4096, &bytes, nullptr);
    buffer.resize(*hr >= 0 ? static_cast<size_t>(bytes) : 0);
    return buffer;
}

TEST_P(LegacyIndexTest, EveryStreamReadsWholeInOrderAndByPosition) {
    PAVIFILE file = Open("legacy.avi", AsLegacyIndexed(*recording_, GetParam()));
    ASSERT_NE(file, nullptr);
    // Both video streams, by type and place and by number, in order, then
    // backwards (each read a search).
    for (const auto& [type, n, number] : {std::tuple{streamtypeVIDEO, 0, 0}, {streamtypeVIDEO, 1, 2},
                                          {0u, 2, 2}}) {
        SCOPED_TRACE(number);
        PAVISTREAM video = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &video, type, n), S_OK);
        HRESULT hr = S_OK;
        for (int k = 0; k < kFrames; ++k) {
            EXPECT_EQ(ReadAt(video, k, &hr), Frame(number, k)) << k;
            EXPECT_EQ(hr, S_OK);
        }
        ReadAt(video, kFrames, &hr);
        EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
        for (int k = kFrames - 1; k >= 0; --k) EXPECT_EQ(ReadAt(video, k, &hr), Frame(number, k)) << k;
        EXPECT_EQ(AVIStreamRelease(video), S_OK);
    }
    // The audio at every sample position gives the block that holds it.
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &audio, 0, 1), S_OK);
    int32_t first = 0;
    for (size_t b = 0; b < kAudioBlocks.size(); ++b) {
        for (int32_t p = first; p < first + kAudioBlocks[b]; ++p) {
            HRESULT hr = S_OK;
            ReadAt(audio, p == 0 ? 1 : 0, &hr);  // from elsewhere: a search
            EXPECT_EQ(ReadAt(audio, p, &hr), AudioBlock(b)) << p;
        }
        first += kAudioBlocks[b];
    }
    HRESULT hr = S_OK;
    ReadAt(audio, first, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    EXPECT_EQ(AVIStreamRelease(audio), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, LegacyIndexTest,
                         ::testing::Values(Convention::kFromMovi, Convention::kFromFileStart));

TEST_F(LegacyIndexTest, WhatNeitherIndexDescribesIsRefused) {
    // No idx1 at all: no index for the reader (the forward reader reads it).
    {
        PAVIFILE file = Open("none.avi", AsLegacyIndexed(*recording_, Convention::kFromMovi, true));
        ASSERT_NE(file, nullptr);
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), E_AVI_BADFORMAT);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(AVIFileRelease(file), S_OK);
        PAVIFILE forward = nullptr;
        ASSERT_EQ(AVIFileCreateForwardReaderA(&forward, dir_->File("none.avi").c_str()), S_OK);
        ASSERT_EQ(AVIFileGetStream(forward, &stream, streamtypeVIDEO, 0), S_OK);
        std::string buffer(4096, '\0');
        int32_t bytes = 0;
        EXPECT_EQ(AVIStreamRead(stream, 0, 1, buffer.data(), 4096, &bytes, nullptr), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Frame(0, 0));
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        EXPECT_EQ(AVIFileRelease(forward), S_OK);
    }
    // The first entry of stream 0 moved by 2 bytes: neither convention
    // finds its chunk, while the other streams read on. A later entry
    // moved gives its sample's read the header check's refusal.
    std::string bytes = AsLegacyIndexed(*recording_, Convention::kFromMovi);
    const size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const uint64_t entries = idx1 + 8;
    Put32(&bytes, entries + 8, Get32(bytes, entries + 8) + 2);
    uint64_t laterOfStream2 = 0;
    int seen = 0;
    for (uint64_t at = entries; at < bytes.size(); at += 16) {
        if (FourccString(Get32(bytes, at)).substr(0, 2) == "02" && seen++ == 4) laterOfStream2 = at;
    }
    ASSERT_NE(laterOfStream2, 0u);
    Put32(&bytes, laterOfStream2 + 8, Get32(bytes, laterOfStream2 + 8) + 2);
    PAVIFILE file = Open("moved.avi", bytes);
    ASSERT_NE(file, nullptr);
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileGetStream(file, &stream, 0, 0), E_AVI_BADFORMAT);
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 2), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(ReadAt(stream, 3, &hr), Frame(2, 3));
    ReadAt(stream, 4, &hr);
    EXPECT_EQ(hr, E_AVI_BADFORMAT);
    EXPECT_EQ(ReadAt(stream, 5, &hr), Frame(2, 5));
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

}  // namespace
}  // namespace kelvra::avi::testing
