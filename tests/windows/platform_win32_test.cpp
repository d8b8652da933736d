// The Win32 platform layer: positioned and gathered reads and writes, the
// end of a file, mapped index stores and cuts around them, the sharing
// between two handles of one process, and narrow names in the ANSI code
// page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/win32_process.h"

namespace kelvra::avi::platform {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

constexpr uint32_t kReadWrite = kAccessRead | kAccessWrite;
constexpr uint32_t kShareBoth = kShareRead | kShareWrite;

void OpenNew(File* file, const std::string& path) {
    ASSERT_EQ(file->Open(path, kReadWrite, kShareRead, kCreateAlways, kAttributeNormal), S_OK);
}

TEST(Win32File, PositionedWritesAndReadsLandWhereTheyAreAsked) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    File file;
    OpenNew(&file, path);
    uint32_t n = 0;
    // Out of order, with a gap that reads back as zeros.
    ASSERT_EQ(file.WriteAt(10, "world", 5, &n), S_OK);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(file.WriteAt(0, "hello", 5, &n), S_OK);
    int64_t size = 0;
    ASSERT_EQ(file.Size(&size), S_OK);
    EXPECT_EQ(size, 15);
    char buffer[32] = {};
    ASSERT_EQ(file.ReadAt(3, buffer, sizeof buffer, &n), S_OK);
    EXPECT_EQ(n, 12u);  // short only at the end of the file
    EXPECT_EQ(std::string(buffer, n), std::string("lo\0\0\0\0\0world", 12));
    ASSERT_EQ(file.ReadAt(15, buffer, 4, &n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(file.ReadAt(-1, buffer, 4, &n), kNegativeSeek);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), std::string("hello\0\0\0\0\0world", 15));
}

TEST(Win32File, GatheredWritesAndReadsKeepTheSlicesInOrder) {
    // Small slices share a block, large ones go alone; the bytes are the
    // same either way, and a read fills its buffers one after the other.
    const std::string big(200 * 1024, 'B');
    std::vector<std::string> pieces = {"ab", std::string(70 * 1024, 'x'), "", "cd", big, "e"};
    for (int i = 0; i < 300; ++i) pieces.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
    std::vector<IoSlice> slices;
    std::string expected;
    for (const std::string& p : pieces) {
        slices.push_back({p.data(), static_cast<uint32_t>(p.size())});
        expected.append(p);
    }
    TempDir dir;
    const std::string path = dir.File("g.bin");
    File file;
    OpenNew(&file, path);
    uint64_t written = 0;
    ASSERT_EQ(file.WriteGatherAt(7, slices.data(), static_cast<int>(slices.size()), &written), S_OK);
    EXPECT_EQ(written, expected.size());

    std::string head(7, '?'), rest(expected.size() + 100, '?');
    const IoBuffer buffers[] = {{head.data(), 7}, {rest.data(), static_cast<uint32_t>(rest.size())}};
    uint64_t read = 0;
    ASSERT_EQ(file.ReadGatherAt(0, buffers, 2, &read), S_OK);
    EXPECT_EQ(read, 7 + expected.size());
    EXPECT_EQ(head, std::string(7, '\0'));
    EXPECT_EQ(rest.substr(0, expected.size()), expected);
}

TEST(Win32File, SetSizeCutsAndExtendsWithZeros) {
    TempDir dir;
    const std::string path = dir.File("s.bin");
    File file;
    OpenNew(&file, path);
    uint32_t n = 0;
    ASSERT_EQ(file.WriteAt(0, "0123456789", 10, &n), S_OK);
    ASSERT_EQ(file.SetSize(4), S_OK);
    ASSERT_EQ(file.SetSize(6), S_OK);
    ASSERT_EQ(file.SetSize(6), S_OK);  // at the end already
    EXPECT_EQ(file.SetSize(-1), kNegativeSeek);
    ASSERT_EQ(file.FlushToDisk(), S_OK);
    ASSERT_EQ(file.SyncData(), S_OK);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), std::string("0123\0\0", 6));
}

