// The index-based reader's file and stream handles, driven through the
// exported table on files the writer wrote: stream lookup by type, stream
// information, formats and data chunks, samples in order and jumping with
// their key flags and side data, the end of a stream, and sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KelvraAVI2.h"
#include "interface/avi_stream.h"
#include "platform/result.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

constexpr int kFrames = 40;

std::string Frame(int f) { return Payload(static_cast<size_t>(100 + 7 * f), f); }
bool IsKey(int f) { return f % 10 == 0; }
// Side data on every third frame, of sizes 0 to 4.
bool HasSide(int f) { return f % 3 == 1; }
std::string Side(int f) { return Payload(static_cast<size_t>(f % 5), 1000 + f); }

// Writes audio, video "Video", video "Second" (the last one never written
// to), with formats, extra header chunks and file-level data chunks.
void WriteFile(const std::string& path) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    StreamSpec audioSpec = AudioStream(8000);
    audioSpec.name = std::string(70, 'a');  // the description holds 64 of them
    StreamSpec videoSpec = VideoStream(25, 1, RECT{0, 0, 640, 480});
    videoSpec.name = "Video \xC3\xA9t\xC3\xA9";  // UTF-8, through the wide form and back
    StreamSpec secondSpec = VideoStream(30);
    secondSpec.name = std::string(70, 'n');
    AVISTREAMINFOA audioInfo = InfoA(audioSpec);
    AVISTREAMINFOW videoInfo = InfoW(videoSpec);
    AVISTREAMINFOA secondInfo = InfoA(secondSpec);
    PAVISTREAM audio = nullptr, video = nullptr, second = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &audio, &audioInfo), S_OK);
    ASSERT_EQ(AVIFileCreateStreamW(file, &video, &videoInfo), S_OK);
    ASSERT_EQ(AVIFileCreateStreamA(file, &second, &secondInfo), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(video, 0, "videoformat", 11), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(audio, 0, "pcm", 3), S_OK);
    ASSERT_EQ(AVIStreamWriteData(video, FourccOf("vprp"), "properties", 10), S_OK);
    static const std::string kNote = "a note of ten";  // kept until the release
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("note"), kNote.data(), 10), S_OK);
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("note"), "second", 6), S_OK);
    for (int f = 0; f < kFrames; ++f) {
        const std::string frame = Frame(f);
        const uint32_t flags = IsKey(f) ? AVIIF_KEYFRAME : 0;
        if (HasSide(f)) {
            const std::string side = Side(f);
            ASSERT_EQ(AVIStreamWriteExt(video, f, 1, frame.data(),
                                        static_cast<int32_t>(frame.size()), flags, nullptr, nullptr,
                                        side.data(), static_cast<int32_t>(side.size())),
                      S_OK);
        } else {
            ASSERT_EQ(AVIStreamWrite(video, f, 1, frame.data(), static_cast<int32_t>(frame.size()),
                                     flags, nullptr, nullptr),
                      S_OK);
        }
        // 320 audio frames of 2 bytes a video frame, written as key samples.
        const std::string pcm = Payload(640, 5000 + f);
        ASSERT_EQ(AVIStreamWrite(audio, 320 * f, 320, pcm.data(), 640, 0, nullptr, nullptr), S_OK);
    }
    for (PAVISTREAM s : {audio, video, second}) ASSERT_EQ(AVIStreamRelease(s), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

class ReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        WriteFile(dir_->File("read.avi"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(AVIFileOpenA(&file, Path().c_str(), 0, nullptr), S_OK); }
    void TearDown() override {
        for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        if (file != nullptr) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
        }
    }
    static std::string Path() { return dir_->File("read.avi"); }
    PAVISTREAM Get(uint32_t type) {
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileGetStream(file, &stream, type, 0), S_OK);
        if (stream != nullptr) streams.push_back(stream);
        return stream;
    }
    // Reads the sample at lStart; its bytes, or "" with *hr set.
    static std::string Read(PAVISTREAM s, int32_t lStart, HRESULT* hr, int32_t lSamples = 1,
                            int32_t capacity = 4096) {
        std::string buffer(4096, '\0');
        int32_t bytes = -1;
        *hr = AVIStreamRead(s, lStart, lSamples, buffer.data(), capacity, &bytes, nullptr);
        return *hr < 0 ? "" : buffer.substr(0, static_cast<size_t>(bytes));
    }

    static TempDir* dir_;
    PAVIFILE file = nullptr;
    std::vector<PAVISTREAM> streams;
};

