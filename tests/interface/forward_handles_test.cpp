// The forward reader's file and stream handles, driven through the
// exported table on files the writer wrote: samples strictly in order
// with exactly their sizes (no pad byte), key flags and side data, a look
// at the next sample, buffers too small, and the first of two streams of
// a type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// Frames run from 0 to 11, with sizes from 50 to 83 bytes in steps of 3. The side data table and
// the expected audio length depend on this count.
constexpr int kFrames = 12;

// Odd and even sizes alike.
std::string Frame(int f) { return Payload(static_cast<size_t>(50 + 3 * f), f); }
// Frames 0, 4 and 8. Frame 4 also has side data, so both kinds of frame occur with it.
bool IsKey(int f) { return f % 4 == 0; }
// Side data on frames 1, 4, 7, 10, of sizes 1, 4, 7 (odd), 10.
bool HasSide(int f) { return f % 3 == 1; }
// The size equals the frame number. The second argument, 500 + f, never meets the 0 to 11 used for
// frames or the 900 to 911 used for audio.
std::string Side(int f) { return Payload(static_cast<size_t>(f), 500 + f); }

// Two audio streams around a video stream, interleaved.
void WriteFile(const std::string& path) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOA first = InfoA(AudioStream(8000));
    AVISTREAMINFOA video = InfoA(VideoStream());
    AVISTREAMINFOA second = InfoA(AudioStream(16000));
    PAVISTREAM a = nullptr, v = nullptr, b = nullptr;
    // The order of creation decides what "first of a type" means: the 8000 stream comes before the
    // 16000 one, so a lookup of audio at index 0 must find the former.
    ASSERT_EQ(AVIFileCreateStreamA(file, &a, &first), S_OK);
    ASSERT_EQ(AVIFileCreateStreamA(file, &v, &video), S_OK);
    ASSERT_EQ(AVIFileCreateStreamA(file, &b, &second), S_OK);
    for (int f = 0; f < kFrames; ++f) {
        // The stream created last is written first in each round. A reader that took the first
        // audio data it met, and not the first audio stream, would deliver "second" and fail the
        // tests.
        ASSERT_EQ(AVIStreamWrite(b, f, 1, "second", 6, 0, nullptr, nullptr), S_OK);
        const std::string frame = Frame(f);
        const uint32_t flags = IsKey(f) ? AVIIF_KEYFRAME : 0;
        if (HasSide(f)) {
            const std::string side = Side(f);
            ASSERT_EQ(
                AVIStreamWriteExt(v, f, 1, frame.data(), static_cast<int32_t>(frame.size()), flags,
                                  nullptr, nullptr, side.data(), static_cast<int32_t>(side.size())),
                S_OK);
        } else {
            ASSERT_EQ(AVIStreamWrite(v, f, 1, frame.data(), static_cast<int32_t>(frame.size()),
                                     flags, nullptr, nullptr),
                      S_OK);
        }
        const std::string pcm = Payload(33, 900 + f);  // odd: delivered without its pad byte
        // Each chunk holds 10 samples, so chunk f starts at 10 * f and the twelve chunks make a
        // length of 120. LookupAndDescriptions relies on that total.
        ASSERT_EQ(AVIStreamWrite(a, 10 * f, 10, pcm.data(), 33, 0, nullptr, nullptr), S_OK);
    }
    // All streams are released before the file, whose release then finishes it. Only after that
    // can the forward reader open it.
    for (PAVISTREAM s : {a, v, b}) ASSERT_EQ(AVIStreamRelease(s), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

// Writes the sample file anew for each test and opens it with a forward reader. Streams obtained
// through Get are owned by the fixture, so a test must not release them itself.
class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(path);
        ASSERT_EQ(AVIFileCreateForwardReaderA(&file, path.c_str()), S_OK);
    }
    void TearDown() override {
        // Streams go first, then the file. TearDown also runs after a failed SetUp, which is why
        // the file handle may still be null.
        for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        if (file != nullptr) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
        }
    }
    PAVISTREAM Get(uint32_t type) {
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileGetStream(file, &stream, type, 0), S_OK);
        // Remembered only when there is a handle, so TearDown never releases null.
        if (stream != nullptr) streams.push_back(stream);
        return stream;
    }
    // The next sample's bytes, or "" with *hr set.
    static std::string Read(PAVISTREAM s, int32_t lStart, HRESULT* hr, int32_t capacity = 4096,
                            int32_t lSamples = 1) {
        // Always 4096 bytes, whatever capacity the call is told. A test can therefore claim a
        // smaller or negative capacity, but must not claim a larger one.
        std::string buffer(4096, '\0');
        int32_t bytes = -1;
        *hr = AVIStreamRead(s, lStart, lSamples, buffer.data(), capacity, &bytes, nullptr);
        // The byte count is used only when the read succeeded; after a failure it may still be -1,
        // which as a size would be huge.
        return *hr < 0 ? "" : buffer.substr(0, static_cast<size_t>(bytes));
    }

    TempDir dir;
    // Initialized from dir, so it must stay declared after it: members are initialized in the
    // order of declaration.
    std::string path = dir.File("forward.avi");
    PAVIFILE file = nullptr;
    std::vector<PAVISTREAM> streams;
};

