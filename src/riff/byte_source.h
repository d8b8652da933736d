// ByteSource: exact, positioned reads of untrusted bytes for the readers,
// over an open RiffFile or over bytes already in memory, so that one
// checked walker serves files and in-memory images alike.
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.h"
#include "riff/riff_file.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Stores the total number of bytes in `*size`. E_POINTER for a null
    // `size`; otherwise 0 or the system error.
    [[nodiscard]] virtual HRESULT Size(uint64_t* size) const = 0;
    // Fills all of `out` with the bytes from `offset`. Bytes past the end
    // (a short read) are E_AVI_BADFORMAT; a failed system read is its own
    // code. On failure the content of `out` is unspecified. Reading
    // nothing at or before the end succeeds.
    [[nodiscard]] virtual HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const = 0;
    // Fills the pieces one after another with the bytes from `offset`, with
    // the outcomes of ReadAt on their concatenation. This one reads them
    // piece by piece; a source over a file reads them in one system call.
    [[nodiscard]] virtual HRESULT ReadGatherAt(uint64_t offset,
                                               std::span<const std::span<uint8_t>> pieces) const;
    // Fills the pieces one after another with the bytes from `offset` up
    // to the end of the source, and stores how many were read in `*got`:
    // fewer than their total only where the source ends. A failed system
    // read is its own code, `*got` then unspecified. This one asks Size()
    // and reads what is there piece by piece; a source over a file makes
    // one gathered system read.
    [[nodiscard]] virtual HRESULT ReadUpToAt(uint64_t offset,
                                             std::span<const std::span<uint8_t>> pieces,
                                             uint64_t* got) const;

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

// The 8-byte chunk header at `offset` of `source`. A header past the end is
// E_AVI_BADFORMAT; a failed read is its own code.
[[nodiscard]] HRESULT ReadChunkHeaderAt(const ByteSource& source, uint64_t offset,
                                        ChunkHeader* header);

// Reads an open RiffFile with positioned reads; the file's own position
// is never used or moved. The file must outlive the source. A closed file
// gives 0x80070006 (invalid handle).
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(RiffFile& file) : file_(&file) {}

    [[nodiscard]] HRESULT Size(uint64_t* size) const override;
    // Reads larger than the system's 32-bit read are made in pieces.
    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    // Up to four pieces of less than 4 GiB each in one gathered system read
    // (more only where the system gives fewer bytes than asked); other
    // pieces as the default.
    [[nodiscard]] HRESULT ReadGatherAt(uint64_t offset,
                                       std::span<const std::span<uint8_t>> pieces) const override;
    // Up to four pieces of less than 4 GiB each in one gathered system read
    // (more only where the system gives fewer bytes than asked before the
    // end); other pieces as the default.
    [[nodiscard]] HRESULT ReadUpToAt(uint64_t offset, std::span<const std::span<uint8_t>> pieces,
                                     uint64_t* got) const override;

private:
    RiffFile* file_;
};

// Reads bytes the caller keeps alive; nothing is copied.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] HRESULT Size(uint64_t* size) const override;
    [[nodiscard]] HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace kelvra::avi