TempDir* ReaderTest::dir_ = nullptr;

TEST_F(ReaderTest, StreamsAreFoundByTypeAndDescribeThemselves) {
    // auds, vids, vids: "vids" reaches the first video stream only.
    PAVISTREAM video = Get(streamtypeVIDEO);
    PAVISTREAM audio = Get(streamtypeAUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    AVISTREAMINFOA a;
    ASSERT_EQ(AVIStreamInfoA(video, &a, sizeof a), S_OK);
    EXPECT_EQ(a.fccType, streamtypeVIDEO);
    EXPECT_EQ(a.dwRate, 25u);
    EXPECT_EQ(a.dwLength, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(a.rcFrame.right, 640);
    EXPECT_EQ(a.rcFrame.bottom, 480);
    EXPECT_EQ(a.dwCaps, 0u);
    EXPECT_EQ(a.dwEditCount, 0u);
    EXPECT_STREQ(a.szName, "Video \xC3\xA9t\xC3\xA9");
    AVISTREAMINFOW w;
    ASSERT_EQ(AVIStreamInfoW(video, &w, sizeof w), S_OK);
    EXPECT_EQ(std::u16string(w.szName), u"Video \u00E9t\u00E9");
    // A name comes back cut to its first 63 bytes.
    ASSERT_EQ(AVIStreamInfoA(audio, &a, sizeof a), S_OK);
    EXPECT_EQ(std::string(a.szName), std::string(63, 'a'));
    EXPECT_EQ(a.dwLength, 320u * kFrames);

    // Formats and extra header chunks, sizes first.
    int32_t size = 0;
    ASSERT_EQ(AVIStreamReadFormat(video, 0, nullptr, &size), S_OK);
    EXPECT_EQ(size, 11);
    char format[16] = {};
    size = 5;
    ASSERT_EQ(AVIStreamReadFormat(video, 0, format, &size), S_OK);
    EXPECT_EQ(std::string(format, 5), "video");
    EXPECT_EQ(size, 5);
    size = sizeof format;
    ASSERT_EQ(AVIStreamReadFormat(video, 0, format, &size), S_OK);
    EXPECT_EQ(std::string(format, static_cast<size_t>(size)), "videoformat");
    ASSERT_EQ(AVIStreamReadData(video, FourccOf("vprp"), nullptr, &size), S_OK);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(AVIStreamReadData(video, FourccOf("none"), nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(AVIStreamReadFormat(video, 0, nullptr, nullptr), E_POINTER);

    // File-level chunks: the first of a FOURCC written twice.
    ASSERT_EQ(AVIFileReadData(file, FourccOf("note"), nullptr, &size), S_OK);
    EXPECT_EQ(size, 10);
    char note[100] = {};
    size = 4;
    ASSERT_EQ(AVIFileReadData(file, FourccOf("note"), note, &size), S_OK);
    EXPECT_EQ(std::string(note, 4), "a no");
    size = sizeof note;
    ASSERT_EQ(AVIFileReadData(file, FourccOf("note"), note, &size), S_OK);
    EXPECT_EQ(std::string(note, static_cast<size_t>(size)), "a note of ");
    EXPECT_EQ(AVIFileReadData(file, FourccOf("none"), note, &size), E_INVALIDARG);
    EXPECT_EQ(AVIFileReadData(file, FourccOf("note"), note, nullptr), E_POINTER);
}

TEST_F(ReaderTest, LookupFailuresHandOutNothing) {
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    EXPECT_EQ(AVIFileGetStream(file, &stream, FourccOf("txts"), 0), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    // The file's second video stream has no samples; there is no third.
    stream = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 1), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(stream, nullptr);
    stream = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 2), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(AVIFileGetStream(file, nullptr, streamtypeVIDEO, 0), E_POINTER);
}

TEST_F(ReaderTest, SamplesInOrderWithKeyFlagsThenTheEndAndBackAgain) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        std::string buffer(4096, '\0');
        int32_t bytes = -1, samples = -1;
        ASSERT_EQ(AVIStreamRead(video, f, 1, buffer.data(), 4096, &bytes, &samples), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Frame(f));
        EXPECT_EQ(samples, 1);
    }
    HRESULT hr = S_OK;
    EXPECT_EQ(Read(video, kFrames, &hr), "");
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    // After the end the handle reads any position that holds a sample, and
    // in order from there; positions past the end still hold none.
    EXPECT_EQ(Read(video, 0, &hr), Frame(0));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Read(video, 1, &hr), Frame(1));
    Read(video, kFrames + 5, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    EXPECT_EQ(Read(video, 2, &hr), Frame(2));  // a position past the end changed nothing
    EXPECT_EQ(Read(video, kFrames - 1, &hr), Frame(kFrames - 1));
    Read(video, kFrames, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    Read(video, kFrames, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);

    // A fresh handle starts afresh; the audio stream reads its chunks.
    PAVISTREAM audio = Get(streamtypeAUDIO);
    for (int c = 0; c < kFrames; ++c) {
        EXPECT_EQ(Read(audio, 320 * c, &hr, 320), Payload(640, 5000 + c));
        ASSERT_EQ(hr, S_OK);
    }
}

TEST_F(ReaderTest, JumpsMapThroughTheIndexAndSequenceFollowsTheCallersCount) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    PAVISTREAM other = Get(streamtypeVIDEO);  // a second, independent handle
    HRESULT hr = S_OK;
    EXPECT_EQ(Read(video, 25, &hr), Frame(25));
    EXPECT_EQ(Read(video, 26, &hr), Frame(26));  // in sequence
    EXPECT_EQ(Read(other, 0, &hr), Frame(0));
    // lSamples 3 moves the position by 3: lStart 30 continues in sequence
    // with the next chunk, lStart 28 is mapped through the index.
    EXPECT_EQ(Read(video, 27, &hr, 3), Frame(27));
    EXPECT_EQ(Read(video, 30, &hr), Frame(28));
    EXPECT_EQ(Read(video, 5, &hr), Frame(5));
    EXPECT_EQ(Read(video, 39, &hr), Frame(39));
    EXPECT_EQ(Read(other, 1, &hr), Frame(1));
    // Audio: time units map to chunks of 320 units.
    PAVISTREAM audio = Get(streamtypeAUDIO);
    EXPECT_EQ(Read(audio, 320 * 17 + 100, &hr, 320), Payload(640, 5000 + 17));
    // A negative position lies beyond every stream.
    Read(other, -1, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
}

TEST_F(ReaderTest, KeyFlagsAndSmallBuffersLeaveTheSampleUnread) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    HRESULT hr = S_OK;
    const std::string frame = Frame(3);
    Read(video, 3, &hr, 1, static_cast<int32_t>(frame.size()) - 1);
    EXPECT_EQ(hr, E_INVALIDARG);
    Read(video, 3, &hr, 1, -1);  // a negative size holds nothing
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(Read(video, 3, &hr, 1, static_cast<int32_t>(frame.size())), frame);
    std::string buffer(4096, '\0');
    EXPECT_EQ(AVIStreamRead(video, 4, 1, nullptr, 4096, nullptr, nullptr), E_POINTER);
    // Key flags come through the handle's own slot (the table passes none):
    // video frames as written, audio chunks written without the flag too.
    AviStream* handle = reinterpret_cast<AviStream*>(video);
    for (int f : {4, 10, 11, 20}) {
        SCOPED_TRACE(f);
        bool key = !IsKey(f);
        int32_t bytes = 0;
        ASSERT_EQ(handle->Read(buffer.data(), 4096, f, 1, &key, &bytes), S_OK);
        EXPECT_EQ(key, IsKey(f));
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Frame(f));
    }
    bool key = true;
    int32_t bytes = 0;
    ASSERT_EQ(reinterpret_cast<AviStream*>(Get(streamtypeAUDIO))
                  ->Read(buffer.data(), 4096, 0, 320, &key, &bytes),
              S_OK);
    EXPECT_FALSE(key);
}

