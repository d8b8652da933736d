// LegacyIndexImage: reading a stream's idx1 entries into an in-memory
// super index and standard index.
#include "reader/legacy_index_image.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "layout/avi_layout.h"
#include "platform/result.h"
#include "riff/byte_range.h"

namespace kelvra::avi {

namespace {

// Turns one stream's idx1 entries into a byte image that starts with a super index of one entry,
// followed at kStdIndexAt by a standard index. The stream's first entry settles which position the
// offsets count from, by looking for its chunk header in the source. Entries are then converted
// and appended block by block, while the headers in front are filled in last, once count, base and
// duration are known. The caller's image is assigned only after every check has passed.
constexpr size_t kStdIndexAt = SuperIndexHeader::kSize + SuperIndexEntry::kSize;
// Entries of the idx1 read at a time.
constexpr uint64_t kEntriesPerRead = 4096;

// True when a chunk header with `entry`'s id and size stands at `at`.
[[nodiscard]] HRESULT ChunkStandsAt(const ByteSource& source, uint64_t at,
                                    const LegacyIndexEntry& entry, bool* stands) {
    *stands = false;
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    ByteRange range;
    // A position outside the source is an answer, not an error: it leaves `*stands` false, so the
    // caller can still try the other convention.
    if (ByteRange::Within(size, at, ChunkHeader::kSize, &range) < 0) return S_OK;
    ChunkHeader header;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, at, &header));
    *stands = header.id == entry.ckid && header.size == entry.dwChunkLength;
    return S_OK;
}

}  // namespace

HRESULT BuildLegacyIndexImage(const ByteSource& source, uint64_t idx1Offset, uint64_t moviOffset,
                              uint16_t streamNumber, uint32_t fccType, uint32_t sampleSize,
                              LegacyIndexImage* image) {
    if (image == nullptr) return E_POINTER;
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    ChunkHeader idx1;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, idx1Offset, &idx1));
    ByteRange range;
    if (idx1.id != fcc::kIdx1) return E_AVI_BADFORMAT;
    // The sum is taken in 64 bits, since a stated size near 4 GiB plus the header would wrap in
    // 32.
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(size, idx1Offset, ChunkHeader::kSize + uint64_t{idx1.size}, &range));
    // Bytes after the last whole entry are ignored: a size of 40 gives 2 entries of 16 bytes.
    const uint64_t count = idx1.size / LegacyIndexEntry::kSize;
    const uint64_t first = idx1Offset + ChunkHeader::kSize;

    LegacyIndexImage built;
    // Room for the three headers, so that entries can be appended behind them before their values
    // are known.
    built.bytes.resize(kStdIndexAt + StdIndexHeader::kSize);
    uint64_t base = 0;
    uint64_t samples = 0;
    std::vector<uint8_t> block;
    // Bounds the read buffer whatever the index size: 10000 entries are read as 4096, 4096 and
    // 1808.
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kEntriesPerRead, count - done);
        block.resize(static_cast<size_t>(n * LegacyIndexEntry::kSize));
        KELVRA_RETURN_IF_FAILED(source.ReadAt(first + done * LegacyIndexEntry::kSize, block));
        done += n;
        const std::span<const uint8_t> all(block);
        for (size_t at = 0; at < block.size(); at += LegacyIndexEntry::kSize) {
            const LegacyIndexEntry entry =
                LegacyIndexEntry::Decode(FixedSpan<LegacyIndexEntry::kSize>(all, at));
            if (!ChunkIdNamesStream(entry.ckid, streamNumber, fccType)) continue;
            // The standard index keeps its non-key flag in this bit of the size, so a length that
            // uses it could not be told from a flag.
            if ((entry.dwChunkLength & kIndexNonKeyFrame) != 0) return E_AVI_BADFORMAT;
            if (built.entries == 0) {
                // Entries point at chunk headers; the standard index points
                // at payloads, so its base is 8 bytes further on.
                bool stands = false;
                const uint64_t fromMovi = moviOffset + ChunkHeader::kSize;
                KELVRA_RETURN_IF_FAILED(
                    ChunkStandsAt(source, fromMovi + entry.dwChunkOffset, entry, &stands));
                if (stands) {
                    built.base = LegacyOffsetBase::kMoviListType;
                    // With the movi header at 2000, an entry offset of 4 means a chunk header at
                    // 2012 and a payload at 2020, which is base 2016 plus 4.
                    base = fromMovi + ChunkHeader::kSize;
                } else {
                    KELVRA_RETURN_IF_FAILED(
                        ChunkStandsAt(source, entry.dwChunkOffset, entry, &stands));
                    if (!stands) return E_AVI_BADFORMAT;
                    built.base = LegacyOffsetBase::kFileStart;
                    base = ChunkHeader::kSize;
                }
            }
            // Tested before the increment, so the 32-bit count cannot wrap to 0 and pass for an
            // empty stream.
            if (built.entries == std::numeric_limits<uint32_t>::max()) return E_AVI_BADFORMAT;
            ++built.entries;
            // The division is per chunk and drops each remainder: 4098 bytes at a sample size of 4
            // count as 1024.
            samples += sampleSize == 0 ? 1u : entry.dwChunkLength / sampleSize;
            // The flag's sense is inverted: idx1 marks key frames, the standard index marks the
            // others.
            const StdIndexEntry out{entry.dwChunkOffset,
                                    entry.dwChunkLength |
                                        (entry.IsKeyFrame() ? 0u : kIndexNonKeyFrame)};
            std::array<uint8_t, StdIndexEntry::kSize> bytes{};
            out.Encode(bytes);
            built.bytes.insert(built.bytes.end(), bytes.begin(), bytes.end());
        }
    }
    // Comes before the sample check, which would otherwise report a stream without entries as a
    // bad format.
    if (built.entries == 0) return E_AVI_NOMORESAMPLES;
    // The sum is 0 when every chunk is smaller than one sample.
    if (samples == 0 || samples > std::numeric_limits<uint32_t>::max()) return E_AVI_BADFORMAT;
    built.duration = static_cast<uint32_t>(samples);

    // An idx1 of at most 4 GiB holds fewer than 2^28 entries, so these
    // chunk sizes fit 32 bits.
    const uint32_t chunkId = IndexChunkIdFor(streamNumber, fccType);
    // Taken only after the last insert, as a growing vector may move its bytes and leave an
    // earlier span dangling.
    const std::span<uint8_t> out(built.bytes);
    SuperIndexHeader super = SuperIndexHeader::ForStream(chunkId, 1);
    super.nEntriesInUse = 1;
    super.Encode(FixedSpan<SuperIndexHeader::kSize>(out, 0));
    StdIndexHeader header = StdIndexHeader::ForStream(streamNumber, chunkId, built.entries);
    header.nEntriesInUse = built.entries;
    header.qwBaseOffset = base;
    header.Encode(FixedSpan<StdIndexHeader::kSize>(out, kStdIndexAt));
    // This offset counts within the image, while the base offset above is a position in the
    // source.
    const SuperIndexEntry entry{kStdIndexAt,
                                static_cast<uint32_t>(StdIndexChunkLength(built.entries)),
                                built.duration};
    entry.Encode(FixedSpan<SuperIndexEntry::kSize>(out, SuperIndexHeader::kSize));
    *image = std::move(built);
    return S_OK;
}

}  // namespace kelvra::avi