TEST(Win32File, WritesThroughAReadOnlyHandleAreAccessDenied) {
    TempDir dir;
    const std::string path = dir.File("r.bin");
    {
        File file;
        OpenNew(&file, path);
    }
    File reader;
    ASSERT_EQ(reader.Open(path, kAccessRead, kShareBoth, kOpenExisting, kAttributeNormal), S_OK);
    uint32_t n = 0;
    EXPECT_EQ(reader.WriteAt(0, "x", 1, &n), kAccessDenied);
    EXPECT_EQ(reader.SetSize(3), kAccessDenied);
}

TEST(Win32File, OpenErrorsAreTheSystemsOwn) {
    TempDir dir;
    File file;
    EXPECT_EQ(file.Open(dir.File("missing.avi"), kAccessRead, kShareRead, kOpenExisting,
                        kAttributeNormal),
              kFileNotFound);
    EXPECT_EQ(file.Open(dir.File("no/such/dir.avi"), kReadWrite, kShareRead, kCreateAlways,
                        kAttributeNormal),
              kPathNotFound);
    EXPECT_EQ(file.Open(dir.path(), kAccessRead, kShareRead, kOpenExisting, kAttributeNormal),
              kAccessDenied);
    File made;
    OpenNew(&made, dir.File("x.avi"));
    made.Close();
    EXPECT_EQ(file.Open(dir.File("x.avi"), kReadWrite, kShareRead, kCreateNew, kAttributeNormal),
              kFileExists);
    EXPECT_FALSE(file.IsOpen());
}

// ---- Mappings --------------------------------------------------------------

TEST(Win32FileMap, StoresAreSeenByReadsAndStayAcrossCutsOutsideTheRegion) {
    TempDir dir;
    const std::string path = dir.File("m.bin");
    File file;
    OpenNew(&file, path);
    // A region well past the first allocation granule, so that the view
    // starts before the region.
    const std::string zeros(300 * 1024, '\0');
    uint32_t n = 0;
    ASSERT_EQ(file.WriteAt(0, zeros.data(), static_cast<uint32_t>(zeros.size()), &n), S_OK);
    FileMap map;
    ASSERT_EQ(map.Map(file, 70000, 4096), S_OK);
    ASSERT_TRUE(map.IsMapped());
    map.Store(70000, "MAP1", 4);
    char got[4] = {};
    ASSERT_EQ(file.ReadAt(70000, got, 4, &n), S_OK);
    EXPECT_EQ(std::string(got, 4), "MAP1");

    // A cut after the region: the view goes on storing into the file.
    ASSERT_EQ(file.SetSize(100000), S_OK);
    int64_t size = 0;
    ASSERT_EQ(file.Size(&size), S_OK);
    EXPECT_EQ(size, 100000);
    map.Store(74092, "END2", 4);
    ASSERT_EQ(file.ReadAt(74092, got, 4, &n), S_OK);
    EXPECT_EQ(std::string(got, 4), "END2");
    ASSERT_EQ(file.SyncData(), S_OK);

    // A cut through the region takes it away, and the file stays cut.
    ASSERT_EQ(file.SetSize(72000), S_OK);
    ASSERT_EQ(file.Size(&size), S_OK);
    EXPECT_EQ(size, 72000);
    map.Unmap();
    file.Close();
    const std::string bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), 72000u);
    EXPECT_EQ(bytes.substr(70000, 4), "MAP1");
}

TEST(Win32FileMap, AMovedMapStaysTheFilesToFlush) {
    TempDir dir;
    File file;
    OpenNew(&file, dir.File("v.bin"));
    const std::string zeros(8192, '\0');
    uint32_t n = 0;
    ASSERT_EQ(file.WriteAt(0, zeros.data(), static_cast<uint32_t>(zeros.size()), &n), S_OK);
    std::vector<FileMap> maps(1);
    ASSERT_EQ(maps[0].Map(file, 100, 100), S_OK);
    maps.resize(8);  // moves the mapped one
    maps[0].Store(150, "mv", 2);
    ASSERT_EQ(file.SyncData(), S_OK);
    maps.clear();
    ASSERT_EQ(file.SyncData(), S_OK);
    char got[2] = {};
    ASSERT_EQ(file.ReadAt(150, got, 2, &n), S_OK);
    EXPECT_EQ(std::string(got, 2), "mv");
}

