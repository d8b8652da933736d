// The sequential movi scanner: hand-built images in memory (lists, the
// file's tail, damaged headers, side chunks) and one file the writer wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraAVI2.h"
#include "forward/avi_raw_stream.h"
#include "platform/file.h"
#include "platform/result.h"
#include "reader/avi_file_offset_parser.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"
#include "riff_image.h"
#include "support/bytes.h"
#include "support/riff_open.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using testing::Bytes;
using testing::Ck;
using testing::FourccOf;
using testing::Hdrl;
using testing::Le32Bytes;
using testing::Lst;

// Looks for the first match at or after `from`, which lets a caller start behind earlier matches.
// A failed search marks the test as failed but does not stop it: npos is then returned as a huge
// offset.
uint64_t OffsetOf(const std::string& image, std::string_view needle, size_t from = 0) {
    const size_t at = image.find(needle, from);
    EXPECT_NE(at, std::string::npos) << needle;
    return at;
}

// The movi offsets as the file's parser finds them (the image must be whole).
std::vector<uint64_t> ParsedMovis(const std::string& image) {
    // A parser failure is recorded without ending the test, so callers that index the result
    // assert its size first.
    const MemoryByteSource source(Bytes(image));
    AviFileOffsets offsets;
    EXPECT_EQ(AviFileOffsetParser::ParseSource(source, &offsets), S_OK);
    return offsets.moviOffsets;
}

// The defaulted comparison covers both fields, so whole vectors of chunks can be compared in one
// EXPECT_EQ.
struct Found {
    std::string id;
    std::string data;  // the data without a pad byte, as ReadChunkData delivers it
    friend bool operator==(const Found&, const Found&) = default;
};

// googletest finds this by argument-dependent lookup and prints a mismatch as id:data instead of a
// byte dump.
void PrintTo(const Found& f, std::ostream* os) { *os << f.id << ":" << f.data; }

// The chunk last found, read in full into a buffer one byte longer than
// its size, whose last byte must stay untouched.
Found Read(AviRawStream& scanner) {
    Found f{testing::FourccString(scanner.ChunkId()), {}};
    // Bounds the allocation below at 1 MiB. A damaged size such as 0xFFFFFFFF, wrongly reported as
    // a found chunk, then fails the test instead of asking for 4 GiB.
    if (scanner.Size() > (1u << 20)) {
        ADD_FAILURE() << "size " << scanner.Size();
        return f;
    }
    // For size 7 the buffer holds eight '#', and index 7 must still be '#' after the read. The
    // images pad with letters such as 'p', 'q' and 'Z', so a copied pad byte shows up as a change.
    f.data.assign(static_cast<size_t>(scanner.Size()) + 1, '#');
    EXPECT_EQ(scanner.ReadChunkData(f.data.data()), S_OK);
    EXPECT_EQ(f.data.back(), '#') << "a byte read past the chunk's size";
    f.data.pop_back();
    return f;
}

// Every chunk up to the first code other than S_OK, which is returned.
HRESULT ScanAll(AviRawStream& scanner, std::vector<Found>* out) {
    // Each chunk is read before the next one is looked for, so the scan goes on from behind
    // consumed data. The returned code tells a clean end (E_AVI_NOMORESAMPLES) from damage
    // (E_AVI_BADFORMAT), and callers check it along with the chunks.
    for (;;) {
        const HRESULT hr = scanner.NextChunk();
        if (hr != S_OK) return hr;
        out->push_back(Read(scanner));
    }
}

// "AVI " with hdrl, a movi list (own chunks, other streams, an index chunk,
// JUNK, a nested list) and idx1, then an "AVIX" RIFF with one more list.
std::string BaseImage() {
    // The chunks between "aaa" and "cc" are there to be passed over by a scan of stream 0. "ix00"
    // carries the digits 00 at the end of its id, not at the start, and the "00dc" inside the "rec
    // " list must not be delivered, since a nested list is stepped over whole.
    const std::string movi1 =
        Lst("LIST", "movi",
            Ck("00dc", "aaa", 'p') + Ck("01wb", "bbbb") + Ck("ix00", std::string(8, 'i')) +
                Ck("JUNK", "jj") + Lst("LIST", "rec ", Ck("00dc", "nested")) + Ck("00db", "cc"));
    // The idx1 data begins with the bytes "00dc", so a walk that lost its chunk boundaries could
    // take an index entry for a sample header.
    const std::string avi =
        Lst("RIFF", "AVI ", Hdrl() + movi1 + Ck("idx1", "00dc" + std::string(12, 'x')));
    // The last chunk of the image has one byte of data and a pad byte, so the end of the file is
    // met right after a pad byte.
    const std::string avix =
        Lst("RIFF", "AVIX", Lst("LIST", "movi", Ck("00dc", "dddd") + Ck("01wb", "e", 'q')));
    return avi + avix;
}

