// The operations that create file handles (open by mode, the three
// creating operations, repair) on real files, and the routing of the
// operations a random-access writer and its streams do not support.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

// A non-null value that is never dereferenced. Tests load it into the output handle before a call,
// so that afterwards "left alone" (still this value), "set to null" and "a real handle" can all be
// told apart.
const PAVIFILE kUntouched = reinterpret_cast<PAVIFILE>(uintptr_t{0x5EED0});

// The conversion is checked with EXPECT because ASSERT can't be used in a function that returns a
// value. A failed conversion is therefore reported, and the caller goes on with whatever string is
// there.
std::u16string Wide(const std::string& utf8) {
    std::u16string wide;
    EXPECT_EQ(platform::Utf8ToUtf16(utf8.c_str(), &wide), S_OK) << utf8;
    return wide;
}

// Puts a file with known bytes on disk, replacing one that exists. The file object is local, so it
// is gone before the caller opens the path again; cases that expect a later open to succeed depend
// on that, since this open shares nothing.
void WriteFile(const std::string& path, const std::string& bytes) {
    platform::File file;
    // The share mode is 0 and the disposition is create-always. A failed ASSERT here leaves only
    // this helper, and the calling test runs on.
    ASSERT_EQ(file.Open(path, platform::kAccessWrite, 0, platform::kCreateAlways,
                        platform::kAttributeNormal),
              S_OK);
    uint32_t written = 0;
    ASSERT_EQ(file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), S_OK);
}

// Used after refused calls to show that they left nothing on disk. The directory itself must
// exist, because is_empty throws for a missing path.
bool DirectoryIsEmpty(const std::string& path) {
    return std::filesystem::is_empty(std::filesystem::path(path));
}

// Releases a handle a test created and checks the file it finished.
void ReleaseWriter(PAVIFILE file, const std::string& path) {
    // The release must come before the read, because it is the release that finishes the file. The
    // ASSERT stops the helper if finishing failed, so a half-written file isn't examined.
    ASSERT_EQ(::AVIFileRelease(file), S_OK);
    const std::string bytes = ReadWholeFile(path);
    // The checks below read bytes 0 to 3 and 8 to 11, so 12 bytes are needed. On a file shorter
    // than 8 bytes, substr(8, 4) would throw instead of failing the test.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "AVI ");
}

// ---- Creating operations ------------------------------------------------------

enum class Creates { kRandomAccessWriter, kReader, kAppendWriter };

