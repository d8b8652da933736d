// The stream handle's two cursors, driven through the exported table:
// samples are written strictly in order, refused writes leave the file as
// it was, and reads find the chunk holding a sample or walk chunk after
// chunk, side chunks included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// 64x48 video at 25 frames a second.
AVISTREAMINFOA VideoInfo() { return InfoA(VideoStream(25, 1, RECT{0, 0, 64, 48})); }

// One file with one video stream, created through the table; released at
// the end unless the test did it.
class StreamHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        AVISTREAMINFOA info = VideoInfo();
        ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    }
    void TearDown() override { Release(); }
    void Release() {
        if (stream != nullptr) {
            EXPECT_EQ(AVIStreamRelease(stream), S_OK);
            stream = nullptr;
        }
        if (file != nullptr) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
            file = nullptr;
        }
    }
    HRESULT Write(int32_t lStart, int32_t lSamples, const std::string& data) {
        return AVIStreamWrite(stream, lStart, lSamples, data.data(),
                              static_cast<int32_t>(data.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    }
    HRESULT WriteExt(int32_t lStart, int32_t lSamples, const std::string& data,
                     const std::string& side) {
        return AVIStreamWriteExt(stream, lStart, lSamples, data.data(),
                                 static_cast<int32_t>(data.size()), AVIIF_KEYFRAME, nullptr,
                                 nullptr, side.data(), static_cast<int32_t>(side.size()));
    }
    // Reads the chunk at lStart with a buffer of `capacity` bytes; the
    // bytes delivered, or an empty string on failure with *hr set.
    std::string Read(int32_t lStart, int32_t lSamples, HRESULT* hr, int32_t capacity = 4096,
                     int32_t* plBytes = nullptr) {
        std::string buffer(static_cast<size_t>(capacity) + 1, '\x7E');
        int32_t bytes = -1;
        *hr = AVIStreamRead(stream, lStart, lSamples, buffer.data(), capacity, &bytes, nullptr);
        if (plBytes != nullptr) *plBytes = bytes;
        if (*hr < 0) return "";
        EXPECT_GE(bytes, 0);
        return buffer.substr(0, static_cast<size_t>(bytes));
    }
    std::string ReadOk(int32_t lStart, int32_t lSamples) {
        HRESULT hr = S_OK;
        std::string bytes = Read(lStart, lSamples, &hr);
        EXPECT_EQ(hr, S_OK) << "lStart " << lStart;
        return bytes;
    }
    // The data chunks of stream 0 in the finished file, through its index.
    std::vector<std::string> IndexedPayloads() {
        const std::string bytes = ReadWholeFile(path);
        std::vector<WalkChunk> top;
        EXPECT_EQ(WalkFile(bytes, &top), "");
        std::vector<std::string> payloads;
        if (top.empty()) return payloads;
        const WalkChunk* hdrl = top[0].Find("hdrl");
        const WalkChunk* strl = hdrl != nullptr ? hdrl->Find("strl") : nullptr;
        const WalkChunk* indx = strl != nullptr ? strl->Find("indx") : nullptr;
        if (indx == nullptr) {
            ADD_FAILURE() << "no indx";
            return payloads;
        }
        std::vector<IndexedChunk> chunks;
        EXPECT_EQ(ReadStreamIndex(bytes, indx->offset, &chunks), "");
        for (const IndexedChunk& c : chunks)
            payloads.push_back(bytes.substr(c.headerOffset + 8, c.size));
        return payloads;
    }
    uint32_t StrhLength() {
        const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
        EXPECT_EQ(view.error(), "");
        return view.strh(0).dwLength;
    }

    TempDir dir;
    std::string path = dir.File("cursor.avi");
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
};

TEST_F(StreamHandleTest, WritesOnlyAtTheNextSample) {
    const std::string a = Payload(100, 1), b = Payload(101, 2), c = Payload(102, 3);
    ASSERT_EQ(Write(0, 10, a), S_OK);
    ASSERT_EQ(Write(10, 10, b), S_OK);
    const int64_t size = FileSize(path);
    // Behind, inside, a repeat and ahead of the cursor: all refused.
    for (int32_t lStart : {0, 5, 10, 19, 21, 30, -1}) {
        SCOPED_TRACE(lStart);
        EXPECT_EQ(Write(lStart, 10, c), E_INVALIDARG);
        EXPECT_EQ(WriteExt(lStart, 10, c, "side"), E_INVALIDARG);
        EXPECT_EQ(FileSize(path), size);
    }
    ASSERT_EQ(Write(20, 10, c), S_OK);
    Release();
    EXPECT_EQ(IndexedPayloads(), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(StrhLength(), 30u);
}

TEST_F(StreamHandleTest, ZeroSampleWriteAddsAChunkAndKeepsTheCursor) {
    const std::string a = Payload(30, 1), empty = Payload(7, 2), b = Payload(40, 3);
    ASSERT_EQ(Write(0, 3, a), S_OK);
    ASSERT_EQ(Write(3, 0, empty), S_OK);
    EXPECT_EQ(Write(4, 1, b), E_INVALIDARG);  // the cursor did not move
    ASSERT_EQ(Write(3, 4, b), S_OK);
    Release();
    EXPECT_EQ(IndexedPayloads(), (std::vector<std::string>{a, empty, b}));
    EXPECT_EQ(StrhLength(), 7u);
}

TEST_F(StreamHandleTest, ZeroSampleFirstWriteThenReadFromStart) {
    const std::string empty = Payload(9, 1), five = Payload(50, 2), more = Payload(30, 3);
    ASSERT_EQ(Write(0, 0, empty), S_OK);
    ASSERT_EQ(Write(0, 5, five), S_OK);
    ASSERT_EQ(Write(5, 2, more), S_OK);
    // Reading as the chunks were written returns each of them in turn,
    // the one without samples included.
    EXPECT_EQ(ReadOk(0, 0), empty);
    EXPECT_EQ(ReadOk(0, 5), five);
    EXPECT_EQ(ReadOk(5, 2), more);
    // A search by sample number finds the chunk that holds the sample,
    // passing over the chunk without samples.
    EXPECT_EQ(ReadOk(3, 2), five);
    EXPECT_EQ(ReadOk(6, 1), more);
    EXPECT_EQ(ReadOk(0, 5), five);
    Release();
    EXPECT_EQ(IndexedPayloads(), (std::vector<std::string>{empty, five, more}));
    EXPECT_EQ(StrhLength(), 7u);
}

// Negative sizes and counts, before and after the first sample: refused,
// with nothing written and the cursor unchanged.
TEST_F(StreamHandleTest, NegativeSizesAndCountsAreRefused) {
    const std::string data = Payload(20, 1);
    struct Case {
        const char* what;
        bool ext;
        int32_t cbBuffer;
        int32_t lSamples;
        int32_t cbExt;
    };
    const Case cases[] = {
        {"Write cbBuffer", false, -1, 1, 0},    {"Write cbBuffer min", false, INT32_MIN, 1, 0},
        {"Write lSamples", false, 20, -1, 0},   {"WriteExt cbBuffer", true, -2, 1, 4},
        {"WriteExt lSamples", true, 20, -5, 4}, {"WriteExt cbExt", true, 20, 1, -1},
    };
    for (int32_t next : {0, 1}) {
        if (next == 1) {
            ASSERT_EQ(Write(0, 1, data), S_OK);
        }
        const int64_t size = FileSize(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(next));
            const HRESULT hr =
                c.ext ? AVIStreamWriteExt(stream, next, c.lSamples, data.data(), c.cbBuffer,
                                          AVIIF_KEYFRAME, nullptr, nullptr, "side", c.cbExt)
                      : AVIStreamWrite(stream, next, c.lSamples, data.data(), c.cbBuffer,
                                       AVIIF_KEYFRAME, nullptr, nullptr);
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_EQ(FileSize(path), size);
        }
    }
    ASSERT_EQ(Write(1, 1, data), S_OK);
    Release();
    EXPECT_EQ(IndexedPayloads(), (std::vector<std::string>{data, data}));
}

TEST(StreamCount, HundredStreamsThenRefused) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "W" : "A");
        TempDir dir;
        const std::string path = dir.File("streams.avi");
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        std::vector<PAVISTREAM> streams;
        auto create = [&](PAVISTREAM* out) {
            if (wide) {
                AVISTREAMINFOW info{};
                info.fccType = streamtypeAUDIO;
                info.dwScale = 1;
                info.dwRate = 8000;
                return AVIFileCreateStreamW(file, out, &info);
            }
            AVISTREAMINFOA info{};
            info.fccType = streamtypeAUDIO;
            info.dwScale = 1;
            info.dwRate = 8000;
            return AVIFileCreateStreamA(file, out, &info);
        };
        for (int i = 0; i < 100; ++i) {
            PAVISTREAM s = nullptr;
            ASSERT_EQ(create(&s), S_OK) << i;
            streams.push_back(s);
        }
        PAVISTREAM extra = nullptr;
        EXPECT_EQ(create(&extra), E_INVALIDARG);
        EXPECT_EQ(extra, nullptr);
        // The last stream writes with chunk id "99wb".
        ASSERT_EQ(AVIStreamWrite(streams.back(), 0, 4, "abcd", 4, 0, nullptr, nullptr), S_OK);
        for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        ASSERT_EQ(AVIFileRelease(file), S_OK);

        const std::string bytes = ReadWholeFile(path);
        std::vector<WalkChunk> top;
        ASSERT_EQ(WalkFile(bytes, &top), "");
        const WalkChunk* hdrl = top.at(0).Find("hdrl");
        ASSERT_NE(hdrl, nullptr);
        EXPECT_EQ(hdrl->FindAll("strl").size(), 100u);
        EXPECT_EQ(AviFileView::Parse(bytes).avih().dwStreams, 100u);
        const WalkChunk* movi = top.at(0).Find("movi");
        ASSERT_NE(movi, nullptr);
        ASSERT_EQ(movi->FindAll("99wb").size(), 1u);
    }
}