// Scans the same image once per stream number with a fresh scanner and checks that chunks from
// both lists come out in file order, with idx1 and the second RIFF's header between them left out.
TEST(AviRawStreamTest, TwoRiffsWithIdx1BetweenDeliverEachStreamsChunksInFileOrder) {
    const std::string image = BaseImage();
    const std::vector<uint64_t> movis = ParsedMovis(image);
    ASSERT_EQ(movis.size(), 2u);
    struct Case {
        uint16_t number;
        std::vector<Found> expected;
    };
    // Stream 2 has no chunk at all. Opening still succeeds, and the first NextChunk walks both
    // lists and reports the end.
    const Case cases[] = {
        {0, {{"00dc", "aaa"}, {"00db", "cc"}, {"00dc", "dddd"}}},
        {1, {{"01wb", "bbbb"}, {"01wb", "e"}}},
        {2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const MemoryByteSource source(Bytes(image));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, c.number, movis), S_OK);
        std::vector<Found> found;
        EXPECT_EQ(ScanAll(scanner, &found), E_AVI_NOMORESAMPLES);
        EXPECT_EQ(found, c.expected);
        // The end is sticky: repeated calls give the same code, and Peek agrees with NextChunk.
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
        EXPECT_EQ(scanner.Peek(), E_AVI_NOMORESAMPLES);
    }
}

// The list holds pairs of ids with swapped digits, 09 with 90 and 10 with 01, so a scanner that
// compared the digits in the wrong order, or just one of them, would deliver the wrong data.
TEST(AviRawStreamTest, StreamTagsMatchBothDigitsTensFirst) {
    const std::string image =
        Lst("RIFF", "AVI ",
            Hdrl() + Lst("LIST", "movi",
                         Ck("00dc", "t00") + Ck("09dc", "t09") + Ck("90dc", "t90") +
                             Ck("10wb", "t10") + Ck("01wb", "t01") + Ck("99dc", "t99")));
    const std::vector<uint64_t> movis = ParsedMovis(image);
    struct Case {
        uint16_t number;
        std::string id;
    };
    // Number 10 must find "10wb"; with units first it would find "01wb" and deliver "t01".
    // Likewise 9 would find "90dc". The chunk "t90" is asked for by no row and serves as the wrong
    // answer for 9.
    const Case cases[] = {{0, "00dc"}, {9, "09dc"}, {10, "10wb"}, {99, "99dc"}, {1, "01wb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const MemoryByteSource source(Bytes(image));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, c.number, movis), S_OK);
        std::vector<Found> found;
        EXPECT_EQ(ScanAll(scanner, &found), E_AVI_NOMORESAMPLES);
        // Rebuilds the data from the id's two digits: "10wb" gives "t10".
        std::string data = "t";
        data.append(c.id, 0, 2);  // 3 bytes: the pad byte is stepped over, not delivered
        const std::vector<Found> expected = {{c.id, data}};
        EXPECT_EQ(found, expected);
    }
}

// An empty movi list has size 4, just its type, so its end is reached before any chunk header. The
// scanner must then report the end of the samples, or go on to a following list, without trying to
// read a header inside the empty one.
TEST(AviRawStreamTest, EmptyMoviListIsLeftAtOnce) {
    const std::string alone = Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", ""));
    const std::string followed =
        alone + Lst("RIFF", "AVIX", Lst("LIST", "movi", Ck("00dc", "after")));
    {
        const MemoryByteSource source(Bytes(alone));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(alone)), S_OK);
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    }
    // With a second list given, the same empty list is passed through and the chunk behind it is
    // found by the first NextChunk.
    const MemoryByteSource source(Bytes(followed));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(followed)), S_OK);
    std::vector<Found> found;
    EXPECT_EQ(ScanAll(scanner, &found), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(found, (std::vector<Found>{{"00dc", "after"}}));
}

