// The read-ahead window in front of the forward scanner's source: which
// reads it saves, and that it never changes a result, on a source that
// grows, fails, or ends inside what the window would read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "forward/avi_raw_stream.h"
#include "forward/read_ahead_source.h"
#include "platform/file.h"
#include "platform/result.h"
#include "reader/avi_file_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"
#include "riff_image.h"
#include "support/bytes.h"
#include "support/riff_open.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using testing::Bytes;
using testing::Ck;
using testing::Hdrl;
using testing::Lst;

constexpr HRESULT kBrokenSector = static_cast<HRESULT>(0x80070017);  // a data error

// Bytes in memory that a test may append to, whose reads it counts, and
// whose reads fail when they touch [failFrom, failTo).
class ScriptedSource final : public ByteSource {
public:
    std::string bytes;
    uint64_t failFrom = UINT64_MAX;
    uint64_t failTo = UINT64_MAX;
    mutable int reads = 0;  // calls of ReadAt and ReadUpToAt

    HRESULT Size(uint64_t* size) const override {
        *size = bytes.size();
        return S_OK;
    }
    HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        ++reads;
        if (Touches(offset, out.size())) return kBrokenSector;
        return MemoryByteSource(Bytes(bytes)).ReadAt(offset, out);
    }
    HRESULT ReadUpToAt(uint64_t offset, std::span<const std::span<uint8_t>> pieces,
                       uint64_t* got) const override {
        ++reads;
        uint64_t total = 0;
        for (const auto& piece : pieces) total += piece.size();
        const uint64_t there = offset < bytes.size() ? bytes.size() - offset : 0;
        if (Touches(offset, std::min(total, there))) return kBrokenSector;
        *got = 0;
        for (const auto& piece : pieces) {
            const auto take = static_cast<size_t>(std::min<uint64_t>(piece.size(), there - *got));
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + *got), take,
                        piece.begin());
            *got += take;
        }
        return S_OK;
    }

private:
    bool Touches(uint64_t offset, uint64_t size) const {
        return size > 0 && offset < failTo && offset + size > failFrom;
    }
};

// `size` bytes of a pattern that tells offsets apart.
std::string Pattern(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return out;
}

struct Step {
    uint64_t offset;
    size_t size;
    HRESULT result;
    int reads;  // reads of the source so far
};

// Runs the steps in order and checks each one's code, the bytes of each
// read that succeeded, and how many reads of the source it took.
void RunSteps(ScriptedSource& source, const ReadAheadSizes& sizes, const std::vector<Step>& steps) {
    const ReadAheadSource ahead(source, sizes);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("read of ")
                         .append(std::to_string(s.size))
                         .append(" at ")
                         .append(std::to_string(s.offset)));
        std::string out(s.size, '#');
        const HRESULT hr =
            ahead.ReadAt(s.offset, {reinterpret_cast<uint8_t*>(out.data()), out.size()});
        EXPECT_EQ(hr, s.result);
        if (hr == S_OK) {
            EXPECT_EQ(out, source.bytes.substr(s.offset, s.size));
        }
        EXPECT_EQ(source.reads, s.reads);
    }
}

const ReadAheadSizes kSmall{64, 32, 8};  // window, straight into the caller's, read after that

TEST(ReadAheadSourceTest, SmallReadsComeFromOneWindowAndLargeOnesGatherTheNextBytes) {
    ScriptedSource source;
    source.bytes = Pattern(1000);
    RunSteps(source, kSmall,
             {
                 {0, 12, S_OK, 1},    // fills the window with [0, 64)
                 {12, 20, S_OK, 1},   // in it
                 {40, 24, S_OK, 1},   // up to its last byte
                 {60, 12, S_OK, 2},   // across its end: a fill from 64
                 {72, 100, S_OK, 3},  // large: the rest straight, [172, 180) gathered
                 {172, 8, S_OK, 3},   // the gathered bytes
                 {176, 12, S_OK, 4},  // across their end: a short fill, as after a large read
                 {188, 20, S_OK, 5},  // across that one's end: a full window again
                 {200, 40, S_OK, 5},  // in it, large as it is
                 {990, 10, S_OK, 6},  // up to the end: the fill gets what is there
                 {995, 10, E_AVI_BADFORMAT, 8},  // past the end, asked again of the source
                 {1000, 0, S_OK, 9},             // nothing: the source checks the offset
             });
}

TEST(ReadAheadSourceTest, BytesAppendedAfterAFillMetTheEndAreRead) {
    ScriptedSource source;
    source.bytes = Pattern(100);
    const ReadAheadSource ahead(source, kSmall);
    std::string out(8, '#');
    auto span = [&out] {
        return std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size());
    };
    ASSERT_EQ(ahead.ReadAt(90, span()), S_OK);  // the window holds [90, 100): the end
    EXPECT_EQ(ahead.ReadAt(96, span()), E_AVI_BADFORMAT);
    const std::string grown = Pattern(300);
    source.bytes.append(grown, 100);
    // Across the old end, from it, and a large read beyond it.
    for (const auto& [offset, size] : {std::pair<uint64_t, size_t>{96, 8}, {100, 8}, {104, 150}}) {
        SCOPED_TRACE(offset);
        out.assign(size, '#');
        ASSERT_EQ(ahead.ReadAt(offset, span()), S_OK);
        EXPECT_EQ(out, grown.substr(offset, size));
    }
}

