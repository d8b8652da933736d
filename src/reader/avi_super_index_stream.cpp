// AviSuperIndexStream: opening a stream's index and walking its entries
// with positioned reads of the records it needs.
#include "reader/avi_super_index_stream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>

#include "platform/result.h"
#include "riff/byte_range.h"

namespace kelvra::avi {

namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// The `count` bytes of a caller's buffer; E_POINTER for a null buffer
// that should hold bytes.
[[nodiscard]] HRESULT BufferOf(void* buffer, uint32_t count, std::span<uint8_t>* out) {
    if (buffer == nullptr && count != 0) return E_POINTER;
    *out = std::span<uint8_t>(static_cast<uint8_t*>(buffer), count);
    return S_OK;
}

}  // namespace

AviSuperIndexStream::~AviSuperIndexStream() = default;

void AviSuperIndexStream::Reset() {
    index_ = nullptr;
    data_ = nullptr;
    indexSize_ = 0;
    streamNumber_ = 0;
    fccType_ = 0;
    superEntriesOffset_ = 0;
    chunkNumber_ = 0;
    entryInChunk_ = 0;
    durationEnds_.clear();
    entryEnds_.clear();
    stdHeader_ = StdIndexHeader{};
    stdEntry_ = StdIndexEntry{};
    entryOffset_ = 0;
    dataOffset_ = 0;
    entryBlock_.clear();
    entryBlockOffset_ = 0;
    stepped_ = false;
    positions_.clear();
    positionsChunk_ = 0;
}

void AviSuperIndexStream::CloseFiles() {
    Reset();
    dataSource_.reset();
    indexSource_.reset();
    legacySource_.reset();
    legacyImage_ = LegacyIndexImage{};
    if (dataFile_.IsOpen()) dataFile_.Close();
    if (indexFile_.IsOpen()) indexFile_.Close();
}

HRESULT AviSuperIndexStream::Open(const RiffFile& source, const AviStreamInfoOffsets& record,
                                  uint16_t streamNumber, uint32_t fccType) {
    CloseFiles();
    KELVRA_RETURN_IF_FAILED(dataFile_.Reopen(source));
    KELVRA_RETURN_IF_FAILED(indexFile_.Reopen(source));
    dataSource_ = std::make_unique<FileByteSource>(dataFile_);
    indexSource_ = std::make_unique<FileByteSource>(indexFile_);
    return OpenSource(*indexSource_, *dataSource_, record.indxOffset, streamNumber, fccType);
}

HRESULT AviSuperIndexStream::OpenLegacy(const RiffFile& source, uint64_t idx1Offset,
                                        uint64_t moviOffset, uint32_t sampleSize,
                                        uint16_t streamNumber, uint32_t fccType) {
    CloseFiles();
    KELVRA_RETURN_IF_FAILED(dataFile_.Reopen(source));
    dataSource_ = std::make_unique<FileByteSource>(dataFile_);
    return OpenLegacySource(*dataSource_, idx1Offset, moviOffset, sampleSize, streamNumber,
                            fccType);
}

HRESULT AviSuperIndexStream::OpenLegacySource(const ByteSource& file, uint64_t idx1Offset,
                                              uint64_t moviOffset, uint32_t sampleSize,
                                              uint16_t streamNumber, uint32_t fccType) {
    Reset();
    legacySource_.reset();
    legacyImage_ = LegacyIndexImage{};
    LegacyIndexImage image;
    KELVRA_RETURN_IF_FAILED(BuildLegacyIndexImage(file, idx1Offset, moviOffset, streamNumber,
                                                  fccType, sampleSize, &image));
    legacyImage_ = std::move(image);
    legacySource_ = std::make_unique<MemoryByteSource>(legacyImage_.bytes);
    const HRESULT hr = OpenSource(*legacySource_, file, 0, streamNumber, fccType);
    if (hr < 0) return hr;
    SetSampleSize(sampleSize);
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadStdHeader(uint64_t offset, StdIndexHeader* header) const {
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(indexSize_, offset, StdIndexHeader::kSize, &range));
    std::array<uint8_t, StdIndexHeader::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(index_->ReadAt(offset, bytes));
    const StdIndexHeader decoded = StdIndexHeader::Decode(bytes);
    if (decoded.bIndexSubType != 0) return E_AVI_BADFORMAT;
    KELVRA_RETURN_IF_FAILED(decoded.Check());
    KELVRA_RETURN_IF_FAILED(ByteRange::Records(indexSize_, offset, StdIndexHeader::kSize,
                                               decoded.nEntriesInUse, StdIndexEntry::kSize,
                                               &range));
    *header = decoded;
    return S_OK;
}