// A creating operation with a UTF-8 name (null stays null); wide forms
// convert the name first.
struct CreateCase {
    // Also serves as the suffix of the generated test name, so it must be unique in the table and
    // hold only characters that GoogleTest accepts there.
    const char* name;
    std::function<HRESULT(PAVIFILE*, const char*)> create;
    // Picks the branch in CreatesItsHandleOnAnExistingFile, where the three kinds treat a file
    // that is not AVI differently. The other two tests expect the same from every kind.
    Creates creates;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

// Adapts an operation that takes a UTF-16 name to the UTF-8 signature of CreateCase, so the narrow
// and wide forms can share one table and the same test bodies.
template <class Op>
std::function<HRESULT(PAVIFILE*, const char*)> WideForm(Op op) {
    return [op](PAVIFILE* pp, const char* name) {
        // Null must be passed on before any conversion: building a std::string from a null pointer
        // is undefined, and the point of a null case is to reach the operation's own check.
        if (name == nullptr) return op(pp, nullptr);
        // Held in a named local so that the pointer from c_str() stays valid for the whole call.
        const std::u16string wide = Wide(name);
        return op(pp, wide.c_str());
    };
}

// Eight entries: four ways to get a random-access writer, two for a forward reader and two for an
// append writer. A new entry must state the kind it creates, and it then runs through all three
// CreatingOperation tests.
std::vector<CreateCase> CreateCases() {
    return {
        {"CreateRandomAccessWriterW", WideForm([](PAVIFILE* pp, const char16_t* n) {
             return ::AVIFileCreateRandomAccessWriterW(pp, n);
         }),
         Creates::kRandomAccessWriter},
        {"CreateRandomAccessWriterA",
         [](PAVIFILE* pp, const char* n) { return ::AVIFileCreateRandomAccessWriterA(pp, n); },
         Creates::kRandomAccessWriter},
        {"OpenWCreateWrite", WideForm([](PAVIFILE* pp, const char16_t* n) {
             // Opening with both flags and no handler must behave exactly like the direct call
             // that creates a random-access writer, hence the same expected kind.
             return ::AVIFileOpenW(pp, n, OF_CREATE | OF_WRITE, nullptr);
         }),
         Creates::kRandomAccessWriter},
        {"OpenACreateWrite",
         [](PAVIFILE* pp, const char* n) {
             return ::AVIFileOpenA(pp, n, OF_CREATE | OF_WRITE, nullptr);
         },
         Creates::kRandomAccessWriter},
        {"CreateForwardReaderW", WideForm([](PAVIFILE* pp, const char16_t* n) {
             return ::AVIFileCreateForwardReaderW(pp, n);
         }),
         Creates::kReader},
        {"CreateForwardReaderA",
         [](PAVIFILE* pp, const char* n) { return ::AVIFileCreateForwardReaderA(pp, n); },
         Creates::kReader},
        {"CreateAppendWriterW", WideForm([](PAVIFILE* pp, const char16_t* n) {
             return ::AVIFileCreateAppendWriterW(pp, n);
         }),
         Creates::kAppendWriter},
        {"CreateAppendWriterA",
         [](PAVIFILE* pp, const char* n) { return ::AVIFileCreateAppendWriterA(pp, n); },
         Creates::kAppendWriter},
    };
}

class CreatingOperation : public ::testing::TestWithParam<CreateCase> {
protected:
    // GoogleTest builds a new fixture object for each test, so every test and parameter has its
    // own directory and can reuse the name a.avi.
    TempDir dir;
};

TEST_P(CreatingOperation, NullArgumentsAreRejected) {
    const std::string path = dir.File("a.avi");
    // The name is valid here, so the missing output pointer is the only reason to refuse. A writer
    // that created its file before checking the pointer would be caught by the directory check at
    // the end.
    EXPECT_EQ(GetParam().create(nullptr, path.c_str()), E_POINTER);
    PAVIFILE file = kUntouched;
    EXPECT_EQ(GetParam().create(&file, nullptr), E_POINTER);
    // A null name must leave the output handle as it was, not clear it to null.
    EXPECT_EQ(file, kUntouched);
    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
}

// Runs each operation on the same 24 bytes of plain text. An append writer opens the file and
// fails only at release, a reader fails at once, and a random-access writer replaces the content.
TEST_P(CreatingOperation, CreatesItsHandleOnAnExistingFile) {
    const std::string path = dir.File("a.avi");
    const std::string earlier = "an earlier file, not AVI";
    WriteFile(path, earlier);
    PAVIFILE file = kUntouched;
    if (GetParam().creates == Creates::kAppendWriter) {
        // The file is opened as it is; at release the scan refuses it,
        // reports it, and nothing is written.
        ASSERT_EQ(GetParam().create(&file, path.c_str()), S_OK);
        // The failed release leaves the handle valid, so a second release is needed to let go of
        // it, and that one succeeds. Releasing only once here would leave the handle behind.
        EXPECT_EQ(::AVIFileRelease(file), E_AVI_BADFORMAT);
        EXPECT_EQ(::AVIFileRelease(file), S_OK);
        EXPECT_EQ(ReadWholeFile(path), earlier);
        return;
    }
    if (GetParam().creates == Creates::kReader) {
        // A reader opens the file and finds no structure in it.
        EXPECT_EQ(GetParam().create(&file, path.c_str()), E_AVI_BADFORMAT);
        // A reader that refuses the content hands out no handle, so there is nothing to release on
        // this path.
        EXPECT_EQ(file, kUntouched);
        EXPECT_EQ(ReadWholeFile(path), earlier);
        return;
    }
    ASSERT_EQ(GetParam().create(&file, path.c_str()), S_OK);
    // Both checks are ASSERTs because the handle is passed to AVIFileRelease next, which must not
    // get the marker value or null.
    ASSERT_NE(file, kUntouched);
    ASSERT_NE(file, nullptr);
    // The earlier text is 24 bytes long and would pass the size check of 12 by itself. It is the
    // "RIFF" at offset 0 that shows it was replaced.
    ReleaseWriter(file, path);
}

TEST_P(CreatingOperation, FailureInAMissingDirectoryHandsOutNothing) {
    // The directory "missing" is never created, so the expected answer is "path not found" and not
    // "file not found", even for the operations that would create the file itself.
    const std::string path = dir.File("missing/a.avi");
    PAVIFILE file = kUntouched;
    EXPECT_EQ(GetParam().create(&file, path.c_str()), kPathNotFound);
    EXPECT_EQ(file, kUntouched);
}

// Three tests over eight cases give 24 tests, with names such as
// FileOperations/CreatingOperation.NullArgumentsAreRejected/OpenWCreateWrite, so a single
// operation can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(FileOperations, CreatingOperation, ::testing::ValuesIn(CreateCases()),
                         [](const ::testing::TestParamInfo<CreateCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Open by mode -------------------------------------------------------------

enum class OpenOutcome {
    kWriter,           // 0, a random-access writer handle
    kReader,           // a reader: the missing file is not found, *ppFile untouched
    kUntouchedResult,  // E_NOTIMPL, *ppFile untouched
    kNullResult,       // E_NOTIMPL, *ppFile set to null
};

// One row of the open table: the mode bits, whether a handler is passed, and what must come back.
// The outcome also fixes what the output handle and the directory look like afterwards.
struct ModeCase {
    uint32_t mode;
    bool withHandler;
    OpenOutcome outcome;
};

TEST(FileOpen, ModeAndHandlerDecideTheHandle) {
    // Without a handler, mode 0 reads. A writer needs both 0x1000 and 0x0001: either bit alone
    // gives null, while extra bits, as in 0x1041 or 0xFFFFFFFF, do no harm. With a handler the
    // mode no longer matters, and even 0x0020, which otherwise sets the handle to null, leaves it
    // untouched.
    const ModeCase modeCases[] = {
        {0, false, OpenOutcome::kReader},
        {0x1001, false, OpenOutcome::kWriter},
        {0x1041, false, OpenOutcome::kWriter},
        {0xFFFFFFFFu, false, OpenOutcome::kWriter},
        {0x1000, false, OpenOutcome::kNullResult},
        {0x0001, false, OpenOutcome::kNullResult},
        {0x0020, false, OpenOutcome::kNullResult},
        {0x1001, true, OpenOutcome::kUntouchedResult},
        {0x0020, true, OpenOutcome::kUntouchedResult},
        {0, true, OpenOutcome::kUntouchedResult},
    };
    // Arbitrary contents: the cases differ only in whether a pointer to it or null is passed.
    const GUID handler{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const ModeCase& m : modeCases) {
        // Ten rows in two forms make 20 runs. Each has its own directory, so the emptiness checks
        // below see only what this one call did.
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode 0x" << std::hex << m.mode
                         << (m.withHandler ? " with handler" : "") << (wide ? " W" : " A"));
            TempDir dir;
            const std::string path = dir.File("open.avi");
            const GUID* h = m.withHandler ? &handler : nullptr;
            PAVIFILE file = kUntouched;
            // The temporary from Wide(path) lives until the end of the full expression, so its
            // pointer is valid during the call.
            const HRESULT hr = wide ? ::AVIFileOpenW(&file, Wide(path).c_str(), m.mode, h)
                                    : ::AVIFileOpenA(&file, path.c_str(), m.mode, h);
            switch (m.outcome) {
                case OpenOutcome::kWriter:
                    // These are ASSERTs so that ReleaseWriter never gets the marker or null. A
                    // failure here ends the whole test, and the remaining rows are not run.
                    ASSERT_EQ(hr, S_OK);
                    ASSERT_NE(file, nullptr);
                    ASSERT_NE(file, kUntouched);
                    ReleaseWriter(file, path);
                    break;
                case OpenOutcome::kReader:
                    // No file was prepared, so "not found" shows that the call went down the
                    // reading path; a mode that is not supported would answer E_NOTIMPL instead.
                    EXPECT_EQ(hr, kFileNotFound);
                    EXPECT_EQ(file, kUntouched);
                    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
                    break;
                case OpenOutcome::kUntouchedResult:
                    EXPECT_EQ(hr, E_NOTIMPL);
                    EXPECT_EQ(file, kUntouched);
                    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
                    break;
                case OpenOutcome::kNullResult:
                    EXPECT_EQ(hr, E_NOTIMPL);
                    // This is the difference from the handler case above: the result code is the
                    // same, but here the output handle must be overwritten with null.
                    EXPECT_EQ(file, nullptr);
                    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
                    break;
            }
        }
    }
}

