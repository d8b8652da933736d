// Opening a file a test wrote as a RiffFile for reading, by its UTF-8 path
// (read access, sharing reading), as the readers open theirs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "riff/riff_file.h"

namespace kelvra::avi::testing {

inline ::testing::AssertionResult OpenForReading(const std::string& path, RiffFile* file) {
    std::u16string name;
    if (platform::Utf8ToUtf16(path.c_str(), &name) != S_OK)
        return ::testing::AssertionFailure() << "not UTF-8: " << path;
    const HRESULT hr = file->Open(name.c_str(), platform::kAccessRead, platform::kShareRead,
                                  platform::kOpenExisting, platform::kAttributeNormal);
    if (hr != S_OK) return ::testing::AssertionFailure() << "open " << path << ": " << hr;
    return ::testing::AssertionSuccess();
}

}  // namespace kelvra::avi::testing