// ---- Sharing between two handles of one process ------------------------

TEST(Win32Sharing, TheSystemAdmitsASecondOpenOnlyWhereBothShare) {
    struct Case {
        const char* what;
        uint32_t firstAccess, firstShare, secondAccess, secondShare;
        HRESULT expected;
    };
    const Case cases[] = {
        {"reader beside reader", kAccessRead, kShareRead, kAccessRead, kShareRead, S_OK},
        {"writer beside a reader that denies writes", kAccessRead, kShareRead, kReadWrite,
         kShareBoth, kSharingViolation},
        {"reader beside a writer that shares reads", kReadWrite, kShareRead, kAccessRead,
         kShareBoth, S_OK},
        {"reader denying writes beside a writer", kReadWrite, kShareRead, kAccessRead, kShareRead,
         kSharingViolation},
        {"writer beside a writer sharing both", kReadWrite, kShareBoth, kReadWrite, kShareBoth,
         S_OK},
        {"anything beside an open that shares nothing", kAccessRead, 0, kAccessRead, kShareBoth,
         kSharingViolation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("share.avi");
        {
            File made;
            OpenNew(&made, path);
        }
        File first, second;
        ASSERT_EQ(first.Open(path, c.firstAccess, c.firstShare, kOpenExisting, kAttributeNormal),
                  S_OK);
        EXPECT_EQ(second.Open(path, c.secondAccess, c.secondShare, kOpenExisting,
                              kAttributeNormal),
                  c.expected);
        EXPECT_EQ(second.IsOpen(), c.expected == S_OK);
    }
}

TEST(Win32Sharing, ARefusedCreateLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.File("kept.avi");
    File holder;
    OpenNew(&holder, path);
    uint32_t n = 0;
    ASSERT_EQ(holder.WriteAt(0, "kept", 4, &n), S_OK);
    File other;
    EXPECT_EQ(other.Open(path, kReadWrite, kShareRead, kCreateAlways, kAttributeNormal),
              kSharingViolation);
    int64_t size = 0;
    ASSERT_EQ(holder.Size(&size), S_OK);
    EXPECT_EQ(size, 4);
}

TEST(Win32Sharing, TheTablesHandlesShareAsTheirOpensSay) {
    // A writer shares reads with no one who denies its writes: readers,
    // which deny writes, and other writers are refused; once it is released
    // both are admitted.
    TempDir dir;
    const std::string path = dir.File("table.avi");
    PAVIFILE writer = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&writer, path.c_str()), S_OK);
    PAVIFILE other = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&other, path.c_str()), kSharingViolation);
    EXPECT_EQ(AVIFileOpenA(&other, path.c_str(), 0, nullptr), kSharingViolation);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(AVIFileRelease(writer), S_OK);
    ASSERT_EQ(AVIFileOpenA(&other, path.c_str(), 0, nullptr), S_OK);
    PAVIFILE second = nullptr;
    ASSERT_EQ(AVIFileOpenA(&second, path.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(AVIFileRelease(second), S_OK);
    EXPECT_EQ(AVIFileRelease(other), S_OK);
}

// ---- Narrow names in the ANSI code page ----------------------------------

TEST(Win32NarrowText, NamesConvertThroughTheAnsiCodePage) {
    if (testing::win32::AnsiCodePage() != 1252) {
        GTEST_SKIP() << "the cases are written for code page 1252, not "
                     << testing::win32::AnsiCodePage();
    }
    struct Case {
        const char* narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xE9", u"caf\u00E9"},
        {"\x80 sign", u"\u20AC sign"},
        {"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        std::u16string wide;
        ASSERT_EQ(Utf8ToUtf16(c.narrow, &wide), S_OK);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(Utf16ToUtf8(c.wide), c.narrow);
        // One byte a character: nothing is ever cut.
        EXPECT_EQ(WholeCharacterLength(c.narrow), std::string(c.narrow).size());
    }
    // What the code page lacks becomes its default character, a lone
    // surrogate included.
    EXPECT_EQ(Utf16ToUtf8(u"\u4E2D\xD800!"), "?" "?!");
    // The library's own path strings stay UTF-8 whatever the code page.
    std::u16string wide;
    ASSERT_EQ(DecodeUtf8("caf\xC3\xA9", &wide), S_OK);
    EXPECT_EQ(wide, u"caf\u00E9");
}

TEST(Win32NarrowText, ANarrowFileNameAndStreamNameAreAnsi) {
    if (testing::win32::AnsiCodePage() != 1252) {
        GTEST_SKIP() << "written for code page 1252";
    }
    TempDir dir;
    const std::string narrowPath = dir.File("caf\xE9.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, narrowPath.c_str()), S_OK);
    AVISTREAMINFOW info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.rcFrame = RECT{0, 0, 16, 16};
    const std::u16string name = u"K\u00E4se";
    name.copy(info.szName, name.size());
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamW(file, &stream, &info), S_OK);
    std::vector<uint8_t> format(40, 0);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 40), S_OK);
    uint8_t sample[16] = {};
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, sample, 16, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);

    // The same file by its wide name: the narrow one was converted.
    std::u16string wideDir;
    ASSERT_EQ(DecodeUtf8(dir.path().c_str(), &wideDir), S_OK);
    const std::u16string widePath = wideDir + u"/caf\u00E9.avi";
    ASSERT_EQ(AVIFileOpenW(&file, widePath.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), S_OK);
    AVISTREAMINFOA narrow{};
    ASSERT_EQ(AVIStreamInfoA(stream, &narrow, sizeof narrow), S_OK);
    EXPECT_STREQ(narrow.szName, "K\xE4se");  // stored in the code page
    AVISTREAMINFOW back{};
    ASSERT_EQ(AVIStreamInfoW(stream, &back, sizeof back), S_OK);
    EXPECT_EQ(std::u16string(back.szName), name);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

