// RiffFile and its positioned I/O helpers.
#include "riff/riff_file.h"

#include "platform/text.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// Carries out reads, writes and moves on an open RIFF file, each as a step that works at the
// position kept in RiffFile. Helpers that take an offset go through Seek first, which refuses a
// closed file or a negative offset, and then transfer from there. A transfer moves the position by
// the byte count the system reports before it looks at the result, so the position shows how far a
// failed call got. Too few bytes without a system error still count as failure. RiffFile also
// keeps its name and open values, from which Reopen makes a second opening with its own position.
[[nodiscard]] HRESULT InvalidHandle() { return kInvalidHandle; }

}  // namespace

RiffFile::~RiffFile() { Close(); }

HRESULT RiffFile::Open(const char16_t* name, uint32_t access, uint32_t shareMode,
                       uint32_t disposition, uint32_t attributes) {
    if (IsOpen() || name == nullptr) return E_INVALIDARG;
    // Both copies are made before the open, so that nothing needs undoing
    // when memory runs out.
    std::u16string wide(name);
    // The file is opened by the UTF-8 form of its wide name, so narrow and
    // wide names of one file reach the same file, and a wide name that has
    // no UTF-8 form is refused rather than turned into another name.
    std::string path;
    KELVRA_RETURN_IF_FAILED(platform::Utf16ToUtf8Strict(wide, &path));
    KELVRA_RETURN_IF_FAILED(file_.Open(path, access, shareMode, disposition, attributes));
    // Swapping strings cannot throw, so once the system file is open nothing can fail before the
    // name and the four values are stored together.
    name_.swap(wide);
    access_ = access;
    shareMode_ = shareMode;
    disposition_ = disposition;
    attributes_ = attributes;
    position_ = 0;
    return S_OK;
}

HRESULT RiffFile::OpenUnshared(const char16_t* name) {
    if (IsOpen() || name == nullptr) return E_INVALIDARG;
    std::u16string wide(name);
    std::string path;
    KELVRA_RETURN_IF_FAILED(platform::Utf16ToUtf8Strict(wide, &path));
    KELVRA_RETURN_IF_FAILED(file_.OpenUnshared(path));
    name_.swap(wide);
    // A zero access is what Reopen tests for when it refuses such a file.
    access_ = shareMode_ = disposition_ = attributes_ = 0;
    position_ = 0;
    return S_OK;
}

HRESULT RiffFile::Reopen(const RiffFile& other) {
    // The name and values outlive Close(), so `other` may already be closed. This object must not
    // be open, or Open refuses.
    if (other.name_.empty() || other.access_ == 0) return E_INVALIDARG;
    return Open(other.name_.c_str(), other.access_, other.shareMode_, other.disposition_,
                other.attributes_);
}

void RiffFile::Close() { file_.Close(); }

HRESULT Truncate(RiffFile& file) {
    if (!file.IsOpen()) return InvalidHandle();
    return file.system().SetSize(file.position());
}

HRESULT ReadExact(RiffFile& file, void* buffer, uint32_t size) {
    if (!file.IsOpen()) return InvalidHandle();
    uint32_t got = 0;
    HRESULT hr = file.system().ReadAt(file.position(), buffer, size, &got);
    file.set_position(file.position() + got);
    if (hr < 0) return hr;
    return got == size ? S_OK : E_AVI_BADFORMAT;
}

HRESULT ReadAt(RiffFile& file, int64_t offset, void* buffer, uint32_t size) {
    KELVRA_RETURN_IF_FAILED(Seek(file, offset, SeekOrigin::kBegin));
    return ReadExact(file, buffer, size);
}

HRESULT ReadGatherAt(RiffFile& file, int64_t offset, const platform::IoBuffer* buffers, int count) {
    KELVRA_RETURN_IF_FAILED(Seek(file, offset, SeekOrigin::kBegin));
    uint64_t wanted = 0;
    for (int i = 0; i < count; ++i) wanted += buffers[i].size;
    uint64_t got = 0;
    const HRESULT hr = file.system().ReadGatherAt(offset, buffers, count, &got);
    // Counted from `offset`, which Seek has just made the position: if 300 bytes are wanted and
    // 250 arrive, the position is offset + 250 and the result, without a system error, is
    // E_AVI_BADFORMAT.
    file.set_position(offset + static_cast<int64_t>(got));
    if (hr < 0) return hr;
    return got == wanted ? S_OK : E_AVI_BADFORMAT;
}

// Can be called twice: with a null buffer to learn the length, then with a buffer that large. The
// position ends after the header when no data is stored, and after the padded data when it is. On
// failure `*capacity` keeps its value.
HRESULT ReadChunkAt(RiffFile& file, int64_t offset, void* buffer, uint32_t* capacity) {
    if (capacity == nullptr) return E_POINTER;
    uint8_t header[ChunkHeader::kSize];
    KELVRA_RETURN_IF_FAILED(ReadAt(file, offset, header, sizeof header));
    // Kept in 64 bits: a size of 0xFFFFFFFF gives 0x100000008, which the limit below refuses. The
    // pad byte counts too, so a chunk of size 5 at offset 100 needs 14 bytes and a file of at
    // least 114.
    const uint64_t needed = ChunkHeader::Decode(header).TotalLength();
    int64_t fileSize = 0;
    KELVRA_RETURN_IF_FAILED(FileSize(file, &fileSize));
    // The size is untrusted: it must describe bytes the file really holds.
    if (needed > UINT32_MAX ||
        static_cast<uint64_t>(offset) + needed > static_cast<uint64_t>(fileSize))
        return E_AVI_BADFORMAT;
    if (buffer != nullptr && *capacity >= needed) {
        auto* out = static_cast<uint8_t*>(buffer);
        // The header is already read and the position is just past it, so it is copied and only
        // the rest comes from the file.
        for (size_t i = 0; i < ChunkHeader::kSize; ++i) out[i] = header[i];
        KELVRA_RETURN_IF_FAILED(ReadExact(file, out + ChunkHeader::kSize,
                                          static_cast<uint32_t>(needed - ChunkHeader::kSize)));
    }
    *capacity = static_cast<uint32_t>(needed);
    return S_OK;
}