HRESULT AviSuperIndexStream::OpenSource(const ByteSource& indexSourceIn,
                                        const ByteSource& dataSourceIn, uint64_t indxOffset,
                                        uint16_t streamNumber, uint32_t fccType) {
    Reset();
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(indexSourceIn.Size(&size));

    // The super index header. A stream without one has offset 0, where the
    // file's RIFF header fails the id check.
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(size, indxOffset, SuperIndexHeader::kSize, &range));
    std::array<uint8_t, SuperIndexHeader::kSize> headerBytes{};
    KELVRA_RETURN_IF_FAILED(indexSourceIn.ReadAt(indxOffset, headerBytes));
    const SuperIndexHeader super = SuperIndexHeader::Decode(headerBytes);
    if (super.id != fcc::kIndx || super.bIndexSubType != 0) return E_AVI_BADFORMAT;
    KELVRA_RETURN_IF_FAILED(super.Check());
    const uint32_t n = super.nEntriesInUse;
    if (n == 0) return E_AVI_NOMORESAMPLES;
    // Before anything is allocated for n: its entries must be in the source.
    KELVRA_RETURN_IF_FAILED(ByteRange::Records(size, indxOffset, SuperIndexHeader::kSize, n,
                                               SuperIndexEntry::kSize, &range));
    const uint64_t entriesOffset = indxOffset + SuperIndexHeader::kSize;

    std::vector<uint8_t> entryBytes(size_t{n} * SuperIndexEntry::kSize);
    KELVRA_RETURN_IF_FAILED(indexSourceIn.ReadAt(entriesOffset, entryBytes));

    // ReadStdHeader reads through these two.
    index_ = &indexSourceIn;
    indexSize_ = size;
    std::vector<uint32_t> durations;
    std::vector<uint32_t> entries;
    durations.reserve(n);
    entries.reserve(n);
    uint64_t totalDuration = 0;
    uint64_t totalEntries = 0;
    const std::span<const uint8_t> allEntries(entryBytes);
    HRESULT hr = S_OK;
    for (uint32_t k = 0; k < n && hr >= 0; ++k) {
        const SuperIndexEntry entry = SuperIndexEntry::Decode(
            FixedSpan<SuperIndexEntry::kSize>(allEntries, size_t{k} * SuperIndexEntry::kSize));
        StdIndexHeader header;
        hr = ReadStdHeader(entry.qwOffset, &header);
        if (hr < 0) break;
        totalDuration += entry.dwDuration;
        totalEntries += header.nEntriesInUse;
        // A leading zero cumulative duration leaves no ratio of entries to
        // time; it is refused here rather than met in TimeToEntry.
        if (totalDuration == 0 || totalDuration > kMax32 || totalEntries > kMax32) {
            hr = E_AVI_BADFORMAT;
            break;
        }
        durations.push_back(static_cast<uint32_t>(totalDuration - 1));
        // While no chunk so far has entries this wraps to 0xFFFFFFFF; the
        // count is recovered by adding 1 in 32 bits (EntriesThrough).
        entries.push_back(static_cast<uint32_t>(totalEntries - 1));
    }
    if (hr >= 0 && totalEntries == 0) hr = E_AVI_NOMORESAMPLES;
    if (hr < 0) {
        Reset();
        return hr;
    }

    data_ = &dataSourceIn;
    streamNumber_ = streamNumber;
    fccType_ = fccType;
    superEntriesOffset_ = entriesOffset;
    durationEnds_ = std::move(durations);
    entryEnds_ = std::move(entries);
    hr = SeekEntry(0);
    if (hr < 0) Reset();
    return hr;
}

