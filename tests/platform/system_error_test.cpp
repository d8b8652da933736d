// The errno to reported-error table.
#include <cerrno>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "platform/result.h"
#include "platform/system_error.h"
#include "support/codes.h"

namespace kelvra::avi::platform {
namespace {

// Checks that errno values become the expected system error numbers, that those numbers are packed
// into HRESULTs, and that two lists of result constants agree. The first test runs a table through
// SystemErrorFromErrno, where several errno values may share one number and both 0 and EDOM give
// 31, so an errno of 0 still reports an error.
TEST(SystemError, ErrnoValuesMapToTheirNumbers) {
    struct Case {
        int err;
        uint32_t expected;
    } const cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},         {EPERM, 5},    {EISDIR, 5},
        {EBADF, 6},    {EMFILE, 4},  {ENFILE, 4},         {ENOMEM, 8},   {EROFS, 19},
        {ETXTBSY, 32}, {EAGAIN, 33}, {EDEADLK, 33},       {EEXIST, 80},  {EINVAL, 87},
        {ENOSPC, 112}, {EBUSY, 170}, {ENAMETOOLONG, 206}, {EFBIG, 223},  {EOVERFLOW, 223},
        {EFAULT, 998}, {EIO, 1117},  {EDQUOT, 1295},      {ELOOP, 1921}, {ENOTEMPTY, 145},
        {EXDEV, 17},   {ENXIO, 21},  {ENODEV, 21},        {0, 31},       {EDOM, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "errno " << c.err);
        EXPECT_EQ(SystemErrorFromErrno(c.err), c.expected);
    }
}

// The number sits in the low 16 bits under 0x8007: ENOSPC maps to 112, which is 0x70, giving
// 0x80070070, and 1113 is 0x459. The casts let a signed HRESULT compare with unsigned literals.
TEST(SystemError, HresultsCarryTheErrorInTheLowWord) {
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(ENOENT)), 0x80070002u);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(ENOSPC)), 0x80070070u);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromSystemError(1113)), 0x80070459u);
}

// The host-level programs name the results from their own list; it must
// say what the library's result header says.
TEST(SystemError, HostLevelNamesMatchTheLibrarysOwn) {
    namespace codes = testing::codes;
    const std::pair<HRESULT, HRESULT> pairs[] = {
        {codes::kFileNotFound, kFileNotFound},
        {codes::kPathNotFound, kPathNotFound},
        {codes::kAccessDenied, kAccessDenied},
        {codes::kInvalidHandle, kInvalidHandle},
        {codes::kSharingViolation, kSharingViolation},
        {codes::kFileExists, kFileExists},
        {codes::kDiskFull, kDiskFull},
        {codes::kNegativeSeek, kNegativeSeek},
        {codes::kFileTooLarge, kFileTooLarge},
        {codes::kNoUnicodeTranslation, kNoUnicodeTranslation},
    };
    // Streaming the index identifies the row that differs, since the values alone don't name the
    // constant; 6 means kDiskFull.
    for (size_t i = 0; i < std::size(pairs); ++i) EXPECT_EQ(pairs[i].first, pairs[i].second) << i;
}

}  // namespace
}  // namespace kelvra::avi::platform