HRESULT Seek(RiffFile& file, int64_t offset, SeekOrigin origin) {
    if (!file.IsOpen()) return InvalidHandle();
    int64_t target = offset;
    if (origin == SeekOrigin::kCurrent) {
        // A sum beyond 64 bits is refused here instead of wrapping, and the position stays as it
        // was.
        if (__builtin_add_overflow(file.position(), offset, &target)) return E_INVALIDARG;
    }
    if (target < 0) return kNegativeSeek;
    // The end of the file is not checked: a position past it is allowed, and WriteFileDataChunk
    // needs that to step over a final pad byte.
    file.set_position(target);
    return S_OK;
}

HRESULT SeekBy(RiffFile& file, int64_t offset) { return Seek(file, offset, SeekOrigin::kCurrent); }

HRESULT Tell(RiffFile& file, int64_t* position) {
    if (!file.IsOpen()) return InvalidHandle();
    *position = file.position();
    return S_OK;
}

HRESULT FileSize(RiffFile& file, int64_t* size) {
    if (!file.IsOpen()) return InvalidHandle();
    return file.system().Size(size);
}

HRESULT Write(RiffFile& file, const void* data, uint32_t size) {
    if (!file.IsOpen()) return InvalidHandle();
    uint32_t stored = 0;
    HRESULT hr = file.system().WriteAt(file.position(), data, size, &stored);
    file.set_position(file.position() + stored);
    if (hr < 0) return hr;
    return stored == size ? S_OK : E_AVI_WRITEFAULT;
}

HRESULT WriteAt(RiffFile& file, int64_t offset, const void* data, uint32_t size) {
    KELVRA_RETURN_IF_FAILED(Seek(file, offset, SeekOrigin::kBegin));
    return Write(file, data, size);
}

HRESULT WriteGatherAt(RiffFile& file, int64_t offset, const platform::IoSlice* slices, int count) {
    KELVRA_RETURN_IF_FAILED(Seek(file, offset, SeekOrigin::kBegin));
    uint64_t wanted = 0;
    for (int i = 0; i < count; ++i) wanted += slices[i].size;
    uint64_t stored = 0;
    const HRESULT hr = file.system().WriteGatherAt(offset, slices, count, &stored);
    file.set_position(offset + static_cast<int64_t>(stored));
    if (hr < 0) return hr;
    return stored == wanted ? S_OK : E_AVI_WRITEFAULT;
}

HRESULT WriteFileDataChunk(RiffFile& file, const FileDataChunk& chunk) {
    uint8_t header[ChunkHeader::kSize];
    ChunkHeader{chunk.id, chunk.size}.Encode(header);
    KELVRA_RETURN_IF_FAILED(Write(file, header, sizeof header));
    // An empty chunk is its header alone, so its data pointer is not used and may be null.
    if (chunk.size != 0) KELVRA_RETURN_IF_FAILED(Write(file, chunk.data, chunk.size));
    // A size of 5 writes 8 + 5 bytes and leaves the position 14 past the chunk's start. The move
    // alone does not lengthen the file.
    if (chunk.size & 1) return SeekBy(file, 1);
    return S_OK;
}

HRESULT WriteChunkBufferAt(RiffFile& file, int64_t offset, const ChunkBuffer& chunk) {
    // Write takes a 32-bit count. A data size of 0xFFFFFFF6 still fits, with a total of
    // 0xFFFFFFFE; 0xFFFFFFF7 pads to a total of 0x100000000 and is refused.
    if (chunk.TotalLength() > UINT32_MAX) return E_INVALIDARG;
    return WriteAt(file, offset, chunk.Bytes(), static_cast<uint32_t>(chunk.TotalLength()));
}

HRESULT AppendChunkToList(RiffFile& file, const ChunkBuffer& chunk, uint8_t* listHeader) {
    // Added in 64 bits, so the check below sees the true sum: a list of size 4 that takes a chunk
    // with 5 data bytes grows by 14 to 18.
    const uint64_t grown = le::Get32(listHeader + ListHeader::kSizeOffset) + chunk.TotalLength();
    // A list whose size field would wrap is refused before anything is
    // written.
    if (grown > kMaxSizeField) return E_INVALIDARG;
    KELVRA_RETURN_IF_FAILED(Write(file, chunk.Bytes(), static_cast<uint32_t>(chunk.TotalLength())));
    // Only the caller's header in memory changes; writing it to the file is left to the caller.
    le::Put32(listHeader + ListHeader::kSizeOffset, static_cast<uint32_t>(grown));
    return S_OK;
}

HRESULT FlushFile(RiffFile& file) {
    if (!file.IsOpen()) return InvalidHandle();
    return file.system().FlushToDisk();
}

HRESULT SyncFileData(RiffFile& file) {
    if (!file.IsOpen()) return InvalidHandle();
    return file.system().SyncData();
}

}  // namespace kelvra::avi
