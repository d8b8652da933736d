// AviFileOffsetParser: the offsets it records on hand-built images and on
// files the writer wrote, and the damaged structures it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/result.h"
#include "reader/avi_file_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using testing::FourccOf;
using testing::Le32Bytes;

// Builds RIFF images chunk by chunk, remembering where named chunks start.
class Image {
public:
    // Starts a RIFF or LIST; End() closes the innermost one and sets its size.
    Image& Begin(std::string_view id, std::string_view type, const std::string& name = "") {
        Mark(name);
        open_.push_back(bytes.size());
        bytes += std::string(id) + Le32Bytes(0) + std::string(type);
        return *this;
    }
    Image& End() {
        const uint64_t start = open_.back();
        open_.pop_back();
        testing::Put32(&bytes, start + 4, static_cast<uint32_t>(bytes.size() - start - 8));
        return *this;
    }
    // A chunk with `payload` and, for an odd size, its pad byte.
    Image& Add(std::string_view id, const std::string& payload, const std::string& name = "") {
        Mark(name);
        bytes += std::string(id) + Le32Bytes(static_cast<uint32_t>(payload.size())) + payload;
        if (payload.size() & 1) bytes += '\0';
        return *this;
    }
    // Appends raw bytes (e.g. a chunk without its pad byte).
    Image& Raw(const std::string& raw) {
        bytes += raw;
        return *this;
    }
    uint64_t at(const std::string& name) const {
        const auto it = at_.find(name);
        EXPECT_NE(it, at_.end()) << name;
        return it == at_.end() ? 0 : it->second;
    }

    std::string bytes;

private:
    void Mark(const std::string& name) {
        if (!name.empty()) at_[name] = bytes.size();
    }
    std::vector<uint64_t> open_;
    std::map<std::string, uint64_t> at_;
};

HRESULT ParseBytes(const std::string& bytes, AviFileOffsets* record) {
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return AviFileOffsetParser::ParseSource(source, record);
}

// A record whose every field is set, to see that a parse resets it.
AviFileOffsets Filled() {
    AviFileOffsets r;
    r.avihOffset = r.dmlhOffset = r.idx1Offset = 77;
    r.dataChunkOffsets = {1, 2};
    r.moviOffsets = {3};
    r.strlOffsets = {4, 5, 6};
    r.riffToFileEnd = r.moviToFileEnd = true;
    return r;
}

void ExpectEqual(const AviFileOffsets& got, const AviFileOffsets& want) {
    EXPECT_EQ(got.avihOffset, want.avihOffset);
    EXPECT_EQ(got.dmlhOffset, want.dmlhOffset);
    EXPECT_EQ(got.idx1Offset, want.idx1Offset);
    EXPECT_EQ(got.dataChunkOffsets, want.dataChunkOffsets);
    EXPECT_EQ(got.moviOffsets, want.moviOffsets);
    EXPECT_EQ(got.strlOffsets, want.strlOffsets);
    EXPECT_EQ(got.riffToFileEnd, want.riffToFileEnd);
    EXPECT_EQ(got.moviToFileEnd, want.moviToFileEnd);
}

// Every part the rules name, in both RIFF forms and the trailer, with
// chunks of every level the parser must pass over.
Image BaseImage() {
    Image i;
    i.Begin("RIFF", "AVI ", "riff");
    i.Begin("LIST", "hdrl", "hdrl").Add("avih", std::string(56, 'a'), "avih");
    i.Add("JUNK", "hj").Add("xyzw", "passed over in hdrl");
    i.Begin("LIST", "strl", "strl0").Add("strh", std::string(56, 'h')).End();
    i.Begin("LIST", "INFO").Add("ISFT", "x").End();
    i.Begin("LIST", "odml", "odml").Add("pppp", "p").Add("dmlh", std::string(248, 'd'), "dmlh");
    i.End();
    i.Begin("LIST", "strl", "strl1").Add("strh", std::string(56, 'H')).End();
    i.End();  // hdrl
    i.Begin("LIST", "INFO", "info").Add("ISFT", "tool").End();
    i.Add("JUNK", std::string(10, '\0'), "junk");
    i.Add("ABCD", "odd", "data0");  // recorded, pad byte included
    i.Begin("LIST", "movi", "movi0").Add("00dc", "frame").End();
    i.Add("idx1", std::string(16, 'i'), "idx1");
    i.Add("EFGH", "", "data1");
    i.End();  // RIFF AVI
    i.Begin("RIFF", "AVIX", "avix");
    i.Add("JUNK", "j").Add("idx1", "not in AVIX").Begin("LIST", "hdrl").Add("avih", "no").End();
    i.Begin("LIST", "movi", "movi1").Add("00dc", "frame two").End();
    i.End();
    i.Begin("RIFF", "EXTN", "extn").Add("aaaa", "one", "extn0").Add("JUNK", "", "extn1");
    i.Begin("LIST", "movi", "extn2").End();
    i.End();
    i.Begin("RIFF", "END ", "end").Add("idx1", "ignored").End();
    return i;
}

