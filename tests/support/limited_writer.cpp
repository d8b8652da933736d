// The writer handle with test RIFF limits.
#include "support/limited_writer.h"

#include <gtest/gtest.h>

#include "interface/avi_file_random_access_writer.h"
#include "platform/text.h"

namespace kelvra::avi::testing {

HRESULT OpenWithLimits(const std::string& path, const FileSetup& setup, PAVIFILE* file) {
    auto* handle = new AviFile_RandomAccessWriter(
        RiffLimits{setup.firstRiffLimit != 0 ? setup.firstRiffLimit : kFirstRiffLimit,
                   setup.avixRiffLimit != 0 ? setup.avixRiffLimit : kAvixRiffLimit});
    *file = reinterpret_cast<PAVIFILE>(static_cast<AviFile*>(handle));
    std::u16string wide;
    EXPECT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    return handle->Open(wide.c_str());
}

}  // namespace kelvra::avi::testing