// Each call breaks the pointer rule and, in half of them, the handler rule as well. Getting
// E_POINTER and not E_NOTIMPL shows which check comes first.
TEST(FileOpen, PointerChecksComeBeforeHandlerAndMode) {
    const GUID handler{};
    TempDir dir;
    const std::string path = dir.File("open.avi");
    const std::u16string widePath = Wide(path);
    // One mode for each outcome possible without a handler: 0 reads, 0x20 is refused with null,
    // 0x1001 writes.
    for (const uint32_t mode : {0u, 0x20u, 0x1001u}) {
        SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << mode);
        EXPECT_EQ(::AVIFileOpenA(nullptr, path.c_str(), mode, &handler), E_POINTER);
        EXPECT_EQ(::AVIFileOpenW(nullptr, widePath.c_str(), mode, &handler), E_POINTER);
        EXPECT_EQ(::AVIFileOpenA(nullptr, path.c_str(), mode, nullptr), E_POINTER);
        EXPECT_EQ(::AVIFileOpenW(nullptr, widePath.c_str(), mode, nullptr), E_POINTER);
        PAVIFILE file = kUntouched;
        EXPECT_EQ(::AVIFileOpenA(&file, nullptr, mode, &handler), E_POINTER);
        EXPECT_EQ(::AVIFileOpenW(&file, nullptr, mode, &handler), E_POINTER);
        EXPECT_EQ(::AVIFileOpenA(&file, nullptr, mode, nullptr), E_POINTER);
        EXPECT_EQ(::AVIFileOpenW(&file, nullptr, mode, nullptr), E_POINTER);
        // Holds for mode 0x20 too, which with a valid name and no handler would set the handle to
        // null. A null name is thus refused before that happens.
        EXPECT_EQ(file, kUntouched);
    }
    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
}

