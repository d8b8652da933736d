// A file beyond the first RIFF's size limit, written through the exported
// table alone: frames read back while writing goes on, then every RIFF,
// movi list and index entry of the finished file checked against what
// was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "interop_support.h"
#include "md5.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"

namespace kelvra::avi::interop {
namespace {

using testing::AviFileView;
using testing::FourccString;
using testing::Get32;
using testing::IndexedChunk;
using testing::WalkChunk;

constexpr int64_t kNeededFree = int64_t{3} << 30;
// Compared with a RIFF's size field, which leaves out the eight bytes of id and size before it: a
// RIFF at this limit takes up 2^30 + 7 bytes of the file.
constexpr uint32_t kFirstRiffLimit = 0x3FFFFFFF;
constexpr uint32_t kAvixRiffLimit = 0x7FFFFFFF;

// 320x240 frames of 230400 bytes: 5000 of them with 44.1 kHz stereo audio
// make about 1.19 GB, and each stream gets more chunks than one standard
// index holds.
FileSpec HostSpec() {
    FileSpec spec;
    spec.width = 320;
    spec.height = 240;
    // 5000 frames of 230400 bytes are 1152000000 bytes, and 5000 audio chunks of 7056 bytes add
    // 35280000. The sum is past 2^30, so the data must run on into a second RIFF; a much lower
    // count would leave that untested.
    spec.frames = 5000;
    spec.keyEvery = 12;
    spec.audioRate = 44100;
    spec.audioChannels = 2;
    spec.sideEvery = 7;
    // Updates come after frames 249, 499 and so on up to 4999, so headers are rewritten both
    // before and after the first RIFF is full.
    spec.updateHeadersEvery = 250;
    return spec;
}

// Reads sample `sample` of `stream` and compares it with `md5`.
std::string ReadBack(PAVISTREAM stream, int32_t sample, uint32_t size, const std::string& md5,
                     const char* what) {
    // Sixteen spare bytes leave room for a sample that is slightly too long to come back and show
    // up as a wrong byte count.
    std::vector<uint8_t> buffer(size + 16);
    int32_t bytes = -1, samples = -1;
    // One sample is asked for, also of audio, where `size` is that of a whole chunk: the check
    // expects the read to give the entire chunk that starts at this sample.
    const HRESULT hr = AVIStreamRead(stream, sample, 1, buffer.data(),
                                     static_cast<int32_t>(buffer.size()), &bytes, &samples);
    const std::string where = std::string(what) + " " + std::to_string(sample);
    if (hr < 0) return "AVIStreamRead of " + where + " failed with " + HresultText(hr);
    // The count starts at -1, so a call that succeeds without setting it fails here too.
    if (bytes != static_cast<int32_t>(size))
        return "AVIStreamRead of " + where + " gave " + std::to_string(bytes) + " bytes";
    if (Md5::Of(buffer.data(), size) != md5) return "AVIStreamRead of " + where + " differs";
    return "";
}

class HostLargeFile : public ::testing::Test {
protected:
    void SetUp() override {
        const int64_t free = FreeBytes(dir.path());
        // A negative count means the free space could not be found out; the test then runs instead
        // of being skipped.
        if (free >= 0 && free < kNeededFree)
            GTEST_SKIP() << "only " << free << " bytes free in " << dir.path()
                         << "; a large file test needs 3 GiB";
    }