// The image does hold movi lists, but the scanner relies on the offsets it is given and does not
// search for lists itself. With none given, the end is reported by the open call already and
// repeated by NextChunk.
TEST(AviRawStreamTest, WithoutAnyListOpenReportsNoMoreSamples) {
    const std::string image = BaseImage();
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    EXPECT_EQ(scanner.OpenSource(source, 0, {}), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// The size in a chunk header leaves out the pad byte, but the next header starts behind it. Both
// sides are checked here: Size() is 7, not 8, and the following chunk is still found.
TEST(AviRawStreamTest, OddSizeIsDeliveredWithoutItsPadByte) {
    const std::string image =
        Lst("RIFF", "AVI ",
            Hdrl() + Lst("LIST", "movi", Ck("00dc", "1234567", 'Z') + Ck("00dc", "89")));
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(image)), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(scanner.ChunkId(), FourccOf("00dc"));
    EXPECT_EQ(scanner.Size(), 7u);
    EXPECT_EQ(Read(scanner).data, "1234567");
    // The pad byte 'Z' is stepped over to the next chunk.
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    // Had the scanner gone on from byte 7, the next id would have read "Z00d" and this chunk would
    // not have been found.
    EXPECT_EQ(scanner.Size(), 2u);
    EXPECT_EQ(Read(scanner).data, "89");
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// After the last list, the scanner goes on through whatever chunks follow up to the end of the
// file, and delivers those of its stream. Each row gives the list offsets by hand or from a whole
// image, as the added tail is not part of any listed movi.
TEST(AviRawStreamTest, TheFilesTailIsWalkedAfterTheLastList) {
    struct Case {
        const char* what;
        std::string image;
        std::vector<uint64_t> movis;
        std::vector<std::string> expected;  // the data of stream 0
    };
    const std::string one = Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "one1")));
    const std::string base = BaseImage();
    // A recording cut just after its AVIX RIFF began: both sizes still 4.
    const std::string stopped = one + "RIFF" + Le32Bytes(4) + "AVIX" + "LIST" + Le32Bytes(4) +
                                "movi" + Ck("00dc", "two2") + Ck("01wb", "xx") + Ck("00dc", "thr3");
    // The search for "LIST" starts at 12 + Hdrl().size(), behind the 12-byte RIFF header and the
    // whole hdrl, so it cannot stop at a list inside the headers. In the second row "hidn" must
    // not appear: the EXTN RIFF is passed over by its size, contents included.
    const Case cases[] = {
        {"chunks beyond the last list's size",
         one + Ck("00dc", "two2") + Ck("idx1", "00dc" + std::string(12, '\0')) + Ck("00dc", "thr3"),
         {OffsetOf(one, "LIST", 12 + Hdrl().size())},
         {"one1", "two2", "thr3"}},
        {"a trailing RIFF passed over as one chunk",
         base + Lst("RIFF", "EXTN", Ck("00dc", "hidn")) + Ck("00dc", "aftr"),
         ParsedMovis(base),
         {"aaa", "cc", "dddd", "aftr"}},
        {"a recording stopped just after an AVIX RIFF began",
         stopped,
         {OffsetOf(one, "LIST", 12 + Hdrl().size())},
         {"one1", "two2", "thr3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryByteSource source(Bytes(c.image));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, 0, c.movis), S_OK);
        std::vector<Found> found;
        EXPECT_EQ(ScanAll(scanner, &found), E_AVI_NOMORESAMPLES);
        std::vector<std::string> data;
        // The rows give data alone, so the ids are dropped before comparing.
        for (const Found& f : found) data.push_back(f.data);
        EXPECT_EQ(data, c.expected);
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    }
}

TEST(AviRawStreamTest, DamagedImagesAreBadFormatWhereTheDamageIs) {
    const std::string base = BaseImage();
    const std::vector<uint64_t> movis = ParsedMovis(base);
    ASSERT_EQ(movis.size(), 2u);
    const uint64_t db = OffsetOf(base, "00db");
    const uint64_t end = base.size();
    struct Case {
        const char* what;
        uint64_t offset;  // where `bytes` overwrite the image (at its end: appended)
        std::string bytes;
        HRESULT open;
        size_t delivered;  // chunks of stream 0 found before the failure
    };
    const Case cases[] = {
        {"a chunk running past its list", db + 4, Le32Bytes(0x100), S_OK, 1},
        {"a chunk of size 0xFFFFFFFF in a list", db + 4, Le32Bytes(0xFFFFFFFFu), S_OK, 1},
        {"a chunk of size 0xFFFFFFFF in the tail", end, "00dc" + Le32Bytes(0xFFFFFFFFu) + "abcd",
         S_OK, 3},
        {"a chunk running past the end of the file", end, "00dc" + Le32Bytes(9) + "abcd", S_OK, 3},
        {"a trailing RIFF running past the end of the file", end,
         "RIFF" + Le32Bytes(100) + "EXTN" + Ck("00dc", "zz"), S_OK, 3},
        {"a header cut short in the tail", end, "00dc\x01", S_OK, 3},
        // Bytes that are no chunk header (zeros a power loss left, a
        // control character) end the scan: what follows is not numbered.
        {"zeros over a chunk header in a list", db, std::string(8, '\0'), S_OK, 1},
        {"zeros in the tail before a chunk", end, std::string(16, '\0') + Ck("00dc", "zz"), S_OK,
         3},
        {"an id with a control character", db, std::string("00d\x01", 4), S_OK, 1},
        {"the first list's id", movis[0], "JUNK", E_AVI_BADFORMAT, 0},
        {"the first list's type", movis[0] + 8, "rec ", E_AVI_BADFORMAT, 0},
        {"the second list's type", movis[1] + 8, "hdrl", S_OK, 2},
        {"the second list's size past the end of the file", movis[1] + 4, Le32Bytes(0x1000), S_OK,
         2},
        {"the second list's size below its type", movis[1] + 4, Le32Bytes(2), S_OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = base;
        if (image.size() < c.offset + c.bytes.size()) image.resize(c.offset + c.bytes.size());
        image.replace(c.offset, c.bytes.size(), c.bytes);
        const MemoryByteSource source(Bytes(image));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, 0, movis), c.open);
        if (Failed(c.open)) {
            EXPECT_EQ(scanner.NextChunk(), c.open);
            continue;
        }
        std::vector<Found> found;
        EXPECT_EQ(ScanAll(scanner, &found), E_AVI_BADFORMAT);
        EXPECT_EQ(found.size(), c.delivered);
        // The failure stays: no later call walks on past it.
        EXPECT_EQ(scanner.NextChunk(), E_AVI_BADFORMAT);
        EXPECT_EQ(scanner.Peek(), E_AVI_BADFORMAT);
    }
}