AviFileOffsets BaseRecord(const Image& i) {
    AviFileOffsets r;
    r.avihOffset = i.at("avih");
    r.dmlhOffset = i.at("dmlh");
    r.idx1Offset = i.at("idx1");
    r.dataChunkOffsets = {i.at("data0"), i.at("data1"), i.at("extn0"), i.at("extn1"),
                          i.at("extn2")};
    r.moviOffsets = {i.at("movi0"), i.at("movi1")};
    r.strlOffsets = {i.at("strl0"), i.at("strl1")};
    return r;
}

TEST(FileOffsetParser, NullRecord) {
    const MemoryByteSource source(std::span<const uint8_t>{});
    EXPECT_EQ(AviFileOffsetParser::ParseSource(source, nullptr), E_POINTER);
    AviFileOffsetParser parser;
    RiffFile file;
    EXPECT_EQ(parser.Parse(file, nullptr), E_POINTER);
}

TEST(FileOffsetParser, EmptySourceGivesAnEmptyRecord) {
    AviFileOffsets r = Filled();
    ASSERT_EQ(ParseBytes("", &r), S_OK);
    ExpectEqual(r, AviFileOffsets{});
}

TEST(FileOffsetParser, HandBuiltImageWithEveryPart) {
    const Image i = BaseImage();
    AviFileOffsets r = Filled();
    ASSERT_EQ(ParseBytes(i.bytes, &r), S_OK);
    ExpectEqual(r, BaseRecord(i));
    // The hand-built image walks for the test support too.
    std::vector<testing::WalkChunk> top;
    EXPECT_EQ(testing::WalkFile(i.bytes, &top), "");
}

