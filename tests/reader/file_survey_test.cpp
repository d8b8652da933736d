// AviFileSurvey: what it finds in files the writer finished, in files
// whose writer stopped, and in damaged ones, and that its judgement of a
// file that adds up is the file structure parser's.
#include "reader/avi_file_survey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "hand_made.h"
#include "layout/avi_layout.h"
#include "reader/avi_file_offset_parser.h"
#include "riff/byte_source.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

AviFileSurvey Survey(const std::string& bytes) {
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    AviFileSurvey survey;
    EXPECT_EQ(SurveyFile(source, &survey), S_OK);
    return survey;
}

// Whether the file structure parser accepts `bytes`, and its record.
HRESULT Parse(const std::string& bytes, AviFileOffsets* record) {
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return AviFileOffsetParser::ParseSource(source, record);
}

// A finished two-stream file with a trailer, and the file as its writer
// left it before the release (samples after the sizes last written).
struct Files {
    std::string finished;
    std::string stopped;
};

Files WriteFiles() {
    TempDir dir;
    const std::string path = dir.File("survey.avi");
    Files f;
    SetupWriter w(path, WithTrailer(2));
    w.DoAll({Plain(0, 1001, 1), Plain(1, 64, 2), Plain(0, 2000, 3)});
    EXPECT_EQ(AVIFileUpdateHeaders(w.file()), S_OK);
    w.DoAll({Plain(0, 333, 4), Plain(1, 65, 5)});
    f.stopped = ReadWholeFile(path);
    EXPECT_EQ(w.Release(), S_OK);
    f.finished = ReadWholeFile(path);
    return f;
}

