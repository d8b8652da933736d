// PosixFileSource: the byte source the structure walks read a file
// through, a read-only descriptor with positioned reads. It opens the file
// without the library's sharing rules, so a file a writer still holds can
// be looked at.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "riff/byte_source.h"

namespace kelvra::tool {

class PosixFileSource final : public avi::ByteSource {
public:
    PosixFileSource() = default;
    ~PosixFileSource() override;
    PosixFileSource(const PosixFileSource&) = delete;
    PosixFileSource& operator=(const PosixFileSource&) = delete;

    // Opens `path` for reading and takes its size; the system error as an
    // HRESULT (0x80070002 for a missing file, ...).
    [[nodiscard]] HRESULT Open(const std::string& path);

    // The size taken at Open.
    [[nodiscard]] HRESULT Size(uint64_t* size) const override;
    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace kelvra::tool