TEST_F(StreamHandleTest, ReadFindsTheChunkHoldingTheSample) {
    const std::string c[] = {Payload(10, 1), Payload(11, 2), Payload(12, 3), Payload(13, 4)};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(10 * i, 10, c[i]), S_OK);
    EXPECT_EQ(ReadOk(15, 1), c[1]);
    EXPECT_EQ(ReadOk(29, 1), c[2]);
    EXPECT_EQ(ReadOk(0, 1), c[0]);
    HRESULT hr = S_OK;
    Read(30, 1, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
    ASSERT_EQ(Write(30, 10, c[3]), S_OK);
    EXPECT_EQ(ReadOk(30, 1), c[3]);
    EXPECT_EQ(ReadOk(39, 1), c[3]);
    Read(40, 1, &hr);
    EXPECT_EQ(hr, E_AVI_NOMORESAMPLES);
}

TEST_F(StreamHandleTest, ReadsChunkAfterChunk) {
    // Sample counts per chunk, empty chunks included: each is reached by
    // asking at the previous lStart plus the previous lSamples.
    const int32_t counts[] = {3, 0, 7, 1, 0, 0, 5};
    std::vector<std::string> chunks;
    int32_t next = 0;
    for (int32_t count : counts) {
        chunks.push_back(Payload(20 + chunks.size(), static_cast<int>(chunks.size())));
        ASSERT_EQ(Write(next, count, chunks.back()), S_OK);
        next += count;
    }
    // The second round first asks each chunk with a buffer one byte too
    // small: the failed read leaves the cursor where it was.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int32_t lStart = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            if (round == 1) {
                HRESULT hr = S_OK;
                int32_t plBytes = 0;
                Read(lStart, counts[i], &hr, static_cast<int32_t>(chunks[i].size()) - 1, &plBytes);
                EXPECT_EQ(hr, E_INVALIDARG);
                EXPECT_EQ(plBytes, static_cast<int32_t>(chunks[i].size()));
            }
            EXPECT_EQ(ReadOk(lStart, counts[i]), chunks[i]);
            lStart += counts[i];
        }
    }
}

