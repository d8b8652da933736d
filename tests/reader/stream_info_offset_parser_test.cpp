// AviStreamInfoOffsetParser: the offsets it records in stream lists the
// writer wrote and in hand-built ones, and the lists it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/result.h"
#include "reader/avi_file_offset_parser.h"
#include "reader/avi_stream_info_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using testing::FourccOf;
using testing::Le32Bytes;

// A chunk with its pad byte; `size` overrides the size field.
std::string ChunkBytes(std::string_view id, const std::string& payload, int64_t size = -1) {
    // Any negative `size` means "use the payload's real length", so an override can state any
    // 32-bit size, including 0xFFFFFFFF.
    const auto field =
        static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(payload.size()) : size);
    std::string out = std::string(id) + Le32Bytes(field) + payload;
    // Padding follows the real payload length, not the size field, and the field never counts the
    // pad byte: "odd" gives 8 + 3 + 1 = 12 bytes with a stated size of 3.
    if (payload.size() & 1) out += '\0';
    return out;
}
std::string ListBytes(std::string_view id, std::string_view type, const std::string& children) {
    // The size covers the four-byte type plus the children. Children built by ChunkBytes are
    // already padded to even lengths, so the list needs no pad byte of its own.
    return std::string(id) + Le32Bytes(static_cast<uint32_t>(4 + children.size())) +
           std::string(type) + children;
}

HRESULT ParseBytes(const std::string& bytes, uint64_t offset, AviStreamInfoOffsets* record) {
    // The source only views `bytes`, so the string has to live until ParseSource returns. Offsets
    // in the record count from the start of `bytes`, not from the list.
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return AviStreamInfoOffsetParser::ParseSource(source, offset, record);
}

AviStreamInfoOffsets Filled() {
    // Every field gets a value that an absent chunk would not leave behind. A parser that skips
    // resetting the record is then caught, because the stale 99 or {7, 8} differs from the
    // expected 0 or empty vector.
    AviStreamInfoOffsets r;
    r.strhOffset = r.strfOffset = r.strnOffset = r.indxOffset = 99;
    r.dataChunkOffsets = {7, 8};
    return r;
}

void ExpectEqual(const AviStreamInfoOffsets& got, const AviStreamInfoOffsets& want) {
    EXPECT_EQ(got.strhOffset, want.strhOffset);
    EXPECT_EQ(got.strfOffset, want.strfOffset);
    EXPECT_EQ(got.strnOffset, want.strnOffset);
    EXPECT_EQ(got.indxOffset, want.indxOffset);
    EXPECT_EQ(got.dataChunkOffsets, want.dataChunkOffsets);
}

