// The file and memory byte sources.
#include "riff/byte_source.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace kelvra::avi {

HRESULT ByteSource::ReadGatherAt(uint64_t offset,
                                 std::span<const std::span<uint8_t>> pieces) const {
    for (const std::span<uint8_t> piece : pieces) {
        // A failure stops here with the earlier pieces already filled.
        KELVRA_RETURN_IF_FAILED(ReadAt(offset, piece));
        // A read that succeeded ended within the source: no wrap.
        offset += piece.size();
    }
    return S_OK;
}

HRESULT ByteSource::ReadUpToAt(uint64_t offset, std::span<const std::span<uint8_t>> pieces,
                               uint64_t* got) const {
    if (got == nullptr) return E_POINTER;
    *got = 0;
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(Size(&size));
    // An offset at or past the end leaves nothing to read, which is success with 0 bytes, where
    // ReadAt refuses an offset past the end.
    uint64_t left = offset < size ? size - offset : 0;
    for (const std::span<uint8_t> piece : pieces) {
        if (left == 0) break;
        // Cutting the piece to what is left keeps ReadAt from failing at the end. With 100 bytes,
        // offset 90 and two pieces of 8, the first takes 8, the second 2, and `*got` ends at 10.
        const auto take = static_cast<size_t>(std::min<uint64_t>(piece.size(), left));
        KELVRA_RETURN_IF_FAILED(ReadAt(offset + *got, piece.first(take)));
        *got += take;
        left -= take;
    }
    return S_OK;
}

HRESULT ReadChunkHeaderAt(const ByteSource& source, uint64_t offset, ChunkHeader* header) {
    std::array<uint8_t, ChunkHeader::kSize> bytes{};
    // On failure `*header` keeps its old value, since decoding waits for all 8 bytes.
    KELVRA_RETURN_IF_FAILED(source.ReadAt(offset, bytes));
    *header = ChunkHeader::Decode(std::span<const uint8_t, ChunkHeader::kSize>(bytes));
    return S_OK;
}

namespace {

// The largest piece handed to one system read.
constexpr uint64_t kReadPiece = uint64_t{1} << 30;

}  // namespace

HRESULT FileByteSource::Size(uint64_t* size) const {
    if (size == nullptr) return E_POINTER;
    *size = 0;
    int64_t systemSize = 0;
    KELVRA_RETURN_IF_FAILED(file_->system().Size(&systemSize));
    *size = static_cast<uint64_t>(systemSize);
    return S_OK;
}

HRESULT FileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // No file holds bytes beyond the largest signed offset.
    if (offset > kMaxOffset || out.size() > kMaxOffset - offset) return E_AVI_BADFORMAT;
    uint64_t done = 0;
    // The test comes last so that an empty `out` still makes one system call and gets its error
    // code, if it has one.
    do {
        // The cap keeps the length within the 32 bits of a system read: 2.5 GiB is read as 1, 1
        // and 0.5 GiB.
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(out.size() - done, kReadPiece));
        uint32_t got = 0;
        KELVRA_RETURN_IF_FAILED(file_->system().ReadAt(static_cast<int64_t>(offset + done),
                                                       out.data() + done, piece, &got));
        // The system reads fewer bytes than asked only at the end of the file.
        if (got != piece) return E_AVI_BADFORMAT;
        done += piece;
    } while (done < out.size());
    return S_OK;
}

HRESULT FileByteSource::ReadGatherAt(uint64_t offset,
                                     std::span<const std::span<uint8_t>> pieces) const {
    constexpr size_t kMostPieces = 4;
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Naming the base class avoids calling this override again. The default then comes back
    // through this class's ReadAt, which takes any number of pieces and splits large ones.
    if (pieces.size() > kMostPieces) return ByteSource::ReadGatherAt(offset, pieces);
    std::array<platform::IoBuffer, kMostPieces> buffers{};
    uint64_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Tested before the cast below, which would silently drop the high bits of a larger size.
        if (pieces[i].size() > std::numeric_limits<uint32_t>::max())
            return ByteSource::ReadGatherAt(offset, pieces);
        buffers[i] = {pieces[i].data(), static_cast<uint32_t>(pieces[i].size())};
        total += pieces[i].size();
    }
    // The total of at most four 32-bit sizes cannot wrap, and testing the offset first keeps the
    // subtraction from wrapping.
    if (offset > kMaxOffset || total > kMaxOffset - offset) return E_AVI_BADFORMAT;
    uint64_t got = 0;
    KELVRA_RETURN_IF_FAILED(file_->system().ReadGatherAt(
        static_cast<int64_t>(offset), buffers.data(), static_cast<int>(pieces.size()), &got));
    // The system reads fewer bytes than asked only at the end of the file.
    return got == total ? S_OK : E_AVI_BADFORMAT;
}

HRESULT FileByteSource::ReadUpToAt(uint64_t offset, std::span<const std::span<uint8_t>> pieces,
                                   uint64_t* got) const {
    constexpr size_t kMostPieces = 4;
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (got == nullptr) return E_POINTER;
    *got = 0;
    // An offset too large for the signed system call is not an error here: the default compares it
    // with the file's size and reports 0 bytes read.
    if (pieces.size() > kMostPieces || offset > kMaxOffset) {
        return ByteSource::ReadUpToAt(offset, pieces, got);
    }
    std::array<platform::IoBuffer, kMostPieces> buffers{};
    uint64_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Nothing has been read yet at this point, so the default can start over from `offset`
        // with `*got` at 0.
        if (pieces[i].size() > std::numeric_limits<uint32_t>::max())
            return ByteSource::ReadUpToAt(offset, pieces, got);
        buffers[i] = {pieces[i].data(), static_cast<uint32_t>(pieces[i].size())};
        total += pieces[i].size();
    }
    // No file holds bytes beyond the largest signed offset: the default
    // reads up to the file's end.
    if (total > kMaxOffset - offset) return ByteSource::ReadUpToAt(offset, pieces, got);
    // Unlike ReadGatherAt, `*got` is not compared with the total: a short count at the end of the
    // file is a valid result for the caller to look at.
    return file_->system().ReadGatherAt(static_cast<int64_t>(offset), buffers.data(),
                                        static_cast<int>(pieces.size()), got);
}

HRESULT MemoryByteSource::Size(uint64_t* size) const {
    if (size == nullptr) return E_POINTER;
    *size = bytes_.size();
    return S_OK;
}

HRESULT MemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
    // The first test keeps the subtraction from wrapping. With 10 bytes and offset 8, an `out` of
    // 2 passes and one of 3 fails; offset 10 passes only with an empty `out`, and the copy then
    // moves nothing.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return E_AVI_BADFORMAT;
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    std::copy(first, first + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    return S_OK;
}

}  // namespace kelvra::avi