// ---- Narrow names ---------------------------------------------------------------

TEST(FileOperationsNarrowNames, NamesThatAreNotUtf8AreRejected) {
    // In each string the dot ends the last hex escape. A letter from a to f or a digit in its
    // place would be taken into the escape and change the byte.
    const char* badTails[] = {
        "bad\xFF.avi",          // not a UTF-8 byte
        "bad\xC0\xAF.avi",      // overlong form
        "bad\xED\xA0\x80.avi",  // a surrogate
        "bad\xE2\x82.avi",      // cut short
    };
    // The operations differ in their parameters, so each is wrapped to one signature. Repair has
    // no output handle, and its wrapper drops the pointer.
    const std::pair<const char*, std::function<HRESULT(PAVIFILE*, const char*)>> ops[] = {
        {"AVIFileOpenA",
         [](PAVIFILE* pp, const char* n) { return ::AVIFileOpenA(pp, n, 0x1001, nullptr); }},
        {"AVIFileCreateRandomAccessWriterA",
         [](PAVIFILE* pp, const char* n) { return ::AVIFileCreateRandomAccessWriterA(pp, n); }},
        {"AVIFileRepairA", [](PAVIFILE*, const char* n) { return ::AVIFileRepairA(n); }},
    };
    TempDir dir;
    for (const char* tail : badTails) {
        const std::string path = dir.File(tail);
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(name);
            PAVIFILE file = kUntouched;
            EXPECT_EQ(op(&file, path.c_str()), kNoUnicodeTranslation);
            EXPECT_EQ(file, kUntouched);
        }
    }
    // One check covers all twelve combinations, since they share the directory. Two of the
    // operations would create a file for a good name, so an empty directory shows that the name is
    // refused before the disk is touched.
    EXPECT_TRUE(DirectoryIsEmpty(dir.path()));
}

