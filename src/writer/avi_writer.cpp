// AviWriter: header area, sample chunks with their indexes, AVIX RIFFs,
// header updates and the trailer.
#include "writer/avi_writer.h"

#include <algorithm>
#include <new>

#include "riff/little_endian.h"

namespace kelvra::avi {

namespace {

constexpr uint8_t kZeroPad[1] = {0};

uint32_t MicroSecPerFrame(uint32_t scale, uint32_t rate) {
    if (rate == 0) return 0;
    const double quotient = static_cast<double>(scale) * 1000000.0 / static_cast<double>(rate);
    // Truncated toward zero; the low 32 bits are stored.
    return static_cast<uint32_t>(static_cast<uint64_t>(quotient));
}

}  // namespace

AviWriter::AviWriter(uint32_t firstRiffLimit, uint32_t avixRiffLimit)
    : firstRiffLimit_(firstRiffLimit), avixRiffLimit_(avixRiffLimit) {}

AviWriter::~AviWriter() { Reset(); }

void AviWriter::Reset() { streams_.clear(); }

void AviWriter::AddFileDataChunk(const FileDataChunk* chunk) { fileDataChunks_.push_back(chunk); }

void AviWriter::RestorePosition() {
    if (file_ != nullptr) file_->set_position(writeOffset_);
}

HRESULT AviWriter::PatchSize(const ListHeader& header) {
    const int64_t end = file_->position();
    uint8_t size[4];
    le::Put32(size, header.size);
    HRESULT hr = WriteAt(*file_, end - static_cast<int64_t>(header.size) - 4, size, sizeof size);
    if (hr < 0) return hr;
    return Seek(*file_, end, SeekOrigin::kBegin);
}

HRESULT AviWriter::WriteHeaders(RiffFile& file, const std::vector<StreamRecord>& records) {
    if (!file.IsOpen()) return E_INVALIDARG;
    Reset();
    file_ = &file;
    try {
        streams_ = records;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    avihOffset_ = dmlhOffset_ = moviOffset_ = writeOffset_ = -1;
    riffOffset_ = 0;
    inFirstRiff_ = true;
    headerComplete_ = false;

    avih_ = MainHeader{};
    avih_.dwFlags = kAvifHasIndex | kAvifTrustCkType;
    avih_.dwStreams = static_cast<uint32_t>(streams_.size());
    dmlh_ = ExtendedHeader{};

    // Any failing step ends the layout with its code; what was written
    // stays written and the header area is incomplete.
    uint8_t bytes[ExtendedHeader::kChunkSize];
    HRESULT hr = Seek(file, 0, SeekOrigin::kBegin);
    if (hr < 0) return hr;
    riffHeader_ = ListHeader{fcc::kRiff, 4, fcc::kAvi};
    riffHeader_.Encode(bytes);
    if ((hr = Write(file, bytes, ListHeader::kSize)) < 0) return hr;
    ListHeader hdrl{fcc::kList, 4, fcc::kHdrl};
    hdrl.Encode(bytes);
    if ((hr = Write(file, bytes, ListHeader::kSize)) < 0) return hr;

    // The avih chunk is written last, once the video values are known.
    avihOffset_ = file.position();
    if ((hr = SeekBy(file, MainHeader::kChunkSize)) < 0) return hr;
    hdrl.size += MainHeader::kChunkSize;

    for (size_t s = 0; s < streams_.size(); ++s) {
        StreamRecord& st = streams_[s];
        const auto number = static_cast<uint16_t>(s);
        st.strh.dwLength = 0;
        st.strh.dwSuggestedBufferSize = 0;
        if (st.superIndexCapacity == 0) st.superIndexCapacity = kDefaultSuperIndexCapacity;
        if (st.stdIndexCapacity == 0) st.stdIndexCapacity = kDefaultStdIndexCapacity;
        st.strhOffset = st.strfOffset = st.strnOffset = st.indxOffset = st.ixOffset = -1;
        st.isVideo = st.strh.fccType == fcc::kVids;
        if (st.isVideo) {
            // A later video stream overwrites an earlier one's values.
            avih_.dwMicroSecPerFrame = MicroSecPerFrame(st.strh.dwScale, st.strh.dwRate);
            avih_.dwWidth = static_cast<uint32_t>(static_cast<int32_t>(st.strh.rcRight) - st.strh.rcLeft);
            avih_.dwHeight = static_cast<uint32_t>(static_cast<int32_t>(st.strh.rcBottom) - st.strh.rcTop);
        }
        const uint32_t chunkId = IndexChunkIdFor(number, st.strh.fccType);
        st.superIndexHeader = SuperIndexHeader::ForStream(chunkId, st.superIndexCapacity);
        st.superEntry = SuperIndexEntry{};
        st.stdIndexHeader = StdIndexHeader::ForStream(number, chunkId, st.stdIndexCapacity);

        uint8_t strlBytes[ListHeader::kSize];
        ListHeader strl{fcc::kList, 4, fcc::kStrl};
        strl.Encode(strlBytes);
        if ((hr = Write(file, strlBytes, ListHeader::kSize)) < 0) return hr;

        st.strhOffset = file.position();
        st.strh.EncodeChunk(bytes);
        if ((hr = Write(file, bytes, StreamHeader::kChunkSize)) < 0) return hr;
        strl.size += StreamHeader::kChunkSize;

        uint8_t strlSize[ListHeader::kSize];
        auto appendToStrl = [&](const ChunkBuffer& chunk) {
            strl.Encode(strlSize);
            HRESULT r = AppendChunkToList(file, chunk, strlSize);
            strl = ListHeader::Decode(strlSize);
            return r;
        };
        if (st.strf) {
            st.strfOffset = file.position();
            if ((hr = appendToStrl(*st.strf)) < 0) return hr;
        }
        if (st.strn) {
            st.strnOffset = file.position();
            if ((hr = appendToStrl(*st.strn)) < 0) return hr;
        }
        st.indxOffset = file.position();
        st.superIndexHeader.Encode(bytes);
        if ((hr = Write(file, bytes, SuperIndexHeader::kSize)) < 0) return hr;
        const uint64_t entriesLength = SuperIndexChunkLength(st.superIndexCapacity) - SuperIndexHeader::kSize;
        if ((hr = SeekBy(file, static_cast<int64_t>(entriesLength))) < 0) return hr;
        strl.size += static_cast<uint32_t>(SuperIndexChunkLength(st.superIndexCapacity));
        for (const auto& extra : st.extraChunks) {
            if ((hr = appendToStrl(*extra)) < 0) return hr;
        }
        if ((hr = PatchSize(strl)) < 0) return hr;
        hdrl.size += strl.size + 8;
    }

    ListHeader odml{fcc::kList, 4, fcc::kOdml};
    odml.Encode(bytes);
    if ((hr = Write(file, bytes, ListHeader::kSize)) < 0) return hr;
    dmlhOffset_ = file.position();
    dmlh_.EncodeChunk(bytes);
    if ((hr = Write(file, bytes, ExtendedHeader::kChunkSize)) < 0) return hr;
    odml.size += ExtendedHeader::kChunkSize;
    if ((hr = PatchSize(odml)) < 0) return hr;
    hdrl.size += odml.size + 8;
    if ((hr = PatchSize(hdrl)) < 0) return hr;
    riffHeader_.size += hdrl.size + 8;

    moviOffset_ = file.position();
    moviHeader_ = ListHeader{fcc::kList, 4, fcc::kMovi};
    moviHeader_.Encode(bytes);
    if ((hr = Write(file, bytes, ListHeader::kSize)) < 0) return hr;
    writeOffset_ = file.position();
    riffHeader_.size += ListHeader::kSize;
    if ((hr = PatchSize(riffHeader_)) < 0) return hr;

    // A file created anew is unchanged by the cut; a longer one loses its tail.
    if ((hr = Truncate(file)) < 0) return hr;
    avih_.EncodeChunk(bytes);
    if ((hr = WriteAt(file, avihOffset_, bytes, MainHeader::kChunkSize)) < 0) return hr;
    if ((hr = Seek(file, writeOffset_, SeekOrigin::kBegin)) < 0) return hr;
    headerComplete_ = true;
    return S_OK;
}

HRESULT AviWriter::AppendChunk(uint32_t s, const void* data, uint32_t size, uint32_t count,
                               bool key, bool withSide, const void* side, uint32_t sideSize,
                               int64_t* chunkOffset) {
    if (file_ == nullptr || !headerComplete_ || s >= streams_.size()) return E_INVALIDARG;
    StreamRecord& st = streams_[s];
    const uint32_t superCapacity = st.superIndexCapacity;
    const uint32_t stdCapacity = st.stdIndexCapacity;
    const uint64_t stdIndexLength = StdIndexChunkLength(stdCapacity);
    const uint64_t dataTotal = ChunkTotalLength(size);
    const uint64_t sideTotal = withSide ? ChunkTotalLength(sideSize) : 0;

    // Everything is decided before anything is written or changed, so a
    // refused or failed write leaves no trace in memory.
    //
    // Size limit: room must stay in the RIFF for the chunk and one more
    // standard index. Computed in 64 bits so a huge chunk cannot wrap.
    const uint64_t coming = withSide ? dataTotal + sideTotal : uint64_t{size} + 8;
    const uint64_t projected = riffHeader_.size + coming + stdIndexLength;
    const bool newRiff = projected > (inFirstRiff_ ? firstRiffLimit_ : avixRiffLimit_);
    const int64_t start = writeOffset_ + (newRiff ? 2 * static_cast<int64_t>(ListHeader::kSize) : 0);

    // A new standard index for the stream's first chunk, when the current
    // one is full, or when the chunk's payload would lie 4 GiB or more past
    // the current index's base offset (its entries hold 32-bit offsets).
    bool newIndex = st.superIndexHeader.nEntriesInUse == 0 ||
                    st.stdIndexHeader.nEntriesInUse >= stdCapacity;
    if (!newIndex) {
        const uint64_t distance = static_cast<uint64_t>(start) + 8 - st.stdIndexHeader.qwBaseOffset;
        newIndex = distance > UINT32_MAX;
    }
    if (newIndex && st.superIndexHeader.nEntriesInUse >= superCapacity) return E_INVALIDARG;

    // The RIFF state that starting an AVIX RIFF changes, put back if a
    // later step fails.
    const ListHeader savedRiff = riffHeader_;
    const ListHeader savedMovi = moviHeader_;
    const int64_t savedRiffOffset = riffOffset_;
    const int64_t savedMoviOffset = moviOffset_;
    const int64_t savedWriteOffset = writeOffset_;
    const bool savedInFirstRiff = inFirstRiff_;
    // The index fields rewritten in place, with their bytes before, so a
    // failure can put them back.
    struct Undo {
        int64_t offset;
        uint8_t bytes[SuperIndexEntry::kSize];
        uint32_t size;
    };
    Undo undo[2];
    int undoCount = 0;
    auto fail = [&](HRESULT code) {
        riffHeader_ = savedRiff;
        moviHeader_ = savedMovi;
        riffOffset_ = savedRiffOffset;
        moviOffset_ = savedMoviOffset;
        writeOffset_ = savedWriteOffset;
        inFirstRiff_ = savedInFirstRiff;
        // Best effort, so that no byte of the failed write stays behind:
        // what lies beyond the data is cut (areas passed over later then
        // read as zero) and the fields rewritten in place get their old
        // values. Neither needs room on the disk.
        RestorePosition();
        (void)Truncate(*file_);
        while (undoCount > 0) {
            const Undo& u = undo[--undoCount];
            (void)WriteAt(*file_, u.offset, u.bytes, u.size);
        }
        RestorePosition();
        return code;
    };

    HRESULT hr = S_OK;
    if (newRiff) {
        // The RIFF being left gets its final size and the headers their
        // counters, then the new RIFF and its movi list begin.
        if ((hr = UpdateHeaders()) < 0) return fail(hr);
        uint8_t headers[2 * ListHeader::kSize];
        const ListHeader avix{fcc::kRiff, 4 + static_cast<uint32_t>(ListHeader::kSize), fcc::kAvix};
        const ListHeader movi{fcc::kList, 4, fcc::kMovi};
        avix.Encode(headers);
        movi.Encode(headers + ListHeader::kSize);
        if ((hr = WriteAt(*file_, writeOffset_, headers, sizeof headers)) < 0) return fail(hr);
        riffOffset_ = writeOffset_;
        moviOffset_ = writeOffset_ + static_cast<int64_t>(ListHeader::kSize);
        writeOffset_ = start;
        riffHeader_ = avix;
        moviHeader_ = movi;
        inFirstRiff_ = false;
    }

    // The data chunk, its pad byte and its side chunk go to disk first, in
    // one write, so that every index entry on disk describes bytes that are
    // all there.
    const int64_t dataOffset = start + (newIndex ? static_cast<int64_t>(stdIndexLength) : 0);
    uint8_t dataHeader[ChunkHeader::kSize];
    uint8_t sideHeader[ChunkHeader::kSize];
    ChunkHeader{ChunkIdFor(static_cast<uint16_t>(s), st.strh.fccType, key), size}.Encode(dataHeader);
    platform::IoSlice slices[6];
    int sliceCount = 0;
    slices[sliceCount++] = {dataHeader, ChunkHeader::kSize};
    if (size != 0) slices[sliceCount++] = {data, size};
    if (size & 1) slices[sliceCount++] = {kZeroPad, 1};
    if (withSide) {
        ChunkHeader{fcc::kSideData, sideSize}.Encode(sideHeader);
        slices[sliceCount++] = {sideHeader, ChunkHeader::kSize};
        if (sideSize != 0) slices[sliceCount++] = {side, sideSize};
        if (sideSize & 1) slices[sliceCount++] = {kZeroPad, 1};
    }
    if ((hr = WriteGatherAt(*file_, dataOffset, slices, sliceCount)) < 0) return fail(hr);

    // Then the entries that describe it: the entry before the count that
    // makes it visible.
    SuperIndexHeader super = st.superIndexHeader;
    SuperIndexEntry superEntry = st.superEntry;
    StdIndexHeader stdHeader = st.stdIndexHeader;
    int64_t ixOffset = st.ixOffset;
    StdIndexEntry entry;
    entry.dwSize = size | (key ? 0 : kIndexNonKeyFrame);
    uint8_t bytes[StdIndexHeader::kSize + StdIndexEntry::kSize];
    if (newIndex) {
        ixOffset = start;
        stdHeader.nEntriesInUse = 1;
        stdHeader.qwBaseOffset = static_cast<uint64_t>(start) + stdIndexLength;
        entry.dwOffset = 8;
        stdHeader.Encode(bytes);
        entry.Encode(bytes + StdIndexHeader::kSize);
        if ((hr = WriteAt(*file_, ixOffset, bytes, sizeof bytes)) < 0) return fail(hr);

        super.nEntriesInUse += 1;
        superEntry = SuperIndexEntry{static_cast<uint64_t>(start), static_cast<uint32_t>(stdIndexLength), count};
        superEntry.Encode(bytes);
        const int64_t slot = st.indxOffset + SuperIndexHeader::kSize +
                             int64_t{SuperIndexEntry::kSize} * (super.nEntriesInUse - 1);
        undo[undoCount] = Undo{slot, {}, SuperIndexEntry::kSize};  // an unused slot is zero
        ++undoCount;
        if ((hr = WriteAt(*file_, slot, bytes, SuperIndexEntry::kSize)) < 0) return fail(hr);
        const int64_t countAt = st.indxOffset + SuperIndexHeader::kEntriesInUseOffset;
        undo[undoCount] = Undo{countAt, {}, 4};
        le::Put32(undo[undoCount++].bytes, st.superIndexHeader.nEntriesInUse);
        le::Put32(bytes, super.nEntriesInUse);
        if ((hr = WriteAt(*file_, countAt, bytes, 4)) < 0) return fail(hr);
    } else {
        entry.dwOffset = static_cast<uint32_t>(static_cast<uint64_t>(dataOffset) + 8 - stdHeader.qwBaseOffset);
        stdHeader.nEntriesInUse += 1;
        entry.Encode(bytes);
        const int64_t slot = ixOffset + StdIndexHeader::kSize +
                             int64_t{StdIndexEntry::kSize} * (stdHeader.nEntriesInUse - 1);
        undo[undoCount] = Undo{slot, {}, StdIndexEntry::kSize};  // an unused entry is zero
        ++undoCount;
        if ((hr = WriteAt(*file_, slot, bytes, StdIndexEntry::kSize)) < 0) return fail(hr);
        const int64_t countAt = ixOffset + StdIndexHeader::kEntriesInUseOffset;
        undo[undoCount] = Undo{countAt, {}, 4};
        le::Put32(undo[undoCount++].bytes, st.stdIndexHeader.nEntriesInUse);
        le::Put32(bytes, stdHeader.nEntriesInUse);
        if ((hr = WriteAt(*file_, countAt, bytes, 4)) < 0) return fail(hr);
        superEntry.dwDuration += count;
        le::Put32(bytes, superEntry.dwDuration);
        const int64_t durationAt = st.indxOffset + SuperIndexHeader::kSize +
                                   int64_t{SuperIndexEntry::kSize} * (super.nEntriesInUse - 1) +
                                   SuperIndexEntry::kDurationOffset;
        if ((hr = WriteAt(*file_, durationAt, bytes, 4)) < 0) return fail(hr);
    }

    // Every write succeeded: only now do the counters and index state move.
    st.superIndexHeader = super;
    st.superEntry = superEntry;
    st.stdIndexHeader = stdHeader;
    st.ixOffset = ixOffset;
    const auto suggested = static_cast<uint32_t>(dataTotal);
    st.strh.dwSuggestedBufferSize = std::max(st.strh.dwSuggestedBufferSize, suggested);
    avih_.dwSuggestedBufferSize = std::max(avih_.dwSuggestedBufferSize, suggested);
    st.strh.dwLength += count;
    if (st.isVideo) {
        avih_.dwTotalFrames += count;
        dmlh_.dwTotalFrames += count;
    }
    const int64_t end = dataOffset + static_cast<int64_t>(dataTotal + sideTotal);
    const auto grown = static_cast<uint32_t>(end - writeOffset_);
    riffHeader_.size += grown;
    moviHeader_.size += grown;
    writeOffset_ = end;
    RestorePosition();
    *chunkOffset = dataOffset;
    return S_OK;
}

HRESULT AviWriter::UpdateHeaders() {
    if (file_ == nullptr || !headerComplete_) return S_OK;
    return UpdateHeadersWithCut(writeOffset_);
}

HRESULT AviWriter::UpdateHeadersWithCut(int64_t cutOffset) {
    // A failing write stops the update; the fields before it stay written
    // and the values in memory are untouched, so a later update writes
    // them all again.
    HRESULT hr = Seek(*file_, cutOffset, SeekOrigin::kBegin);
    if (hr < 0) return hr;
    if ((hr = Truncate(*file_)) < 0) return hr;
    uint8_t bytes[MainHeader::kPayloadSize];
    le::Put32(bytes, riffHeader_.size);
    if ((hr = WriteAt(*file_, riffOffset_ + 4, bytes, 4)) < 0) return hr;
    avih_.EncodePayload(bytes);
    if ((hr = WriteAt(*file_, avihOffset_ + 8 + MainHeader::kCountersOffset,
                      bytes + MainHeader::kCountersOffset, MainHeader::kCountersSize)) < 0)
        return hr;
    le::Put32(bytes, dmlh_.dwTotalFrames);
    if ((hr = WriteAt(*file_, dmlhOffset_ + 8 + ExtendedHeader::kTotalFramesOffset, bytes, 4)) < 0)
        return hr;
    le::Put32(bytes, moviHeader_.size);
    if ((hr = WriteAt(*file_, moviOffset_ + 4, bytes, 4)) < 0) return hr;
    for (const StreamRecord& st : streams_) {
        st.strh.EncodePayload(bytes);
        if ((hr = WriteAt(*file_, st.strhOffset + 8 + StreamHeader::kCountersOffset,
                          bytes + StreamHeader::kCountersOffset, StreamHeader::kCountersSize)) < 0)
            return hr;
    }
    return Seek(*file_, writeOffset_, SeekOrigin::kBegin);
}

HRESULT AviWriter::WriteExtnRiff() {
    ListHeader extn{fcc::kRiff, 4, fcc::kExtn};
    uint8_t bytes[ListHeader::kSize];
    extn.Encode(bytes);
    HRESULT hr = WriteAt(*file_, writeOffset_, bytes, sizeof bytes);
    if (hr < 0) return hr;
    for (const FileDataChunk* chunk : fileDataChunks_) {
        if ((hr = WriteFileDataChunk(*file_, *chunk)) < 0) return hr;
        extn.size += static_cast<uint32_t>(ChunkTotalLength(chunk->size));
    }
    return PatchSize(extn);
}

HRESULT AviWriter::Finish() {
    if (file_ == nullptr) return S_OK;
    HRESULT first = S_OK;
    // Without a complete header area some offsets were never set: the
    // file is only closed.
    if (headerComplete_) {
        first = WriteExtnRiff();
        // After a failed "EXTN" RIFF the file stays as at its last header
        // update, with the partial RIFF after the data.
        if (first >= 0) {
            int64_t cut = file_->position();
            uint8_t end[ListHeader::kSize];
            EndRiffHeader().Encode(end);
            HRESULT hr = Write(*file_, end, sizeof end);
            if (hr < 0) {
                first = hr;
            } else {
                cut += static_cast<int64_t>(sizeof end);
            }
            hr = UpdateHeadersWithCut(cut);
            if (first >= 0) first = hr;
        }
    }
    file_->Close();
    file_ = nullptr;
    headerComplete_ = false;
    Reset();
    return first;
}

}  // namespace kelvra::avi