TEST_F(ReaderTest, SideDataWithSmallAndZeroCapacities) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    std::string buffer(4096, '\0');
    char side[16] = {};
    struct Case {
        int frame;
        int32_t capacity;
        HRESULT expected;
        int32_t delivered;
    } cases[] = {
        {1, 16, S_OK, 1},                // side data of 1 byte
        {4, 2, S_OK, 2},                 // 4 bytes cut to the capacity
        {7, 0, S_OK, 0},                 // the sample alone
        {8, 16, E_AVI_NOSIDECHUNK, 16},  // written without side data
        {13, 16, S_OK, 3},               // the following sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        int32_t capacity = c.capacity, bytes = -1;
        EXPECT_EQ(AVIStreamReadExt(video, c.frame, 1, buffer.data(), 4096, &bytes, nullptr, side,
                                   &capacity),
                  c.expected);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Frame(c.frame));
        EXPECT_EQ(capacity, c.delivered);
        if (c.expected == S_OK) {
            EXPECT_EQ(std::string(side, static_cast<size_t>(capacity)),
                      Side(c.frame).substr(0, static_cast<size_t>(capacity)));
        } else {
            // The sample stays unread: a plain read delivers it, and the
            // stream goes on.
            HRESULT hr = S_OK;
            EXPECT_EQ(Read(video, c.frame, &hr), Frame(c.frame));
            EXPECT_EQ(Read(video, c.frame + 1, &hr), Frame(c.frame + 1));
        }
    }
    int32_t bytes = 0;
    EXPECT_EQ(AVIStreamReadExt(video, 16, 1, buffer.data(), 4096, &bytes, nullptr, side, nullptr),
              E_POINTER);
}

