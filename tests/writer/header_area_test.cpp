// Laying out the header area: the hdrl list with its strl and odml lists
// and the start of the movi list, for a table of stream set-ups.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/avi_file_view.h"

namespace kelvra::avi::testing {
namespace {

// Checks the bytes that Prepare puts at the front of an AVI file, before any sample is written.
// The fixture opens a scratch file, Prepare lays out the headers for a list of stream records, and
// the file is then read back through the chunk walker, the parsed view or its plain length. Some
// tests call Finish first, which appends closing lists, so expected sizes depend on whether it has
// run. A file that was never opened has to be turned down.
constexpr uint64_t kAvihPayload = 32;  // "RIFF" header, "LIST hdrl" header, avih header

TEST_F(EngineTest, NoStreamsGivesAvihAndOdmlOnly) {
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {}), S_OK);
    // 368 is 12 for the RIFF header, 12 for the hdrl list header, 64 for the avih chunk, 268 for
    // the odml list and 12 for the movi list header. The first sample would go right after that.
    EXPECT_EQ(writer.writeOffset(), 368);
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::string bytes = Bytes();
    // Finish adds 24 bytes to the 368: two lists of 12 bytes with nothing in them, checked by type
    // below.
    ASSERT_EQ(bytes.size(), 392u);
    const auto top = Walk();
    ASSERT_EQ(top.size(), 3u);
    const WalkChunk* hdrl = top[0].Find("hdrl");
    ASSERT_NE(hdrl, nullptr);
    ASSERT_EQ(hdrl->children.size(), 2u);
    EXPECT_EQ(FourccString(hdrl->children[0].id), "avih");
    EXPECT_EQ(FourccString(hdrl->children[1].listType), "odml");
    const AviFileView view = AviFileView::Parse(bytes);
    EXPECT_EQ(view.avih().offset, kAvihPayload);
    EXPECT_EQ(view.avih().dwMicroSecPerFrame, 0u);
    EXPECT_EQ(view.avih().dwStreams, 0u);
    EXPECT_EQ(view.avih().dwWidth, 0u);
    EXPECT_EQ(view.avih().dwHeight, 0u);
    EXPECT_EQ(view.avih().dwFlags, 0x810u);
    EXPECT_EQ(FourccString(top[1].listType), "EXTN");
    EXPECT_EQ(FourccString(top[2].listType), "END ");
}

// One row of the table: the stream's rate and frame rectangle, then the main header values
// expected from them. `what` also becomes part of the test's name, so it must stay unique once its
// spaces are replaced.
struct VideoCase {
    const char* what;
    uint32_t scale, rate;
    RECT frame;
    uint32_t microSecPerFrame, width, height;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of VideoCase; without it a failure would show the row as raw bytes.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.what; }

class VideoValues : public EngineTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoValues, MainHeaderTakesThemFromTheVideoStream) {
    const VideoCase& c = GetParam();
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids, c.scale, c.rate, c.frame))}),
              S_OK);
    // There is no Finish before this read: the main header must already be complete in the file
    // when Prepare returns.
    const AviFileView view = AviFileView::Parse(Bytes());
    EXPECT_EQ(view.avih().offset, kAvihPayload);
    EXPECT_EQ(view.avih().dwMicroSecPerFrame, c.microSecPerFrame);
    EXPECT_EQ(view.avih().dwWidth, c.width);
    EXPECT_EQ(view.avih().dwHeight, c.height);
    EXPECT_EQ(view.avih().dwStreams, 1u);
}

// The frame time is scale * 1000000 / rate, rounded down: 1001 * 1000000 / 30000 gives 33366. A
// zero rate gives 0, and 10000000000 keeps its low 32 bits, 1410065408. Width is right minus left,
// so 40 - 100 wraps to the unsigned form of -60, while a right edge of 70000 counts as 70000 -
// 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoValues,
    ::testing::Values(
        VideoCase{"pal", 1, 25, {0, 0, 320, 240}, 40000, 320, 240},
        VideoCase{"ntsc", 1001, 30000, {0, 0, 720, 480}, 33366, 720, 480},
        VideoCase{"zero rate", 1, 0, {0, 0, 16, 16}, 0, 16, 16},
        VideoCase{"quotient beyond 32 bits", 10000, 1, {0, 0, 1, 1}, 1410065408, 1, 1},
        VideoCase{
            "right left of left", 1, 25, {100, 10, 40, 30}, 40000, static_cast<uint32_t>(-60), 20},
        VideoCase{"only low 16 bits", 1, 25, {0, 0, 70000, 65536 + 2}, 40000, 4464, 2}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so a
        // space left in would make it reject the suite.
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST_F(EngineTest, LaterVideoStreamDecidesTheMainHeaderValues) {
    OpenFile();
    AviRandomAccessWriter writer;
    // Audio follows each video stream, so the test also shows that a later audio stream does not
    // displace the video values: 1000000 / 50 gives 20000.
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids, 1, 25, {0, 0, 320, 240})),
                                    Record(StreamInfo(fcc::kAuds, 1, 8000)),
                                    Record(StreamInfo(fcc::kVids, 1, 50, {0, 0, 64, 48})),
                                    Record(StreamInfo(fcc::kAuds, 1, 44100))}),
              S_OK);
    const AviFileView view = AviFileView::Parse(Bytes());
    EXPECT_EQ(view.avih().offset, kAvihPayload);
    EXPECT_EQ(view.avih().dwMicroSecPerFrame, 20000u);
    EXPECT_EQ(view.avih().dwStreams, 4u);
    EXPECT_EQ(view.avih().dwWidth, 64u);
    EXPECT_EQ(view.avih().dwHeight, 48u);
}

