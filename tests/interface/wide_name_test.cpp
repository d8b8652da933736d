// Wide file names that have no UTF-8 form (a lone surrogate) name no file:
// every operation that takes a wide name refuses them, instead of turning
// them into another name that may be an existing file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "KelvraAVI2.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

PAVIFILE const kUntouched = reinterpret_cast<PAVIFILE>(static_cast<uintptr_t>(0x5A5A));

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WideNames, LoneSurrogatesAreRefusedAndReachNoOtherFile) {
    TempDir dir;
    // The name a lone surrogate used to become, holding data that must
    // survive every call below.
    const std::string other = dir.File("x?.avi");
    {
        std::ofstream out(other, std::ios::binary);
        out << "precious";
    }
    std::u16string folder;
    ASSERT_EQ(platform::Utf8ToUtf16(dir.path().c_str(), &folder), S_OK);
    const std::u16string names[] = {
        folder + u"/x\xD800.avi",  // a high surrogate without its low half
        folder + u"/x\xDC00.avi",  // a low surrogate on its own
        folder + u"/x\xDBFF",      // a high surrogate at the very end
    };
    const std::pair<const char*, std::function<HRESULT(PAVIFILE*, const char16_t*)>> ops[] = {
        {"AVIFileOpenW to write",
         [](PAVIFILE* pp, const char16_t* n) { return ::AVIFileOpenW(pp, n, 0x1001, nullptr); }},
        {"AVIFileOpenW to read",
         [](PAVIFILE* pp, const char16_t* n) { return ::AVIFileOpenW(pp, n, 0, nullptr); }},
        {"AVIFileCreateRandomAccessWriterW",
         [](PAVIFILE* pp, const char16_t* n) { return ::AVIFileCreateRandomAccessWriterW(pp, n); }},
        {"AVIFileCreateForwardReaderW",
         [](PAVIFILE* pp, const char16_t* n) { return ::AVIFileCreateForwardReaderW(pp, n); }},
        {"AVIFileCreateAppendWriterW",
         [](PAVIFILE* pp, const char16_t* n) { return ::AVIFileCreateAppendWriterW(pp, n); }},
        {"AVIFileRepairW", [](PAVIFILE*, const char16_t* n) { return ::AVIFileRepairW(n); }},
    };
    for (const std::u16string& name : names) {
        for (const auto& [what, op] : ops) {
            SCOPED_TRACE(what);
            PAVIFILE file = kUntouched;
            EXPECT_EQ(op(&file, name.c_str()), kNoUnicodeTranslation);
            EXPECT_EQ(file, kUntouched);
        }
    }
    EXPECT_EQ(Contents(other), "precious");

    // A whole surrogate pair is a name like any other.
    PAVIFILE file = nullptr;
    const std::u16string paired = folder + u"/x\xD83D\xDE00.avi";
    ASSERT_EQ(::AVIFileCreateRandomAccessWriterW(&file, paired.c_str()), S_OK);
    EXPECT_EQ(::AVIFileRelease(file), S_OK);
    EXPECT_FALSE(Contents(dir.File("x\xF0\x9F\x98\x80.avi")).empty());
}

}  // namespace
}  // namespace kelvra::avi::testing