HRESULT AviSuperIndexStream::TimeToEntry(uint32_t* t) const {
    if (t == nullptr) return E_POINTER;
    const auto found = std::lower_bound(durationEnds_.begin(), durationEnds_.end(), *t);
    if (found == durationEnds_.end()) return E_AVI_NOMORESAMPLES;
    const auto i = static_cast<uint32_t>(found - durationEnds_.begin());
    // Open refuses a zero cumulative duration, so no divisor is 0; the
    // products of two 32-bit values fit 64 bits.
    const uint64_t entriesThrough = EntriesThrough(i);
    const uint64_t unitsThrough = uint64_t{durationEnds_[i]} + 1;
    uint64_t entry = 0;
    if (i == 0) {
        entry = entriesThrough * *t / unitsThrough;
    } else {
        const uint64_t into = uint64_t{*t} - durationEnds_[i - 1] - 1;
        entry = EntriesBefore(i) + into * entriesThrough / unitsThrough;
    }
    // Uneven chunks can place it beyond chunk i's entries; that also keeps
    // it in 32 bits.
    if (entriesThrough != 0 && entry >= entriesThrough) entry = entriesThrough - 1;
    *t = static_cast<uint32_t>(entry);
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadChunkOf(uint32_t k, SuperIndexEntry* entry,
                                         StdIndexHeader* header) const {
    std::array<uint8_t, SuperIndexEntry::kSize> bytes{};
    KELVRA_RETURN_IF_FAILED(
        index_->ReadAt(superEntriesOffset_ + uint64_t{SuperIndexEntry::kSize} * k, bytes));
    *entry = SuperIndexEntry::Decode(bytes);
    return ReadStdHeader(entry->qwOffset, header);
}

void AviSuperIndexStream::SetSampleSize(uint32_t sampleSize) {
    sampleSize_ = sampleSize;
    positions_.clear();
}

HRESULT AviSuperIndexStream::FindEntry(uint32_t* t) {
    if (t == nullptr) return E_POINTER;
    if (sampleSize_ == 0 || index_ == nullptr) return TimeToEntry(t);
    const auto found = std::lower_bound(durationEnds_.begin(), durationEnds_.end(), *t);
    if (found == durationEnds_.end()) return E_AVI_NOMORESAMPLES;
    const auto i = static_cast<uint32_t>(found - durationEnds_.begin());
    const uint32_t entries = EntriesThrough(i) - EntriesBefore(i);
    if (entries == 0) return TimeToEntry(t);
    if (positions_.empty() || positionsChunk_ != i) {
        positions_.clear();
        SuperIndexEntry super;
        StdIndexHeader header;
        KELVRA_RETURN_IF_FAILED(ReadChunkOf(i, &super, &header));
        // The entries counted at open must still be there.
        if (header.nEntriesInUse < entries) return E_AVI_BADFORMAT;
        std::vector<uint8_t> bytes(size_t{entries} * StdIndexEntry::kSize);
        KELVRA_RETURN_IF_FAILED(index_->ReadAt(super.qwOffset + StdIndexHeader::kSize, bytes));
        positions_.reserve(entries);
        uint64_t samples = 0;
        const std::span<const uint8_t> all(bytes);
        for (size_t at = 0; at < bytes.size(); at += StdIndexEntry::kSize) {
            const StdIndexEntry entry = StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(all, at));
            samples += (entry.dwSize & ~kIndexNonKeyFrame) / sampleSize_;
            positions_.push_back(samples);
        }
        positionsChunk_ = i;
    }
    const uint64_t into = *t - (i == 0 ? 0 : uint64_t{durationEnds_[i - 1]} + 1);
    // The first entry whose samples reach past `into`; a duration longer
    // than the sizes count gives the last entry.
    auto k = static_cast<uint32_t>(std::upper_bound(positions_.begin(), positions_.end(), into) -
                                   positions_.begin());
    if (k == positions_.size()) k = static_cast<uint32_t>(positions_.size() - 1);
    *t = EntriesBefore(i) + k;
    return S_OK;
}

