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
    chunkNumber_ = 0;
    entryInChunk_ = 0;
    durationEnds_.clear();
    chunks_.clear();
    stdHeader_ = StdIndexHeader{};
    stdEntry_ = StdIndexEntry{};
    entryOffset_ = 0;
    dataOffset_ = 0;
    entryBlock_.clear();
    entryBlockOffset_ = 0;
    freshChunk_ = kNoChunk;
    stepped_ = false;
    ahead_.clear();
    aheadOffset_ = 0;
    positions_.clear();
    positionsChunk_ = 0;
    checkFollowing_ = false;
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
                                  uint16_t streamNumber, uint32_t fccType,
                                  const IndexTrust& trust) {
    CloseFiles();
    KELVRA_RETURN_IF_FAILED(dataFile_.Reopen(source));
    KELVRA_RETURN_IF_FAILED(indexFile_.Reopen(source));
    dataSource_ = std::make_unique<FileByteSource>(dataFile_);
    indexSource_ = std::make_unique<FileByteSource>(indexFile_);
    return OpenSource(*indexSource_, *dataSource_, record.indxOffset, streamNumber, fccType,
                      trust);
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

HRESULT AviSuperIndexStream::ReadStdHeader(uint64_t offset, uint32_t wholeSize,
                                           StdIndexHeader* header,
                                           std::vector<uint8_t>* entries) const {
    ByteRange range;
    KELVRA_RETURN_IF_FAILED(ByteRange::Within(indexSize_, offset, StdIndexHeader::kSize, &range));
    constexpr uint64_t kWholeUpTo = 64 * 1024;
    const uint64_t length = std::max<uint64_t>(
        StdIndexHeader::kSize, std::min<uint64_t>({wholeSize, kWholeUpTo, indexSize_ - offset}));
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    HRESULT hr = index_->ReadAt(offset, bytes);
    // A source that has shrunk since the open may still hold the header.
    if (hr == E_AVI_BADFORMAT && length > StdIndexHeader::kSize) {
        bytes.resize(StdIndexHeader::kSize);
        hr = index_->ReadAt(offset, bytes);
    }
    KELVRA_RETURN_IF_FAILED(hr);
    const StdIndexHeader decoded =
        StdIndexHeader::Decode(FixedSpan<StdIndexHeader::kSize>(std::span<const uint8_t>(bytes)));
    if (decoded.bIndexSubType != 0) return E_AVI_BADFORMAT;
    KELVRA_RETURN_IF_FAILED(decoded.Check());
    KELVRA_RETURN_IF_FAILED(ByteRange::Records(indexSize_, offset, StdIndexHeader::kSize,
                                               decoded.nEntriesInUse, StdIndexEntry::kSize,
                                               &range));
    *header = decoded;
    const uint64_t inUse = uint64_t{decoded.nEntriesInUse} * StdIndexEntry::kSize;
    const uint64_t got =
        (bytes.size() - StdIndexHeader::kSize) / StdIndexEntry::kSize * StdIndexEntry::kSize;
    bytes.erase(bytes.begin(), bytes.begin() + StdIndexHeader::kSize);
    bytes.resize(static_cast<size_t>(std::min(inUse, got)));
    *entries = std::move(bytes);
    return S_OK;
}

HRESULT AviSuperIndexStream::OpenSource(const ByteSource& indexSourceIn,
                                        const ByteSource& dataSourceIn, uint64_t indxOffset,
                                        uint16_t streamNumber, uint32_t fccType,
                                        const IndexTrust& trust) {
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

    // Only the durations and places of the standard indexes are taken
    // here; their headers are read when a search or a step needs them.
    std::vector<uint32_t> durations;
    std::vector<uint32_t> stored;  // each index's own duration
    std::vector<KeptChunk> chunks;
    durations.reserve(n);
    stored.reserve(n);
    chunks.reserve(n);
    uint64_t totalDuration = 0;
    const std::span<const uint8_t> allEntries(entryBytes);
    for (uint32_t k = 0; k < n; ++k) {
        const SuperIndexEntry entry = SuperIndexEntry::Decode(
            FixedSpan<SuperIndexEntry::kSize>(allEntries, size_t{k} * SuperIndexEntry::kSize));
        totalDuration += entry.dwDuration;
        // A leading zero cumulative duration leaves the first time position
        // in no standard index; it is refused here rather than met in a
        // search. Every time position fits 32 bits.
        if (totalDuration == 0 || totalDuration > kMax32) return E_AVI_BADFORMAT;
        durations.push_back(static_cast<uint32_t>(totalDuration - 1));
        stored.push_back(entry.dwDuration);
        chunks.push_back(KeptChunk{entry.qwOffset, entry.dwSize, StdIndexHeader{}, false});
    }

    // ChunkHeaderOf reads through these.
    index_ = &indexSourceIn;
    indexSize_ = size;
    data_ = &dataSourceIn;
    streamNumber_ = streamNumber;
    fccType_ = fccType;
    durationEnds_ = std::move(durations);
    chunks_ = std::move(chunks);
    HRESULT hr = S_OK;
    // A recording's indexes, where its chunk timing lets each count be
    // checked against its duration: by the chunks' sizes in a stream with
    // a sample size, by the samples every chunk counts in one without.
    const ChunkTiming timing = ChunkTiming::Of(super);
    const bool checkable = sampleSize_ != 0 ? timing.countsBytes() : timing.samplesPerChunk() != 0;
    if (!trust.finished && checkable) hr = Vouch(timing, trust.durableEnd, stored);
    checkFollowing_ = !trust.finished && timing.recorded();
    uint32_t first = 0;
    if (hr >= 0) hr = FirstWithEntriesFrom(0, &first);
    if (hr >= 0) hr = SeekEntry(IndexPosition{first, 0});
    if (hr < 0) {
        Reset();
        return hr;
    }
    // A stream is most often read from its start in order: the entries
    // and small samples from here on are read ahead.
    stepped_ = true;
    return S_OK;
}

HRESULT AviSuperIndexStream::Vouch(ChunkTiming timing, uint64_t durableEnd,
                                   const std::vector<uint32_t>& durations) {
    std::vector<uint32_t> ends;
    ends.reserve(chunks_.size());
    // The indexes whole on the disk at the last sync that covered them:
    // those before the last one, in file order, that began before the
    // durable end, provided its header checks out (a super index entry
    // stored after that sync may hold anything; when this one is on the
    // disk, so are all before it). Each of them was full and written for
    // good when the next one began.
    uint32_t covered = 0;
    for (uint32_t k = 1; k < chunks_.size(); ++k) {
        const KeptChunk& before = chunks_[k - 1];
        if (chunks_[k].offset >= durableEnd || chunks_[k].offset < before.offset + before.size) break;
        covered = k;
    }
    while (covered > 0) {
        const StdIndexHeader* header = nullptr;
        if (ChunkHeaderOf(covered, &header) >= 0) break;
        --covered;
    }
    size_t keep = chunks_.size();
    uint64_t total = 0;
    for (uint32_t k = 0; k < chunks_.size(); ++k) {
        const bool last = k + 1 == chunks_.size();
        uint64_t duration = durations[k];
        if (k >= covered) {
            StdIndexHeader header;
            std::vector<uint8_t> entries;
            const HRESULT read = ReadStdHeader(chunks_[k].offset, chunks_[k].size, &header, &entries);
            if (read < 0 && (read != E_AVI_BADFORMAT || k == 0)) return read;
            if (read < 0) {
                // An index whose header never reached the disk: the stream
                // ends before it.
                keep = k;
                break;
            }
            const uint32_t count = header.nEntriesInUse;
            // ReadStdHeader saw the entries in use lie within the source.
            const size_t wanted = size_t{count} * StdIndexEntry::kSize;
            if (entries.size() < wanted) {
                entries.resize(wanted);
                KELVRA_RETURN_IF_FAILED(
                    index_->ReadAt(chunks_[k].offset + StdIndexHeader::kSize, entries));
            }
            uint32_t vouched = 0;
            uint64_t units = 0;
            KELVRA_RETURN_IF_FAILED(
                VouchEntries(header, entries, timing, duration, &vouched, &units));
            // Agreeing, and, for an index another one follows, full: a new
            // index begins only after the one before is.
            const bool whole = vouched == count && units == duration &&
                               (last || count == header.Capacity());
            header.nEntriesInUse = vouched;
            chunks_[k].header = header;
            chunks_[k].kept = true;
            duration = units;
            if (!whole) keep = k + 1;
        }
        total += duration;
        if (total > kMax32) return E_AVI_BADFORMAT;
        if (total != 0) ends.push_back(static_cast<uint32_t>(total - 1));
        if (keep != chunks_.size()) break;
    }
    if (total == 0) return E_AVI_NOMORESAMPLES;
    // Only the first index can vouch for nothing, and then nothing follows.
    chunks_.resize(std::min(keep, ends.size()));
    durationEnds_ = std::move(ends);
    durationEnds_.resize(chunks_.size());
    return S_OK;
}

namespace {

// Chunk headers of a source read for a run of them in file order: through
// a window while they lie close together (small chunks), one by one where
// they lie apart, so that neither costs more than it must.
class HeaderWindow {
public:
    explicit HeaderWindow(const ByteSource& source) : source_(&source) {}

    // The header at `offset` into `*header`; false when the source does
    // not hold one there.
    [[nodiscard]] HRESULT Read(uint64_t offset, ChunkHeader* header, bool* present) {
        *present = false;
        if (size_ == UINT64_MAX) KELVRA_RETURN_IF_FAILED(source_->Size(&size_));
        if (offset > size_ || size_ - offset < ChunkHeader::kSize) return S_OK;
        if (offset < start_ || offset + ChunkHeader::kSize > start_ + bytes_.size()) {
            constexpr uint64_t kWindow = 16 * 1024;
            const bool close = offset >= start_ && offset - start_ < kWindow;
            const uint64_t length = close ? kWindow : ChunkHeader::kSize;
            bytes_.resize(static_cast<size_t>(std::min<uint64_t>(length, size_ - offset)));
            KELVRA_RETURN_IF_FAILED(source_->ReadAt(offset, bytes_));
            start_ = offset;
        }
        *header = ChunkHeader::Decode(FixedSpan<ChunkHeader::kSize>(
            std::span<const uint8_t>(bytes_), static_cast<size_t>(offset - start_)));
        *present = true;
        return S_OK;
    }

private:
    const ByteSource* source_;
    uint64_t size_ = UINT64_MAX;
    uint64_t start_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace

HRESULT AviSuperIndexStream::VouchEntries(const StdIndexHeader& header,
                                          std::span<const uint8_t> entries, ChunkTiming timing,
                                          uint64_t duration, uint32_t* vouched,
                                          uint64_t* units) const {
    // An entry stored after the last sync may be zeros or cut at a sector
    // boundary (its offset and size then come out smaller). The entries a
    // count vouches for lie in file order, each after the chunk before;
    // in a stream whose positions count bytes, where a wrong size would
    // move every later position, each one's chunk header must also give
    // its size.
    HeaderWindow window(*data_);
    uint64_t previousEnd = header.qwBaseOffset;
    const uint32_t count = static_cast<uint32_t>(entries.size() / StdIndexEntry::kSize);
    const uint64_t perChunk = timing.samplesPerChunk();
    *vouched = 0;
    *units = 0;
    for (; *vouched < count; ++*vouched) {
        const StdIndexEntry entry = StdIndexEntry::Decode(
            FixedSpan<StdIndexEntry::kSize>(entries, size_t{*vouched} * StdIndexEntry::kSize));
        const uint32_t size = entry.dwSize & ~kIndexNonKeyFrame;
        const uint64_t samples = sampleSize_ != 0 ? size / sampleSize_ : perChunk;
        if (*units + samples > duration) break;
        if (entry.dwOffset < ChunkHeader::kSize ||
            header.qwBaseOffset > std::numeric_limits<uint64_t>::max() - entry.dwOffset)
            break;
        const uint64_t chunk = header.qwBaseOffset + entry.dwOffset - ChunkHeader::kSize;
        if (chunk < previousEnd) break;
        if (sampleSize_ != 0) {
            ChunkHeader found;
            bool present = false;
            KELVRA_RETURN_IF_FAILED(window.Read(chunk, &found, &present));
            if (!present || found.size != size ||
                !ChunkIdNamesStream(found.id, streamNumber_, fccType_))
                break;
        }
        previousEnd = chunk + ChunkTotalLength(size);
        *units += samples;
    }
    return S_OK;
}

uint32_t AviSuperIndexStream::KeptHeaders() const {
    return static_cast<uint32_t>(
        std::count_if(chunks_.begin(), chunks_.end(), [](const KeptChunk& c) { return c.kept; }));
}

HRESULT AviSuperIndexStream::ChunkHeaderOf(uint32_t k, const StdIndexHeader** header) {
    if (k >= chunks_.size()) return E_AVI_NOMORESAMPLES;
    KeptChunk& chunk = chunks_[k];
    if (!chunk.kept) {
        // Read for the first time: its entries come in the same read, kept
        // for the seek this read is for.
        std::vector<uint8_t> entries;
        KELVRA_RETURN_IF_FAILED(ReadStdHeader(chunk.offset, chunk.size, &chunk.header, &entries));
        chunk.kept = true;
        FreshEntries(k, std::move(entries));
    }
    *header = &chunk.header;
    return S_OK;
}

void AviSuperIndexStream::FreshEntries(uint32_t k, std::vector<uint8_t> entries) {
    entryBlock_ = std::move(entries);
    entryBlockOffset_ = chunks_[k].offset + StdIndexHeader::kSize;
    freshChunk_ = k;
}

HRESULT AviSuperIndexStream::FirstWithEntriesFrom(uint32_t k, uint32_t* found) {
    for (; k < chunks_.size(); ++k) {
        const StdIndexHeader* header = nullptr;
        KELVRA_RETURN_IF_FAILED(ChunkHeaderOf(k, &header));
        if (header->nEntriesInUse != 0) {
            *found = k;
            return S_OK;
        }
    }
    return E_AVI_NOMORESAMPLES;
}

void AviSuperIndexStream::SetSampleSize(uint32_t sampleSize) {
    sampleSize_ = sampleSize;
    positions_.clear();
}

HRESULT AviSuperIndexStream::FindEntry(uint32_t t, IndexPosition* at) {
    if (at == nullptr) return E_POINTER;
    if (index_ == nullptr) return E_AVI_NOMORESAMPLES;
    freshChunk_ = kNoChunk;
    const auto found = std::lower_bound(durationEnds_.begin(), durationEnds_.end(), t);
    if (found == durationEnds_.end()) return E_AVI_NOMORESAMPLES;
    const auto i = static_cast<uint32_t>(found - durationEnds_.begin());
    const StdIndexHeader* header = nullptr;
    KELVRA_RETURN_IF_FAILED(ChunkHeaderOf(i, &header));
    const uint32_t entries = header->nEntriesInUse;
    if (entries == 0) {
        // The sample still showing at t is the last one before this index;
        // before the first sample, the first one.
        for (uint32_t k = i; k-- > 0;) {
            const StdIndexHeader* before = nullptr;
            KELVRA_RETURN_IF_FAILED(ChunkHeaderOf(k, &before));
            if (before->nEntriesInUse != 0) {
                *at = IndexPosition{k, before->nEntriesInUse - 1};
                return S_OK;
            }
        }
        uint32_t next = 0;
        KELVRA_RETURN_IF_FAILED(FirstWithEntriesFrom(i + 1, &next));
        *at = IndexPosition{next, 0};
        return S_OK;
    }
    const uint64_t into = t - UnitsBefore(i);
    if (sampleSize_ == 0) {
        // The chosen index covers t, so its duration is at least 1; the
        // product of two 32-bit values fits 64 bits.
        const uint64_t units = uint64_t{durationEnds_[i]} + 1 - UnitsBefore(i);
        const uint64_t entry = std::min<uint64_t>(into * entries / units, entries - 1);
        *at = IndexPosition{i, static_cast<uint32_t>(entry)};
        return S_OK;
    }
    if (positions_.empty() || positionsChunk_ != i) {
        positions_.clear();
        const size_t wanted = size_t{entries} * StdIndexEntry::kSize;
        std::vector<uint8_t> bytes;
        if (freshChunk_ == i && entryBlock_.size() == wanted) {
            // They came with the header, read just now.
            bytes = std::move(entryBlock_);
        } else {
            // ReadStdHeader saw the entries in use lie within the source.
            bytes.resize(wanted);
            KELVRA_RETURN_IF_FAILED(
                index_->ReadAt(chunks_[i].offset + StdIndexHeader::kSize, bytes));
        }
        positions_.reserve(entries);
        uint64_t samples = 0;
        const std::span<const uint8_t> all(bytes);
        for (size_t offset = 0; offset < bytes.size(); offset += StdIndexEntry::kSize) {
            const StdIndexEntry entry =
                StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(all, offset));
            samples += (entry.dwSize & ~kIndexNonKeyFrame) / sampleSize_;
            positions_.push_back(samples);
        }
        positionsChunk_ = i;
        // The entry this search finds is read from these bytes.
        FreshEntries(i, std::move(bytes));
    }
    // The first entry whose samples reach past `into`; a duration longer
    // than the sizes count gives the last entry.
    auto k = static_cast<uint32_t>(std::upper_bound(positions_.begin(), positions_.end(), into) -
                                   positions_.begin());
    if (k == positions_.size()) k = static_cast<uint32_t>(positions_.size() - 1);
    *at = IndexPosition{i, k};
    return S_OK;
}

HRESULT AviSuperIndexStream::SeekEntry(IndexPosition at) {
    if (index_ == nullptr) return E_AVI_NOMORESAMPLES;
    const StdIndexHeader* header = nullptr;
    KELVRA_RETURN_IF_FAILED(ChunkHeaderOf(at.chunk, &header));
    if (at.entry >= header->nEntriesInUse) return E_AVI_NOMORESAMPLES;
    StandAt(at, *header);
    // A sought entry, and its data, are read alone, as the file holds them
    // now.
    stepped_ = false;
    ahead_.clear();
    return S_OK;
}

void AviSuperIndexStream::StandAt(IndexPosition at, const StdIndexHeader& header) {
    stdHeader_ = header;
    chunkNumber_ = at.chunk;
    entryInChunk_ = at.entry;
    // Entries read by the search or step that led here are this index's
    // as the file holds them now; any others are dropped, so that a
    // sought entry is read anew.
    if (freshChunk_ != at.chunk) entryBlock_.clear();
    freshChunk_ = kNoChunk;
    // ReadStdHeader saw the entries in use fit, so this cannot wrap.
    entryOffset_ = chunks_[at.chunk].offset + StdIndexHeader::kSize +
                   uint64_t{StdIndexEntry::kSize} * at.entry;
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
        // The entries in use after the current one lay within the source
        // when the chunk's header was read and checked.
        const uint32_t count =
            stepped_ ? std::min(kEntryBlock, stdHeader_.nEntriesInUse - entryInChunk_) : 1;
        entryBlock_.resize(size_t{count} * StdIndexEntry::kSize);
        HRESULT hr = index_->ReadAt(entryOffset_, entryBlock_);
        // The header is kept from when it was read: in a file that has
        // shrunk since, the entries before the new end still read.
        if (hr < 0 && count > 1) {
            entryBlock_.resize(StdIndexEntry::kSize);
            hr = index_->ReadAt(entryOffset_, entryBlock_);
        }
        if (hr < 0) {
            entryBlock_.clear();
            return hr;
        }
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

bool AviSuperIndexStream::AheadHolds(uint64_t at, uint64_t count) const {
    return at >= aheadOffset_ && at - aheadOffset_ <= ahead_.size() &&
           count <= ahead_.size() - (at - aheadOffset_);
}

uint64_t AviSuperIndexStream::RunEnd(uint64_t at, uint64_t end) const {
    // Reading ahead pays while the bytes read are mostly this stream's:
    // the run stops at a chunk that lies before the one before it, that
    // ends past the window, or that would make the bytes of other chunks
    // (and pad bytes) more than the bytes of this stream's chunks.
    constexpr uint64_t kWindow = 64 * 1024;
    uint64_t useful = end - at;
    uint64_t last = at;
    const uint64_t first = entryOffset_ - entryBlockOffset_ + StdIndexEntry::kSize;
    const std::span<const uint8_t> block(entryBlock_);
    for (uint64_t e = first; e + StdIndexEntry::kSize <= block.size();
         e += StdIndexEntry::kSize) {
        const StdIndexEntry entry =
            StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(block, static_cast<size_t>(e)));
        const uint64_t size = entry.dwSize & ~kIndexNonKeyFrame;
        if (stdHeader_.qwBaseOffset > std::numeric_limits<uint64_t>::max() - entry.dwOffset - size)
            break;
        const uint64_t data = stdHeader_.qwBaseOffset + entry.dwOffset;
        if (data < ChunkHeader::kSize || data - ChunkHeader::kSize < last) break;
        const uint64_t chunkEnd = data + size;
        if (chunkEnd - at > kWindow || chunkEnd - at > 2 * (useful + size + ChunkHeader::kSize))
            break;
        useful += size + ChunkHeader::kSize;
        last = data - ChunkHeader::kSize;
        end = std::max(end, chunkEnd);
    }
    return end;
}

HRESULT AviSuperIndexStream::ReadSample(std::span<uint8_t> out) {
    // The entry gives where the data begins; its chunk header lies just
    // before it, and is read in the same call so that checking it costs no
    // read of its own. Up to this size a plain read and a copy cost less
    // than a gathered read (measured with bench/read_throughput); reading
    // in order, such a read also takes in the chunks of the next entries
    // that lie close after it (RunEnd), which the next reads then find
    // here without a system call.
    constexpr size_t kCopiedUpTo = 8 * 1024;
    if (dataOffset_ < ChunkHeader::kSize) return E_AVI_BADFORMAT;
    const uint64_t at = dataOffset_ - ChunkHeader::kSize;
    const uint64_t need = ChunkHeader::kSize + out.size();
    // In a recording, the id of the chunk that follows, read with it.
    const uint64_t following = checkFollowing_ ? (out.size() & 1) + kIdSize : 0;
    std::array<uint8_t, ChunkHeader::kSize> headerBytes{};
    const uint8_t* copied = nullptr;
    if (AheadHolds(at, need)) {
        copied = ahead_.data() + (at - aheadOffset_);
    } else if (out.size() <= kCopiedUpTo) {
        const uint64_t end = stepped_ ? RunEnd(at, at + need + following) : at + need + following;
        ahead_.resize(static_cast<size_t>(end - at));
        HRESULT hr = data_->ReadAt(at, ahead_);
        // A chunk read ahead may lie past the end of a damaged or cut
        // file: the sample itself is read alone then.
        if (hr == E_AVI_BADFORMAT && end > at + need) {
            ahead_.resize(static_cast<size_t>(need));
            hr = data_->ReadAt(at, ahead_);
        }
        if (hr < 0) {
            ahead_.clear();
            return hr;
        }
        aheadOffset_ = at;
        copied = ahead_.data();
    } else {
        std::array<uint8_t, 1 + kIdSize> tail{};
        const std::span<uint8_t> pieces[] = {headerBytes, out,
                                             std::span(tail).first(static_cast<size_t>(following))};
        HRESULT hr = data_->ReadGatherAt(at, pieces);
        if (hr == E_AVI_BADFORMAT && following != 0) {
            hr = data_->ReadGatherAt(at, std::span(pieces).first(2));
        }
        KELVRA_RETURN_IF_FAILED(hr);
    }
    if (copied != nullptr) std::copy_n(copied, ChunkHeader::kSize, headerBytes.begin());
    const ChunkHeader header = ChunkHeader::Decode(headerBytes);
    if (header.size != out.size() || !ChunkIdNamesStream(header.id, streamNumber_, fccType_))
        return E_AVI_BADFORMAT;
    if (checkFollowing_) KELVRA_RETURN_IF_FAILED(CheckFollowing(at + need + (out.size() & 1)));
    // Only a sample that checked out reaches the caller's buffer.
    if (copied != nullptr) std::copy_n(copied + ChunkHeader::kSize, out.size(), out.begin());
    return S_OK;
}

HRESULT AviSuperIndexStream::CheckFollowing(uint64_t offset) const {
    // Read ahead with the sample, mostly; else read here, as far as the
    // source goes.
    std::array<uint8_t, kIdSize> id{};
    size_t n = id.size();
    if (AheadHolds(offset, n)) {
        std::copy_n(ahead_.data() + (offset - aheadOffset_), n, id.begin());
    } else {
        uint64_t size = 0;
        KELVRA_RETURN_IF_FAILED(data_->Size(&size));
        n = offset >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size - offset));
        if (n != 0) KELVRA_RETURN_IF_FAILED(data_->ReadAt(offset, std::span(id).first(n)));
    }
    for (size_t i = 0; i < n; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return E_AVI_BADFORMAT;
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
    // Bytes right after a sample (its side chunk) may have been read
    // ahead with it.
    const uint64_t at = dataOffset_;
    if (AheadHolds(at, count)) {
        std::copy_n(ahead_.data() + (at - aheadOffset_), count, out.begin());
        dataOffset_ += count;
        return S_OK;
    }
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
    uint32_t next = 0;
    KELVRA_RETURN_IF_FAILED(FirstWithEntriesFrom(chunkNumber_ + 1, &next));
    const StdIndexHeader* header = nullptr;
    KELVRA_RETURN_IF_FAILED(ChunkHeaderOf(next, &header));
    StandAt(IndexPosition{next, 0}, *header);
    // Reading goes on in order: the new index's entries are read ahead.
    stepped_ = true;
    return S_OK;
}

}  // namespace kelvra::avi
