// Host stream descriptions become stream records, and stream headers
// become host stream descriptions again, narrow and wide.
#include "interface/stream_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
}  // namespace kelvra::avi
