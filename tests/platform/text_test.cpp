// UTF-8 and UTF-16 conversion of names.
#include <string>

#include <gtest/gtest.h>

#include "platform/result.h"
#include "platform/text.h"

namespace kelvra::avi::platform {
namespace {

// Checks the conversions between UTF-8 and UTF-16 and the trimming of a character cut off at the
// end of a byte string. Utf8ToUtf16 reports malformed input through its HRESULT, while Utf16ToUtf8
// returns a string directly and puts question marks in place of lone surrogates. The tables
// concentrate on the edges of each encoded length and of the surrogate range, where a wrong bound
// would show.
TEST(Text, ValidUtf8RoundTrips) {
    struct Case {
        const char* name;
        const char* utf8;
        std::u16string utf16;
    } const cases[] = {
        {"Empty", "", u""},
        {"Ascii", "movie.avi", u"movie.avi"},
        {"TwoByteLowest", "\xC2\x80", {char16_t(0x0080)}},
        {"TwoByte", "caf\xC3\xA9", {u'c', u'a', u'f', char16_t(0x00E9)}},
        {"TwoByteHighest", "\xDF\xBF", {char16_t(0x07FF)}},
        {"ThreeByteLowest", "\xE0\xA0\x80", {char16_t(0x0800)}},
        {"ThreeByteEuro", "\xE2\x82\xAC", {char16_t(0x20AC)}},
        {"BelowSurrogates", "\xED\x9F\xBF", {char16_t(0xD7FF)}},
        {"AboveSurrogates", "\xEE\x80\x80", {char16_t(0xE000)}},
        {"ThreeByteHighest", "\xEF\xBF\xBF", {char16_t(0xFFFF)}},
        {"FourByteLowest", "\xF0\x90\x80\x80", {char16_t(0xD800), char16_t(0xDC00)}},
        {"FourByteEmoji", "\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
        {"FourByteHighest", "\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"Mixed",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         {u'a', char16_t(0x00E9), char16_t(0x20AC), char16_t(0xD83D), char16_t(0xDE00), u'z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with old text proves that the conversion replaces the output instead of
        // appending to it, and that the empty input clears it.
        std::u16string wide = u"stale";
        EXPECT_EQ(Utf8ToUtf16(c.utf8, &wide), S_OK);
        EXPECT_EQ(wide, c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

// Bytes can have the right shape and still be refused. C0 AF would decode to 0x2F, a slash that
// fits in one byte, and E0 9F BF to 0x7FF, which fits in two. F4 90 80 80 would be 0x110000, just
// past the last code point. Surrogates encoded as three bytes each are refused even when they form
// a pair.
TEST(Text, InvalidUtf8IsRefused) {
    struct Case {
        const char* name;
        const char* utf8;
    } const cases[] = {
        {"LoneContinuation", "\x80"},
        {"ContinuationAfterAscii", "ab\xBF"},
        {"BadContinuation", "\xC3\x28"},
        {"TruncatedTwoByte", "x\xC3"},
        {"TruncatedThreeByte", "\xE2\x82"},
        {"TruncatedFourByte", "\xF0\x9F\x98"},
        {"ThreeByteInterrupted", "\xE2\x41\xAC"},
        {"OverlongSlash", "\xC0\xAF"},
        {"OverlongTwoByte", "\xC1\xBF"},
        {"OverlongThreeByte", "\xE0\x80\xAF"},
        {"OverlongThreeByteHighest", "\xE0\x9F\xBF"},
        {"OverlongFourByte", "\xF0\x80\x80\xAF"},
        {"OverlongFourByteHighest", "\xF0\x8F\xBF\xBF"},
        {"HighSurrogate", "\xED\xA0\x80"},
        {"LowSurrogate", "\xED\xBF\xBF"},
        {"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80"},
        {"AboveMaximum", "\xF4\x90\x80\x80"},
        {"LeadF5", "\xF5\x80\x80\x80"},
        {"FiveByteForm", "\xF8\x88\x80\x80\x80"},
        {"LeadFF", "\xFF"},
        {"InvalidAfterValid", "ok\xC3\xA9\xC0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string wide;
        // Only the result is checked, so the test sets no rule for what the output holds after a
        // failure.
        EXPECT_EQ(Utf8ToUtf16(c.utf8, &wide), kNoUnicodeTranslation);
    }
}

// A tail is dropped only if more bytes could still complete it. ED 9F can become U+D7FF, so "a"
// plus those bytes gives 1; ED A0 could only lead to a surrogate, so it stays and the length is 3.
// This keeps malformed input visible to a later conversion instead of trimming it away.
TEST(Text, WholeCharacterLengthDropsOnlyACharacterCutAtTheEnd) {
    struct Case {
        const char* name;
        std::string utf8;
        // Counted in bytes, not characters: the WholeCharacters row is 3 + 2 + 3 + 4 = 12.
        size_t length;
    } const cases[] = {
        {"Empty", "", 0},
        {"Ascii", "movie", 5},
        {"WholeCharacters", "caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 12},
        {"TwoByteCutAfterOne", "caf\xC3", 3},
        {"ThreeByteCutAfterOne", "a\xE2", 1},
        {"ThreeByteCutAfterTwo", "a\xE2\x82", 1},
        {"FourByteCutAfterOne", "a\xF0", 1},
        {"FourByteCutAfterTwo", "a\xF0\x9F", 1},
        {"FourByteCutAfterThree", "a\xF0\x9F\x98", 1},
        {"OnlyACutCharacter", "\xF0\x9F\x98", 0},
        // Starts that some continuation bytes still make a character of,
        // next to the forbidden ranges.
        {"CutLeadOfSurrogateRange", "a\xED", 1},
        {"CutLeadOfOverlongRange", "a\xE0", 1},
        {"CutLeadOfRangePastMaximum", "a\xF4", 1},
        {"CutBelowSurrogates", "a\xED\x9F", 1},
        {"CutAtLowestThreeByte", "a\xE0\xA0", 1},
        {"CutAtHighestFourByte", "a\xF4\x8F\xBF", 1},
        // Ends that no continuation bytes make a character of stay.
        {"CutSurrogate", "a\xED\xA0", 3},
        {"CutOverlongThreeByte", "a\xE0\x9F", 3},
        {"CutOverlongFourByte", "a\xF0\x8F", 3},
        {"CutAboveMaximum", "a\xF4\x90", 3},
        {"OverlongLead", "a\xC1", 2},
        {"LeadF5", "a\xF5", 2},
        {"LoneContinuationAtTheEnd", "a\x80", 2},
        {"BadContinuationAtTheEnd", "a\xE2\x41", 3},
        // Not UTF-8 before the end: the cut character stays too.
        {"InvalidBeforeACutCharacter",
         "\xFF"
         "a\xC3",
         3},
        {"InvalidInTheMiddle", "a\xC3\x28z", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WholeCharacterLength(c.utf8), c.length);
    }
}

// A null pointer gets its own error, distinct from the one for malformed text and from the success
// that an empty string gives.
TEST(Text, NullTextIsRefused) {
    std::u16string wide;
    EXPECT_EQ(Utf8ToUtf16(nullptr, &wide), E_POINTER);
}

// Each unpaired unit becomes one question mark, so a reversed pair gives two. In HighBeforeAPair
// only the first unit is replaced: the second high surrogate must stay available to pair with the
// low one after it.
TEST(Text, LoneSurrogatesBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::u16string utf16;
        const char* utf8;
    } const cases[] = {
        {"HighInTheMiddle", {u'a', char16_t(0xD800), u'b'}, "a?b"},
        {"LowAlone", {char16_t(0xDC00)}, "?"},
        {"HighAtTheEnd", {u'x', char16_t(0xD83D)}, "x?"},
        {"PairReversed", {char16_t(0xDE00), char16_t(0xD83D)}, "??"},
        {"HighBeforeAPair",
         {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "?\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Text, Utf16ConversionStopsAtTheGivenLength) {
    // The array has no terminating zero, so the length argument alone bounds the read. It counts
    // UTF-16 units, and the pair takes up two of the four.
    const char16_t text[] = {u'a', u'b', char16_t(0xD83D), char16_t(0xDE00)};
    EXPECT_EQ(Utf16ToUtf8(text, 2), "ab");
    // A pair cut by the length is a lone surrogate.
    EXPECT_EQ(Utf16ToUtf8(text, 3), "ab?");
}

}  // namespace
}  // namespace kelvra::avi::platform
