// The errno to reported-error table.
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/system_error.h"

namespace kelvra::avi::platform {
namespace {

TEST(SystemError, ErrnoValuesMapToTheirNumbers) {
    struct Case {
        int err;
        uint32_t expected;
    } const cases[] = {
        {ENOENT, 2},     {ENOTDIR, 3},     {EACCES, 5},     {EPERM, 5},        {EISDIR, 5},
        {EBADF, 6},      {EMFILE, 4},      {ENFILE, 4},     {ENOMEM, 8},       {EROFS, 19},
        {ETXTBSY, 32},   {EAGAIN, 33},     {EDEADLK, 33},   {EEXIST, 80},      {EINVAL, 87},
        {ENOSPC, 112},   {EBUSY, 170},     {ENAMETOOLONG, 206}, {EFBIG, 223},  {EOVERFLOW, 223},
        {EFAULT, 998},   {EIO, 1117},      {EDQUOT, 1295},  {ELOOP, 1921},     {ENOTEMPTY, 145},
        {EXDEV, 17},     {ENXIO, 21},      {ENODEV, 21},
        {0, 31},         {EDOM, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "errno " << c.err);
        EXPECT_EQ(SystemErrorFromErrno(c.err), c.expected);
    }
}

TEST(SystemError, HresultsCarryTheErrorInTheLowWord) {
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(ENOENT)), 0x80070002u);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(ENOSPC)), 0x80070070u);
    EXPECT_EQ(static_cast<uint32_t>(HresultFromSystemError(1113)), 0x80070459u);
}

}  // namespace
}  // namespace kelvra::avi::platform
