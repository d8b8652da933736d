// What the file handle puts in the file around the samples: formats,
// streams created too late, header updates before the first sample,
// file-level data chunks in the trailer, stream names and frame
// rectangles, the total frame counts across AVIX RIFFs, and files
// finished with no stream or no sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// A stream of `type`: video at 25 frames a second, any other at 8000
// samples a second.
AVISTREAMINFOA Info(uint32_t type) {
    return InfoA(type == streamtypeVIDEO ? VideoStream() : OtherStream(type, 8000));
}

// Reads and walks a finished file; `top` is empty if it did not walk.
struct Finished {
    explicit Finished(const std::string& path) : bytes(ReadWholeFile(path)) {
        EXPECT_EQ(WalkFile(bytes, &top), "");
    }
    const WalkChunk* Hdrl() const { return top.empty() ? nullptr : top[0].Find("hdrl"); }
    std::string Payload(const WalkChunk& c) const { return bytes.substr(c.offset + 8, c.size); }

    std::string bytes;
    std::vector<WalkChunk> top;
};

class FileHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    }
    void TearDown() override { Release(); }
    PAVISTREAM AddStream(uint32_t type, const std::string& name = "") {
        PAVISTREAM s = nullptr;
        AVISTREAMINFOA info = Info(type);
        name.copy(info.szName, sizeof info.szName - 1);
        EXPECT_EQ(AVIFileCreateStreamA(file, &s, &info), S_OK);
        streams.push_back(s);
        return s;
    }
    void Release() {
        for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        streams.clear();
        if (file != nullptr) {
            EXPECT_EQ(AVIFileRelease(file), S_OK);
            file = nullptr;
        }
    }

    TempDir dir;
    std::string path = dir.File("layout.avi");
    PAVIFILE file = nullptr;
    std::vector<PAVISTREAM> streams;
};

TEST_F(FileHandleTest, SecondFormatBeforeTheFirstSampleIsStored) {
    PAVISTREAM video = AddStream(streamtypeVIDEO);
    const std::string first(40, '\x11'), second = "second format";
    ASSERT_EQ(AVIStreamSetFormat(video, 0, first.data(), 40), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(video, 0, second.data(), static_cast<int32_t>(second.size())),
              S_OK);
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    Release();
    Finished f(path);
    ASSERT_NE(f.Hdrl(), nullptr);
    const WalkChunk* strl = f.Hdrl()->Find("strl");
    ASSERT_NE(strl, nullptr);
    ASSERT_EQ(strl->FindAll("strf").size(), 1u);
    EXPECT_EQ(f.Payload(*strl->Find("strf")), second);
}

TEST_F(FileHandleTest, StreamCreatedAfterTheFirstSampleCannotWrite) {
    PAVISTREAM video = AddStream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    PAVISTREAM late = AddStream(streamtypeAUDIO);
    ASSERT_NE(late, nullptr);
    const int64_t size = FileSize(path);
    EXPECT_EQ(AVIStreamWrite(late, 0, 4, "late", 4, 0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(AVIStreamWriteExt(late, 0, 4, "late", 4, 0, nullptr, nullptr, "x", 1), E_INVALIDARG);
    EXPECT_EQ(FileSize(path), size);
    ASSERT_EQ(AVIStreamWrite(video, 1, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    Release();
    Finished f(path);
    ASSERT_NE(f.Hdrl(), nullptr);
    EXPECT_EQ(f.Hdrl()->FindAll("strl").size(), 1u);
    EXPECT_EQ(AviFileView::Parse(f.bytes).avih().dwStreams, 1u);
    EXPECT_EQ(f.top[0].Find("movi")->children.size(), 3u);  // ix00 and two frames
}

TEST_F(FileHandleTest, HeaderUpdateBeforeTheFirstSampleWritesNothing) {
    PAVISTREAM video = AddStream(streamtypeVIDEO);
    EXPECT_EQ(AVIFileUpdateHeaders(file), S_OK);
    EXPECT_EQ(FileSize(path), 0);
    // The header area is laid out by the first sample as usual.
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    EXPECT_EQ(AVIFileUpdateHeaders(file), S_OK);
    Release();
    Finished f(path);
    ASSERT_EQ(f.top.size(), 3u);
    EXPECT_EQ(f.top[0].Find("movi")->FindAll("00db").size(), 1u);
}

// Data chunks may not carry the ids the file's structure gives a meaning:
// a list's (which would be read as a list header) and, in a stream list,
// its own header's, format's, name's and index's (which a reader would
// take for them). Refused calls keep nothing; the file stays readable and
// the stream keeps its name.
TEST_F(FileHandleTest, DataChunkIdsWithAMeaningAreRefused) {
    PAVISTREAM video = AddStream(streamtypeVIDEO, "camera");
    for (const char* id : {"RIFF", "LIST"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(AVIFileWriteData(file, FourccOf(id), "x", 1), E_INVALIDARG);
    }
    for (const char* id : {"RIFF", "LIST", "strh", "strf", "strn", "indx"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(AVIStreamWriteData(video, FourccOf(id), std::string(56, 'x').data(), 56),
                  E_INVALIDARG);
    }
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("note"), "kept", 4), S_OK);
    ASSERT_EQ(AVIStreamWriteData(video, FourccOf("strd"), "driver", 6), S_OK);
    ASSERT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    Release();

    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    char bytes[16] = {};
    int32_t size = sizeof bytes;
    EXPECT_EQ(AVIFileReadData(reader, FourccOf("note"), bytes, &size), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), "kept");
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(reader, &stream, streamtypeVIDEO, 0), S_OK);
    size = sizeof bytes;
    EXPECT_EQ(AVIStreamReadData(stream, FourccOf("strd"), bytes, &size), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), "driver");
    size = sizeof bytes;
    EXPECT_EQ(AVIStreamReadData(stream, FourccOf("strh"), bytes, &size), E_INVALIDARG);
    int32_t got = 0;
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, bytes, sizeof bytes, &got, nullptr), S_OK);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(got)), "frame");
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), S_OK);
    EXPECT_STREQ(info.szName, "camera");
    EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