// A sample whose chunk header does not match its index entry is refused
// by both reads, with no size given, and stays the next one to read; the
// samples around it read as ever. Audio is stream 0 of the file, video 1.
TEST_F(ReaderTest, SamplesWhoseChunkHeaderDoesNotMatchAreRefused) {
    const std::string intact = ReadWholeFile(Path());
    const AviFileView view = AviFileView::Parse(intact);
    ASSERT_EQ(view.error(), "");
    constexpr int kVictim = 5;  // video frame 5, audio chunk 5
    const auto frameSize = static_cast<uint32_t>(Frame(kVictim).size());
    const struct {
        const char* what;
        size_t stream;
        uint64_t into;  // of the chunk header, where `bytes` go
        std::string bytes;
    } cases[] = {
        {"video, zeroed", 1, 0, std::string(8, '\0')},
        {"audio, zeroed", 0, 0, std::string(8, '\0')},
        {"video, the audio stream's number", 1, 0, "00dc"},
        {"video, an audio id", 1, 0, "01wb"},
        {"audio, the video stream's number", 0, 0, "01wb"},
        {"audio, a video id", 0, 0, "00db"},
        {"video, another size", 1, 4, Le32Bytes(frameSize + 2)},
        {"audio, another size", 0, 4, Le32Bytes(640 - 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = intact;
        bytes.replace(view.ix(c.stream, 0).chunkOffset(kVictim) + c.into, c.bytes.size(), c.bytes);
        const std::string path = dir_->File("damaged.avi");
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        PAVIFILE damaged = nullptr;
        ASSERT_EQ(AVIFileOpenA(&damaged, path.c_str(), 0, nullptr), S_OK);
        PAVISTREAM stream = nullptr;
        const bool audio = c.stream == 0;
        ASSERT_EQ(AVIFileGetStream(damaged, &stream, audio ? streamtypeAUDIO : streamtypeVIDEO, 0),
                  S_OK);
        // Audio chunks hold 320 time units each.
        const int32_t units = audio ? 320 : 1;
        const auto sample = [&](int k) { return audio ? Payload(640, 5000 + k) : Frame(k); };

        std::string buffer(4096, '\0');
        char side[16] = {};
        int32_t bytesRead = -1, sideSize = sizeof side;
        EXPECT_EQ(
            AVIStreamRead(stream, kVictim * units, units, buffer.data(), 4096, &bytesRead, nullptr),
            E_AVI_BADFORMAT);
        EXPECT_EQ(AVIStreamReadExt(stream, kVictim * units, units, buffer.data(), 4096, &bytesRead,
                                   nullptr, side, &sideSize),
                  E_AVI_BADFORMAT);
        EXPECT_EQ(bytesRead, -1);
        EXPECT_EQ(sideSize, static_cast<int32_t>(sizeof side));
        HRESULT hr = S_OK;
        EXPECT_EQ(Read(stream, (kVictim - 1) * units, &hr, units), sample(kVictim - 1));
        EXPECT_EQ(hr, S_OK);
        Read(stream, kVictim * units, &hr, units);  // next in sequence, still unread
        EXPECT_EQ(hr, E_AVI_BADFORMAT);
        EXPECT_EQ(Read(stream, (kVictim + 1) * units, &hr, units), sample(kVictim + 1));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        EXPECT_EQ(AVIFileRelease(damaged), S_OK);
    }
}

TEST_F(ReaderTest, StreamWithoutSamplesCannotBeRead) {
    // The "Second" stream is reachable only by a file whose first video
    // stream it is: a file with it alone.
    const std::string path = dir_->File("empty_stream.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    AVISTREAMINFOA info = InfoA(VideoStream());
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(writer, &stream, &info), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(writer), S_OK);
    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    stream = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    EXPECT_EQ(AVIFileGetStream(reader, &stream, streamtypeVIDEO, 0), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

TEST_F(ReaderTest, ANameCutInsideACharacterReadsAsItsWholeCharacters) {
    // 40 x U+00DC is 80 bytes of UTF-8; the 63 a description holds end
    // inside the 32nd character.
    const std::string path = dir_->File("long_name.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    StreamSpec described = VideoStream();
    for (int i = 0; i < 40; ++i) described.name += "\xC3\x9C";
    AVISTREAMINFOW info = InfoW(described);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamW(writer, &stream, &info), S_OK);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(writer), S_OK);

    const std::string narrow = described.name.substr(0, 62);
    const std::u16string wide(31, u'\u00DC');
    const std::pair<const char*, std::function<HRESULT(PAVIFILE*)>> opens[] = {
        {"index reader", [&](PAVIFILE* pp) { return AVIFileOpenA(pp, path.c_str(), 0, nullptr); }},
        {"forward reader",
         [&](PAVIFILE* pp) { return AVIFileCreateForwardReaderA(pp, path.c_str()); }},
    };
    for (const auto& [what, open] : opens) {
        SCOPED_TRACE(what);
        PAVIFILE reader = nullptr;
        ASSERT_EQ(open(&reader), S_OK);
        ASSERT_EQ(AVIFileGetStream(reader, &stream, streamtypeVIDEO, 0), S_OK);
        AVISTREAMINFOA a;
        ASSERT_EQ(AVIStreamInfoA(stream, &a, sizeof a), S_OK);
        EXPECT_EQ(std::string(a.szName), narrow);
        AVISTREAMINFOW w;
        ASSERT_EQ(AVIStreamInfoW(stream, &w, sizeof w), S_OK);
        EXPECT_EQ(std::u16string(w.szName), wide);
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        EXPECT_EQ(AVIFileRelease(reader), S_OK);
    }
}

TEST_F(ReaderTest, StreamWithoutFormatOrName) {
    const std::string path = dir_->File("bare_stream.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    AVISTREAMINFOA info = InfoA(AudioStream());
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(writer, &stream, &info), S_OK);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 2, "abcd", 4, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(writer), S_OK);
    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(reader, &stream, streamtypeAUDIO, 0), S_OK);
    int32_t size = 0;
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, nullptr, &size), E_AVI_BADFORMAT);
    AVISTREAMINFOA a;
    ASSERT_EQ(AVIStreamInfoA(stream, &a, sizeof a), S_OK);
    EXPECT_STREQ(a.szName, "");
    EXPECT_EQ(a.dwLength, 2u);
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);

    // A stream header chunk of 40 bytes, the rest of its room a JUNK
    // chunk: the lists still add up, the header does not.
    std::string bytes = ReadWholeFile(path);
    const size_t strh = bytes.find("strh");
    ASSERT_NE(strh, std::string::npos);
    Put32(&bytes, strh + 4, 40);
    bytes.replace(strh + 8 + 40, 8, "JUNK" + Le32Bytes(8));
    const std::string shortPath = dir_->File("short_strh.avi");
    ASSERT_TRUE(WriteWholeFile(shortPath, bytes));
    ASSERT_EQ(AVIFileOpenA(&reader, shortPath.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(reader, &stream, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(AVIStreamInfoA(stream, &a, sizeof a), E_AVI_BADFORMAT);
    AVISTREAMINFOW w;
    EXPECT_EQ(AVIStreamInfoW(stream, &w, sizeof w), E_AVI_BADFORMAT);
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

// Writes one video stream of key frames Payload(sizes[f], f).
void WriteFrames(const std::string& path, const std::vector<size_t>& sizes) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOA info = InfoA(VideoStream());
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    for (size_t f = 0; f < sizes.size(); ++f) {
        const std::string frame = Payload(sizes[f], static_cast<int>(f));
        ASSERT_EQ(
            AVIStreamWrite(stream, static_cast<int32_t>(f), 1, frame.data(),
                           static_cast<int32_t>(frame.size()), AVIIF_KEYFRAME, nullptr, nullptr),
            S_OK);
    }
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

// A data page that never reached the disk reads as zeros. The page here
// holds a chunk header and the first part of its sample's data (the sample
// before ends where the page begins): that sample is refused, and every
// other one reads right.
TEST(ReaderFiles, AZeroedPageRefusesTheSampleWhoseHeaderItHeld) {
    constexpr size_t kPage = 4096;
    constexpr int kVictim = 4;
    TempDir dir;
    std::vector<size_t> sizes(8, 6000);  // even, and each longer than a page
    // Written once to learn where the victim's header lands, then again
    // with the sample before it grown so that the header begins a page.
    const std::string first = dir.File("first.avi");
    ASSERT_NO_FATAL_FAILURE(WriteFrames(first, sizes));
    const uint64_t landed = AviFileView::Parse(ReadWholeFile(first)).ix(0, 0).chunkOffset(kVictim);
    sizes[kVictim - 1] += (kPage - landed % kPage) % kPage;
    const std::string path = dir.File("zeroed_page.avi");
    ASSERT_NO_FATAL_FAILURE(WriteFrames(path, sizes));
    std::string bytes = ReadWholeFile(path);
    const uint64_t header = AviFileView::Parse(bytes).ix(0, 0).chunkOffset(kVictim);
    ASSERT_EQ(header % kPage, 0u);
    bytes.replace(header, kPage, std::string(kPage, '\0'));
    ASSERT_TRUE(WriteWholeFile(path, bytes));

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    for (size_t f = 0; f < sizes.size(); ++f) {
        SCOPED_TRACE(f);
        std::string buffer(3 * kPage, '\0');
        int32_t got = -1;
        const HRESULT hr = AVIStreamRead(stream, static_cast<int32_t>(f), 1, buffer.data(),
                                         static_cast<int32_t>(buffer.size()), &got, nullptr);
        if (f == kVictim) {
            EXPECT_EQ(hr, E_AVI_BADFORMAT);
            EXPECT_EQ(got, -1);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(got)),
                      Payload(sizes[f], static_cast<int>(f)));
        }
    }
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

// The reader reads a standard index header when a read first needs it:
// one that does not check out refuses the stream at AVIFileGetStream when
// it is the first, and otherwise only the reads that reach it, each one,
// with the handle left where it was; the samples of the other standard
// indexes read as ever.
TEST(ReaderFiles, ALaterStandardIndexThatDoesNotCheckOutRefusesTheReadsThatReachIt) {
    constexpr size_t kPerIndex = 4096;  // the writer's standard index size
    constexpr auto kFirstOfSecond = static_cast<int32_t>(kPerIndex);
    TempDir dir;
    const std::vector<size_t> sizes(2 * kPerIndex + 10, 3);
    const std::string path = dir.File("later_index.avi");
    ASSERT_NO_FATAL_FAILURE(WriteFrames(path, sizes));
    const std::string intact = ReadWholeFile(path);
    const AviFileView view = AviFileView::Parse(intact);
    ASSERT_EQ(view.error(), "");
    ASSERT_EQ(view.stream(0).ix.size(), 3u);
    ASSERT_EQ(view.ix(0, 1).nEntriesInUse, kPerIndex);

    const auto read = [](PAVISTREAM stream, int32_t lStart, HRESULT* hr) {
        std::string buffer(16, '\0');
        int32_t got = -1;
        *hr = AVIStreamRead(stream, lStart, 1, buffer.data(), 16, &got, nullptr);
        return *hr < 0 ? std::string() : buffer.substr(0, static_cast<size_t>(got));
    };
    const struct {
        const char* what;
        size_t index;  // whose header's sub-type byte is damaged
        HRESULT getStream;
    } cases[] = {{"the first", 0, E_AVI_BADFORMAT}, {"the second", 1, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = intact;
        bytes[view.ix(0, c.index).offset + 10] = '\1';
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), c.getStream);
        if (c.getStream == S_OK) {
            HRESULT hr = S_OK;
            EXPECT_EQ(read(stream, kFirstOfSecond - 1, &hr), Payload(3, kFirstOfSecond - 1));
            EXPECT_EQ(hr, S_OK);
            // In order, then jumping into it, then in order again: each read
            // is refused and the sample stays for the next.
            for (const int32_t lStart : {kFirstOfSecond, kFirstOfSecond + 7, kFirstOfSecond}) {
                read(stream, lStart, &hr);
                EXPECT_EQ(hr, E_AVI_BADFORMAT) << lStart;
            }
            for (const int32_t lStart : {0, 2 * kFirstOfSecond + 9, kFirstOfSecond - 2}) {
                EXPECT_EQ(read(stream, lStart, &hr), Payload(3, lStart)) << lStart;
                EXPECT_EQ(hr, S_OK) << lStart;
            }
            EXPECT_EQ(read(stream, kFirstOfSecond - 1, &hr), Payload(3, kFirstOfSecond - 1));
            read(stream, kFirstOfSecond, &hr);  // next in sequence
            EXPECT_EQ(hr, E_AVI_BADFORMAT);
            EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        } else {
            EXPECT_EQ(stream, nullptr);
        }
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
}

TEST(ReaderFiles, OpenAndSharing) {
    TempDir dir;
    PAVIFILE file = nullptr;
    // Missing, empty and cut-short files.
    EXPECT_EQ(AVIFileOpenA(&file, dir.File("missing.avi").c_str(), 0, nullptr), kFileNotFound);
    ASSERT_TRUE(WriteWholeFile(dir.File("empty.avi"), ""));
    ASSERT_EQ(AVIFileOpenA(&file, dir.File("empty.avi").c_str(), 0, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), E_INVALIDARG);
    EXPECT_EQ(AVIFileRelease(file), S_OK);

    const std::string path = dir.File("shared.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    AVISTREAMINFOA info = InfoA(VideoStream());
    ASSERT_EQ(AVIFileCreateStreamA(writer, &stream, &info), S_OK);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    // A file being written cannot be opened for reading.
    file = nullptr;
    EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), kSharingViolation);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(writer), S_OK);
    // Two readers coexist.
    PAVIFILE first = nullptr, second = nullptr;
    ASSERT_EQ(AVIFileOpenA(&first, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileOpenA(&second, path.c_str(), 0, nullptr), S_OK);
    PAVISTREAM a = nullptr, b = nullptr;
    ASSERT_EQ(AVIFileGetStream(first, &a, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIFileGetStream(second, &b, streamtypeVIDEO, 0), S_OK);
    char bytes[8] = {};
    int32_t size = 0;
    EXPECT_EQ(AVIStreamRead(a, 0, 1, bytes, sizeof bytes, &size, nullptr), S_OK);
    EXPECT_EQ(AVIStreamRead(b, 0, 1, bytes, sizeof bytes, &size, nullptr), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), "frame");
    for (PAVISTREAM s : {a, b}) EXPECT_EQ(AVIStreamRelease(s), S_OK);
    for (PAVIFILE f : {first, second}) EXPECT_EQ(AVIFileRelease(f), S_OK);

    // The same file cut short by one byte does not add up.
    std::string bytesOnDisk = ReadWholeFile(path);
    bytesOnDisk.pop_back();
    ASSERT_TRUE(WriteWholeFile(dir.File("cut.avi"), bytesOnDisk));
    file = nullptr;
    EXPECT_EQ(AVIFileOpenA(&file, dir.File("cut.avi").c_str(), 0, nullptr), E_AVI_BADFORMAT);
    EXPECT_EQ(file, nullptr);
}

// Audio of 2-byte samples written in blocks of varying length, as capture
// devices deliver it: a read at any sample position returns the block
// that holds it, also across standard indexes and after seeks back.
TEST(ReaderPositions, BlocksOfVaryingLengthAreFoundByTheirSamples) {
    TempDir dir;
    const std::string path = dir.File("blocks.avi");
    // Block lengths in samples: nine of 1 then one of 91; then a run long
    // enough to fill a first standard index and begin a second.
    std::vector<int32_t> blocks(9, 1);
    blocks.push_back(91);
    for (int i = 0; i < 4200; ++i) blocks.push_back(1 + (i * 7) % 5);
    {
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        StreamSpec spec = AudioStream(8000);
        spec.sampleSize = 2;
        AVISTREAMINFOA info = InfoA(spec);
        PAVISTREAM audio = nullptr;
        ASSERT_EQ(AVIFileCreateStreamA(file, &audio, &info), S_OK);
        ASSERT_EQ(AVIStreamSetFormat(audio, 0, "pcm", 3), S_OK);
        int32_t at = 0;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const std::string block = Payload(2 * static_cast<size_t>(blocks[b]), static_cast<int>(b));
            ASSERT_EQ(AVIStreamWrite(audio, at, blocks[b], block.data(),
                                     static_cast<int32_t>(block.size()), AVIIF_KEYFRAME, nullptr,
                                     nullptr),
                      S_OK);
            at += blocks[b];
        }
        ASSERT_EQ(AVIStreamRelease(audio), S_OK);
        ASSERT_EQ(AVIFileRelease(file), S_OK);
    }
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), S_OK);
    // Every position of the first 300 samples and of the boundary between
    // the two standard indexes, read as single jumps (lSamples 1 never
    // continues in order here, as positions step by one inside blocks).
    std::vector<int32_t> firstOf;  // first sample of each block
    int32_t at = 0;
    for (int32_t length : blocks) {
        firstOf.push_back(at);
        at += length;
    }
    const auto blockOf = [&](int32_t p) {
        return static_cast<size_t>(std::upper_bound(firstOf.begin(), firstOf.end(), p) -
                                   firstOf.begin() - 1);
    };
    std::vector<int32_t> positions;
    for (int32_t p = 0; p < 300; ++p) positions.push_back(p);
    const int32_t boundary = firstOf[4096];
    for (int32_t p = boundary - 20; p < boundary + 20; ++p) positions.push_back(p);
    positions.push_back(5);
    positions.push_back(at - 1);
    int misplaced = 0;
    for (int32_t p : positions) {
        // Jump there from elsewhere, so each read is a search.
        std::string got(4096, '\0');
        int32_t bytes = 0;
        ASSERT_EQ(AVIStreamRead(audio, p == 0 ? 1 : 0, 1, got.data(), 4096, &bytes, nullptr), S_OK);
        ASSERT_EQ(AVIStreamRead(audio, p, 1, got.data(), 4096, &bytes, nullptr), S_OK) << p;
        const size_t b = blockOf(p);
        got.resize(static_cast<size_t>(bytes));
        misplaced += got != Payload(2 * static_cast<size_t>(blocks[b]), static_cast<int>(b));
    }
    EXPECT_EQ(misplaced, 0);
    std::string got(4096, '\0');
    EXPECT_EQ(AVIStreamRead(audio, at, 1, got.data(), 4096, nullptr, nullptr), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(AVIStreamRelease(audio), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

}  // namespace
}  // namespace kelvra::avi::testing