// Images that are not damaged, each with what it must record.
TEST(FileOffsetParser, AcceptedStructures) {
    struct Case {
        const char* what;
        Image image;
        // Fills the expected record from the image's named offsets.
        AviFileOffsets (*want)(const Image&);
    };
    Image twoAvih;
    twoAvih.Begin("RIFF", "AVI ").Begin("LIST", "hdrl").Add("avih", "first", "avih1");
    twoAvih.Begin("LIST", "odml").Add("dmlh", "1", "dmlh1").Add("dmlh", "2", "dmlh2").End();
    twoAvih.Add("avih", "second", "avih2").End();
    twoAvih.Add("idx1", "a", "idx1a").Add("idx1", "b", "idx1b").End();

    Image after = BaseImage();
    after.Add("01wb", "sample written late", "late0").Add("00dc", "odd", "late1");
    after.Begin("LIST", "movi").Add("00dc", "x").End();

    Image extnFirst;
    extnFirst.Begin("RIFF", "EXTN").Add("zzzz", "z", "z").End();
    extnFirst.Begin("RIFF", "AVIX").Begin("LIST", "movi", "m").End().End();
    extnFirst.Begin("RIFF", "AVI ").Add("dddd", "", "d").End();

    Image noRiff;
    noRiff.Add("abcd", "a").Begin("LIST", "movi").End().Begin("LIST", "hdrl").End();

    Image padded;
    padded.Begin("RIFF", "AVI ").Add("odd!", "12345", "odd").End().Add("top!", "xyz");

    const Case cases[] = {
        {"two avih, dmlh and idx1: the last wins", twoAvih,
         [](const Image& i) {
             AviFileOffsets r;
             r.avihOffset = i.at("avih2");
             r.dmlhOffset = i.at("dmlh2");
             r.idx1Offset = i.at("idx1b");
             return r;
         }},
        {"top-level chunks after the last RIFF", after, BaseRecord},
        {"EXTN and AVIX before the AVI RIFF", extnFirst,
         [](const Image& i) {
             AviFileOffsets r;
             r.dataChunkOffsets = {i.at("z"), i.at("d")};
             r.moviOffsets = {i.at("m")};
             return r;
         }},
        {"no RIFF at all", noRiff, [](const Image&) { return AviFileOffsets{}; }},
        {"odd chunks with their pad bytes", padded,
         [](const Image& i) {
             AviFileOffsets r;
             r.dataChunkOffsets = {i.at("odd")};
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AviFileOffsets r = Filled();
        ASSERT_EQ(ParseBytes(c.image.bytes, &r), S_OK);
        ExpectEqual(r, c.want(c.image));
    }
}

// One fault per line, each written over the base image.
TEST(FileOffsetParser, DamagedStructuresAreRefused) {
    const Image i = BaseImage();
    const uint64_t riffSize = testing::Get32(i.bytes, i.at("riff") + 4);
    const uint64_t strlSize = testing::Get32(i.bytes, i.at("strl1") + 4);
    const uint64_t dmlhSize = testing::Get32(i.bytes, i.at("dmlh") + 4);
    struct Mutation {
        const char* what;
        uint64_t offset;
        std::string bytes;
    };
    const Mutation mutations[] = {
        {"AVI RIFF 2 longer than its children", i.at("riff") + 4,
         Le32Bytes(uint32_t(riffSize + 2))},
        {"AVI RIFF 2 shorter than its children", i.at("riff") + 4,
         Le32Bytes(uint32_t(riffSize - 2))},
        {"AVI RIFF of size 0xFFFFFFFF", i.at("riff") + 4, Le32Bytes(0xFFFFFFFFu)},
        {"EXTN RIFF of size 0", i.at("extn") + 4, Le32Bytes(0)},
        {"END RIFF of size 0xFFFFFFFF", i.at("end") + 4, Le32Bytes(0xFFFFFFFFu)},
        {"hdrl of size 0xFFFFFFFF", i.at("hdrl") + 4, Le32Bytes(0xFFFFFFFFu)},
        {"avih of size 0xFFFFFFFF", i.at("avih") + 4, Le32Bytes(0xFFFFFFFFu)},
        {"last strl past the end of hdrl", i.at("strl1") + 4, Le32Bytes(uint32_t(strlSize + 2))},
        {"dmlh past the end of odml", i.at("dmlh") + 4, Le32Bytes(uint32_t(dmlhSize + 2))},
        {"INFO list of size 2", i.at("info") + 4, Le32Bytes(2)},
        {"movi of size 0xFFFFFFFF", i.at("movi0") + 4, Le32Bytes(0xFFFFFFFFu)},
        {"idx1 of size 0xFFFFFFFE", i.at("idx1") + 4, Le32Bytes(0xFFFFFFFEu)},
        {"EXTN chunk past its RIFF", i.at("extn0") + 4, Le32Bytes(0x100)},
    };
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.what);
        std::string bytes = i.bytes;
        ASSERT_LE(m.offset + m.bytes.size(), bytes.size());
        bytes.replace(m.offset, m.bytes.size(), m.bytes);
        AviFileOffsets r;
        EXPECT_EQ(ParseBytes(bytes, &r), E_AVI_BADFORMAT);
    }
}