TEST(Win32NarrowText, ADoubleByteCodePageKeepsItsCharactersWhole) {
    // Run with the system in code page 932 (Shift JIS), where a character
    // of two bytes begins with a lead byte that may also end one.
    if (testing::win32::AnsiCodePage() != 932) {
        GTEST_SKIP() << "written for code page 932, not " << testing::win32::AnsiCodePage();
    }
    std::u16string wide;
    ASSERT_EQ(Utf8ToUtf16("a\x82\xA0\x83\x41", &wide), S_OK);
    EXPECT_EQ(wide, u"a\u3042\u30A2");
    EXPECT_EQ(Utf16ToUtf8(wide), "a\x82\xA0\x83\x41");
    const struct {
        const char* text;
        size_t whole;
    } cuts[] = {
        {"ab\x82", 2},          // a lead byte alone at the end goes
        {"ab\x82\xA0", 4},      // a whole character stays
        {"\x82\x82\x82", 2},   // the second byte of a pair is no lead
        {"\x82\xA0" "a", 3},
        {"", 0},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WholeCharacterLength(c.text), c.whole);
    }

    // A wide stream name of 40 two-byte characters is 80 bytes in the code
    // page: a description holds 63 of them, which end inside the 32nd.
    TempDir dir;
    const std::string path = dir.File("long.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOW info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.rcFrame = RECT{0, 0, 16, 16};
    const std::u16string name(40, u'\u3042');
    name.copy(info.szName, name.size());
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamW(file, &stream, &info), S_OK);
    uint8_t sample[16] = {};
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, sample, 16, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    AVISTREAMINFOA narrow{};
    ASSERT_EQ(AVIStreamInfoA(stream, &narrow, sizeof narrow), S_OK);
    std::string expected;
    for (int i = 0; i < 31; ++i) expected.append("\x82\xA0");
    EXPECT_EQ(std::string(narrow.szName), expected);
    AVISTREAMINFOW back{};
    ASSERT_EQ(AVIStreamInfoW(stream, &back, sizeof back), S_OK);
    EXPECT_EQ(std::u16string(back.szName), std::u16string(31, u'\u3042'));
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

}  // namespace
}  // namespace kelvra::avi::platform
