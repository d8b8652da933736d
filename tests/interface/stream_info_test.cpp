// Host stream descriptions become stream records, and stream headers
// become host stream descriptions again, narrow and wide.
#include "interface/stream_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace kelvra::avi {
namespace {

template <class Info>
Info Described() {
    Info info{};
    info.fccType = fcc::kVids;
    info.fccHandler = Fourcc("DIB ");
    info.dwFlags = 0x11;
    info.dwCaps = 0x22;
    info.wPriority = 3;
    info.wLanguage = 0x409;
    info.dwScale = 1001;
    info.dwRate = 30000;
    info.dwStart = 7;
    info.dwLength = 999;
    info.dwInitialFrames = 2;
    info.dwSuggestedBufferSize = 12345;
    info.dwQuality = 10000;
    info.dwSampleSize = 0;
    info.rcFrame = RECT{-1, 2, 70000, -40000};
    info.dwEditCount = 5;
    info.dwFormatChangeCount = 6;
    return info;
}

TEST(StreamInfo, DescriptionToRecordAndBack) {
    AVISTREAMINFOA in = Described<AVISTREAMINFOA>();
    std::strcpy(in.szName, "Video");
    StreamRecord record = MakeStreamRecord(in);
    // Copied fields; the counters the writer keeps start at zero and the
    // rectangle keeps its low 16 bits.
    EXPECT_EQ(record.strh.fccHandler, Fourcc("DIB "));
    EXPECT_EQ(record.strh.dwLength, 0u);
    EXPECT_EQ(record.strh.dwSuggestedBufferSize, 0u);
    EXPECT_EQ(record.strh.rcRight, static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(record.strh.rcBottom, static_cast<int16_t>(-40000 & 0xFFFF));
    ASSERT_NE(record.strn, nullptr);
    EXPECT_EQ(record.strn->Size(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.strn->Data()), 6),
              std::string("Video", 6));

    record.strh.dwLength = 42;
    record.strh.dwSuggestedBufferSize = 1008;
    AVISTREAMINFOA a;
    std::memset(&a, 0x5A, sizeof a);
    FillStreamInfo(record.strh, "Video", &a);
    EXPECT_EQ(a.fccType, fcc::kVids);
    EXPECT_EQ(a.dwCaps, 0u);
    EXPECT_EQ(a.dwEditCount, 0u);
    EXPECT_EQ(a.dwFormatChangeCount, 0u);
    EXPECT_EQ(a.wLanguage, 0x409);
    EXPECT_EQ(a.dwRate, 30000u);
    EXPECT_EQ(a.dwStart, 7u);
    EXPECT_EQ(a.dwLength, 42u);
    EXPECT_EQ(a.dwSuggestedBufferSize, 1008u);
    EXPECT_EQ(a.rcFrame.left, -1);
    EXPECT_EQ(a.rcFrame.right, 4464);  // 70000 with the high bits dropped
    EXPECT_STREQ(a.szName, "Video");

    AVISTREAMINFOW w;
    FillStreamInfo(record.strh, "Video", &w);
    EXPECT_EQ(std::u16string(w.szName), u"Video");
    EXPECT_EQ(w.dwScale, 1001u);
    EXPECT_EQ(w.rcFrame.bottom, static_cast<int16_t>(-40000 & 0xFFFF));
}

TEST(StreamInfo, Names) {
    AVISTREAMINFOA full = Described<AVISTREAMINFOA>();
    std::memset(full.szName, 'n', sizeof full.szName);  // 64 characters, no zero
    EXPECT_EQ(MakeStreamRecord(full).strn->Size(), 65u);
    AVISTREAMINFOA empty = Described<AVISTREAMINFOA>();
    EXPECT_EQ(MakeStreamRecord(empty).strn, nullptr);

    // A stream name is text, not a file name: what has no narrow form
    // becomes '?'.
    AVISTREAMINFOW wide = Described<AVISTREAMINFOW>();
    const std::u16string name = u"caf\u00E9 \xD800!";
    name.copy(wide.szName, name.size());
    EXPECT_EQ(NarrowStreamName(wide), "caf\xC3\xA9 ?!");

    // Back: at most 63 bytes, up to the first zero; bytes that are not
    // UTF-8 read as '?' in the wide form.
    AVISTREAMINFOA a;
    FillStreamInfo(StreamHeader{}, std::string(80, 'x'), &a);
    EXPECT_EQ(std::string(a.szName), std::string(63, 'x'));
    FillStreamInfo(StreamHeader{}, std::string("ab\0cd", 5), &a);
    EXPECT_STREQ(a.szName, "ab");
    AVISTREAMINFOW w;
    FillStreamInfo(StreamHeader{}, "caf\xC3\xA9", &w);
    EXPECT_EQ(std::u16string(w.szName), u"caf\u00E9");
    FillStreamInfo(StreamHeader{},
                   "a\xFF"
                   "b",
                   &w);
    EXPECT_EQ(std::u16string(w.szName), u"a?b");
}

template <class Text>
Text Repeat(const Text& piece, size_t times) {
    Text out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The pieces one after another (appended, which keeps GCC 12's bogus
// -Wrestrict warning on chained + of strings away).
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const std::string_view piece : pieces) out.append(piece);
    return out;
}
std::u16string Join(std::initializer_list<std::u16string_view> pieces) {
    std::u16string out;
    for (const std::u16string_view piece : pieces) out.append(piece);
    return out;
}

// Names longer than the 63 bytes a description holds, given in the wide
// form: the writer stores them whole, and a description read back holds
// the longest prefix of whole characters, in the narrow and the wide form.
TEST(StreamInfo, LongNamesAreCutAtACharacterBoundary) {
    const std::u16string kU = u"\u00DC";  // 2 bytes of UTF-8
    const std::string kUUtf8 = "\xC3\x9C";
    const std::u16string kEuro = u"\u20AC";  // 3 bytes
    const std::string kEuroUtf8 = "\xE2\x82\xAC";
    const std::u16string kSmile = u"\U0001F600";  // 4 bytes, a surrogate pair
    const std::string kSmileUtf8 = "\xF0\x9F\x98\x80";
    const auto a = [](size_t n) { return std::string(n, 'a'); };
    const auto wa = [](size_t n) { return std::u16string(n, u'a'); };
    struct Case {
        const char* name;
        std::u16string written;
        std::string narrow;   // as read back in the narrow form
        std::u16string wide;  // as read back in the wide form
    } const cases[] = {
        {"TwoByteCut", Repeat(kU, 40), Repeat(kUUtf8, 31), Repeat(kU, 31)},
        {"TwoByteFits", Join({wa(1), Repeat(kU, 31)}), Join({a(1), Repeat(kUUtf8, 31)}),
         Join({wa(1), Repeat(kU, 31)})},
        {"ThreeByteCutAfterOne", Join({wa(62), kEuro}), a(62), wa(62)},
        {"ThreeByteCutAfterTwo", Join({wa(61), kEuro}), a(61), wa(61)},
        {"ThreeByteFits", Join({wa(60), kEuro}), Join({a(60), kEuroUtf8}), Join({wa(60), kEuro})},
        {"FourByteCutAfterOne", Join({wa(62), kSmile}), a(62), wa(62)},
        {"FourByteCutAfterTwo", Join({wa(61), kSmile}), a(61), wa(61)},
        {"FourByteCutAfterThree", Join({wa(60), kSmile}), a(60), wa(60)},
        {"FourByteFits", Join({wa(59), kSmile}), Join({a(59), kSmileUtf8}), Join({wa(59), kSmile})},
        {"ManyFourByteCut", Repeat(kSmile, 20), Repeat(kSmileUtf8, 15), Repeat(kSmile, 15)},
        {"Ascii", wa(64), a(63), wa(63)},
        {"AsciiFits", wa(63), a(63), wa(63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVISTREAMINFOW in = Described<AVISTREAMINFOW>();
        ASSERT_LE(c.written.size(), sizeof in.szName / sizeof in.szName[0]);
        c.written.copy(in.szName, c.written.size());
        const StreamRecord record = MakeStreamRecord(in);
        ASSERT_NE(record.strn, nullptr);
        const std::string stored(reinterpret_cast<const char*>(record.strn->Data()),
                                 record.strn->Size());
        // The whole name and its zero: the writer cuts nothing.
        EXPECT_EQ(stored, Join({platform::Utf16ToUtf8(c.written), std::string_view("", 1)}));

        AVISTREAMINFOA narrow;
        std::memset(&narrow, 0x5A, sizeof narrow);
        FillStreamInfo(record.strh, stored, &narrow);
        EXPECT_EQ(std::string(narrow.szName), c.narrow);
        AVISTREAMINFOW wide;
        std::memset(&wide, 0x5A, sizeof wide);
        FillStreamInfo(record.strh, stored, &wide);
        EXPECT_EQ(std::u16string(wide.szName), c.wide);
    }
}

// A name that is not UTF-8 before a cut character keeps every stored
// byte: the narrow form as it is, the wide form with '?' for each byte
// outside ASCII.
TEST(StreamInfo, NamesNotUtf8KeepTheirBytes) {
    struct Case {
        const char* name;
        std::string stored;
        std::string narrow;
        std::u16string wide;
    } const cases[] = {
        {"InvalidThenCut", Join({"\xFF", std::string(61, 'a'), "\xC3\x9C"}),
         Join({"\xFF", std::string(61, 'a'), "\xC3"}),
         Join({u"?", std::u16string(61, u'a'), u"?"})},
        {"CutSurrogate", Join({std::string(61, 'a'), "\xED\xA0\x80"}),
         Join({std::string(61, 'a'), "\xED\xA0"}), Join({std::u16string(61, u'a'), u"??"})},
        {"ShortInvalid", "a\xC3(", "a\xC3(", u"a?("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVISTREAMINFOA narrow;
        FillStreamInfo(StreamHeader{}, c.stored, &narrow);
        EXPECT_EQ(std::string(narrow.szName), c.narrow);
        AVISTREAMINFOW wide;
        FillStreamInfo(StreamHeader{}, c.stored, &wide);
        EXPECT_EQ(std::u16string(wide.szName), c.wide);
    }
}

}  // namespace
}  // namespace kelvra::avi