// An offset is trusted no more than the bytes it points to: there must be room for a list header,
// and it must really be a list.
TEST(AviRawStreamTest, ListOffsetsThatHoldNoListAreBadFormat) {
    const std::string base = BaseImage();
    // Six bytes are too few for a header, and the next two offsets leave none at all. UINT64_MAX -
    // 3 plus a 12-byte list header wraps to 8, which would pass a plain "sum within the file"
    // check. The last offset points to a real chunk that is not a list.
    const uint64_t offsets[] = {base.size() - 6, base.size(), base.size() + 100, UINT64_MAX - 3,
                                OffsetOf(base, "00db")};
    for (const uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        const MemoryByteSource source(Bytes(base));
        AviRawStream scanner;
        EXPECT_EQ(scanner.OpenSource(source, 0, {offset}), E_AVI_BADFORMAT);
    }
}

// Peek may have to leave the current list and enter the next to find an answer. It must do so
// without using up the chunk it found.
TEST(AviRawStreamTest, PeekAcrossTheEndOfAListThenNextChunkFindsTheSameChunk) {
    const std::string image = BaseImage();
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(image)), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    ASSERT_EQ(Read(scanner), (Found{"00db", "cc"}));
    // The second round shows that a repeated Peek stays on the same chunk, "dddd", although the
    // first one already crossed into the second list.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(scanner.Peek(), S_OK);
        EXPECT_EQ(scanner.ChunkId(), FourccOf("00dc"));
        EXPECT_EQ(scanner.Size(), 4u);
    }
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(Read(scanner), (Found{"00dc", "dddd"}));
    // A chunk of stream 1 still follows here, so Peek has to pass over it before it can report the
    // end.
    EXPECT_EQ(scanner.Peek(), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// PutBack takes back the last NextChunk, so that the next call finds the same chunk again, even
// when the end was reported in between.
TEST(AviRawStreamTest, PutBackFindsTheLastChunkAgain) {
    const std::string image = BaseImage();
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(image)), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    // The data of "aaa" was never read; NextChunk passes over it by itself and stops at "cc".
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    scanner.PutBack();
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(Read(scanner), (Found{"00db", "cc"}));
    // The chunk that opened the second list, put back after the end was met.
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    // The otherwise final end must be lifted by this call too, not just the position moved back.
    // It returns to "dddd", the last chunk found, since the failed NextChunk found none.
    scanner.PutBack();
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(Read(scanner), (Found{"00dc", "dddd"}));
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// Video chunks with side chunks of small and odd sizes; v4 ends the first
// list, v7 ends the file.
std::string SideImage() {
    // "abcde" has a pad byte 'q' that must never reach a caller. "v3" is followed by a chunk of
    // its own stream and "v3b1" by one of stream 1, the two cases where something follows that is
    // not a side chunk.
    const std::string movi1 =
        Lst("LIST", "movi",
            Ck("00dc", "v1") + Ck("SxS ", "abcde", 'q') + Ck("00dc", "v2") + Ck("SxS ", "xy") +
                Ck("00dc", "v3") + Ck("00dc", "v3b1") + Ck("01wb", "w1") + Ck("00dc", "v4"));
    // "v5" is alone in its list, so what follows it lies in the tail. There "v6" has a side chunk
    // and "v7" is followed by nothing.
    return Lst("RIFF", "AVI ", Hdrl() + movi1) +
           Lst("RIFF", "AVIX", Lst("LIST", "movi", Ck("00dc", "v5"))) + Ck("00dc", "v6") +
           Ck("SxS ", "s6") + Ck("00dc", "v7");
}

// The size argument goes in as the buffer's capacity and comes back as the number of bytes read. A
// short buffer is not an error: the data is cut to fit, and the rest of the side chunk is passed
// over.
TEST(AviRawStreamTest, ReadSideChunkReadsUpToTheBufferAndMovesPastTheWholeSideChunk) {
    const std::string image = SideImage();
    const std::vector<uint64_t> movis = ParsedMovis(image);
    struct Case {
        uint32_t capacity;
        std::string expected;
    };
    // The side chunk holds 5 bytes. Capacity 6 is the case where the pad byte would fit, and the
    // answer must still be 5.
    const Case cases[] = {{0, ""}, {3, "abc"}, {5, "abcde"}, {6, "abcde"}, {64, "abcde"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        const MemoryByteSource source(Bytes(image));
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, 0, movis), S_OK);
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        // Moves past the data of "v1" without reading it; the side chunk is the one right behind
        // it.
        ASSERT_EQ(scanner.SkipChunkData(), S_OK);
        // Four bytes beyond the stated capacity catch an overrun: with capacity 3, "abc" must be
        // followed by four untouched '#'.
        std::string buffer(c.capacity + 4, '#');
        uint32_t size = c.capacity;
        ASSERT_EQ(scanner.ReadSideChunk(buffer.data(), &size), S_OK);
        EXPECT_EQ(size, c.expected.size());
        EXPECT_EQ(buffer.substr(0, size), c.expected);
        EXPECT_EQ(buffer.substr(size), std::string(buffer.size() - size, '#'));
        // With capacity 3, "de" and the pad byte were left unread, and the scan must still land on
        // the header of "v2".
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        EXPECT_EQ(Read(scanner), (Found{"00dc", "v2"}));
    }
}