// ---- Repair -------------------------------------------------------------------------

TEST(FileRepair, NullNamesAreRejected) {
    EXPECT_EQ(::AVIFileRepairA(nullptr), E_POINTER);
    EXPECT_EQ(::AVIFileRepairW(nullptr), E_POINTER);
}

// The repair opens an existing file for reading and writing and lets
// others read and write it; a file that is no AVI file is refused and left
// as it was.
TEST(FileRepair, OpensOnlyExistingFilesItMayShare) {
    // The expected result is returned by the preparation step and not stored in the row, so the
    // state of the file and the answer it leads to stand together.
    struct RepairCase {
        const char* label;
        const char* file;
        // Run while the file at `path` is prepared: opens it in `holder`
        // (or not) and returns the result the repair must answer.
        std::function<HRESULT(const std::string& path, platform::File& holder)> prepare;
    };
    // The preparation lambdas capture this by reference, so it must outlive the table.
    const std::string content = "content the open must not change";
    const RepairCase repairCases[] = {
        {"missing file", "missing.avi",
         [](const std::string&, platform::File&) { return kFileNotFound; }},
        {"missing directory", "missing/a.avi",
         [](const std::string&, platform::File&) { return kPathNotFound; }},
        {"existing file", "a.avi",
         [&](const std::string& path, platform::File&) {
             WriteFile(path, content);
             return E_AVI_BADFORMAT;
         }},
        {"held for reading, others may only read", "a.avi",
         [&](const std::string& path, platform::File& holder) {
             WriteFile(path, content);
             // The holder lets others read but not write. The repair also asks for write access,
             // so its open must fail before the content is looked at.
             EXPECT_EQ(holder.Open(path, platform::kAccessRead, platform::kShareRead,
                                   platform::kOpenExisting, platform::kAttributeNormal),
                       S_OK);
             return kSharingViolation;
         }},
        {"held for reading and writing, others may read and write", "a.avi",
         [&](const std::string& path, platform::File& holder) {
             WriteFile(path, content);
             // The holder has write access itself, so the repair gets in only if it shares both
             // reading and writing. E_AVI_BADFORMAT then proves that the open succeeded and the
             // content was refused.
             EXPECT_EQ(holder.Open(path, platform::kAccessRead | platform::kAccessWrite,
                                   platform::kShareRead | platform::kShareWrite,
                                   platform::kOpenExisting, platform::kAttributeNormal),
                       S_OK);
             return E_AVI_BADFORMAT;
         }},
    };
    for (const RepairCase& c : repairCases) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (wide ? " W" : " A"));
            TempDir dir;
            const std::string path = dir.File(c.file);
            // Declared outside the preparation step so that the file is still held while the
            // repair runs, and after dir so that it is destroyed first.
            platform::File holder;
            const HRESULT expected = c.prepare(path, holder);
            const HRESULT hr =
                wide ? ::AVIFileRepairW(Wide(path).c_str()) : ::AVIFileRepairA(path.c_str());
            EXPECT_EQ(hr, expected);
            // False for the two missing cases. In the two held cases the holder is still open
            // here, but both let others read.
            if (std::filesystem::exists(path)) {
                EXPECT_EQ(ReadWholeFile(path), content);
            } else {
                EXPECT_TRUE(DirectoryIsEmpty(dir.path())) << "the repair created a file";
            }
        }
    }
}