TEST_F(ForwardTest, SamplesInOrderWithoutPadBytesThenTheEnd) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    HRESULT hr = S_OK;
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        // Plain reads pass over the side chunks.
        EXPECT_EQ(Read(video, f, &hr), Frame(f));
        ASSERT_EQ(hr, S_OK);
    }
    // Start 12 is the very position the stream expects next, so the failure comes from the end of
    // the data and not from a wrong start.
    Read(video, kFrames, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    bool key = false;
    int32_t size = 0;
    EXPECT_EQ(AVIStreamPeek(video, &key, &size), E_AVI_NOMORESAMPLES);

    // The first of two audio streams, chunk after chunk, odd sizes exact.
    PAVISTREAM audio = Get(streamtypeAUDIO);
    // The video has been read to its end by now, yet the audio begins at its sample 0: each stream
    // keeps its own place in the file.
    for (int c = 0; c < kFrames; ++c) {
        // The start moves on by 10 with each chunk, matching the sample count passed. The result
        // must be 33 bytes; a pad byte would make it 34.
        EXPECT_EQ(Read(audio, 10 * c, &hr, 4096, 10), Payload(33, 900 + c));
        ASSERT_EQ(hr, S_OK);
    }
}

TEST_F(ForwardTest, OnlyTheNextSampleCanBeRead) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    HRESULT hr = S_OK;
    // The stream expects start 0, so 1 is refused. The next read still gets frame 0, which shows
    // that the refusal consumed nothing.
    Read(video, 1, &hr);
    EXPECT_EQ(hr, E_NOTIMPL);
    EXPECT_EQ(Read(video, 0, &hr, 4096, 3), Frame(0));  // lSamples 3 makes 3 the step
    // After a read at 0 with a count of 3 the expected start is 0 + 3 = 3, so 1 is refused
    // although frame 1 is the next one stored.
    Read(video, 1, &hr);
    EXPECT_EQ(hr, E_NOTIMPL);
    // The start only has to match the running count; the data is simply the next frame. With the
    // default count of 1, the next start is 4.
    EXPECT_EQ(Read(video, 3, &hr), Frame(1));
    std::string buffer(8, '\0');
    // Start 4 is the correct one, so the missing buffer with a capacity of 8 is what causes the
    // refusal.
    EXPECT_EQ(AVIStreamRead(video, 4, 1, nullptr, 8, nullptr, nullptr), E_POINTER);
}

TEST_F(ForwardTest, PeekAndSmallBuffersConsumeNothing) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    HRESULT hr = S_OK;
    // Frames 0 to 5 cover key frames (0, 4) and frames with side data (1, 4).
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        // Starts as the opposite of the right answer, so the check below passes only if Peek
        // really sets it.
        bool key = !IsKey(f);
        int32_t size = -1;
        ASSERT_EQ(AVIStreamPeek(video, &key, &size), S_OK);
        ASSERT_EQ(AVIStreamPeek(video, nullptr, nullptr), S_OK);  // twice: the same sample
        EXPECT_EQ(key, IsKey(f));
        const std::string expected = Frame(f);
        EXPECT_EQ(size, static_cast<int32_t>(expected.size()));
        // One byte short, for frame 0 a capacity of 49 for 50 bytes. A negative capacity, tried
        // next, gets the same answer.
        Read(video, f, &hr, size - 1);
        EXPECT_EQ(hr, E_AVI_BUFFERTOOSMALL);
        Read(video, f, &hr, -1);
        EXPECT_EQ(hr, E_AVI_BUFFERTOOSMALL);
        // Getting frame f here proves that two peeks and two refused reads left the position
        // alone.
        EXPECT_EQ(Read(video, f, &hr, size), expected);
    }
}