    ScratchDir dir;
};

// The file is written with a callback that reads samples back in between, then loaded whole and
// checked three ways: the layout of the RIFFs, the chunks in file order, and the chunks as reached
// through each stream's index. The expected values come from `written`, which is filled during the
// write and not from the file.
TEST_F(HostLargeFile, CrossesTheFirstRiffLimitWithSizesAndIndexesThatAddUp) {
    const FileSpec spec = HostSpec();
    const uint32_t frameBytes = FrameBytes(spec);
    const std::string path = dir.File("host-large.avi");
    WrittenFile written;
    int readBacks = 0;

    // Early frames right after they are written and again at the end, late
    // frames right after they are written; a frame not yet written is not
    // there.
    auto afterFrame = [&](int32_t f, PAVISTREAM video, PAVISTREAM audio) -> std::string {
        // WriteTestFile calls this once frame f and its audio chunk are recorded in `written`, so
        // entries up to f can be looked up here. A non-empty result stops the writing and becomes
        // its error.
        std::vector<int32_t> frames;
        if (f == 2) frames = {0, 1, 2};
        // With 5000 frames this holds for f = 4997, 4998 and 4999. Frames 0 and 1 lie in the first
        // RIFF and the late ones past 2^30 bytes, so reads have to reach both while the file is
        // still open for writing.
        if (f >= spec.frames - 3) frames = {0, 1, f - 1, f};
        for (int32_t k : frames) {
            std::string e = ReadBack(video, k, frameBytes, written.frameMd5[k], "frame");
            // Audio is addressed in sample frames, not chunks: with 1764 of them per chunk, chunk
            // 2 starts at 3528.
            if (e.empty())
                e = ReadBack(audio, k * static_cast<int32_t>(AudioFramesPerChunk(spec)),
                             written.audioChunkBytes[k], written.audioChunkMd5[k], "audio sample");
            if (!e.empty()) return e;
            ++readBacks;
        }
        if (!frames.empty()) {
            std::vector<uint8_t> buffer(frameBytes);
            // After frame 2 this asks for frame 3, and after frame 4999 for frame 5000, one past
            // the end of the stream.
            const HRESULT hr = AVIStreamRead(video, f + 1, 1, buffer.data(),
                                             static_cast<int32_t>(buffer.size()), nullptr, nullptr);
            if (hr != E_AVI_NOMORESAMPLES)
                return "reading frame " + std::to_string(f + 1) + " before it was written gave " +
                       HresultText(hr);
        }
        return "";
    };
    ASSERT_EQ("", WriteTestFile(path, spec, &written, afterFrame));
    // Proves that the callback really ran: three frames read after frame 2, then four after each
    // of the last three. A frame and its audio count as one.
    ASSERT_EQ(3 + 3 * 4, readBacks);

    std::string bytes;
    ASSERT_EQ("", ReadFileInto(path, &bytes));
    ASSERT_GT(bytes.size(), uint64_t{1} << 30);
    const AviFileView view = AviFileView::Parse(bytes);
    ASSERT_EQ("", view.error());
    const std::vector<WalkChunk>& top = view.top();

    // The RIFFs: "AVI ", then AVIX RIFFs, then the file-level data and
    // the closing RIFF; each within its limit, its movi list last in it.
    ASSERT_GE(top.size(), 4u);
    std::vector<const WalkChunk*> movis;
    for (size_t i = 0; i < top.size(); ++i) {
        const WalkChunk& riff = top[i];
        SCOPED_TRACE("top-level chunk " + std::to_string(i) + " at " + std::to_string(riff.offset));
        ASSERT_EQ("RIFF", FourccString(riff.id));
        const std::string form = FourccString(riff.listType);
        const bool first = i == 0;
        // The last two chunks are the file-level data and the closing RIFF. With four top-level
        // chunks only i = 1 is an AVIX RIFF; with five, i = 1 and 2 are.
        const bool avix = !first && i + 2 < top.size();
        if (first) {
            EXPECT_EQ("AVI ", form);
        } else if (avix) {
            EXPECT_EQ("AVIX", form);
        } else if (i + 2 == top.size()) {
            EXPECT_EQ("EXTN", form);
        }
        if (i + 1 == top.size()) {
            EXPECT_EQ("END ", form);
            // Four bytes are just the form type, so the closing RIFF has no content.
            EXPECT_EQ(4u, riff.size);
        }
        if (!first && !avix) continue;
        EXPECT_LE(riff.size, first ? kFirstRiffLimit : kAvixRiffLimit);
        ASSERT_FALSE(riff.children.empty());
        const WalkChunk& movi = riff.children.back();
        EXPECT_EQ("LIST", FourccString(movi.id));
        EXPECT_EQ("movi", FourccString(movi.listType));
        // Both sides are end offsets. Being equal, they leave no room for anything between the end
        // of the movi list and the end of its RIFF.
        EXPECT_EQ(riff.offset + 8 + riff.size, movi.offset + 8 + movi.size);
        if (avix) {
            EXPECT_EQ(1u, riff.children.size());
        }
        // These pointers lead into the tree behind `top`, which stays unchanged until the test
        // ends.
        movis.push_back(&movi);
    }
    ASSERT_GE(movis.size(), 2u) << "the data never left the first RIFF";

    // The file-level data chunks, as given.
    ASSERT_TRUE(view.hasExtn());
    ASSERT_EQ(2u, view.extn().size());
    // Twelve bytes of id, size and form type come before the first chunk inside a RIFF.
    EXPECT_EQ(view.extn()[0].offset, top[top.size() - 2].offset + 12)
        << "not in the last but one RIFF";
    EXPECT_EQ("ICMT", FourccString(view.extn()[0].id));
    // The text was written with its terminating zero, and going through c_str() cuts it off before
    // comparing.
    EXPECT_EQ("KelvraAVI2 interop test file", std::string(view.extn()[0].bytes.c_str()));
    EXPECT_EQ("KvTs", FourccString(view.extn()[1].id));
    EXPECT_EQ(7u, view.extn()[1].size);

    // The movi lists in file order: every frame, each side chunk right
    // after its frame, every audio chunk, and the standard indexes.
    std::map<std::string, int> ixCount;
    // These counters run on across the movi lists, since numbering does not start again in a new
    // RIFF.
    size_t video = 0, audio = 0;
    int sides = 0, misplaced = 0;
    for (const WalkChunk* movi : movis) {
        for (size_t i = 0; i < movi->children.size(); ++i) {
            const WalkChunk& c = movi->children[i];
            const std::string id = FourccString(c.id);
            const char* payload = bytes.data() + c.offset + 8;
            if (id == "00db" || id == "00dc") {
                ASSERT_LT(video, written.frameMd5.size()) << "more video chunks than frames";
                const uint32_t side = written.sideSizes[video];
                // Only the same list is looked at, so a frame whose side chunk landed in the next
                // RIFF counts as misplaced.
                const bool sideFollows = i + 1 < movi->children.size() &&
                                         FourccString(movi->children[i + 1].id) == "SxS ";
                // A missing side chunk, an unexpected one and one of the wrong size are all
                // errors; a recorded side size of 0 means the frame was written without any.
                if (c.size != frameBytes || Md5::Of(payload, c.size) != written.frameMd5[video] ||
                    sideFollows != (side != 0) ||
                    (sideFollows && movi->children[i + 1].size != side)) {
                    // Video and audio share this count. It goes on past five, but only the first
                    // five are printed, so that one early slip does not flood the output with
                    // thousands of lines.
                    if (++misplaced <= 5)
                        ADD_FAILURE() << "video chunk " << video << " at " << c.offset;
                }
                ++video;
            } else if (id == "01wb") {
                ASSERT_LT(audio, written.audioChunkMd5.size()) << "more audio chunks than written";
                if (c.size != written.audioChunkBytes[audio] ||
                    Md5::Of(payload, c.size) != written.audioChunkMd5[audio]) {
                    if (++misplaced <= 5)
                        ADD_FAILURE() << "audio chunk " << audio << " at " << c.offset;
                }
                ++audio;
            } else if (id == "SxS ") {
                // Size and place were checked with the frame before it. Counting here also finds
                // stray side chunks, as the total would then exceed the number written.
                ++sides;
            } else {
                ++ixCount[id];
            }
        }
    }
    EXPECT_EQ(0, misplaced);
    EXPECT_EQ(written.frameMd5.size(), video);
    EXPECT_EQ(written.audioChunkMd5.size(), audio);
    EXPECT_EQ(written.sideChunks, sides);
    std::vector<std::string> otherIds;
    for (const auto& entry : ixCount) otherIds.push_back(entry.first);
    // The map hands out its keys sorted, so the comparison does not depend on which index came
    // first in the file. Both ids have to occur.
    EXPECT_EQ((std::vector<std::string>{"ix00", "ix01"}), otherIds)
        << "only data chunks, side chunks and standard indexes belong in movi lists";

    // The headers: stream count, lengths, total frames.
    const WalkChunk* hdrl = top[0].Find("hdrl");
    ASSERT_NE(nullptr, hdrl);
    ASSERT_NE(nullptr, hdrl->Find("avih"));
    EXPECT_EQ(2u, view.avih().dwStreams);
    ASSERT_TRUE(view.hasDmlh());
    EXPECT_EQ(static_cast<uint32_t>(spec.frames), view.dmlh().dwTotalFrames);
    ASSERT_EQ(2u, view.streamCount());

    // Each stream's index: every entry points at a chunk of the stream,
    // of the size and key flag written and holding the bytes written; the
    // standard indexes lie in movi lists, and the durations add up.
    auto inMovi = [&](uint64_t offset, uint64_t length) {
        // A range has to fit in one list: after the twelve bytes of its header and before its end.
        for (const WalkChunk* movi : movis)
            if (offset >= movi->offset + 12 && offset + length <= movi->offset + 8 + movi->size)
                return true;
        return false;
    };
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "video index" : "audio index");
        ASSERT_NE(nullptr, hdrl->FindAll("strl")[s]->Find("strh"));
        ASSERT_TRUE(view.stream(s).hasIndx);
        // Video length counts frames, audio length counts sample frames: 5000 chunks of 1764 make
        // 8820000.
        const uint32_t length =
            s == 0 ? static_cast<uint32_t>(spec.frames) : written.audioSampleFrames;
        EXPECT_EQ(length, view.strh(s).dwLength);