TEST(FileRepair, FileBeingWrittenIsRefused) {
    TempDir dir;
    const std::string path = dir.File("a.avi");
    PAVIFILE file = nullptr;
    // The writer's handle stays open across both repair calls below. That alone makes them fail,
    // since the same path can be repaired once the writer is released.
    ASSERT_EQ(::AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    EXPECT_EQ(::AVIFileRepairA(path.c_str()), kSharingViolation);
    EXPECT_EQ(::AVIFileRepairW(Wide(path).c_str()), kSharingViolation);
    ReleaseWriter(file, path);
    // Finished: nothing to repair.
    EXPECT_EQ(::AVIFileRepairA(path.c_str()), S_FALSE);
    EXPECT_EQ(::AVIFileRepairW(Wide(path).c_str()), S_OK);
}

// ---- What a random-access writer does not support -----------------------------------

TEST(RandomAccessWriterRouting, UnsupportedOperationsAnswerNotImplemented) {
    TempDir dir;
    const std::string path = dir.File("w.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(::AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    EXPECT_EQ(::AVIFileUpdateHeaders(file), S_OK) << "before any stream";

    PAVISTREAM got = nullptr;
    EXPECT_EQ(::AVIFileGetStream(file, &got, streamtypeVIDEO, 0), E_NOTIMPL);
    EXPECT_EQ(got, nullptr);
    uint8_t data[64] = {};
    // Holds the capacity of data on the way in. The calls below share both variables, as none of
    // them is expected to deliver anything.
    int32_t size = sizeof data;
    EXPECT_EQ(::AVIFileReadData(file, KELVRA_FOURCC('t', 'e', 's', 't'), data, &size), E_NOTIMPL);

    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    // Rate divided by scale gives the samples per second, here 25 / 1 = 25.
    info.dwScale = 1;
    info.dwRate = 25;
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(::AVIFileCreateStreamA(file, &stream, &info), S_OK);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(::AVIFileUpdateHeaders(file), S_OK) << "before any sample";

    AVISTREAMINFOW infoW{};
    AVISTREAMINFOA infoA{};
    bool key = false;
    // The lambdas capture by reference and run only in the loop below, so stream, data and the
    // info structs must stay alive until then.
    const std::pair<const char*, std::function<HRESULT()>> unsupported[] = {
        {"AVIStreamInfoW", [&] { return ::AVIStreamInfoW(stream, &infoW, 204); }},
        {"AVIStreamInfoA", [&] { return ::AVIStreamInfoA(stream, &infoA, 140); }},
        {"AVIStreamReadFormat", [&] { return ::AVIStreamReadFormat(stream, 0, data, &size); }},
        {"AVIStreamReadData",
         [&] {
             return ::AVIStreamReadData(stream, KELVRA_FOURCC('s', 't', 'r', 'd'), data, &size);
         }},
        {"AVIStreamPeek", [&] { return ::AVIStreamPeek(stream, &key, &size); }},
    };
    // EXPECT and not ASSERT, so one wrong answer doesn't hide the others. The name tells which
    // call failed.
    for (const auto& [name, call] : unsupported) EXPECT_EQ(call(), E_NOTIMPL) << name;

    // The stream is released before its file. Both releases must still succeed after the refused
    // calls, and a stream without samples must not keep the file from being finished.
    EXPECT_EQ(::AVIStreamRelease(stream), S_OK);
    ReleaseWriter(file, path);
}

}  // namespace
}  // namespace kelvra::avi