TEST_F(ForwardTest, SideDataWithSmallZeroAndNoBuffers) {
    PAVISTREAM video = Get(streamtypeVIDEO);
    std::string buffer(4096, '\0');
    char side[16] = {};
    // The capacity is what the call is told about the side buffer, and delivered is what the same
    // variable must hold afterwards. Without side data it comes back unchanged.
    struct Case {
        int frame;
        bool withBuffer;
        int32_t capacity;
        HRESULT expected;
        int32_t delivered;
    } cases[] = {
        {0, true, 16, E_AVI_NOSIDECHUNK, 16},  // no side data: the sample is consumed
        {1, true, 16, S_OK, 1},
        {2, false, 16, E_AVI_NOSIDECHUNK, 16},
        {3, true, 16, E_AVI_NOSIDECHUNK, 16},
        {4, false, 2, S_OK, 2},  // data passed over, side data cut to the capacity
        {5, true, 16, E_AVI_NOSIDECHUNK, 16},
        {6, true, 16, E_AVI_NOSIDECHUNK, 16},
        {7, true, 3, S_OK, 3},  // of 7 side bytes (odd)
        {8, true, 0, E_AVI_NOSIDECHUNK, 0},
        {9, true, 16, E_AVI_NOSIDECHUNK, 16},
        {10, true, 16, S_OK, 10},
    };
    // The rows must list the frames in order without gaps. Every call consumes its frame, also
    // those that answer E_AVI_NOSIDECHUNK, so leaving a row out would shift the expected start for
    // all the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        int32_t capacity = c.capacity, bytes = -1;
        // A null buffer goes with a size of 0, which means that the data is to be passed over.
        EXPECT_EQ(AVIStreamReadExt(video, c.frame, 1, c.withBuffer ? buffer.data() : nullptr,
                                   c.withBuffer ? 4096 : 0, &bytes, nullptr, side, &capacity),
                  c.expected);
        const std::string expected = Frame(c.frame);
        // The full size is reported even when the data was passed over: for frame 4 that is 62
        // bytes with no buffer given.
        EXPECT_EQ(bytes, static_cast<int32_t>(expected.size()));
        if (c.withBuffer) {
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), expected);
        }
        EXPECT_EQ(capacity, c.delivered);
        if (c.expected == S_OK) {
            // Side data that doesn't fit is cut, not refused: frame 7 has 7 bytes and delivers the
            // first 3. The rest can't be fetched later, as the next call is already at frame 8.
            EXPECT_EQ(std::string(side, static_cast<size_t>(capacity)),
                      Side(c.frame).substr(0, static_cast<size_t>(capacity)));
        }
    }
    int32_t bytes = 0, capacity = 4;
    // A null buffer with a size other than 0 is refused as an invalid argument. A plain
    // AVIStreamRead answers E_POINTER for the same mistake.
    EXPECT_EQ(AVIStreamReadExt(video, 11, 1, nullptr, 4, &bytes, nullptr, side, &capacity),
              E_INVALIDARG);
    EXPECT_EQ(AVIStreamReadExt(video, 11, 1, buffer.data(), 4096, &bytes, nullptr, side, nullptr),
              E_POINTER);
    HRESULT hr = S_OK;
    // Neither refused call consumed frame 11, so a plain read still gets it.
    EXPECT_EQ(Read(video, 11, &hr), Frame(11));
}