// First the argument checks, then one walk through the rest of the image in which every kind of
// neighbour follows a sample. A call that finds no side chunk must not consume the chunk it looked
// at.
TEST(AviRawStreamTest, ReadSideChunkWhereThereIsNoneLeavesTheScannerAtTheNextChunk) {
    const std::string image = SideImage();
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(image)), S_OK);
    char buffer[16] = {};
    uint32_t size = 2;
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    // Neither rejected call may move the scanner: the call with size 0 below still finds the side
    // chunk of "v1". A null buffer is refused here because the size is 2, and accepted there
    // because nothing is to be written.
    EXPECT_EQ(scanner.ReadSideChunk(nullptr, &size), E_POINTER);
    EXPECT_EQ(scanner.ReadSideChunk(buffer, nullptr), E_POINTER);
    size = 0;
    EXPECT_EQ(scanner.ReadSideChunk(nullptr, &size), S_OK);  // nothing to read: passed over
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    EXPECT_EQ(Read(scanner).data, "v2");
    size = sizeof(buffer);
    ASSERT_EQ(scanner.ReadSideChunk(buffer, &size), S_OK);
    EXPECT_EQ(std::string(buffer, size), "xy");

    struct Step {
        const char* what;
        std::string data;  // the chunk NextChunk finds
        HRESULT side;      // ReadSideChunk right after it
    };
    // The steps share one scanner and depend on each other, so they must stay in file order. "w1"
    // has no step: it belongs to stream 1 and is passed over on the way from "v3b1" to "v4".
    const Step steps[] = {
        {"a video chunk followed by one of the same stream", "v3", E_AVI_NOSIDECHUNK},
        {"a video chunk followed by one of another stream", "v3b1", E_AVI_NOSIDECHUNK},
        {"the last chunk of a list", "v4", E_AVI_NOSIDECHUNK},
        {"the last chunk of the last list, the tail following", "v5", E_AVI_NOSIDECHUNK},
        {"a chunk in the tail with a side chunk", "v6", S_OK},
        {"the last chunk of the file: whole, with no side chunk", "v7", E_AVI_NOSIDECHUNK},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        EXPECT_EQ(Read(scanner).data, s.data);
        // Set anew for each step, because ReadSideChunk uses it as both input and output.
        size = sizeof(buffer);
        EXPECT_EQ(scanner.ReadSideChunk(buffer, &size), s.side);
    }
    // Checked after the "v7" step, so it also shows that a call finding no side chunk leaves these
    // bytes of the buffer alone.
    EXPECT_EQ(std::string(buffer, 2), "s6");
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

// Separates a file that ends cleanly after a sample, which has no side chunk, from one that ends
// in the middle of the next header, which is damaged.
TEST(AviRawStreamTest, ReadSideChunkAtTheEndOfTheFile) {
    const std::string image =
        Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "v1") + Ck("SxS ", "s")));
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    ASSERT_EQ(scanner.OpenSource(source, 0, ParsedMovis(image)), S_OK);
    ASSERT_EQ(scanner.NextChunk(), S_OK);
    char buffer[4] = {};
    uint32_t size = sizeof(buffer);
    ASSERT_EQ(scanner.ReadSideChunk(buffer, &size), S_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buffer[0], 's');
    // Nothing follows: no side chunk, and the sample stays whole.
    size = sizeof(buffer);
    // The side chunk was used up by the first call, so a second call for the same sample finds
    // none and does not deliver it again.
    EXPECT_EQ(scanner.ReadSideChunk(buffer, &size), E_AVI_NOSIDECHUNK);
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);

    // A following header cut short is a cut file.
    const std::string cut =
        Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "v1"))) + "SxS";
    const MemoryByteSource cutSource(Bytes(cut));
    AviRawStream cutScanner;
    ASSERT_EQ(cutScanner.OpenSource(
                  cutSource, 0,
                  ParsedMovis(Lst("RIFF", "AVI ", Hdrl() + Lst("LIST", "movi", Ck("00dc", "v1"))))),
              S_OK);
    ASSERT_EQ(cutScanner.NextChunk(), S_OK);
    size = sizeof(buffer);
    // The three bytes could be the start of a side chunk, so answering "no side chunk" would hide
    // the cut.
    EXPECT_EQ(cutScanner.ReadSideChunk(buffer, &size), E_AVI_BADFORMAT);
}