TEST(FileOffsetParser, ImagesCutShortAreRefused) {
    const Image i = BaseImage();
    struct Cut {
        const char* what;
        std::string bytes;
    };
    Image odd;
    odd.Begin("RIFF", "AVI ").End().Raw("odd!" + Le32Bytes(3) + "xyz");  // no pad byte
    const Cut cuts[] = {
        {"one byte short", i.bytes.substr(0, i.bytes.size() - 1)},
        {"in the END header", i.bytes.substr(0, i.at("end") + 5)},
        {"at the END type", i.bytes.substr(0, i.at("end") + 8)},
        {"odd last chunk without its pad byte", odd.bytes},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        AviFileOffsets r;
        EXPECT_EQ(ParseBytes(c.bytes, &r), E_AVI_BADFORMAT);
    }
    // Cut inside the last movie RIFF, the file opens: that RIFF runs to
    // the end of the file. Its first header alone is an empty RIFF.
    AviFileOffsets r = Filled();
    ASSERT_EQ(ParseBytes(i.bytes.substr(0, 12), &r), S_OK);
    AviFileOffsets want;
    want.riffToFileEnd = true;
    ExpectEqual(r, want);
}

// A RIFF or LIST too small for its type is passed over like any chunk,
// here a top-level RIFF of size 3: what followed inside it is walked at
// the top level, where nothing is recorded of it.
TEST(FileOffsetParser, ARiffTooSmallForItsTypeIsPassedOver) {
    const Image i = BaseImage();
    AviFileOffsets whole;
    ASSERT_EQ(ParseBytes(i.bytes, &whole), S_OK);
    std::string bytes = i.bytes;
    bytes.replace(i.at("avix") + 4, 4, Le32Bytes(3));
    AviFileOffsets r;
    ASSERT_EQ(ParseBytes(bytes, &r), S_OK);
    EXPECT_EQ(r.moviOffsets.size() + 1, whole.moviOffsets.size());
    EXPECT_EQ(r.strlOffsets, whole.strlOffsets);
}

// The END RIFF ends the structure: bytes after it (a release that stopped
// part-way leaves some) change nothing, whatever they are.
TEST(FileOffsetParser, BytesAfterTheEndRiffAreNoPartOfTheFile) {
    const Image i = BaseImage();
    AviFileOffsets whole;
    ASSERT_EQ(ParseBytes(i.bytes, &whole), S_OK);
    for (const std::string& after : {std::string(1, '\0'), std::string("RIFF\0\0\0"),
                                     std::string("RIFF\xff\xff\xff\x7f" "EXTN")}) {
        AviFileOffsets r;
        ASSERT_EQ(ParseBytes(i.bytes + after, &r), S_OK);
        EXPECT_EQ(r.moviOffsets, whole.moviOffsets);
        EXPECT_EQ(r.dataChunkOffsets, whole.dataChunkOffsets);
    }
}

TEST(FileOffsetParser, RecordKeepsWhatWasFoundBeforeAFailure) {
    const Image i = BaseImage();
    std::string bytes = i.bytes;
    testing::Put32(&bytes, i.at("end") + 4, 0xFFFFFFFFu);
    AviFileOffsets r;
    ASSERT_EQ(ParseBytes(bytes, &r), E_AVI_BADFORMAT);
    ExpectEqual(r, BaseRecord(i));

    bytes = i.bytes;
    testing::Put32(&bytes, i.at("movi1") + 4, 0xFFFFFFFFu);
    ASSERT_EQ(ParseBytes(bytes, &r), E_AVI_BADFORMAT);
    EXPECT_EQ(r.moviOffsets, std::vector<uint64_t>{i.at("movi0")});
    EXPECT_EQ(r.avihOffset, i.at("avih"));
    EXPECT_EQ(r.dataChunkOffsets.size(), 2u);
}

// A file as a writer that cannot seek back leaves it, with its sizes
// filled in: the RIFF and movi sizes are set to what that writer leaves
// by the table below.
Image Piped() {
    Image i;
    i.Begin("RIFF", "AVI ", "riff");
    i.Begin("LIST", "hdrl").Add("avih", std::string(56, 'a'), "avih");
    i.Begin("LIST", "strl", "strl0").Add("strh", std::string(56, 'h')).Add("strf", "f");
    i.End().End();
    i.Begin("LIST", "INFO", "info").Add("ISFT", "tool").End();
    i.Add("JUNK", std::string(10, '\0'), "junk");
    i.Begin("LIST", "movi", "movi").Add("00dc", "frame").Add("01wb", "audio!").End();
    i.End();
    return i;
}