// Two streams: video without a name and with two extra chunks, audio
// with a name.
std::string WriteFile(const std::string& path) {
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    // EXPECT_EQ does not end the function, so a failed creation has to return here before the null
    // file is used. Callers then see an empty string.
    if (file == nullptr) return "";
    const AVISTREAMINFOA videoInfo = testing::InfoA(testing::VideoStream(30));
    testing::StreamSpec audioSpec = testing::AudioStream(8000);
    audioSpec.name = "voice";
    audioSpec.sampleSize = 1;
    const AVISTREAMINFOA audioInfo = testing::InfoA(audioSpec);
    PAVISTREAM video = nullptr, audio = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file, &video, &videoInfo), S_OK);
    EXPECT_EQ(AVIFileCreateStreamA(file, &audio, &audioInfo), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(video, 0, std::string(40, 'v').data(), 40), S_OK);
    EXPECT_EQ(AVIStreamSetFormat(audio, 0, std::string(18, 'a').data(), 18), S_OK);
    // The order of these two calls matters: ListsTheWriterWrote expects vprp first and zzzz second
    // in dataChunkOffsets. The 5-byte payload also puts an odd-sized chunk in front of another
    // one.
    EXPECT_EQ(AVIStreamWriteData(video, FourccOf("vprp"), "extra", 5), S_OK);
    EXPECT_EQ(AVIStreamWriteData(video, FourccOf("zzzz"), "more!!", 6), S_OK);
    EXPECT_EQ(AVIStreamWrite(video, 0, 1, "frame", 5, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    EXPECT_EQ(AVIStreamWrite(audio, 0, 4, "abcd", 4, 0, nullptr, nullptr), S_OK);
    // Both streams are released before the file, and the bytes are read only after the last
    // release, so the tests see the finished file.
    EXPECT_EQ(AVIStreamRelease(video), S_OK);
    EXPECT_EQ(AVIStreamRelease(audio), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    return testing::ReadWholeFile(path);
}

// What the independent view of the test support finds for stream `s`.
AviStreamInfoOffsets FromView(const testing::AviFileView& view, size_t s) {
    const testing::StreamView& stream = view.stream(s);
    AviStreamInfoOffsets r;
    // The view's strh offset points at the payload, 8 bytes past the chunk header, while the
    // parser records where the header starts. The offsets of the other chunks already point at
    // headers. Chunks the view lacks keep the record's default, which the tests expect to be 0.
    r.strhOffset = stream.strh.offset - 8;
    if (stream.hasStrf) r.strfOffset = stream.strf.offset;
    if (stream.hasStrn) r.strnOffset = stream.strn.offset;
    if (stream.hasIndx) r.indxOffset = stream.indx.offset;
    for (const testing::ChunkView& c : stream.extra) r.dataChunkOffsets.push_back(c.offset);
    return r;
}

TEST(StreamInfoOffsetParser, NullRecord) {
    // The list itself is well formed, so the null record is the only reason for a refusal.
    const std::string bytes = ListBytes("LIST", "strl", "");
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(AviStreamInfoOffsetParser::ParseSource(source, 0, nullptr), E_POINTER);
    AviStreamInfoOffsetParser parser;
    // This file was never opened, so E_POINTER has to win over any error from opening it.
    const RiffFile file;
    EXPECT_EQ(parser.Parse(file, 0, nullptr), E_POINTER);
}

TEST(StreamInfoOffsetParser, ListsTheWriterWrote) {
    testing::TempDir dir;
    const std::string bytes = WriteFile(dir.File("streams.avi"));
    const testing::AviFileView view = testing::AviFileView::Parse(bytes);
    ASSERT_EQ(view.error(), "");
    ASSERT_EQ(view.streamCount(), 2u);

    // The list offsets come from the file structure parser, so this test also checks that its
    // strlOffsets can be handed straight to the stream list parser.
    AviFileOffsets file;
    {
        const MemoryByteSource source(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_EQ(AviFileOffsetParser::ParseSource(source, &file), S_OK);
    }
    ASSERT_EQ(file.strlOffsets.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const AviStreamInfoOffsets want = FromView(view, s);
        // Without these checks, two records that both lack a chunk would compare equal as 0 and 0
        // and prove nothing.
        ASSERT_NE(want.strhOffset, 0u);
        ASSERT_NE(want.strfOffset, 0u);
        ASSERT_NE(want.indxOffset, 0u);
        AviStreamInfoOffsets r = Filled();
        ASSERT_EQ(ParseBytes(bytes, file.strlOffsets[s], &r), S_OK);
        ExpectEqual(r, want);
    }
    // Video: no name, the two extra chunks in call order; audio: a name.
    AviStreamInfoOffsets video, audio;
    ASSERT_EQ(ParseBytes(bytes, file.strlOffsets[0], &video), S_OK);
    ASSERT_EQ(ParseBytes(bytes, file.strlOffsets[1], &audio), S_OK);
    EXPECT_EQ(video.strnOffset, 0u);
    ASSERT_EQ(video.dataChunkOffsets.size(), 2u);
    EXPECT_EQ(testing::Get32(bytes, video.dataChunkOffsets[0]), FourccOf("vprp"));
    EXPECT_EQ(testing::Get32(bytes, video.dataChunkOffsets[1]), FourccOf("zzzz"));
    EXPECT_NE(audio.strnOffset, 0u);
    EXPECT_EQ(testing::Get32(bytes, audio.strnOffset), FourccOf("strn"));
    EXPECT_TRUE(audio.dataChunkOffsets.empty());

    // Offsets that hold no stream list.
    AviStreamInfoOffsets r;
    // Three different near misses: a LIST of another type, the RIFF header at 0, and a position 2
    // bytes into a real stream list's header.
    EXPECT_EQ(ParseBytes(bytes, view.hdrlOffset(), &r), E_AVI_BADFORMAT);
    EXPECT_EQ(ParseBytes(bytes, 0, &r), E_AVI_BADFORMAT);
    EXPECT_EQ(ParseBytes(bytes, file.strlOffsets[0] + 2, &r), E_AVI_BADFORMAT);
}

// Hand-built lists that are not damaged. The list starts 14 bytes into
// the image and a chunk follows it, so that neither end of the source is
// the list's.
TEST(StreamInfoOffsetParser, AcceptedLists) {
    const std::string prefix = ChunkBytes("JUNK", "prefix");  // 14 bytes
    // The 12 bytes are the list's id, size and type, so the first child starts at 14 + 12 = 26.
    const uint64_t first = prefix.size() + 12;                // the first child
    const std::string strh = ChunkBytes("strh", std::string(56, 'h'));
    const std::string strf = ChunkBytes("strf", std::string(40, 'f'));
    const std::string name = ChunkBytes("strn", "odd");  // 12 with its pad byte
    struct Case {
        const char* what;
        std::string children;
        AviStreamInfoOffsets want;  // offsets relative to the first child
        uint32_t sizeLess = 0;      // taken off the list's size field
    };
    auto at = [](uint64_t strhOffset, uint64_t strfOffset, uint64_t strnOffset, uint64_t indxOffset,
                 std::vector<uint64_t> data) {
        return AviStreamInfoOffsets{strhOffset, strfOffset, strnOffset, indxOffset, data};
    };
    // Zero cannot mark an absent chunk here, because 0 is the relative offset of the first child.
    const uint64_t kNone = UINT64_MAX;  // absent: stays 0 after shifting
    // The offsets add up whole chunks with their pad bytes: strh takes 8 + 56 = 64, strf 48 and
    // the name 12, which gives 0, 64, 112 and 124. In the last case the contents are 4 + 64 + 12 =
    // 80 bytes and the stated size is 79, so the list ends just before the pad byte of its last
    // chunk.
    const Case cases[] = {
        {"only the type", "", at(kNone, kNone, kNone, kNone, {})},
        {"strh strf strn indx", strh + strf + name + ChunkBytes("indx", std::string(24, 'i')),
         at(0, 64, 112, 124, {})},
        {"JUNK passed over", strh + ChunkBytes("JUNK", "jjj") + strf, at(0, 76, kNone, kNone, {})},
        {"two strn: the second wins", name + ChunkBytes("strn", "second"),
         at(kNone, kNone, 12, kNone, {})},
        {"other chunks in order, a list among them",
         ChunkBytes("vprp", "v") + strh + ChunkBytes("abcd", "") + ChunkBytes("LIST", "INFO"),
         at(10, kNone, kNone, kNone, {0, 74, 82})},
        {"odd list size: the last chunk's pad byte is the list's", strh + ChunkBytes("strn", "odd"),
         at(0, kNone, 64, kNone, {}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes =
            prefix + ListBytes("LIST", "strl", c.children) + ChunkBytes("next", "after");
        // Rewrites the size field of the list, 4 bytes past its start, so that `sizeLess` changes
        // the stated size but leaves the bytes as they are.
        testing::Put32(&bytes, prefix.size() + 4,
                       static_cast<uint32_t>(4 + c.children.size()) - c.sizeLess);
        AviStreamInfoOffsets want = c.want;
        // Turns relative offsets into absolute ones: a strh at 0 becomes 26, while an absent chunk
        // becomes the 0 that the parser leaves.
        for (uint64_t* o : {&want.strhOffset, &want.strfOffset, &want.strnOffset, &want.indxOffset})
            *o = *o == kNone ? 0 : *o + first;
        for (uint64_t& o : want.dataChunkOffsets) o += first;
        AviStreamInfoOffsets r = Filled();
        ASSERT_EQ(ParseBytes(bytes, prefix.size(), &r), S_OK);
        ExpectEqual(r, want);
    }
}

// One fault per line, written over one base list at offset 14.
TEST(StreamInfoOffsetParser, DamagedListsAreRefused) {
    const std::string prefix = ChunkBytes("JUNK", "prefix");
    const uint64_t list = prefix.size();
    const std::string children =
        ChunkBytes("strh", std::string(56, 'h')) + ChunkBytes("strf", std::string(40, 'f'));
    const std::string base =
        prefix + ListBytes("LIST", "strl", children) + ChunkBytes("next", "after");
    const uint32_t size = static_cast<uint32_t>(4 + children.size());
    const uint64_t strh = list + 12, strf = strh + 64;
    {
        // The unchanged list has to parse first. Otherwise a mistake in the base would make every
        // mutation below pass for the wrong reason.
        AviStreamInfoOffsets r;
        ASSERT_EQ(ParseBytes(base, list, &r), S_OK);
        EXPECT_EQ(r.strhOffset, strh);
        EXPECT_EQ(r.strfOffset, strf);
    }
    struct Mutation {
        const char* what;
        uint64_t offset;
        std::string bytes;
    };
    // The list starts at 14 and states 4 + 64 + 48 = 116 bytes, so it ends at 138, exactly where
    // strf ends. Two bytes more leave a remainder too short for a chunk header; two bytes less
    // make strf run past the end, as does a strf of 42. Sizes 0 and 3 cannot hold the list's type.
    // The strh of 0xFFFFFFFF would wrap in 32-bit arithmetic: 26 + 8 + 0xFFFFFFFF becomes 33,
    // which looks like a position inside the list.
    const Mutation mutations[] = {
        {"RIFF instead of LIST", list, "RIFF"},
        {"type hdrl", list + 8, "hdrl"},
        {"type movi", list + 8, "movi"},
        {"size 2 larger than the contents", list + 4, Le32Bytes(size + 2)},
        {"size 2 smaller than the contents", list + 4, Le32Bytes(size - 2)},
        {"size 1 larger: the pad byte is the next header's", list + 4, Le32Bytes(size + 1)},
        {"size 3", list + 4, Le32Bytes(3)},
        {"size 0", list + 4, Le32Bytes(0)},
        {"size 0xFFFFFFFF", list + 4, Le32Bytes(0xFFFFFFFFu)},
        {"strh of size 0xFFFFFFFF", strh + 4, Le32Bytes(0xFFFFFFFFu)},
        {"strf past the end of the list", strf + 4, Le32Bytes(42)},
        {"strf LIST of size 2", strf, "LIST" + Le32Bytes(2)},
    };
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.what);
        std::string bytes = base;
        // A mutation replaces as many bytes as it brings, so offsets stay put. One reaching past
        // the end would lengthen the image instead, and this check rules that out.
        ASSERT_LE(m.offset + m.bytes.size(), bytes.size());
        bytes.replace(m.offset, m.bytes.size(), m.bytes);
        AviStreamInfoOffsets r;
        EXPECT_EQ(ParseBytes(bytes, list, &r), E_AVI_BADFORMAT);
    }
}

TEST(StreamInfoOffsetParser, OffsetsOutsideTheSource) {
    const std::string bytes = ListBytes("LIST", "strl", ChunkBytes("strh", "h!"));
    // The image is 22 bytes long. Starting 11 from the end leaves one byte too few for id, size
    // and type. The two largest offsets test for wrapping: UINT64_MAX - 3 plus 12 comes to 8,
    // which would pass a plain comparison with the source's size.
    const uint64_t offsets[] = {bytes.size(), bytes.size() - 11, bytes.size() + 100, UINT64_MAX - 3,
                                UINT64_MAX};
    for (const uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        AviStreamInfoOffsets r = Filled();
        EXPECT_EQ(ParseBytes(bytes, offset, &r), E_AVI_BADFORMAT);
        // A refused list still clears the record, so nothing from Filled survives.
        ExpectEqual(r, AviStreamInfoOffsets{});
    }
    // The list cut short: the header reads, the list does not fit.
    AviStreamInfoOffsets r;
    // The list needs 8 + 14 = 22 bytes and only 21 are left. The next call parses the whole image,
    // which shows that the missing byte alone causes the refusal.
    EXPECT_EQ(ParseBytes(bytes.substr(0, bytes.size() - 1), 0, &r), E_AVI_BADFORMAT);
    EXPECT_EQ(ParseBytes(bytes, 0, &r), S_OK);
}

TEST(StreamInfoOffsetParser, ParseOpensTheFileAgain) {
    testing::TempDir dir;
    const std::string path = dir.File("streams.avi");
    const std::string bytes = WriteFile(path);
    const testing::AviFileView view = testing::AviFileView::Parse(bytes);
    ASSERT_EQ(view.streamCount(), 2u);
    // Widens the path one char at a time, which gives the right name only while the path is ASCII.
    const std::u16string name(path.begin(), path.end());
    RiffFile source;
    ASSERT_EQ(source.Open(name.c_str(), platform::kAccessRead, platform::kShareRead,
                          platform::kOpenExisting, platform::kAttributeNormal),
              S_OK);
    // An arbitrary position away from the start, so the check after the loop can tell whether
    // Parse moved the caller's file.
    source.set_position(7);

    AviStreamInfoOffsetParser parser;
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        AviStreamInfoOffsets r = Filled();
        ASSERT_EQ(parser.Parse(source, view.stream(s).list.offset, &r), S_OK);
        ExpectEqual(r, FromView(view, s));
    }
    EXPECT_EQ(source.position(), 7);

    // Closed before removal, since an open file can block its own deletion on Windows.
    source.Close();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    AviStreamInfoOffsets r = Filled();
    EXPECT_EQ(parser.Parse(source, view.stream(0).list.offset, &r), kFileNotFound);
    // When the file cannot be opened, the record stays as the caller left it, unlike a list that
    // is read and refused, which clears it.
    ExpectEqual(r, Filled());
}

}  // namespace
}  // namespace kelvra::avi