TEST(FileSurvey, AFinishedFile) {
    const Files files = WriteFiles();
    const std::string& bytes = files.finished;
    const AviFileSurvey s = Survey(bytes);
    ASSERT_EQ(s.riffs.size(), 3u);
    EXPECT_EQ(s.riffs[0].form, fcc::kAvi);
    EXPECT_EQ(s.riffs[1].form, fcc::kExtn);
    EXPECT_EQ(s.riffs[2].form, fcc::kEnd);
    EXPECT_EQ(s.riffs[2].DeclaredEnd(), bytes.size());
    EXPECT_EQ(s.topLevelEnd, TopLevelEnd::kEndRiff);
    EXPECT_EQ(s.bytesAfterEnd, 0u);
    EXPECT_TRUE(s.finished);
    EXPECT_TRUE(s.AddsUp());
    EXPECT_EQ(s.movieRiffs, 1u);
    ASSERT_TRUE(s.lastMovi.found);
    // The movi list ends the AVI RIFF; the trailer follows it.
    EXPECT_EQ(s.lastMovi.DeclaredEnd(), s.riffs[0].DeclaredEnd());
    EXPECT_EQ(s.lastMovi.bytesAfter, bytes.size() - s.lastMovi.DeclaredEnd());
    EXPECT_EQ(s.lastMovi.idAfter, fcc::kRiff);

    // Inside, the parser's own record.
    AviFileOffsets parsed;
    ASSERT_EQ(Parse(bytes, &parsed), S_OK);
    EXPECT_EQ(s.offsets.avihOffset, parsed.avihOffset);
    EXPECT_EQ(s.offsets.dmlhOffset, parsed.dmlhOffset);
    EXPECT_EQ(s.offsets.moviOffsets, parsed.moviOffsets);
    EXPECT_EQ(s.offsets.strlOffsets, parsed.strlOffsets);
    EXPECT_EQ(s.offsets.dataChunkOffsets, parsed.dataChunkOffsets);
    EXPECT_TRUE(s.faults.empty());

    const AviFileView view = AviFileView::Parse(bytes);
    ASSERT_EQ(view.error(), "");
    EXPECT_EQ(s.avih.size, MainHeader::kPayloadSize);
    ASSERT_TRUE(s.mainHeader);
    EXPECT_EQ(s.mainHeader->dwTotalFrames, view.avih().dwTotalFrames);
    EXPECT_EQ(s.dmlh.size, ExtendedHeader::kPayloadSize);
    ASSERT_TRUE(s.extendedHeader);
    EXPECT_EQ(s.extendedHeader->dwTotalFrames, 3u);
    EXPECT_FALSE(s.idx1.present());
    ASSERT_EQ(s.streams.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const SurveyedStream& st = s.streams[n];
        EXPECT_EQ(st.listStatus, S_OK);
        EXPECT_EQ(st.strh.size, StreamHeader::kPayloadSize);
        ASSERT_TRUE(st.header);
        EXPECT_EQ(st.header->fccType, n == 0 ? fcc::kVids : fcc::kAuds);
        EXPECT_EQ(st.header->dwLength, view.strh(n).dwLength);
        ASSERT_TRUE(st.superIndex);
        EXPECT_EQ(st.superIndex->Check(), S_OK);
        EXPECT_EQ(st.superIndex->nEntriesInUse, view.indx(n).entries.size());
        std::vector<SuperIndexEntry> entries;
        const MemoryByteSource source(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_EQ(ReadSuperIndexEntries(source, st.indx.offset, *st.superIndex, &entries), S_OK);
        ASSERT_EQ(entries.size(), view.indx(n).entries.size());
        EXPECT_EQ(entries[0].qwOffset, view.indx(n).entry(0).qwOffset);
        StdIndexHeader ix;
        EXPECT_EQ(ReadStdIndexHeader(source, entries[0].qwOffset, &ix), S_OK);
        EXPECT_EQ(ix.nEntriesInUse, n == 0 ? 3u : 2u);
    }
}

TEST(FileSurvey, ARecordingWhoseWriterStopped) {
    const std::string bytes = WriteFiles().stopped;
    const AviFileSurvey s = Survey(bytes);
    // The RIFF's size is that of the last update: samples follow it at the
    // top level, and no RIFF reaches an END RIFF.
    ASSERT_EQ(s.riffs.size(), 1u);
    EXPECT_LT(s.riffs[0].DeclaredEnd(), bytes.size());
    EXPECT_EQ(s.topLevelEnd, TopLevelEnd::kNotRiff);
    EXPECT_EQ(s.TopLevelStop(), s.riffs[0].DeclaredEnd());
    EXPECT_FALSE(s.finished);
    EXPECT_FALSE(s.AddsUp());
    EXPECT_EQ(s.movieRiffs, 1u);
    ASSERT_TRUE(s.lastMovi.found);
    EXPECT_EQ(s.lastMovi.DeclaredEnd(), s.riffs[0].DeclaredEnd());
    EXPECT_EQ(s.lastMovi.bytesAfter, bytes.size() - s.lastMovi.DeclaredEnd());
    EXPECT_TRUE(IsWrittenMoviChunkId(s.lastMovi.idAfter)) << FourccString(s.lastMovi.idAfter);
    EXPECT_TRUE(s.faults.empty()) << "inside its stated size the RIFF adds up";
    EXPECT_EQ(s.streams.size(), 2u);
}

// A table of files made from the finished one: what the survey says of
// each, and that it adds up exactly when the parser accepts a file of RIFFs.
struct SurveyCase {
    const char* name;
    std::function<std::string(const std::string& finished)> make;
    bool finished;
    TopLevelEnd end;
    size_t movieRiffs;
    bool moviFound;
    size_t faults;
};

void PrintTo(const SurveyCase& c, std::ostream* os) { *os << c.name; }

std::string Junk(size_t payload) {
    return "JUNK" + Le32Bytes(static_cast<uint32_t>(payload)) + std::string(payload, 'j');
}

const SurveyCase kCases[] = {
    {"Finished", [](const std::string& f) { return f; }, true, TopLevelEnd::kEndRiff, 1, true, 0},
    // The structure ends at the END RIFF: what follows is not looked at.
    {"JunkAfterTheEndRiff", [](const std::string& f) { return f + Junk(4); }, true,
     TopLevelEnd::kEndRiff, 1, true, 0},
    // The old trailer set aside by a release that stopped part-way.
    {"JunkInPlaceOfTheExtnRiff",
     [](const std::string& f) {
         const AviFileView view = AviFileView::Parse(f);
         std::string b = f;
         b.replace(view.riffs()[0].offset + 8 + view.riffs()[0].size, 4, "JUNK");
         return b;
     },
     true, TopLevelEnd::kEndRiff, 1, true, 0},
    {"JunkBeforeTheEndRiff",
     [](const std::string& f) {
         return f.substr(0, f.size() - 12) + Junk(4) + f.substr(f.size() - 12);
     },
     false, TopLevelEnd::kNotRiff, 1, true, 0},
    {"NoEndRiff", [](const std::string& f) { return f.substr(0, f.size() - 12); }, false,
     TopLevelEnd::kFileEnd, 1, true, 0},
    {"FiveBytesAfterTheEnd", [](const std::string& f) { return f + "RIFF\x01"; }, true,
     TopLevelEnd::kEndRiff, 1, true, 0},
    {"CutInTheMovieData",
     [](const std::string& f) {
         const AviFileView view = AviFileView::Parse(f);
         return f.substr(0, view.riffs()[0].moviOffset + 40);
     },
     false, TopLevelEnd::kFileEnd, 1, true, 1},
    {"AvixFirst",
     [](const std::string& f) {
         std::string b = f;
         b.replace(8, 4, "AVIX");
         return b;
     },
     true, TopLevelEnd::kEndRiff, 0, false, 0},
    {"AChunkBeforeTheMovi",
     [](const std::string& f) {
         const AviFileView view = AviFileView::Parse(f);
         std::string b = f;
         b.insert(view.riffs()[0].moviOffset, Junk(2));
         AddToSize(&b, 0, 10);
         return b;
     },
     true, TopLevelEnd::kEndRiff, 1, false, 0},
    {"AHeaderListTwoBytesShort",
     [](const std::string& f) {
         std::string b = f;
         AddToSize(&b, 12, -2);  // hdrl: its last child now runs past it
         return b;
     },
     true, TopLevelEnd::kEndRiff, 1, false, 2},
    {"Empty", [](const std::string&) { return std::string(); }, false, TopLevelEnd::kFileEnd, 0,
     false, 0},
    // Sizes as a writer to a pipe leaves them, without its trailer: the
    // readers take them to the end of the file, the survey does not.
    {"SizesLeftOpen",
     [](const std::string& f) {
         const AviFileView view = AviFileView::Parse(f);
         std::string b = f.substr(0, view.riffs()[0].offset + 8 + view.riffs()[0].size);
         Put32(&b, 4, 0xFFFFFFFFu);
         Put32(&b, view.riffs()[0].moviOffset + 4, 0xFFFFFFFFu);
         return b;
     },
     false, TopLevelEnd::kFileEnd, 1, true, 1},
    {"NoRiff", [](const std::string&) { return Junk(20); }, false, TopLevelEnd::kNotRiff, 0, false,
     0},
};

class SurveyTable : public ::testing::TestWithParam<SurveyCase> {};

TEST_P(SurveyTable, FindsWhatTheFileHolds) {
    static const std::string finished = WriteFiles().finished;
    const SurveyCase& c = GetParam();
    const std::string bytes = c.make(finished);
    const AviFileSurvey s = Survey(bytes);
    EXPECT_EQ(s.finished, c.finished);
    EXPECT_EQ(s.topLevelEnd, c.end);
    EXPECT_EQ(s.movieRiffs, c.movieRiffs);
    EXPECT_EQ(s.lastMovi.found, c.moviFound);
    EXPECT_EQ(s.faults.size(), c.faults);
    for (const StructureFault& f : s.faults) {
        EXPECT_LE(f.offset + f.rest, bytes.size());
        EXPECT_GT(f.rest, 0u);
    }
    // The survey's judgement and the parser's agree on files of RIFFs,
    // but for sizes the parser takes to the end of the file, which the
    // survey does not.
    AviFileOffsets parsed;
    const HRESULT hr = Parse(bytes, &parsed);
    EXPECT_FALSE(s.offsets.riffToFileEnd || s.offsets.moviToFileEnd);
    if (parsed.riffToFileEnd || parsed.moviToFileEnd) {
        EXPECT_FALSE(s.AddsUp());
    } else if (c.end != TopLevelEnd::kNotRiff) {
        EXPECT_EQ(s.AddsUp(), hr == S_OK) << std::hex << hr;
    }
    if (s.AddsUp()) {
        EXPECT_EQ(s.offsets.moviOffsets, parsed.moviOffsets);
        EXPECT_EQ(s.offsets.strlOffsets, parsed.strlOffsets);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SurveyTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SurveyCase>& info) {
                             return std::string(info.param.name);
                         });

// Stream numbers have two digits: lists past the hundredth are counted in
// the record but not surveyed.
TEST(FileSurvey, SurveysAtMostAHundredStreams) {
    for (const int streams : {100, 101}) {
        SCOPED_TRACE(streams);
        const fuzz::Blob made = fuzz::CompactFile(streams, 1, false);
        const AviFileSurvey s = Survey(std::string(made.begin(), made.end()));
        EXPECT_EQ(s.offsets.strlOffsets.size(), static_cast<size_t>(streams));
        EXPECT_EQ(s.streams.size(), 100u);
    }
}

// A file of many damaged RIFFs: each is described, but the faults kept
// stay few, whatever the file's size.
TEST(FileSurvey, KeepsAFewFaultsOfMany) {
    std::string bytes;
    for (int r = 0; r < 200; ++r) bytes += "RIFF" + Le32Bytes(5) + "AVI " + std::string(2, 'x');
    const AviFileSurvey s = Survey(bytes);
    EXPECT_EQ(s.riffs.size(), 200u);
    EXPECT_EQ(s.topLevelEnd, TopLevelEnd::kFileEnd);
    EXPECT_EQ(s.faults.size(), kMaxStructureFaults);
    EXPECT_EQ(s.faults.front().offset, 12u) << "the first is kept";
    EXPECT_FALSE(s.AddsUp());
}

TEST(FileSurvey, IndexRecordsOutsideTheFileAreRefused) {
    const std::string bytes = WriteFiles().finished;
    const MemoryByteSource source(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const AviFileSurvey s = Survey(bytes);
    ASSERT_TRUE(s.streams.at(0).superIndex);
    SuperIndexHeader header = *s.streams[0].superIndex;
    header.nEntriesInUse = 0x0FFFFFFF;  // far more entries than the file holds
    std::vector<SuperIndexEntry> entries;
    EXPECT_EQ(ReadSuperIndexEntries(source, s.streams[0].indx.offset, header, &entries),
              E_AVI_BADFORMAT);
    StdIndexHeader ix;
    EXPECT_EQ(ReadStdIndexHeader(source, bytes.size() - 16, &ix), E_AVI_BADFORMAT);
    EXPECT_EQ(ReadStdIndexHeader(source, s.streams[0].indx.offset, &ix), E_AVI_BADFORMAT)
        << "a super index is no standard index";
}

}  // namespace
}  // namespace kelvra::avi::testing