// File-level data chunks land in the "EXTN" RIFF in call order, with the
// bytes their buffers hold when the file is finished.
TEST_F(FileHandleTest, FileDataChunksFormTheTrailer) {
    PAVISTREAM audio = AddStream(streamtypeAUDIO);
    std::string empty = "unused", odd = "five!", even = "four";
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("aaaa"), empty.data(), 0), S_OK);
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("bbbb"), odd.data(), 5), S_OK);
    ASSERT_EQ(AVIStreamWrite(audio, 0, 3, "abc", 3, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIFileWriteData(file, FourccOf("cccc"), even.data(), 4), S_OK);
    odd = "FIVE?";
    even = "FOUR";
    Release();

    Finished f(path);
    ASSERT_EQ(f.top.size(), 3u);
    const WalkChunk& extn = f.top[1];
    EXPECT_EQ(FourccString(extn.listType), "EXTN");
    EXPECT_EQ(extn.size, 4u + 8 + (8 + 6) + (8 + 4));
    ASSERT_EQ(extn.children.size(), 3u);
    const std::pair<const char*, std::string> expected[] = {
        {"aaaa", ""}, {"bbbb", "FIVE?"}, {"cccc", "FOUR"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FourccString(extn.children[i].id), expected[i].first);
        EXPECT_EQ(f.Payload(extn.children[i]), expected[i].second);
    }
    EXPECT_EQ(f.bytes[extn.children[1].offset + 8 + 5], '\0');  // the pad byte
    EXPECT_EQ(FourccString(f.top[2].listType), "END ");
    EXPECT_EQ(f.top[2].offset + 12, f.bytes.size());
}

// Stream names through the wide form: none for an empty name, otherwise
// the name and a zero byte, padded to even length.
TEST(StreamNames, StrnHoldsTheNameAndItsTerminator) {
    const std::u16string long64(64, u'n');
    struct Case {
        const char* what;
        std::u16string name;
        std::string stored;  // empty: no strn
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"six characters", u"Camera", std::string("Camera\0", 7)},
        {"not ASCII", u"K\u00e4", std::string("K\xc3\xa4\0", 4)},
        {"64 without terminator", long64, std::string(64, 'n') + std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("names.avi");
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        AVISTREAMINFOW info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 1;
        info.dwRate = 30;
        c.name.copy(info.szName, 64);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileCreateStreamW(file, &stream, &info), S_OK);
        ASSERT_EQ(AVIStreamRelease(stream), S_OK);
        ASSERT_EQ(AVIFileRelease(file), S_OK);

        Finished f(path);
        ASSERT_NE(f.Hdrl(), nullptr);
        const WalkChunk* strl = f.Hdrl()->Find("strl");
        ASSERT_NE(strl, nullptr);
        const WalkChunk* strn = strl->Find("strn");
        if (c.stored.empty()) {
            EXPECT_EQ(strn, nullptr);
            continue;
        }
        ASSERT_NE(strn, nullptr);
        EXPECT_EQ(strn->size, c.stored.size());
        EXPECT_EQ(f.Payload(*strn), c.stored);
        if (strn->size & 1) {
            EXPECT_EQ(f.bytes[strn->offset + 8 + strn->size], '\0');
        }
    }
}

