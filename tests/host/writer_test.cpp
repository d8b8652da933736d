// Writing a file through the table of the dlopen()ed library, with the
// narrow and the wide operations: create a random-access writer and a
// stream, write samples with and without side data, read some back,
// release, and find the samples in the finished file.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_support.h"

namespace kelvra::host {
namespace {

// Runs one scenario twice, through the narrow and then the wide entry points, against function
// pointers taken from a library loaded at run time. Six generated frames go in, the last three
// with a side payload, and two are read back while the file is still open for writing. The stream
// is released before the file, and the raw bytes are examined only once the file release has
// succeeded. Expected bytes are not kept: they are generated again from the frame number, so the
// generators must be repeatable.
constexpr int kFrames = 6;
constexpr int kFrameBytes = 8 * 4 * 3;
// "stamp-" is six characters and 10 + f has two digits for f from 0 to 5, which gives 8 bytes;
// with more than 90 frames the length would no longer hold.
constexpr int kSideBytes = 8;

std::string FrameBytes(int f) { return Payload(kFrameBytes, f); }

std::string SideBytes(int f) { return "stamp-" + std::to_string(10 + f); }

// File names here are plain ASCII, so widening is enough.
std::u16string Widen(const std::string& ascii) {
    std::u16string wide;
    for (const char c : ascii) {
        // EXPECT, because gtest's ASSERT macros need a function that returns void; the loop goes
        // on after a failure.
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "scratch path is not ASCII";
        wide.push_back(static_cast<char16_t>(c));
    }
    return wide;
}

// 8x4 video at 10 frames a second, its buffer one frame.
avi::testing::StreamSpec Video() {
    avi::testing::StreamSpec spec = avi::testing::VideoStream(10, 1, RECT{0, 0, 8, 4});
    spec.suggestedBufferSize = kFrameBytes;
    return spec;
}

class HostWriter : public ::testing::TestWithParam<bool> {};

TEST_P(HostWriter, WritesAFileThroughTheLoadedTable) {
    const bool wide = GetParam();
    const Library& library = LoadedLibrary();
    ASSERT_EQ(library.error, "");
    const Table& t = library.table;
    TempDir dir;
    const std::string path = dir.File("host.avi");

    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    if (wide) {
        // The widened temporary lives until the end of the full expression, so its c_str() stays
        // valid during the call.
        ASSERT_EQ(t.FileCreateRandomAccessWriterW(&file, Widen(path).c_str()), S_OK);
        const AVISTREAMINFOW info = avi::testing::InfoW(Video());
        ASSERT_EQ(t.FileCreateStreamW(file, &stream, &info), S_OK);
    } else {
        ASSERT_EQ(t.FileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        const AVISTREAMINFOA info = avi::testing::InfoA(Video());
        ASSERT_EQ(t.FileCreateStreamA(file, &stream, &info), S_OK);
    }
    ASSERT_NE(file, nullptr);
    ASSERT_NE(stream, nullptr);
    const std::string format(40, '\x01');
    ASSERT_EQ(t.StreamSetFormat(stream, 0, format.data(), 40), S_OK);

    // The first half plain, the second half with side data.
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        const std::string frame = FrameBytes(f);
        const std::string side = SideBytes(f);
        const uint32_t flags = f % 2 == 0 ? AVIIF_KEYFRAME : 0;
        // Both counts start at -1 so that one the call leaves unset cannot pass as correct.
        int32_t samples = -1;
        int32_t bytes = -1;
        const HRESULT hr =
            f < kFrames / 2
                ? t.StreamWrite(stream, f, 1, frame.data(), kFrameBytes, flags, &samples, &bytes)
                : t.StreamWriteExt(stream, f, 1, frame.data(), kFrameBytes, flags, &samples, &bytes,
                                   side.data(), kSideBytes);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(samples, 1);
        // The count covers the frame alone: 96 also for the frames written with 8 bytes of side
        // data.
        EXPECT_EQ(bytes, kFrameBytes);
    }

    std::string back(kFrameBytes, '\0');
    int32_t bytes = -1;
    int32_t samples = -1;
    ASSERT_EQ(t.StreamRead(stream, 1, 1, back.data(), kFrameBytes, &bytes, &samples), S_OK);
    EXPECT_EQ(bytes, kFrameBytes);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(back, FrameBytes(1));
    std::string sideBack(kSideBytes, '\0');
    int32_t sideSize = kSideBytes;
    // Frame 4 lies in the half with side data, so stamp-14 must come back; until this call the
    // buffer still holds frame 1.
    ASSERT_EQ(t.StreamReadExt(stream, 4, 1, back.data(), kFrameBytes, &bytes, &samples,
                              sideBack.data(), &sideSize),
              S_OK);
    EXPECT_EQ(back, FrameBytes(4));
    EXPECT_EQ(sideSize, kSideBytes);
    EXPECT_EQ(sideBack, SideBytes(4));

    EXPECT_EQ(t.FileUpdateHeaders(file), S_OK);
    EXPECT_EQ(t.StreamRelease(stream), S_OK);
    ASSERT_EQ(t.FileRelease(file), S_OK);

    const std::string image = ReadWholeFile(path);
    // Room for a 12-byte opening header and the 12-byte tail; it also keeps size() - 12 below from
    // wrapping around.
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 4), "RIFF");
    EXPECT_EQ(image.substr(8, 4), "AVI ");
    // The length is passed because the literal contains zero bytes, where a plain C string would
    // end.
    EXPECT_EQ(image.substr(image.size() - 12), std::string("RIFF\x04\0\0\0END ", 12));

    // The RIFFs cover the file exactly; the samples and their side data
    // are in the first one's "movi" list, in order.
    const AviFileView view = AviFileView::Parse(image);
    ASSERT_EQ(view.error(), "");
    for (const auto& c : view.top()) EXPECT_EQ(FourccString(c.id), "RIFF") << "at " << c.offset;
    ASSERT_FALSE(view.riffs().empty());
    ASSERT_EQ(view.riff(0).offset, 0u);
    ASSERT_NE(view.riff(0).moviOffset, 0u) << "no movi list";
    std::vector<std::string> frames;
    std::vector<std::string> sides;
    for (const ChunkView& c : view.riff(0).moviChunks) {
        // Side chunks are told by their id and frames by their size of 96 bytes, so chunks that
        // match neither are passed over.
        if (c.id == FourccOf("SxS ")) {
            sides.push_back(image.substr(c.payload(), c.size));
        } else if (c.id != FourccOf("LIST") && c.size == kFrameBytes) {
            frames.push_back(image.substr(c.payload(), c.size));
        }
    }
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(frames[f], FrameBytes(f)) << "frame " << f;
    ASSERT_EQ(sides.size(), size_t{kFrames - kFrames / 2});
    for (size_t i = 0; i < sides.size(); ++i) {
        // Side chunk 0 belongs to frame 3, hence stamp-13.
        EXPECT_EQ(sides[i], SideBytes(static_cast<int>(i) + kFrames / 2)) << "side chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, HostWriter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Wide" : "Narrow");
                         });

}  // namespace
}  // namespace kelvra::host