HRESULT AviSuperIndexStream::SeekEntry(uint32_t n) {
    // The first chunk whose entries together with those before it pass n:
    // a chunk with no entries never is, as its count equals the previous.
    uint32_t low = 0;
    auto high = static_cast<uint32_t>(entryEnds_.size());
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (EntriesThrough(mid) > n) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    if (low == entryEnds_.size() || index_ == nullptr) return E_AVI_NOMORESAMPLES;
    const uint32_t k = low;

    SuperIndexEntry entry;
    StdIndexHeader header;
    KELVRA_RETURN_IF_FAILED(ReadChunkOf(k, &entry, &header));
    const uint32_t inChunk = n - EntriesBefore(k);
    // The header may have changed since Open; its entry must still be there.
    if (inChunk >= header.nEntriesInUse) return E_AVI_BADFORMAT;

    stdHeader_ = header;
    chunkNumber_ = k;
    entryInChunk_ = inChunk;
    // A sought entry is read as the file holds it now.
    stepped_ = false;
    entryBlock_.clear();
    // ReadStdHeader saw the entries in use fit, so this cannot wrap.
    entryOffset_ =
        entry.qwOffset + StdIndexHeader::kSize + uint64_t{StdIndexEntry::kSize} * inChunk;
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadEntry() {
    if (index_ == nullptr) return E_AVI_NOMORESAMPLES;
    // Up to this many entries (4 KiB) are read at once when reading steps
    // from entry to entry; a sought entry is read alone.
    constexpr uint32_t kEntryBlock = 512;
    const bool inBlock = entryOffset_ >= entryBlockOffset_ &&
                         entryOffset_ - entryBlockOffset_ + StdIndexEntry::kSize <=
                             entryBlock_.size();
    if (!inBlock) {
        // The entries in use after the current one lie within the source:
        // SeekEntry checked the chunk's header against it.
        const uint32_t count =
            stepped_ ? std::min(kEntryBlock, stdHeader_.nEntriesInUse - entryInChunk_) : 1;
        entryBlock_.resize(size_t{count} * StdIndexEntry::kSize);
        KELVRA_RETURN_IF_FAILED(index_->ReadAt(entryOffset_, entryBlock_));
        entryBlockOffset_ = entryOffset_;
    }
    const StdIndexEntry entry = StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(
        std::span<const uint8_t>(entryBlock_), static_cast<size_t>(entryOffset_ - entryBlockOffset_)));
    if (stdHeader_.qwBaseOffset > std::numeric_limits<uint64_t>::max() - entry.dwOffset)
        return E_AVI_BADFORMAT;
    stdEntry_ = entry;
    dataOffset_ = stdHeader_.qwBaseOffset + entry.dwOffset;
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadSample(std::span<uint8_t> out) {
    // The entry gives where the data begins; its chunk header lies just
    // before it, and is read in the same call so that checking it costs no
    // read of its own. Up to this size a plain read and a copy cost less
    // than a gathered read (measured with bench/read_throughput).
    constexpr size_t kCopiedUpTo = 8 * 1024;
    if (dataOffset_ < ChunkHeader::kSize) return E_AVI_BADFORMAT;
    const uint64_t at = dataOffset_ - ChunkHeader::kSize;
    std::array<uint8_t, ChunkHeader::kSize> headerBytes{};
    if (out.size() <= kCopiedUpTo) {
        small_.resize(ChunkHeader::kSize + out.size());
        KELVRA_RETURN_IF_FAILED(data_->ReadAt(at, small_));
        std::copy_n(small_.begin(), ChunkHeader::kSize, headerBytes.begin());
    } else {
        const std::span<uint8_t> pieces[] = {headerBytes, out};
        KELVRA_RETURN_IF_FAILED(data_->ReadGatherAt(at, pieces));
    }
    const ChunkHeader header = ChunkHeader::Decode(headerBytes);
    if (header.size != out.size() || !ChunkIdNamesStream(header.id, streamNumber_, fccType_))
        return E_AVI_BADFORMAT;
    // Only a sample that checked out reaches the caller's buffer.
    if (out.size() <= kCopiedUpTo) {
        std::copy_n(small_.begin() + ChunkHeader::kSize, out.size(), out.begin());
    }
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadData(void* buffer) {
    if (data_ == nullptr) return E_AVI_NOMORESAMPLES;
    std::span<uint8_t> out;
    KELVRA_RETURN_IF_FAILED(BufferOf(buffer, stdEntry_.dwSize & ~kIndexNonKeyFrame, &out));
    return ReadSample(out);
}

HRESULT AviSuperIndexStream::ReadDataPadded(void* buffer) {
    if (data_ == nullptr) return E_AVI_NOMORESAMPLES;
    const uint32_t size = stdEntry_.dwSize & ~kIndexNonKeyFrame;
    std::span<uint8_t> out;
    KELVRA_RETURN_IF_FAILED(BufferOf(buffer, size, &out));
    const uint64_t step = uint64_t{size} + (size & 1u);
    if (dataOffset_ > std::numeric_limits<uint64_t>::max() - step) return E_AVI_BADFORMAT;
    KELVRA_RETURN_IF_FAILED(ReadSample(out));
    dataOffset_ += step;
    return S_OK;
}

HRESULT AviSuperIndexStream::ReadBytes(void* buffer, uint32_t count) {
    if (data_ == nullptr) return E_AVI_NOMORESAMPLES;
    std::span<uint8_t> out;
    KELVRA_RETURN_IF_FAILED(BufferOf(buffer, count, &out));
    // A read that succeeds ends within the source, so the sum cannot wrap.
    KELVRA_RETURN_IF_FAILED(data_->ReadAt(dataOffset_, out));
    dataOffset_ += count;
    return S_OK;
}

bool AviSuperIndexStream::DataAtEnd() const {
    uint64_t size = 0;
    return data_ != nullptr && data_->Size(&size) >= 0 && dataOffset_ >= size;
}

HRESULT AviSuperIndexStream::Advance() {
    if (index_ == nullptr) return E_AVI_NOMORESAMPLES;
    if (uint64_t{entryInChunk_} + 1 < stdHeader_.nEntriesInUse) {
        ++entryInChunk_;
        entryOffset_ += StdIndexEntry::kSize;
        stepped_ = true;
        return S_OK;
    }
    // The stream holds at most 0xFFFFFFFF entries, so the last one's number
    // plus 1 fits 32 bits, and SeekEntry finds no chunk for it.
    const uint64_t next = uint64_t{EntriesBefore(chunkNumber_)} + entryInChunk_ + 1;
    if (next > kMax32) return E_AVI_NOMORESAMPLES;
    return SeekEntry(static_cast<uint32_t>(next));
}

}  // namespace kelvra::avi
