// ExaminedFile: a file the tool looks at, opened for reading through the
// library's own file layer with no sharing claim, so that a file a writer
// still holds can be looked at, and the byte source the survey and the
// index walks read it through.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraAVI2.h"
#include "riff/byte_source.h"
#include "riff/riff_file.h"

namespace kelvra::tool {

class ExaminedFile {
public:
    ExaminedFile() : source_(file_) {}
    ExaminedFile(const ExaminedFile&) = delete;
    ExaminedFile& operator=(const ExaminedFile&) = delete;

    // Opens `path` (UTF-8) and takes its size; the system error as an
    // HRESULT (0x80070002 for a missing file, ...).
    [[nodiscard]] HRESULT Open(const std::string& path);

    const avi::ByteSource& source() const { return source_; }
    // The size taken at Open.
    uint64_t size() const { return size_; }

    // Whether another program holds `path` open for writing: the open the
    // library's readers make (reading, sharing reading only) is refused
    // with the sharing violation, 0x80070020. The probe's open is closed
    // at once.
    static bool BeingWritten(const std::string& path);

private:
    avi::RiffFile file_;
    avi::FileByteSource source_;
    uint64_t size_ = 0;
};

}  // namespace kelvra::tool