// After the piped file: an AVIX RIFF, or a whole trailer.
std::string AvixAfter() {
    Image i;
    i.Begin("RIFF", "AVIX").Begin("LIST", "movi").Add("00dc", "late").End().End();
    return i.bytes;
}
std::string ExtnAfter() {
    Image i;
    i.Begin("RIFF", "EXTN").Add("aaaa", "x").End();
    return i.bytes;
}
std::string TrailerAfter() {
    Image i;
    i.Begin("RIFF", "END ").End();
    return ExtnAfter() + i.bytes;
}

// A recording's last RIFF and movi list sizes are rewritten in place, one
// after the other, by each header update; a stop (or a power loss) may
// leave either one newer than the other, or both older than the chunks
// after them. Where the earlier end lies at a chunk of movie data, both
// run to the end of the file; a file with more after it keeps its check.
TEST(FileOffsetParser, SizesThatDisagreeInARecordingRunToTheEnd) {
    const Image p = Piped();
    const uint64_t riff = p.at("riff");
    const uint64_t movi = p.at("movi");
    const uint64_t second = movi + 12 + 14;  // the second chunk of the movi list
    const auto riffEndingAt = [&](uint64_t end) { return static_cast<uint32_t>(end - riff - 8); };
    const auto moviEndingAt = [&](uint64_t end) { return static_cast<uint32_t>(end - movi - 8); };
    struct Case {
        const char* what;
        std::string after;  // appended to the piped file
        uint32_t riffSize, moviSize;
        size_t cut;  // bytes then cut off its end
        HRESULT want;
        bool toEnd;
    };
    const uint64_t end = p.bytes.size();
    const Case cases[] = {
        {"the movi list's size newer than its RIFF's", "", riffEndingAt(second), moviEndingAt(end), 0,
         S_OK, true},
        {"the RIFF's size newer than its movi list's", "", riffEndingAt(end), moviEndingAt(second), 0,
         S_OK, true},
        {"both older, the chunk after them whole", "", riffEndingAt(second), moviEndingAt(second), 0,
         S_OK, false},
        {"both older, the chunk after them cut", "", riffEndingAt(second), moviEndingAt(second), 3,
         S_OK, true},
        {"a trailer after it", ExtnAfter(), riffEndingAt(second), moviEndingAt(end), 0,
         E_AVI_BADFORMAT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = p.bytes + c.after;
        testing::Put32(&bytes, riff + 4, c.riffSize);
        testing::Put32(&bytes, movi + 4, c.moviSize);
        bytes.resize(bytes.size() - c.cut);
        AviFileOffsets r = Filled();
        EXPECT_EQ(ParseBytes(bytes, &r), c.want);
        if (Failed(c.want)) continue;
        EXPECT_EQ(r.riffToFileEnd, c.toEnd);
        EXPECT_EQ(r.moviToFileEnd, c.toEnd);
        EXPECT_EQ(r.moviOffsets, std::vector<uint64_t>{movi});
        EXPECT_FALSE(r.finished);
        // The movie data after the movi list's end is no file-level chunk.
        EXPECT_TRUE(r.dataChunkOffsets.empty());
    }
}

// Sizes of 0 and 0xFFFFFFFF, and sizes past the end of the file, are
// taken as "to the end of the file" in the last movie RIFF only: each row
// sets size fields of a file whose sizes were right (or cuts its end
// off), and says whether the parser still accepts it, and then with the
// same record as before (the movi list where it was) but for the two
// flags.
TEST(FileOffsetParser, SizesLeftOpenRunToTheEndOfTheLastRiffOnly) {
    const Image p = Piped();
    const uint64_t riff = p.at("riff") + 4;
    const uint64_t movi = p.at("movi") + 4;
    const uint64_t avix = p.bytes.size() + 4;       // in the rows with AvixAfter()
    const uint64_t avixMovi = p.bytes.size() + 16;  // its movi list
    const uint32_t riffSize = testing::Get32(p.bytes, riff);
    const uint32_t moviSize = testing::Get32(p.bytes, movi);
    constexpr uint32_t kOpen = 0xFFFFFFFFu;
    struct Size {
        uint64_t offset;
        uint32_t value;
    };
    struct Case {
        const char* what;
        std::string after;         // appended to the piped file
        std::vector<Size> sizes;   // then written over it
        size_t cut;                // bytes then cut off its end
        HRESULT want;
        bool riffToEnd, moviToEnd;
    };
    const Case cases[] = {
        {"RIFF 0xFFFFFFFF", "", {{riff, kOpen}}, 0, S_OK, true, false},
        {"RIFF 0", "", {{riff, 0}}, 0, S_OK, true, false},
        {"movi 0xFFFFFFFF", "", {{movi, kOpen}}, 0, S_OK, false, true},
        {"movi 0", "", {{movi, 0}}, 0, S_OK, false, true},
        {"both 0xFFFFFFFF, as written to a pipe", "", {{riff, kOpen}, {movi, kOpen}}, 0, S_OK,
         true, true},
        {"both 0", "", {{riff, 0}, {movi, 0}}, 0, S_OK, true, true},
        {"RIFF 0, movi 0xFFFFFFFF", "", {{riff, 0}, {movi, kOpen}}, 0, S_OK, true, true},
        {"both 0xFFFFFFFF, cut in the last chunk", "", {{riff, kOpen}, {movi, kOpen}}, 3, S_OK,
         true, true},
        {"both 0xFFFFFFFF in a last AVIX RIFF", AvixAfter(), {{avix, kOpen}, {avixMovi, kOpen}},
         0, S_OK, true, true},
        {"both 0 in a last AVIX RIFF", AvixAfter(), {{avix, 0}, {avixMovi, 0}}, 0, S_OK, true,
         true},
        // Sizes past the end of the file, as a file cut short has them.
        {"RIFF past the end", "", {{riff, riffSize + 100}}, 0, S_OK, true, false},
        {"movi past the end", "", {{movi, moviSize + 2}}, 0, S_OK, false, true},
        {"both past the end", "", {{riff, riffSize + 2}, {movi, moviSize + 2}}, 0, S_OK, true,
         true},
        {"right sizes, cut in the last chunk", "", {}, 3, S_OK, true, true},
        {"right sizes, cut in an AVIX RIFF's last chunk", AvixAfter(), {}, 3, S_OK, true, true},
        {"an earlier RIFF past the end", AvixAfter(), {{riff, 0x10000}}, 0, E_AVI_BADFORMAT, true,
         false},
        {"an earlier movi past its RIFF", AvixAfter(), {{movi, moviSize + 2}}, 0,
         E_AVI_BADFORMAT, false, false},
        {"the EXTN RIFF after it cut", ExtnAfter(), {}, 3, E_AVI_BADFORMAT, false, false},
        // Refused: an earlier RIFF, lists other than movi, chunks, and a
        // movi list in a RIFF that ends before the file does.
        {"an earlier RIFF 0xFFFFFFFF", AvixAfter(), {{riff, kOpen}}, 0, E_AVI_BADFORMAT, true,
         false},
        {"an earlier RIFF 0", AvixAfter(), {{riff, 0}}, 0, E_AVI_BADFORMAT, true, false},
        {"an earlier movi 0xFFFFFFFF", AvixAfter(), {{movi, kOpen}}, 0, E_AVI_BADFORMAT, false,
         false},
        {"an earlier movi 0", AvixAfter(), {{movi, 0}}, 0, E_AVI_BADFORMAT, false, false},
        {"a last movie RIFF 0xFFFFFFFF before a trailer", TrailerAfter(), {{riff, kOpen}}, 0,
         E_AVI_BADFORMAT, true, false},
        {"a movi 0xFFFFFFFF before a trailer", TrailerAfter(), {{movi, kOpen}}, 0,
         E_AVI_BADFORMAT, false, false},
        {"an EXTN RIFF 0xFFFFFFFF at the end", ExtnAfter(),
         {{p.bytes.size() + 4, kOpen}}, 0, E_AVI_BADFORMAT, false, false},
        {"hdrl 0xFFFFFFFF", "", {{riff, kOpen}, {p.at("riff") + 16, kOpen}}, 0, E_AVI_BADFORMAT,
         true, false},
        {"strl 0xFFFFFFFF", "", {{riff, kOpen}, {p.at("strl0") + 4, kOpen}}, 0, E_AVI_BADFORMAT,
         true, false},
        {"INFO 0xFFFFFFFF", "", {{riff, kOpen}, {p.at("info") + 4, kOpen}}, 0, E_AVI_BADFORMAT,
         true, false},
        {"JUNK 0xFFFFFFFF", "", {{riff, kOpen}, {p.at("junk") + 4, kOpen}}, 0, E_AVI_BADFORMAT,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string whole = p.bytes + c.after;
        AviFileOffsets want;
        ASSERT_EQ(ParseBytes(whole, &want), S_OK);
        std::string bytes = whole;
        for (const Size& size : c.sizes) testing::Put32(&bytes, size.offset, size.value);
        bytes.resize(bytes.size() - c.cut);
        AviFileOffsets r = Filled();
        const HRESULT hr = ParseBytes(bytes, &r);
        EXPECT_EQ(hr, c.want);
        EXPECT_EQ(r.riffToFileEnd, c.riffToEnd);
        EXPECT_EQ(r.moviToFileEnd, c.moviToEnd);
        if (Failed(c.want) || hr != c.want) continue;
        want.riffToFileEnd = c.riffToEnd;
        want.moviToFileEnd = c.moviToEnd;
        ExpectEqual(r, want);
    }
}

// A file of two streams, a name, extra stream chunks, samples and file
// data chunks, written through the exported table.
std::string WriteFile(const std::string& path) {
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    if (file == nullptr) return "";
    PAVISTREAM video = nullptr, audio = nullptr;
    testing::StreamSpec videoSpec = testing::VideoStream(25, 1, RECT{0, 0, 16, 16});
    const AVISTREAMINFOA videoInfo = testing::InfoA(videoSpec);
    testing::StreamSpec audioSpec = testing::AudioStream(8000);
    audioSpec.name = "voice";
    audioSpec.sampleSize = 1;
    const AVISTREAMINFOA audioInfo = testing::InfoA(audioSpec);
    EXPECT_EQ(AVIFileCreateStreamA(file, &video, &videoInfo), S_OK);
    EXPECT_EQ(AVIFileCreateStreamA(file, &audio, &audioInfo), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(video, 0, std::string(40, 'v').data(), 40), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(audio, 0, std::string(18, 'a').data(), 18), S_OK);
    EXPECT_EQ(AVIStreamWriteData(video, FourccOf("vprp"), "extra", 5), S_OK);
    for (int k = 0; k < 3; ++k) {
        const std::string frame = testing::Payload(100 + static_cast<size_t>(k), k);
        EXPECT_EQ(AVIStreamWrite(video, k, 1, frame.data(), static_cast<int32_t>(frame.size()),
                                 AVIIF_KEYFRAME, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(AVIStreamWrite(audio, 80 * k, 80, frame.data(), 80, 0, nullptr, nullptr), S_OK);
    }
    static const std::string first = "first", second = "second!";
    EXPECT_EQ(AVIFileWriteData(file, FourccOf("aaaa"), first.data(), 5), S_OK);
    EXPECT_EQ(AVIFileWriteData(file, FourccOf("bbbb"), second.data(), 7), S_OK);
    EXPECT_EQ(AVIStreamRelease(video), S_OK);
    EXPECT_EQ(AVIStreamRelease(audio), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    return testing::ReadWholeFile(path);
}

// What the independent view of the test support finds in `bytes`.
AviFileOffsets FromView(const std::string& bytes) {
    const testing::AviFileView view = testing::AviFileView::Parse(bytes);
    EXPECT_EQ(view.error(), "");
    AviFileOffsets r;
    r.avihOffset = view.avih().offset - 8;
    if (view.hasDmlh()) r.dmlhOffset = view.dmlh().offset - 8;
    for (const testing::WalkChunk& t : view.top()) {
        if (t.listType != FourccOf("AVI ")) continue;
        if (const testing::WalkChunk* idx1 = t.Find("idx1")) r.idx1Offset = idx1->offset;
    }
    for (size_t s = 0; s < view.streamCount(); ++s)
        r.strlOffsets.push_back(view.stream(s).list.offset);
    for (const testing::RiffView& riff : view.riffs()) {
        if (riff.moviOffset != 0) r.moviOffsets.push_back(riff.moviOffset);
    }
    for (const testing::ChunkView& c : view.extn()) r.dataChunkOffsets.push_back(c.offset);
    return r;
}

TEST(FileOffsetParser, FileTheWriterWrote) {
    testing::TempDir dir;
    const std::string bytes = WriteFile(dir.File("written.avi"));
    ASSERT_FALSE(bytes.empty());
    const AviFileOffsets want = FromView(bytes);
    ASSERT_EQ(want.strlOffsets.size(), 2u);
    ASSERT_EQ(want.moviOffsets.size(), 1u);
    ASSERT_EQ(want.dataChunkOffsets.size(), 2u);
    ASSERT_NE(want.dmlhOffset, 0u);

    AviFileOffsets r = Filled();
    ASSERT_EQ(ParseBytes(bytes, &r), S_OK);
    ExpectEqual(r, want);
    EXPECT_LT(r.strlOffsets[0], r.strlOffsets[1]);

    EXPECT_EQ(ParseBytes(bytes.substr(0, bytes.size() - 1), &r), E_AVI_BADFORMAT);
}

// The written file with an AVIX RIFF added by hand before its trailer:
// one movi entry per RIFF, and the trailer still found.
TEST(FileOffsetParser, WrittenFileWithAnAvixRiffAddedByHand) {
    testing::TempDir dir;
    const std::string written = WriteFile(dir.File("written.avi"));
    const testing::AviFileView view = testing::AviFileView::Parse(written);
    ASSERT_EQ(view.top().size(), 3u);
    ASSERT_EQ(view.top()[1].listType, FourccOf("EXTN"));
    const uint64_t trailer = view.top()[1].offset;
    Image avix;
    avix.Begin("RIFF", "AVIX").Begin("LIST", "movi", "movi").Add("00dc", "late frame").End().End();
    const std::string bytes = written.substr(0, trailer) + avix.bytes + written.substr(trailer);

    AviFileOffsets want = FromView(written);
    want.moviOffsets.push_back(trailer + avix.at("movi"));
    for (uint64_t& o : want.dataChunkOffsets) o += avix.bytes.size();
    AviFileOffsets r;
    ASSERT_EQ(ParseBytes(bytes, &r), S_OK);
    ExpectEqual(r, want);
    ExpectEqual(FromView(bytes), want);
}

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

TEST(FileOffsetParser, ParseOpensTheFileAgain) {
    testing::TempDir dir;
    const std::string path = dir.File("written.avi");
    const std::string bytes = WriteFile(path);
    const std::u16string name = Wide(path);
    RiffFile source;
    ASSERT_EQ(source.Open(name.c_str(), platform::kAccessRead, platform::kShareRead,
                          platform::kOpenExisting, platform::kAttributeNormal),
              S_OK);
    source.set_position(123);

    AviFileOffsetParser parser;
    AviFileOffsets r = Filled();
    ASSERT_EQ(parser.Parse(source, &r), S_OK);
    ExpectEqual(r, FromView(bytes));
    EXPECT_EQ(source.position(), 123);
    EXPECT_TRUE(source.IsOpen());
    // A second parse with the same parser reopens its own handle.
    ASSERT_EQ(parser.Parse(source, &r), S_OK);
    ExpectEqual(r, FromView(bytes));

    // The closed source still holds the name and values: the reopen is
    // attempted and fails on the missing file, leaving the record alone.
    source.Close();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    AviFileOffsetParser other;
    r = Filled();
    EXPECT_EQ(other.Parse(source, &r), static_cast<HRESULT>(0x80070002u));
    ExpectEqual(r, Filled());
    EXPECT_EQ(parser.Parse(source, &r), kFileNotFound);
    ExpectEqual(r, Filled());

    // A source never opened names no file.
    const RiffFile never;
    EXPECT_EQ(parser.Parse(never, &r), E_INVALIDARG);
    ExpectEqual(r, Filled());
}

}  // namespace
}  // namespace kelvra::avi