TEST_F(StreamHandleTest, ReadArgumentsAreChecked) {
    ASSERT_EQ(Write(0, 2, Payload(10, 1)), S_OK);
    char buffer[64];
    int32_t bytes = 0;
    int32_t ext = sizeof buffer;
    EXPECT_EQ(AVIStreamRead(stream, -1, 1, buffer, sizeof buffer, &bytes, nullptr), E_INVALIDARG);
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, nullptr, sizeof buffer, &bytes, nullptr), E_POINTER);
    EXPECT_EQ(AVIStreamReadExt(stream, -1, 1, buffer, sizeof buffer, &bytes, nullptr, buffer, &ext),
              E_INVALIDARG);
    EXPECT_EQ(AVIStreamReadExt(stream, 0, 1, nullptr, sizeof buffer, &bytes, nullptr, buffer, &ext),
              E_POINTER);
    EXPECT_EQ(ReadOk(0, 2), Payload(10, 1));
}

TEST_F(StreamHandleTest, SmallReadBufferReportsTheSizeAndMovesNothing) {
    const std::string a = Payload(1000, 1), b = Payload(333, 2), c = Payload(64, 3);
    ASSERT_EQ(Write(0, 1, a), S_OK);
    ASSERT_EQ(Write(1, 1, b), S_OK);
    HRESULT hr = S_OK;
    int32_t plBytes = 0;
    Read(0, 1, &hr, 999, &plBytes);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(plBytes, 1000);
    EXPECT_EQ(Read(0, 1, &hr, 1000), a);
    EXPECT_EQ(hr, S_OK);
    Read(1, 1, &hr, 0, &plBytes);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(plBytes, 333);
    // Writing and finishing go on at the end of the data.
    ASSERT_EQ(Write(2, 1, c), S_OK);
    Release();
    EXPECT_EQ(IndexedPayloads(), (std::vector<std::string>{a, b, c}));
    const std::string bytes = ReadWholeFile(path);
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(bytes, &top), "");
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(FourccString(top[1].listType), "EXTN");
    EXPECT_EQ(FourccString(top[2].listType), "END ");
    EXPECT_EQ(top[2].offset + 12, bytes.size());
    const WalkChunk* movi = top[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    const std::vector<const WalkChunk*> samples = movi->FindAll("00db");
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2]->size, 64u);
}