// avih and dmlh count every frame written to the video stream, in the
// first RIFF and in the AVIX RIFFs after it; the audio stream's samples
// are no frames. The header update made as an AVIX RIFF begins counts the
// frames before the write that began it; AVIFileUpdateHeaders and the
// release count them all.
TEST(TotalFrames, CountEveryVideoFrameAcrossAvixRiffs) {
    TempDir dir;
    const std::string path = dir.File("frames.avi");
    SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
    // The two counts as the file holds them.
    auto counted = [&](uint32_t* avih, uint32_t* dmlh) {
        const std::string bytes = ReadWholeFile(path);
        const size_t avihAt = bytes.find("avih");
        const size_t dmlhAt = bytes.find("dmlh");
        ASSERT_NE(avihAt, std::string::npos);
        ASSERT_NE(dmlhAt, std::string::npos);
        *avih = Get32(bytes, avihAt + 8 + 16);
        *dmlh = Get32(bytes, dmlhAt + 8);
    };
    uint32_t frames = 0;
    int avixBegun = 0;
    for (int i = 0; i < 90; ++i) {
        for (const SampleWrite& op : {Plain(0, 3000, i, 1 + i % 3), Plain(1, 700, 100 + i, 160)}) {
            const uint32_t before = frames;
            const int64_t end = FileSize(path);  // where the data ends
            ASSERT_EQ(w.Do(op), S_OK);
            if (op.stream == 0) frames += static_cast<uint32_t>(op.samples);
            const std::string next = ReadWholeFile(path).substr(static_cast<size_t>(end), 12);
            if (end > 0 && next.substr(0, 4) == "RIFF" && next.substr(8) == "AVIX") {
                SCOPED_TRACE("AVIX RIFF " + std::to_string(++avixBegun));
                uint32_t avih = 0, dmlh = 0;
                ASSERT_NO_FATAL_FAILURE(counted(&avih, &dmlh));
                EXPECT_EQ(avih, before);
                EXPECT_EQ(dmlh, before);
            }
        }
        if (i % 10 == 9) {
            SCOPED_TRACE("update after " + std::to_string(frames) + " frames");
            ASSERT_EQ(AVIFileUpdateHeaders(w.file()), S_OK);
            uint32_t avih = 0, dmlh = 0;
            ASSERT_NO_FATAL_FAILURE(counted(&avih, &dmlh));
            EXPECT_EQ(avih, frames);
            EXPECT_EQ(dmlh, frames);
        }
    }
    ASSERT_GE(avixBegun, 2);
    ASSERT_EQ(w.Release(), S_OK);
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(view.error(), "");
    EXPECT_EQ(view.riffs().size(), static_cast<size_t>(1 + avixBegun));
    EXPECT_EQ(view.avih().dwTotalFrames, frames);
    EXPECT_EQ(view.dmlh().dwTotalFrames, frames);
    EXPECT_EQ(view.strh(0).dwLength, frames);
}

// Each rectangle member is stored as its low 16 bits, signed, at strh
// payload offsets 48 to 54.
TEST(FrameRectangle, MembersAreCutToSixteenBits) {
    TempDir dir;
    const std::string path = dir.File("rect.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOA info = Info(streamtypeVIDEO);
    info.rcFrame = RECT{65535, 0x12345, 70000, -70000};
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    Finished f(path);
    ASSERT_NE(f.Hdrl(), nullptr);
    const StreamHeaderView strh = AviFileView::Parse(f.bytes).strh(0);
    EXPECT_EQ(strh.offset, f.Hdrl()->Find("strl")->Find("strh")->offset + 8);
    EXPECT_EQ(strh.left, -1);
    EXPECT_EQ(strh.top, 0x2345);
    EXPECT_EQ(strh.right, 4464);
    EXPECT_EQ(strh.bottom, -4464);
}

TEST_F(FileHandleTest, NoStreamReleasedRightAway) {
    Release();
    Finished f(path);
    EXPECT_EQ(f.bytes.size(), 392u);
    ASSERT_EQ(f.top.size(), 3u);
    const WalkChunk& riff = f.top[0];
    EXPECT_EQ(FourccString(riff.listType), "AVI ");
    ASSERT_EQ(riff.children.size(), 2u);
    const WalkChunk& hdrl = riff.children[0];
    ASSERT_EQ(FourccString(hdrl.listType), "hdrl");
    ASSERT_EQ(hdrl.children.size(), 2u);
    EXPECT_EQ(FourccString(hdrl.children[0].id), "avih");
    EXPECT_EQ(AviFileView::Parse(f.bytes).avih().dwStreams, 0u);
    EXPECT_EQ(FourccString(hdrl.children[1].listType), "odml");
    const WalkChunk& movi = riff.children[1];
    EXPECT_EQ(FourccString(movi.listType), "movi");
    EXPECT_EQ(movi.offset + 12, 368u);
    EXPECT_EQ(movi.size, 4u);
    const std::pair<const char*, uint64_t> trailer[] = {{"EXTN", 368}, {"END ", 380}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FourccString(f.top[1 + i].listType), trailer[i].first);
        EXPECT_EQ(f.top[1 + i].offset, trailer[i].second);
        EXPECT_EQ(f.top[1 + i].size, 4u);
    }
}

TEST_F(FileHandleTest, StreamsWithoutSamples) {
    AddStream(streamtypeVIDEO);
    AddStream(streamtypeAUDIO);
    AddStream(KELVRA_FOURCC('t', 'x', 't', 's'));
    Release();
    Finished f(path);
    ASSERT_EQ(f.top.size(), 3u);
    const WalkChunk* movi = f.top[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    EXPECT_EQ(movi->size, 4u);
    const AviFileView view = AviFileView::Parse(f.bytes);
    ASSERT_EQ(view.streamCount(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(view.stream(s).hasIndx);
        EXPECT_EQ(view.indx(s).nEntriesInUse, 0u);
        EXPECT_EQ(view.strh(s).dwLength, 0u);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
