// RiffFile: the owner of one open system file, remembering its name and
// open parameters so that other components can open the same file again
// with a position of their own; and the free helpers through which all
// reads, writes and moves on it go, each reporting failure as an HRESULT.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/result.h"
#include "riff/chunk_buffer.h"

namespace kelvra::avi {

class RiffFile {
public:
    RiffFile() = default;
    virtual ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // Opens `name` (UTF-16, zero-terminated) with exactly these values.
    // E_INVALIDARG when already open (nothing changes); the system error
    // otherwise. On success stores the name and the four values and sets
    // the position to 0; on failure keeps the old ones. A name holding a
    // lone surrogate names no file: 0x80070459 (no Unicode translation).
    [[nodiscard]] HRESULT Open(const char16_t* name, uint32_t access, uint32_t shareMode,
                               uint32_t disposition, uint32_t attributes);
    // Opens the existing file `name` for reading only, with no sharing
    // claim (platform::File::OpenUnshared), for programs that examine files
    // a writer may still hold. The stored open values are zero, so such a
    // file cannot be reopened.
    [[nodiscard]] HRESULT OpenUnshared(const char16_t* name);
    // Open with the name and values stored in `other`.
    [[nodiscard]] HRESULT Reopen(const RiffFile& other);
    // Closes the system file if open; the name and values stay.
    void Close();

    bool IsOpen() const { return file_.IsOpen(); }
    const std::u16string& name() const { return name_; }
    uint32_t access() const { return access_; }
    uint32_t shareMode() const { return shareMode_; }
    uint32_t disposition() const { return disposition_; }
    uint32_t attributes() const { return attributes_; }

    // The position the helpers read and write at. Kept here rather than
    // in the system, so that each helper is a single positioned call.
    int64_t position() const { return position_; }
    void set_position(int64_t position) { position_ = position; }
    platform::File& system() { return file_; }

private:
    platform::File file_;
    std::u16string name_;
    uint32_t access_ = 0;
    uint32_t shareMode_ = 0;
    uint32_t disposition_ = 0;
    uint32_t attributes_ = 0;
    int64_t position_ = 0;
};

enum class SeekOrigin { kBegin, kCurrent };

// Every helper leaves the position just after the last byte it read,
// wrote or passed over; on failure the position is where the failing step
// left it. A closed file gives 0x80070006 (invalid handle).

// Sets the end of the file at the current position.
[[nodiscard]] HRESULT Truncate(RiffFile& file);
// Reads exactly `size` bytes at the position; fewer is E_AVI_BADFORMAT.
[[nodiscard]] HRESULT ReadExact(RiffFile& file, void* buffer, uint32_t size);
// Moves to `offset` from the start, then as ReadExact.
[[nodiscard]] HRESULT ReadAt(RiffFile& file, int64_t offset, void* buffer, uint32_t size);
// Fills the buffers one after another with the bytes from `offset`, in
// one system call; fewer bytes than they hold is E_AVI_BADFORMAT.
[[nodiscard]] HRESULT ReadGatherAt(RiffFile& file, int64_t offset,
                                   const platform::IoBuffer* buffers, int count);
// Reads the chunk header at `offset`. The needed length is 8 plus the size
// rounded up to even. If `buffer` is given and `*capacity` is at least the
// needed length, stores the header and the padded data in it. In every
// successful case sets `*capacity` to the needed length and returns 0; a
// buffer that is too small is not an error. A chunk that does not fit in
// the file, or whose needed length does not fit 32 bits, is
// E_AVI_BADFORMAT.
[[nodiscard]] HRESULT ReadChunkAt(RiffFile& file, int64_t offset, void* buffer, uint32_t* capacity);
// Moves the position; a negative result is 0x80070083 (negative seek).
[[nodiscard]] HRESULT Seek(RiffFile& file, int64_t offset, SeekOrigin origin);
[[nodiscard]] HRESULT SeekBy(RiffFile& file, int64_t offset);
[[nodiscard]] HRESULT Tell(RiffFile& file, int64_t* position);
[[nodiscard]] HRESULT FileSize(RiffFile& file, int64_t* size);
// Writes `size` bytes at the position; fewer stored is E_AVI_WRITEFAULT
// unless the system reported an error.
[[nodiscard]] HRESULT Write(RiffFile& file, const void* data, uint32_t size);
[[nodiscard]] HRESULT WriteAt(RiffFile& file, int64_t offset, const void* data, uint32_t size);
// Writes the slices one after another from `offset` in one system call.
[[nodiscard]] HRESULT WriteGatherAt(RiffFile& file, int64_t offset, const platform::IoSlice* slices,
                                    int count);
// Writes the header and data of `chunk` at the position and passes over
// the pad byte of an odd size without writing it.
[[nodiscard]] HRESULT WriteFileDataChunk(RiffFile& file, const FileDataChunk& chunk);
// Moves to `offset` and writes the whole buffer, pad byte included.
[[nodiscard]] HRESULT WriteChunkBufferAt(RiffFile& file, int64_t offset, const ChunkBuffer& chunk);
// Writes the whole buffer at the position and, only if that succeeded,
// adds its length to the size field of the 12-byte list header in memory.
[[nodiscard]] HRESULT AppendChunkToList(RiffFile& file, const ChunkBuffer& chunk,
                                        uint8_t* listHeader);
// Asks the system to write the file's buffered data to disk.
[[nodiscard]] HRESULT FlushFile(RiffFile& file);
// Waits until the file's data and size are on the disk.
[[nodiscard]] HRESULT SyncFileData(RiffFile& file);

}  // namespace kelvra::avi