        std::vector<IndexedChunk> chunks;
        std::vector<uint32_t> durations;
        // Fills `chunks` with the entries of all the stream's standard indexes in turn, and
        // `durations` with one value per standard index.
        ASSERT_EQ("", testing::ReadStreamIndex(bytes, view.indx(s).offset, &chunks, &durations));
        EXPECT_GE(durations.size(), 2u) << "one standard index cannot hold them all";
        uint64_t total = 0;
        for (uint32_t d : durations) total += d;
        EXPECT_EQ(length, total) << "durations";
        for (size_t k = 0; k < durations.size(); ++k) {
            const testing::StdIndexView& ix = view.ix(s, k);
            EXPECT_TRUE(inMovi(ix.offset, uint64_t{ix.size} + 8))
                << "standard index " << k << " at " << ix.offset;
        }
        const size_t expected = s == 0 ? written.frameMd5.size() : written.audioChunkMd5.size();
        ASSERT_EQ(expected, chunks.size());
        int wrong = 0;
        for (size_t k = 0; k < chunks.size(); ++k) {
            const IndexedChunk& c = chunks[k];
            const std::string id = FourccString(Get32(bytes, c.headerOffset));
            const bool idOk = s == 0 ? (id == "00db" || id == "00dc") : id == "01wb";
            const uint32_t size = s == 0 ? frameBytes : written.audioChunkBytes[k];
            // WriteTestFile passes AVIIF_KEYFRAME with each audio chunk, so audio entries must all
            // be keys.
            const bool key = s == 0 ? written.frameKey[k] : true;
            const std::string& md5 = s == 0 ? written.frameMd5[k] : written.audioChunkMd5[k];
            // The hash is compared last, so payload bytes are read only for an entry whose size is
            // right and whose range lies inside a movi list.
            if (!idOk || c.size != size || c.key != key || !inMovi(c.headerOffset, 8 + c.size) ||
                Md5::Of(bytes.data() + c.headerOffset + 8, c.size) != md5) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "entry " << k << ": " << id << " at " << c.headerOffset
                                  << ", size " << c.size << ", key " << c.key;
            }
        }
        EXPECT_EQ(0, wrong) << "index entries that do not match what was written";
    }
}

}  // namespace
}  // namespace kelvra::avi::interop