TEST_F(ForwardTest, LookupAndDescriptions) {
    // Starts as a non-null marker so that the null check below means something: a failed lookup
    // must clear the output.
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    EXPECT_EQ(AVIFileGetStream(file, &stream, FourccOf("txts"), 0), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    PAVISTREAM audio = Get(streamtypeAUDIO);
    AVISTREAMINFOA info;
    ASSERT_EQ(AVIStreamInfoA(audio, &info, sizeof info), S_OK);
    EXPECT_EQ(info.dwRate, 8000u);  // the first audio stream
    // Twelve chunks of 10 samples each, 120 in all.
    EXPECT_EQ(info.dwLength, 10u * kFrames);
    EXPECT_EQ(AVIFileWriteData(file, 1, "x", 1), E_NOTIMPL);
}

// Each sample is delivered with the size in its chunk header: Peek
// reports it, a buffer of exactly that size takes it (the byte after it
// untouched), one byte smaller is refused with nothing consumed, and Read
// and ReadExt report it. The pad byte of an odd size is stepped over to
// the next sample.
TEST(ForwardExactSizeTest, SizesOddEvenAndEmptyWithAndWithoutSideData) {
    struct Case {
        size_t size;
        bool side;
    };
    // Odd sizes are followed by further samples, so a pad byte stepped over wrongly would spoil
    // the next one. The sizes 7, 8, 0 and 1 come both without and with side data. The position in
    // this list is also the sample number.
    const std::vector<Case> cases = {
        {7, false}, {8, false}, {0, false}, {1, false}, {7, true},
        {8, true},  {0, true},  {1, true},  {9, false}, {2, true},
    };
    TempDir dir;
    const std::string path = dir.File("exact.avi");
    {
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        AVISTREAMINFOA video = InfoA(VideoStream());
        PAVISTREAM v = nullptr;
        ASSERT_EQ(AVIFileCreateStreamA(file, &v, &video), S_OK);
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto n = static_cast<int32_t>(i);
            const std::string data = Payload(cases[i].size, 40 + n);
            // Three bytes, an odd size, so the side chunks need a pad byte as well.
            const std::string side = Payload(3, 80 + n);
            ASSERT_EQ(
                cases[i].side
                    ? AVIStreamWriteExt(v, n, 1, data.data(), static_cast<int32_t>(data.size()),
                                        AVIIF_KEYFRAME, nullptr, nullptr, side.data(), 3)
                    : AVIStreamWrite(v, n, 1, data.data(), static_cast<int32_t>(data.size()),
                                     AVIIF_KEYFRAME, nullptr, nullptr),
                S_OK)
                << i;
        }
        ASSERT_EQ(AVIStreamRelease(v), S_OK);
        ASSERT_EQ(AVIFileRelease(file), S_OK);
    }
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateForwardReaderA(&file, path.c_str()), S_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message()
                     << "sample " << i << ", size " << c.size << (c.side ? ", side data" : ""));
        const auto n = static_cast<int32_t>(i);
        const auto size = static_cast<int32_t>(c.size);
        const std::string expected = Payload(c.size, 40 + n);
        int32_t peeked = -1;
        ASSERT_EQ(AVIStreamPeek(stream, nullptr, &peeked), S_OK);
        EXPECT_EQ(peeked, size);

        // One byte smaller: refused, the sample stays for the next read.
        std::string buffer(c.size + 1, '#');
        char side[8] = {};
        int32_t bytes = -1, sideSize = sizeof side;
        // An empty sample gets a capacity of -1 here and must be refused like the others. For
        // samples with side data the side buffer is large enough, so only the data buffer can be
        // the reason.
        EXPECT_EQ(c.side ? AVIStreamReadExt(stream, n, 1, buffer.data(), size - 1, &bytes, nullptr,
                                            side, &sideSize)
                         : AVIStreamRead(stream, n, 1, buffer.data(), size - 1, &bytes, nullptr),
                  E_AVI_BUFFERTOOSMALL);
        // The refused call must not write even a part of the sample.
        EXPECT_EQ(buffer, std::string(c.size + 1, '#'));
        peeked = -1;
        ASSERT_EQ(AVIStreamPeek(stream, nullptr, &peeked), S_OK);
        EXPECT_EQ(peeked, size);

        // Exactly the size: accepted, and nothing written past it.
        bytes = -1;
        // Set again because the call above may have changed it; it is both the capacity and the
        // result.
        sideSize = sizeof side;
        ASSERT_EQ(c.side ? AVIStreamReadExt(stream, n, 1, buffer.data(), size, &bytes, nullptr,
                                            side, &sideSize)
                         : AVIStreamRead(stream, n, 1, buffer.data(), size, &bytes, nullptr),
                  S_OK);
        EXPECT_EQ(bytes, size);
        // The buffer is one byte longer than the sample. For size 7 that means seven data bytes
        // and then the '#' still in place; for size 0 just the '#'.
        EXPECT_EQ(buffer, expected + '#');
        if (c.side) {
            EXPECT_EQ(std::string(side, static_cast<size_t>(sideSize)), Payload(3, 80 + n));
        }
    }
    char buffer[16];
    // Start 10 is the next expected one, so this shows that exactly the ten samples were delivered
    // and no pad or side chunk was counted as one.
    EXPECT_EQ(AVIStreamRead(stream, static_cast<int32_t>(cases.size()), 1, buffer, sizeof buffer,
                            nullptr, nullptr),
              E_AVI_NOMORESAMPLES);
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

}  // namespace
}  // namespace kelvra::avi::testing