// A file written to a pipe: its RIFF and movi sizes were never filled in,
// so its only movi list is walked to the end of the file; and so is that
// of a file cut short, whose sizes run past its end. Each row writes the
// sizes over a file whose sizes were right, and may cut its end off.
TEST(AviRawStreamTest, AMoviListLeftOpenIsWalkedToTheEndOfTheFile) {
    const std::string movi = Lst(
        "LIST", "movi",
        Ck("00dc", "aaa", 'p') + Ck("01wb", "bbbb") + Ck("00dc", "cc") + Ck("00dc", "ddddd", 'q'));
    const std::string exact = Lst("RIFF", "AVI ", Hdrl() + Ck("JUNK", "jj") + movi);
    // Searching from behind the hdrl keeps this from matching the header list's own "LIST".
    const uint64_t moviAt = OffsetOf(exact, "LIST", 12 + Hdrl().size());
    const uint64_t lastAt = OffsetOf(exact, "ddddd") - 8;  // its header
    // An earlier RIFF whose sizes were both left open hides the next one
    // in its movi list: the walk stops at that RIFF's header.
    const std::string avix = Lst("RIFF", "AVIX", Lst("LIST", "movi", Ck("00dc", "late")));
    const std::vector<std::string> all = {"aaa", "cc", "ddddd"};
    // "ddddd" is left out as soon as any part of it is cut, its pad byte included; part of a
    // sample is never delivered.
    const std::vector<std::string> whole = {"aaa", "cc"};
    struct Case {
        const char* what;
        std::string after;             // appended to the file
        std::optional<uint32_t> size;  // the RIFF's and the movi list's size; none: the right ones
        uint64_t keep;                 // bytes of the file kept
        HRESULT end;                   // after the chunks delivered
        std::vector<std::string> expected;
    };
    const size_t size = exact.size();
    // lastAt + 10 keeps the 8-byte header and 2 of 5 data bytes, lastAt + 5 keeps the id and one
    // byte of the size, and size - 1 loses just the pad byte. In the AVIX row "late" must not be
    // delivered: inside an open list a RIFF header ends the walk with an error, unlike a trailing
    // RIFF in the file's tail.
    const Case cases[] = {
        {"sizes 0xFFFFFFFF", "", 0xFFFFFFFFu, size, E_AVI_NOMORESAMPLES, all},
        {"sizes 0", "", 0, size, E_AVI_NOMORESAMPLES, all},
        // A pipe closed part-way: the whole samples, then the chunk cut
        // short is a failure, as in the file's tail.
        {"cut inside the last sample", "", 0xFFFFFFFFu, lastAt + 10, E_AVI_BADFORMAT, whole},
        {"cut inside the last header", "", 0xFFFFFFFFu, lastAt + 5, E_AVI_BADFORMAT, whole},
        {"cut before the last pad byte", "", 0, size - 1, E_AVI_BADFORMAT, whole},
        {"an AVIX RIFF inside the list", avix, 0xFFFFFFFFu, size + avix.size(), E_AVI_BADFORMAT,
         all},
        // A file cut short: the right sizes run past its end.
        {"right sizes, cut inside the last sample", "", std::nullopt, lastAt + 10, E_AVI_BADFORMAT,
         whole},
        {"right sizes, cut before the last pad byte", "", std::nullopt, size - 1, E_AVI_BADFORMAT,
         whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = (exact + c.after).substr(0, static_cast<size_t>(c.keep));
        // Offset 4 is the RIFF's size and moviAt + 4 the list's; both lie in the part kept. Rows
        // without a size leave the correct values in place, which then exceed the shortened file.
        if (c.size) {
            testing::Put32(&image, 4, *c.size);
            testing::Put32(&image, moviAt + 4, *c.size);
        }
        const MemoryByteSource source(Bytes(image));
        AviFileOffsets offsets;
        ASSERT_EQ(AviFileOffsetParser::ParseSource(source, &offsets), S_OK);
        ASSERT_EQ(offsets.moviOffsets, std::vector<uint64_t>{moviAt});
        // The parser accepts such a file and says through this flag that the list's size is not to
        // be relied on.
        ASSERT_TRUE(offsets.moviToFileEnd);
        // By its size alone the list runs past the file (or holds nothing).
        AviRawStream bySize;
        EXPECT_NE(bySize.OpenSource(source, 0, offsets.moviOffsets), S_OK);

        AviRawStream scanner;
        // The `true` carries that flag to the scanner, which then takes the end of the file as the
        // end of the list.
        ASSERT_EQ(scanner.OpenSource(source, 0, offsets.moviOffsets, true), S_OK);
        std::vector<Found> found;
        EXPECT_EQ(ScanAll(scanner, &found), c.end);
        std::vector<std::string> data;
        for (const Found& f : found) data.push_back(f.data);
        EXPECT_EQ(data, c.expected);
        // The end is final either way.
        EXPECT_EQ(scanner.NextChunk(), c.end);
        EXPECT_EQ(scanner.Peek(), c.end);
    }
}

// After the last sample of a list left open, no side chunk follows; the
// other stream's chunks are its own.
TEST(AviRawStreamTest, AMoviListLeftOpenEndsWithoutASideChunk) {
    std::string image = Lst(
        "RIFF", "AVI ",
        Hdrl() + Lst("LIST", "movi", Ck("00dc", "one") + Ck("SxS ", "s1") + Ck("01wb", "two2")));
    const uint64_t moviAt = OffsetOf(image, "LIST", 12 + Hdrl().size());
    // Both sizes are overwritten after the search, which changes no offset, so moviAt stays right.
    testing::Put32(&image, 4, 0xFFFFFFFFu);
    testing::Put32(&image, moviAt + 4, 0xFFFFFFFFu);
    const MemoryByteSource source(Bytes(image));
    for (const uint16_t number : {0, 1}) {
        SCOPED_TRACE(number);
        AviRawStream scanner;
        ASSERT_EQ(scanner.OpenSource(source, number, {moviAt}, true), S_OK);
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        char side[8] = {};
        uint32_t sideSize = sizeof side;
        // Stream 0 still has the "01wb" chunk behind its side chunk and must pass over it before
        // reporting the end. Stream 1 has the last chunk of the file, where looking for a side
        // chunk meets the end and must not count as damage.
        if (number == 0) {
            EXPECT_EQ(Read(scanner).data, "one");
            ASSERT_EQ(scanner.ReadSideChunk(side, &sideSize), S_OK);
            EXPECT_EQ(std::string(side, sideSize), "s1");
        } else {
            EXPECT_EQ(Read(scanner).data, "two2");
            EXPECT_EQ(scanner.ReadSideChunk(side, &sideSize), E_AVI_NOSIDECHUNK);
        }
        EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    }
}

// Everything a scan of stream 0 reports: each chunk with its data and what
// ReadSideChunk says after it, then the code that ended the scan.
std::string Transcript(const std::string& image, const std::vector<uint64_t>& movis,
                       const ReadAheadSizes& sizes) {
    const MemoryByteSource source(Bytes(image));
    AviRawStream scanner;
    std::string out;
    // If the open fails, the loop is not entered and the transcript is just "end" with the code,
    // so failures are compared in the same way as scans.
    HRESULT hr = scanner.OpenSource(source, 0, movis, false, sizes);
    while (hr == S_OK) {
        hr = scanner.NextChunk();
        if (hr != S_OK) break;
        const Found f = Read(scanner);
        out.append(f.id).append(":").append(f.data);
        char side[8] = {};
        uint32_t size = sizeof side;
        // The code is written down whatever it is, so a damaged header met while looking for a
        // side chunk becomes part of the comparison too. For SideImage the text begins "00dc:v1
        // side 0:abcde; ".
        const HRESULT sideHr = scanner.ReadSideChunk(side, &size);
        out.append(" side ").append(std::to_string(sideHr));
        if (sideHr == S_OK) out.append(":").append(side, size);
        out.append("; ");
    }
    return out.append("end ").append(std::to_string(hr));
}

// The read-ahead window never changes what a scan finds: with every window
// size up to the image's, the window's end falls inside each header, each
// chunk's data and on each pad byte in turn (and so does a read straight
// into the caller's buffer with its gathered bytes after it).
TEST(AviRawStreamTest, EveryReadAheadSizeGivesTheSameScan) {
    const std::string base = BaseImage();
    const std::string side = SideImage();
    struct Case {
        const char* what;
        std::string image;
        std::vector<uint64_t> movis;
    };
    const Case cases[] = {
        {"lists, other streams, nested lists and odd sizes", base, ParsedMovis(base)},
        {"side chunks and the tail", side, ParsedMovis(side)},
        {"a header cut short at the end", base + "00dc\x01", ParsedMovis(base)},
        {"a chunk running past the end", base + "00dc" + Le32Bytes(9) + "abcd", ParsedMovis(base)},
        {"a side chunk's header cut short at the end", side + "SxS", ParsedMovis(side)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The default sizes give the reference. The comparison shows that the scans agree with
        // each other; that their result is right is left to the tests above.
        const std::string expected = Transcript(c.image, c.movis, {});
        // Without at least one chunk found, every scan could fail alike and the comparisons below
        // would prove nothing.
        ASSERT_NE(expected.find("00dc:"), std::string::npos) << expected;
        for (size_t window = 1; window <= c.image.size(); ++window) {
            // A limit of 1, a small fixed one and one equal to the window shift the point between
            // reads through the window and reads straight into the caller's buffer. With windows
            // below 5, the fixed limit is larger than the window itself.
            for (const size_t direct : {size_t{1}, size_t{5}, window}) {
                // Integer division makes a third of a window of 1 or 2 zero, so that value is
                // raised to 1; a window of 10 gives 3.
                const ReadAheadSizes sizes{window, direct, std::max<size_t>(window / 3, 1)};
                ASSERT_EQ(Transcript(c.image, c.movis, sizes), expected)
                    << "window " << window << ", direct " << direct;
            }
        }
    }
}

// Checks the scanner against the library's own writer instead of hand-built bytes: frames go in
// through the AVIFile calls, and the same data and side data must come back in order.
TEST(AviRawStreamTest, ReadsAFileTheWriterWrote) {
    // Declared first and so destroyed last: the RiffFile opened below is gone before the directory
    // object is.
    const testing::TempDir dir;
    const std::string path = dir.File("written.avi");
    struct Frame {
        std::string data;
        std::string side;  // empty: written without side data
    };
    // Mixes even and odd sizes, with and without side data. The 4001-byte frame with its 3-byte
    // side data needs a pad byte after both, while the 33-byte frame is padded with no side chunk
    // behind it.
    const std::vector<Frame> frames = {
        {testing::Payload(100, 1), "side-1"},
        {testing::Payload(33, 2), ""},
        {testing::Payload(4001, 3), "odd"},
        {testing::Payload(2, 4), ""},
    };
    {
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
        PAVISTREAM stream = nullptr;
        const AVISTREAMINFOA info = testing::InfoA(testing::VideoStream());
        ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
        int32_t n = 0;
        for (const Frame& f : frames) {
            const auto size = static_cast<int32_t>(f.data.size());
            // Frames without side data go through the plain call, so that no side chunk, not even
            // an empty one, is asked for. Each call writes one sample at position n.
            const HRESULT hr =
                f.side.empty() ? AVIStreamWrite(stream, n, 1, f.data.data(), size, AVIIF_KEYFRAME,
                                                nullptr, nullptr)
                               : AVIStreamWriteExt(stream, n, 1, f.data.data(), size,
                                                   AVIIF_KEYFRAME, nullptr, nullptr, f.side.data(),
                                                   static_cast<int32_t>(f.side.size()));
            ASSERT_EQ(hr, S_OK) << n;
            ++n;
        }
        // The stream is released before its file, and both before the file is opened again for
        // reading. The results are checked because a failure here would leave nothing reliable to
        // scan.
        ASSERT_EQ(AVIStreamRelease(stream), S_OK);
        ASSERT_EQ(AVIFileRelease(file), S_OK);
    }
    RiffFile riff;
    ASSERT_TRUE(testing::OpenForReading(path, &riff));
    const FileByteSource source(riff);
    AviFileOffsets offsets;
    ASSERT_EQ(AviFileOffsetParser::ParseSource(source, &offsets), S_OK);
    ASSERT_FALSE(offsets.moviOffsets.empty());

    AviRawStream scanner;
    // Open takes the parser's whole result, where the tests above pass the offsets and the
    // open-list flag to OpenSource one by one.
    ASSERT_EQ(scanner.Open(riff, 0, offsets), S_OK);
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.data.size());
        ASSERT_EQ(scanner.NextChunk(), S_OK);
        // A FOURCC keeps its first character in the lowest byte, so the mask leaves the two stream
        // digits, 0x3030 for "00". The letters after them are the writer's choice and are not
        // tested.
        EXPECT_EQ(scanner.ChunkId() & 0xFFFFu, FourccOf("00dc") & 0xFFFFu);
        EXPECT_EQ(scanner.Size(), f.data.size());
        EXPECT_EQ(Read(scanner).data, f.data);
        char side[16] = {};
        uint32_t size = sizeof(side);
        // For a frame written without side data, the next thing in the file is another frame or
        // the end of the samples; either way the scanner must stay ready to find the next frame.
        if (f.side.empty()) {
            EXPECT_EQ(scanner.ReadSideChunk(side, &size), E_AVI_NOSIDECHUNK);
        } else {
            ASSERT_EQ(scanner.ReadSideChunk(side, &size), S_OK);
            EXPECT_EQ(std::string(side, size), f.side);
        }
    }
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
    EXPECT_EQ(scanner.NextChunk(), E_AVI_NOMORESAMPLES);
}

}  // namespace
}  // namespace kelvra::avi