TEST_F(EngineTest, StreamListsHoldTheirChunksInOrder) {
    StreamRecord bare = Record(StreamInfo(Fourcc("txts")));
    StreamRecord full = Record(StreamInfo(fcc::kAuds, 1, 8000), "Sound");
    full.strf = Chunk("strf", std::string(41, 'f'));  // odd size: one pad byte
    full.extraChunks = {Chunk("vprp", "abc"), Chunk("JUNK", std::string(6, 'j'))};
    OpenFile();
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {bare, full}), S_OK);
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::string bytes = Bytes();
    const auto top = Walk();
    const auto strls = top[0].Find("hdrl")->FindAll("strl");
    ASSERT_EQ(strls.size(), 2u);
    const AviFileView view = AviFileView::Parse(bytes);
    ASSERT_EQ(view.streamCount(), 2u);

    // A stream without format and name: strh and indx only.
    ASSERT_EQ(strls[0]->children.size(), 2u);
    // A list's size leaves out its own 8-byte header: 4 for the list type, 64 for the strh chunk
    // and 32800 for the indx chunk, the last two with their headers.
    EXPECT_EQ(strls[0]->size, 4u + 64 + 32800);
    EXPECT_EQ(FourccString(strls[0]->children[1].id), "indx");
    EXPECT_EQ(FourccString(view.indx(0).dwChunkId), "00XX");

    std::vector<std::string> ids;
    for (const WalkChunk& c : strls[1]->children) ids.push_back(FourccString(c.id));
    EXPECT_EQ(ids, (std::vector<std::string>{"strh", "strf", "strn", "indx", "vprp", "JUNK"}));
    ASSERT_TRUE(view.stream(1).hasStrf);
    EXPECT_EQ(view.stream(1).strf.size, 41u);
    // The pad byte follows the 41 bytes of data and is not counted in the chunk's own size, though
    // the enclosing list's size does include it.
    EXPECT_EQ(bytes[view.stream(1).strf.payload() + 41], '\0');
    // The name takes 6 bytes, "Sound" and its terminating zero, and the 3 bytes of vprp are padded
    // to 4.
    EXPECT_EQ(strls[1]->size, 4u + 64 + (8 + 42) + (8 + 6) + 32800 + (8 + 4) + (8 + 6));
    EXPECT_EQ(FourccString(view.indx(1).dwChunkId), "01wb");
    // Every super index starts empty; the movi list is empty.
    EXPECT_EQ(view.indx(1).nEntriesInUse, 0u);
    // The 4 bytes are the list type alone.
    EXPECT_EQ(view.riff(0).moviSize, 4u);
}

TEST_F(EngineTest, LayoutCutsALongerFileAtTheMoviData) {
    OpenFile();
    // The junk must be longer than the header area, 33244 bytes here, or there would be nothing to
    // cut off.
    std::string junk(100000, 'x');
    ASSERT_EQ(Write(file, junk.data(), static_cast<uint32_t>(junk.size())), S_OK);
    AviRandomAccessWriter writer;
    ASSERT_EQ(writer.Prepare(file, {Record(StreamInfo(fcc::kVids))}), S_OK);
    EXPECT_EQ(Bytes().size(), static_cast<size_t>(writer.writeOffset()));
    // 368 is the size without streams; the one strl list adds 8 + 4 + 64 + 32800 = 32876.
    EXPECT_EQ(writer.writeOffset(), 368 + 32876);
}

TEST_F(EngineTest, LayoutOnAClosedFileIsRefused) {
    AviRandomAccessWriter writer;
    // OpenFile is deliberately not called, so the fixture's file is still closed; after the
    // refusal the writer must not hold on to it.
    EXPECT_EQ(writer.Prepare(file, {}), E_INVALIDARG);
    EXPECT_FALSE(writer.HasFile());
}

}  // namespace
}  // namespace kelvra::avi::testing