TEST(ReadAheadSourceTest, AFailedFillLeavesTheBytesAskedToAPlainRead) {
    struct Case {
        const char* what;
        uint64_t failFrom, failTo;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"bytes only the window would read",
         50,
         51,
         {{0, 12, S_OK, 2}, {12, 12, S_OK, 4}, {51, 12, S_OK, 5}}},
        {"the bytes asked", 10, 11, {{0, 12, kBrokenSector, 2}, {20, 12, S_OK, 3}}},
        {"bytes a large read would gather",
         150,
         151,
         {{0, 12, S_OK, 1}, {100, 48, S_OK, 3}, {151, 8, S_OK, 4}}},
        {"a large read's own bytes", 120, 121, {{100, 48, kBrokenSector, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSource source;
        source.bytes = Pattern(1000);
        source.failFrom = c.failFrom;
        source.failTo = c.failTo;
        RunSteps(source, kSmall, c.steps);
    }
}

// A recording still being written: the scanner's window met the end of the
// file inside a chunk's header, or inside its data, or before its pad
// byte; the writer then finished the chunk and wrote more. Every chunk is
// found whole, through a window that reads the whole file in one go.
TEST(ReadAheadSourceTest, ScannerFindsChunksAppendedAfterItsWindowMetTheEnd) {
    const std::string head = Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "first")));
    const std::string rest = Ck("00dc", "secnd", 'p') + Ck("01wb", "other") + Ck("00dc", "third");
    // Bytes of `rest` there when the window filled: none, a header cut
    // short, a header alone, data cut short, data without its pad byte, a
    // whole chunk.
    const size_t cuts[] = {0, 3, 8, 11, 13, 14};
    for (const size_t cut : cuts) {
        SCOPED_TRACE(cut);
        ScriptedSource source;
        source.bytes = head + rest.substr(0, cut);
        AviRawStream scanner;
        const uint64_t moviAt = head.find("LIST", 12 + Hdrl().size());
        ASSERT_EQ(scanner.OpenSource(source, 0, {moviAt}), S_OK);
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        std::string data(scanner.Size(), '#');
        ASSERT_EQ(scanner.ReadChunkData(data.data()), S_OK);
        EXPECT_EQ(data, "first");
        source.bytes += rest.substr(cut);
        for (const std::string expected : {"secnd", "third"}) {
            ASSERT_EQ(scanner.NextChunk(), S_OK);
            data.assign(scanner.Size(), '#');
            ASSERT_EQ(scanner.ReadChunkData(data.data()), S_OK);
            EXPECT_EQ(data, expected);
        }
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    }
}

// The same on a file: the window's reads are system reads that met the
// file's end, and the appended bytes come from the file itself.
TEST(ReadAheadSourceTest, ScannerOnAFileFindsAChunkWrittenAfterItsWindowMetTheEnd) {
    const testing::TempDir dir;
    const std::string path = dir.File("growing.avi");
    const std::string head = Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "first")));
    const std::string late = Ck("00dc", std::string(3000, 'L'));
    std::ofstream(path, std::ios::binary) << head << late.substr(0, 9);
    RiffFile riff;
    ASSERT_TRUE(testing::OpenForReading(path, &riff));
    AviFileOffsets offsets;
    offsets.moviOffsets = {head.find("LIST", 12 + Hdrl().size())};
    AviRawStream scanner;
    ASSERT_EQ(scanner.Open(riff, 0, offsets), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    std::string data(scanner.Size(), '#');
    ASSERT_EQ(scanner.ReadChunkData(data.data()), S_OK);
    EXPECT_EQ(data, "first");
    std::ofstream(path, std::ios::binary | std::ios::app) << late.substr(9);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    data.assign(scanner.Size(), '#');
    ASSERT_EQ(scanner.ReadChunkData(data.data()), S_OK);
    EXPECT_EQ(data, std::string(3000, 'L'));
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// What the scan costs in reads of the source: small chunks many to a read,
// a large chunk one read with the header after it.
TEST(ReadAheadSourceTest, ScannerReadsSmallChunksManyToAReadAndALargeOneInOne) {
    struct Case {
        const char* what;
        size_t dataSize;
        int chunks;
        int mostReads;
    };
    const Case cases[] = {
        // 100 chunks of 108 bytes in a window of 4 KiB: 3 fills.
        {"small", 100, 100, 4},
        // Each a read of its own data with the next header; one more for
        // the first header.
        {"large", 20000, 20, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string movi;
        for (int i = 0; i < c.chunks; ++i)
            movi += Ck(i % 2 ? "00dc" : "00db", testing::Payload(c.dataSize, i));
        const std::string head = Lst("RIFF", "AVI ", Hdrl()) + "LIST";
        ScriptedSource source;
        source.bytes =
            head + testing::Le32Bytes(static_cast<uint32_t>(movi.size() + 4)) + "movi" + movi;
        testing::Put32(&source.bytes, 4, static_cast<uint32_t>(source.bytes.size() - 8));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, 0, {head.size() - 4}, false, {4096, 16384, 64}), S_OK);
        const int before = source.reads;
        std::string data;
        for (int i = 0; i < c.chunks; ++i) {
            ASSERT_EQ(scanner.NextChunk(), S_OK);
            data.assign(scanner.Size(), '#');
            ASSERT_EQ(scanner.ReadChunkData(data.data()), S_OK);
            ASSERT_EQ(data, testing::Payload(c.dataSize, i));
        }
        EXPECT_LE(source.reads - before, c.mostReads);
    }
}

}  // namespace
}  // namespace kelvra::avi