// ReadExt on chunks with and without side data, and with buffers too small.
TEST_F(StreamHandleTest, ReadExtCases) {
    const std::string d0 = Payload(20, 1), s0 = Payload(10, 2), d1 = Payload(7, 3),
                      d2 = Payload(5, 4);
    ASSERT_EQ(WriteExt(0, 1, d0, s0), S_OK);
    ASSERT_EQ(Write(1, 1, d1), S_OK);
    ASSERT_EQ(Write(2, 1, d2), S_OK);

    struct Case {
        const char* what;
        int32_t lStart;
        int32_t cbBuffer;
        int32_t capacity;  // -1: no plExtSize
        HRESULT result;
        std::string data;
        std::string side;
    };
    const Case cases[] = {
        {"no plExtSize", 0, 64, -1, E_POINTER, "", ""},
        {"side cut to the capacity", 0, 64, 4, S_OK, d0, s0.substr(0, 4)},
        {"whole side chunk", 0, 64, 64, S_OK, d0, s0},
        {"exact data buffer", 0, 20, 10, S_OK, d0, s0},
        {"data buffer too small", 0, 19, 10, E_AVI_BUFFERTOOSMALL, "", ""},
        {"no side chunk, another chunk follows", 1, 64, 10, E_AVI_NOSIDECHUNK, "", ""},
        {"no side chunk, last chunk", 2, 64, 10, E_AVI_BADFORMAT, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data(64, '\x7E'), side(64, '\x7E');
        int32_t bytes = -1;
        int32_t ext = c.capacity;
        const HRESULT hr = AVIStreamReadExt(stream, c.lStart, 1, data.data(), c.cbBuffer, &bytes,
                                            nullptr, side.data(), c.capacity < 0 ? nullptr : &ext);
        EXPECT_EQ(hr, c.result);
        if (hr < 0) continue;
        EXPECT_EQ(data.substr(0, static_cast<size_t>(bytes)), c.data);
        EXPECT_EQ(side.substr(0, static_cast<size_t>(ext)), c.side);
        EXPECT_EQ(side[static_cast<size_t>(ext)], '\x7E');  // nothing past the delivered bytes
    }
    // Read reports the same small buffer as a bad argument.
    HRESULT hr = S_OK;
    int32_t plBytes = 0;
    Read(0, 1, &hr, 19, &plBytes);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(plBytes, 20);
    // Once a chunk follows the last one, it has a chunk after it that is
    // not a side chunk.
    ASSERT_EQ(Write(3, 1, d0), S_OK);
    char data[64], side[64];
    int32_t ext = sizeof side;
    EXPECT_EQ(AVIStreamReadExt(stream, 2, 1, data, sizeof data, nullptr, nullptr, side, &ext),
              E_AVI_NOSIDECHUNK);
}

}  // namespace
}  // namespace kelvra::avi::testing
