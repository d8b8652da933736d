// AviWriter: header area, sample chunks with their indexes, AVIX RIFFs,
// header updates and the trailer.
#include "writer/avi_writer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "layout/recording_marks.h"
#include "riff/little_endian.h"
#include "writer/trailer_writer.h"

namespace kelvra::avi {

namespace {

constexpr uint8_t kZeroPad[1] = {0};
// What a cleared mark holds.
constexpr uint8_t kClearedMark[DurableMark::kSize] = {};

// Zeros for the index entries that are reserved but not yet in use.
constexpr uint32_t kZeroBlockSize = 64 * 1024;
const uint8_t kZeroBlock[kZeroBlockSize] = {};

// Writes `head` at `offset`, then zeros up to `length` bytes in all; a
// standard index chunk goes in one system call. The position ends after
// the last byte stored.
[[nodiscard]] HRESULT WriteWithZeros(RiffFile& file, int64_t offset, std::span<const uint8_t> head,
                                     uint64_t length) {
    uint64_t zeros = length - head.size();
    const auto first = static_cast<uint32_t>(std::min<uint64_t>(zeros, kZeroBlockSize));
    const platform::IoSlice slices[2] = {{head.data(), static_cast<uint32_t>(head.size())},
                                         {kZeroBlock, first}};
    KELVRA_RETURN_IF_FAILED(WriteGatherAt(file, offset, slices, first != 0 ? 2 : 1));
    zeros -= first;
    while (zeros != 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(zeros, kZeroBlockSize));
        KELVRA_RETURN_IF_FAILED(Write(file, kZeroBlock, n));
        zeros -= n;
    }
    return S_OK;
}

uint32_t MicroSecPerFrame(uint32_t scale, uint32_t rate) {
    if (rate == 0) return 0;
    const double quotient = static_cast<double>(scale) * 1000000.0 / static_cast<double>(rate);
    // Truncated toward zero; the low 32 bits are stored.
    return static_cast<uint32_t>(static_cast<uint64_t>(quotient));
}

// Writes the size field of the list that ends at the position, then
// stands at its end again.
[[nodiscard]] HRESULT PatchSize(RiffFile& file, const ListHeader& header) {
    const int64_t end = file.position();
    uint8_t size[4];
    le::Put32(size, header.size);
    KELVRA_RETURN_IF_FAILED(
        WriteAt(file, end - static_cast<int64_t>(header.size) - 4, size, sizeof size));
    return Seek(file, end, SeekOrigin::kBegin);
}

// Adds `n` to the size field of a list header kept in memory as bytes, the
// form in which AppendChunkToList grows it.
void GrowListSize(uint8_t (&header)[ListHeader::kSize], uint64_t n) {
    ListHeader list = ListHeader::Decode(header);
    list.size += static_cast<uint32_t>(n);
    list.Encode(header);
}

[[nodiscard]] HRESULT WriteListHeader(RiffFile& file, const ListHeader& header) {
    uint8_t bytes[ListHeader::kSize];
    header.Encode(bytes);
    return Write(file, bytes, sizeof bytes);
}

}  // namespace

AviWriter::AviWriter(RiffLimits limits) : limits_(limits) {}

AviWriter::~AviWriter() { Reset(); }

void AviWriter::Reset() {
    DropMaps();
    streams_.clear();
    trailerEnd_ = kAbsentOffset;
    trailerFinished_ = false;
    durableMark_ = 0;
    keepsMarks_ = false;
    probeFrom_ = 0;
    unwritten_.clear();
    dataEnd_.store(kAbsentOffset, std::memory_order_release);
}

void AviWriter::RestorePosition() {
    if (file_ != nullptr) file_->set_position(riff_.writeOffset);
}

HRESULT AviWriter::WriteHeaders(RiffFile& file, const std::vector<StreamRecord>& records) {
    if (!file.IsOpen()) return E_INVALIDARG;
    if (HeaderAreaRiffSize(records) > kMaxSizeField) return E_INVALIDARG;
    // The copy comes first: running out of memory then changes nothing.
    std::vector<StreamRecord> streams = records;
    file_ = nullptr;
    DropMaps();
    streams_.swap(streams);
    BeginLayout();

    // Any failing step ends the layout with its code; what was written
    // stays written and the header area is incomplete.
    KELVRA_RETURN_IF_FAILED(Seek(file, 0, SeekOrigin::kBegin));
    ListHeader riffHeader{fcc::kRiff, 4, fcc::kAvi};
    KELVRA_RETURN_IF_FAILED(WriteListHeader(file, riffHeader));
    uint32_t hdrlSize = 0;
    KELVRA_RETURN_IF_FAILED(WriteHdrlList(file, &hdrlSize));
    riffHeader.size += hdrlSize + 8;
    return BeginMoviList(file, riffHeader);
}

void AviWriter::BeginLayout() {
    avihOffset_ = dmlhOffset_ = kAbsentOffset;
    riff_ = RiffState{};
    avih_ = MainHeader{};
    avih_.dwFlags = kAvifHasIndex | kAvifTrustCkType;
    avih_.dwStreams = static_cast<uint32_t>(streams_.size());
    dmlh_ = ExtendedHeader{};
    for (size_t s = 0; s < streams_.size(); ++s) BeginStreamRecord(static_cast<uint16_t>(s));
}

void AviWriter::BeginStreamRecord(uint16_t number) {
    StreamRecord& st = streams_[number];
    st.strh.dwLength = 0;
    st.strh.dwSuggestedBufferSize = 0;
    if (st.superIndexCapacity == 0) st.superIndexCapacity = kDefaultSuperIndexCapacity;
    if (st.stdIndexCapacity == 0) st.stdIndexCapacity = kDefaultStdIndexCapacity;
    st.strhOffset = st.strfOffset = st.strnOffset = st.indxOffset = st.ixOffset = kAbsentOffset;
    st.isVideo = st.strh.fccType == fcc::kVids;
    if (st.isVideo) {
        // A later video stream overwrites an earlier one's values.
        avih_.dwMicroSecPerFrame = MicroSecPerFrame(st.strh.dwScale, st.strh.dwRate);
        avih_.dwWidth =
            static_cast<uint32_t>(static_cast<int32_t>(st.strh.rcRight) - st.strh.rcLeft);
        avih_.dwHeight =
            static_cast<uint32_t>(static_cast<int32_t>(st.strh.rcBottom) - st.strh.rcTop);
    }
    const uint32_t chunkId = IndexChunkIdFor(number, st.strh.fccType);
    st.superIndexHeader = SuperIndexHeader::ForStream(chunkId, st.superIndexCapacity);
    st.superEntry = SuperIndexEntry{};
    st.stdIndexHeader = StdIndexHeader::ForStream(number, chunkId, st.stdIndexCapacity);
}

HRESULT AviWriter::WriteHdrlList(RiffFile& file, uint32_t* size) {
    ListHeader hdrl{fcc::kList, 4, fcc::kHdrl};
    KELVRA_RETURN_IF_FAILED(WriteListHeader(file, hdrl));
    // The avih chunk is written last, once the header area is complete.
    avihOffset_ = file.position();
    KELVRA_RETURN_IF_FAILED(SeekBy(file, MainHeader::kChunkSize));
    hdrl.size += MainHeader::kChunkSize;
    for (StreamRecord& st : streams_) {
        uint32_t strlSize = 0;
        KELVRA_RETURN_IF_FAILED(WriteStrlList(file, st, &strlSize));
        hdrl.size += strlSize + 8;
    }
    uint32_t odmlSize = 0;
    KELVRA_RETURN_IF_FAILED(WriteOdmlList(file, &odmlSize));
    hdrl.size += odmlSize + 8;
    KELVRA_RETURN_IF_FAILED(PatchSize(file, hdrl));
    *size = hdrl.size;
    return S_OK;
}

HRESULT AviWriter::WriteStrlList(RiffFile& file, StreamRecord& st, uint32_t* size) {
    uint8_t strl[ListHeader::kSize];
    ListHeader{fcc::kList, 4, fcc::kStrl}.Encode(strl);
    KELVRA_RETURN_IF_FAILED(Write(file, strl, sizeof strl));

    st.strhOffset = file.position();
    uint8_t strh[StreamHeader::kChunkSize];
    st.strh.EncodeChunk(strh);
    KELVRA_RETURN_IF_FAILED(Write(file, strh, sizeof strh));
    GrowListSize(strl, StreamHeader::kChunkSize);

    if (st.strf) {
        st.strfOffset = file.position();
        KELVRA_RETURN_IF_FAILED(AppendChunkToList(file, *st.strf, strl));
    }
    if (st.strn) {
        st.strnOffset = file.position();
        KELVRA_RETURN_IF_FAILED(AppendChunkToList(file, *st.strn, strl));
    }
    st.indxOffset = file.position();
    uint8_t indx[SuperIndexHeader::kSize];
    st.superIndexHeader.Encode(indx);
    // The unused entries are written as zeros, so that the chunk can be
    // mapped: a store into a hole would need room on the disk.
    const uint64_t indxLength = SuperIndexChunkLength(st.superIndexCapacity);
    KELVRA_RETURN_IF_FAILED(WriteWithZeros(file, st.indxOffset, indx, indxLength));
    GrowListSize(strl, indxLength);
    for (const auto& extra : st.extraChunks)
        KELVRA_RETURN_IF_FAILED(AppendChunkToList(file, *extra, strl));
    const ListHeader strlHeader = ListHeader::Decode(strl);
    KELVRA_RETURN_IF_FAILED(PatchSize(file, strlHeader));
    *size = strlHeader.size;
    return S_OK;
}

HRESULT AviWriter::WriteOdmlList(RiffFile& file, uint32_t* size) {
    ListHeader odml{fcc::kList, 4, fcc::kOdml};
    KELVRA_RETURN_IF_FAILED(WriteListHeader(file, odml));
    dmlhOffset_ = file.position();
    uint8_t dmlh[ExtendedHeader::kChunkSize];
    dmlh_.EncodeChunk(dmlh);
    KELVRA_RETURN_IF_FAILED(Write(file, dmlh, sizeof dmlh));
    odml.size += ExtendedHeader::kChunkSize;
    KELVRA_RETURN_IF_FAILED(PatchSize(file, odml));
    *size = odml.size;
    return S_OK;
}

HRESULT AviWriter::BeginMoviList(RiffFile& file, ListHeader riffHeader) {
    const int64_t moviOffset = file.position();
    const ListHeader moviHeader{fcc::kList, 4, fcc::kMovi};
    KELVRA_RETURN_IF_FAILED(WriteListHeader(file, moviHeader));
    riffHeader.size += ListHeader::kSize;
    KELVRA_RETURN_IF_FAILED(PatchSize(file, riffHeader));
    const int64_t writeOffset = file.position();

    // A file created anew is unchanged by the cut; a longer one loses its tail.
    KELVRA_RETURN_IF_FAILED(Truncate(file));
    uint8_t avih[MainHeader::kChunkSize];
    avih_.EncodeChunk(avih);
    KELVRA_RETURN_IF_FAILED(WriteAt(file, avihOffset_, avih, sizeof avih));
    KELVRA_RETURN_IF_FAILED(Seek(file, writeOffset, SeekOrigin::kBegin));

    // Only a complete header area gets the file attached.
    riff_ = RiffState{riffHeader, moviHeader, true, 0, moviOffset, writeOffset};
    file_ = &file;
    fileCut_.store(false, std::memory_order_relaxed);
    // A file laid out here is written in full from its first byte, but
    // for the index room its in-place writes leave (CheckNoHoles), and
    // carries the marks of a recording.
    durableMark_ = 0;
    keepsMarks_ = true;
    probeFrom_ = 0;
    unwritten_.clear();
    PublishDataEnd();
    MapSuperIndexes();
    return S_OK;
}

void AviWriter::MapSuperIndexes() {
    DropMaps();
    // Sized before the first mapping; without the memory, no mappings.
    std::vector<IndexMaps> maps;
    try {
        maps.resize(streams_.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for (size_t s = 0; s < streams_.size(); ++s) {
        const StreamRecord& st = streams_[s];
        if (maps[s].superIndex.Map(file_->system(), st.indxOffset,
                                   SuperIndexChunkLength(st.superIndexCapacity)) < 0) {
            return;  // written in place, for the whole file
        }
    }
    maps_.swap(maps);
}

void AviWriter::DropMaps() { maps_.clear(); }

void AviWriter::StoreIndexEntry(uint32_t s, const StreamRecord& st, const ChunkPlan& plan) {
    // In this order, a reader of the file never sees a counted entry that
    // is still empty, nor a duration that counts samples no entry lists.
    IndexMaps& maps = maps_[s];
    uint8_t entry[StdIndexEntry::kSize];
    plan.entry.Encode(entry);
    maps.stdIndex.Store(StdIndexHeader::EntryAt(plan.ixOffset, plan.stdSlot), entry, sizeof entry);
    uint8_t field[4];
    le::Put32(field, plan.stdIndexHeader.nEntriesInUse);
    maps.stdIndex.Store(StdIndexHeader::EntriesInUseAt(plan.ixOffset), field, sizeof field);
    le::Put32(field, plan.superEntry.dwDuration);
    maps.superIndex.Store(SuperIndexHeader::DurationAt(st.indxOffset, plan.superSlot), field,
                          sizeof field);
}

WriterState AviWriter::Snapshot() const {
    return WriterState{avih_,  dmlh_,       avihOffset_,      dmlhOffset_, streams_,
                       riff_,  trailerEnd_, trailerFinished_, durableMark_};
}

HRESULT AviWriter::Resume(RiffFile& file, WriterState state) {
    if (!file.IsOpen()) return E_INVALIDARG;
    avih_ = state.avih;
    dmlh_ = state.dmlh;
    avihOffset_ = state.avihOffset;
    dmlhOffset_ = state.dmlhOffset;
    streams_.swap(state.streams);
    riff_ = state.riff;
    trailerEnd_ = state.trailerEnd;
    trailerFinished_ = state.trailerFinished;
    file_ = &file;
    fileCut_.store(false, std::memory_order_relaxed);
    // A file written before keeps the marks it holds until Finish clears
    // them; its holes before the end of its data are not this writer's.
    durableMark_ = state.durableMark;
    keepsMarks_ = false;
    probeFrom_ = state.riff.writeOffset;
    unwritten_.clear();
    PublishDataEnd();
    // A file written before may have holes where its indexes have unused
    // entries: its fields are written in place.
    DropMaps();
    RestorePosition();
    return S_OK;
}

HRESULT AviWriter::WriteChunk(uint32_t s, const void* data, const ChunkRequest& request,
                              const void* side, int64_t* chunkOffset) {
    if (file_ == nullptr || s >= streams_.size()) return E_INVALIDARG;
    StreamRecord& st = streams_[s];

    // Everything is decided before anything is written or changed, so a
    // refused or failed write leaves no trace in memory.
    ChunkPlan plan;
    KELVRA_RETURN_IF_FAILED(
        PlanChunk(riff_, limits_, st, static_cast<uint16_t>(s), request, &plan));
    // A new RIFF rewrites the headers of the one it leaves, and no header
    // goes over a file cut shorter than its data; refused here, the write
    // cuts nothing back either (which would make the file long again).
    if (plan.newRiff) KELVRA_RETURN_IF_FAILED(CheckDataPresent(*file_));
    // Index room left unwritten is remembered once the chunk is in.
    const bool leavesRoom = plan.newIndex && maps_.empty();
    if (leavesRoom) unwritten_.reserve(unwritten_.size() + 1);

    if (plan.timingChanges) {
        // A new timing is on the disk before any index field it vouches
        // for (a reader trusts the index only as far as the timing says);
        // once a sync has failed, nothing can be vouched for anyway.
        HRESULT hr = WriteTiming(s, plan.timing);
        if (hr >= 0 && SyncFailure() >= 0) hr = SyncFile(*file_);
        if (hr < 0) {
            RestorePosition();
            return hr;
        }
    }

    InPlaceUndo undo;
    HRESULT hr = S_OK;
    if (plan.newRiff) hr = BeginAvixRiff(plan);
    // A new standard index chunk goes first, empty, so that whatever a
    // stop leaves after a chunk is a chunk; mapped, it is the stream's
    // current one only once the write is in.
    platform::FileMap newIndex;
    if (hr >= 0 && plan.newIndex) hr = BeginStandardIndex(st, plan, &newIndex);
    // The data chunk goes to disk before the entries that describe it, so
    // that every index entry on disk describes bytes that are all there.
    if (hr >= 0) hr = WriteDataChunks(plan, data, request, side);
    if (hr >= 0 && plan.newIndex) {
        hr = FillStandardIndex(st, plan, &newIndex, &undo);
        if (hr >= 0 && newIndex.IsMapped()) maps_[s].stdIndex = std::move(newIndex);
    } else if (hr >= 0 && Mapped(s)) {
        // The data is on disk: the stores cannot fail.
        StoreIndexEntry(s, st, plan);
    } else if (hr >= 0) {
        hr = AddIndexEntry(st, plan, &undo);
    }
    if (hr < 0) {
        // Best effort, so that no byte of the failed write stays behind:
        // what lies beyond the data is cut (areas passed over later then
        // read as zero) and the fields rewritten in place get their old
        // values. Neither needs room on the disk.
        RestorePosition();
        (void)Truncate(*file_);
        undo.Undo(*file_);
        RestorePosition();
        return hr;
    }
    Commit(st, plan, request);
    if (leavesRoom) {
        unwritten_.push_back(Room{plan.ixOffset + static_cast<int64_t>(StdIndexHeader::kSize +
                                                                        StdIndexEntry::kSize),
                                  static_cast<int64_t>(plan.stdIndexHeader.qwBaseOffset)});
    }
    RestorePosition();
    *chunkOffset = plan.dataOffset;
    return S_OK;
}

HRESULT AviWriter::WriteTiming(uint32_t s, ChunkTiming timing) {
    uint8_t word[4];
    le::Put32(word, timing.word());
    const int64_t at = ChunkTiming::At(streams_[s].indxOffset);
    if (!maps_.empty()) {
        maps_[s].superIndex.Store(at, word, sizeof word);
        return S_OK;
    }
    return WriteAt(*file_, at, word, sizeof word);
}

HRESULT AviWriter::BeginAvixRiff(const ChunkPlan& plan) {
    // The RIFF being left gets its final size and the headers their
    // counters (WriteChunk has checked the file), then the new RIFF and
    // its movi list begin. Between the two, a sync: after a power loss, a
    // new RIFF's headers are on the disk only with the final sizes of the
    // one before, and all it holds, which the durable mark then says.
    KELVRA_RETURN_IF_FAILED(UpdateHeadersWithCut(riff_.writeOffset));
    if (SyncFailure() >= 0) {
        KELVRA_RETURN_IF_FAILED(SyncFile(*file_));
        KELVRA_RETURN_IF_FAILED(WriteDurableMark(static_cast<uint64_t>(riff_.writeOffset)));
    }
    uint8_t headers[2 * ListHeader::kSize];
    const ListHeader avix{fcc::kRiff, 4 + static_cast<uint32_t>(ListHeader::kSize), fcc::kAvix};
    avix.Encode(FixedSpan<ListHeader::kSize>(std::span(headers)));
    ListHeader{fcc::kList, 4, fcc::kMovi}.Encode(
        FixedSpan<ListHeader::kSize>(std::span(headers), ListHeader::kSize));
    return WriteAt(*file_, plan.riff.riffOffset, headers, sizeof headers);
}

HRESULT AviWriter::WriteDataChunks(const ChunkPlan& plan, const void* data,
                                   const ChunkRequest& request, const void* side) {
    // The data chunk, its pad byte and its side chunk in one write.
    uint8_t dataHeader[ChunkHeader::kSize];
    uint8_t sideHeader[ChunkHeader::kSize];
    ChunkHeader{plan.chunkId, request.size}.Encode(dataHeader);
    platform::IoSlice slices[6];
    int count = 0;
    slices[count++] = {dataHeader, ChunkHeader::kSize};
    if (request.size != 0) slices[count++] = {data, request.size};
    if (request.size & 1) slices[count++] = {kZeroPad, 1};
    if (request.withSide) {
        ChunkHeader{fcc::kSideData, request.sideSize}.Encode(sideHeader);
        slices[count++] = {sideHeader, ChunkHeader::kSize};
        if (request.sideSize != 0) slices[count++] = {side, request.sideSize};
        if (request.sideSize & 1) slices[count++] = {kZeroPad, 1};
    }
    return WriteGatherAt(*file_, plan.dataOffset, slices, count);
}

HRESULT AviWriter::WriteSlot(int64_t offset, std::span<const uint8_t> bytes, InPlaceUndo* undo) {
    KELVRA_RETURN_IF_FAILED(undo->RememberZeros(offset, static_cast<uint32_t>(bytes.size())));
    return WriteAt(*file_, offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

HRESULT AviWriter::WriteField(int64_t offset, uint32_t before, uint32_t after, InPlaceUndo* undo) {
    uint8_t field[4];
    le::Put32(field, before);
    KELVRA_RETURN_IF_FAILED(undo->Remember(offset, field));
    le::Put32(field, after);
    return WriteAt(*file_, offset, field, sizeof field);
}

HRESULT AviWriter::BeginStandardIndex(const StreamRecord& st, const ChunkPlan& plan,
                                      platform::FileMap* map) {
    // The new standard index chunk, with no entry in use yet; the room for
    // its entries is reserved by moving on (a failure later cuts the file
    // back before the chunk).
    StdIndexHeader empty = plan.stdIndexHeader;
    empty.nEntriesInUse = 0;
    uint8_t ix[StdIndexHeader::kSize];
    empty.Encode(ix);
    if (maps_.empty()) return WriteAt(*file_, plan.ixOffset, ix, sizeof ix);
    // Written in full, so that the chunk can be mapped; a refused mapping
    // turns them all off.
    const uint64_t length = StdIndexChunkLength(st.stdIndexCapacity);
    KELVRA_RETURN_IF_FAILED(WriteWithZeros(*file_, plan.ixOffset, ix, length));
    if (map->Map(file_->system(), plan.ixOffset, length) < 0) DropMaps();
    return S_OK;
}

HRESULT AviWriter::FillStandardIndex(const StreamRecord& st, const ChunkPlan& plan,
                                     platform::FileMap* map, InPlaceUndo* undo) {
    // The first entry, then the count that makes it the index's.
    uint8_t first[StdIndexEntry::kSize];
    plan.entry.Encode(first);
    const int64_t entryAt = StdIndexHeader::EntryAt(plan.ixOffset, 0);
    if (map->IsMapped()) {
        map->Store(entryAt, first, sizeof first);
        uint8_t count[4];
        le::Put32(count, 1);
        map->Store(StdIndexHeader::EntriesInUseAt(plan.ixOffset), count, sizeof count);
    } else {
        // The chunk lies past the end of the data before this write: a
        // failure cuts it off, so nothing here needs undoing.
        uint8_t count[4];
        le::Put32(count, 1);
        KELVRA_RETURN_IF_FAILED(WriteAt(*file_, entryAt, first, sizeof first));
        KELVRA_RETURN_IF_FAILED(
            WriteAt(*file_, StdIndexHeader::EntriesInUseAt(plan.ixOffset), count, sizeof count));
    }

    // Then the super index: the entry before the count that makes it
    // visible.
    uint8_t entry[SuperIndexEntry::kSize];
    plan.superEntry.Encode(entry);
    KELVRA_RETURN_IF_FAILED(
        WriteSlot(SuperIndexHeader::EntryAt(st.indxOffset, plan.superSlot), entry, undo));
    return WriteField(SuperIndexHeader::EntriesInUseAt(st.indxOffset),
                      st.superIndexHeader.nEntriesInUse, plan.superIndexHeader.nEntriesInUse, undo);
}

HRESULT AviWriter::AddIndexEntry(const StreamRecord& st, const ChunkPlan& plan, InPlaceUndo* undo) {
    // The entry before the count that makes it visible, then the duration.
    uint8_t entry[StdIndexEntry::kSize];
    plan.entry.Encode(entry);
    KELVRA_RETURN_IF_FAILED(
        WriteSlot(StdIndexHeader::EntryAt(plan.ixOffset, plan.stdSlot), entry, undo));
    KELVRA_RETURN_IF_FAILED(WriteField(StdIndexHeader::EntriesInUseAt(plan.ixOffset),
                                       st.stdIndexHeader.nEntriesInUse,
                                       plan.stdIndexHeader.nEntriesInUse, undo));
    return WriteField(SuperIndexHeader::DurationAt(st.indxOffset, plan.superSlot),
                      st.superEntry.dwDuration, plan.superEntry.dwDuration, undo);
}

void AviWriter::Commit(StreamRecord& st, const ChunkPlan& plan, const ChunkRequest& request) {
    st.superIndexHeader = plan.superIndexHeader;
    st.superEntry = plan.superEntry;
    st.stdIndexHeader = plan.stdIndexHeader;
    st.ixOffset = plan.ixOffset;
    st.timing = plan.timing;
    const auto suggested = static_cast<uint32_t>(plan.dataTotal);
    st.strh.dwSuggestedBufferSize = std::max(st.strh.dwSuggestedBufferSize, suggested);
    avih_.dwSuggestedBufferSize = std::max(avih_.dwSuggestedBufferSize, suggested);
    st.strh.dwLength += request.count;
    // The flag reaches the file with the counters, at the next header
    // update or at the finish, so the chunk costs no write of its own.
    if (request.withSide) avih_.dwFlags |= kAvifMustUseIndex;
    if (st.isVideo) {
        avih_.dwTotalFrames += request.count;
        dmlh_.dwTotalFrames += request.count;
    }
    riff_ = plan.riff;
    PublishDataEnd();
}

void AviWriter::PublishDataEnd() {
    // Stored after the write returned: the file then reaches this end, so
    // a CheckDataPresent that loads it and then reads the size can only
    // find the file shorter when someone else cut it.
    dataEnd_.store(riff_.writeOffset, std::memory_order_release);
}

HRESULT AviWriter::CheckDataPresent(RiffFile& file) {
    const int64_t dataEnd = dataEnd_.load(std::memory_order_acquire);
    if (dataEnd == kAbsentOffset) return S_OK;
    if (fileCut_.load(std::memory_order_relaxed)) return E_AVI_WRITEFAULT;
    // The writer itself never leaves the file shorter than the end of the
    // data: every data chunk goes to disk with its pad byte, a failed write
    // cuts back to that end, and the header update's cut lies at or after
    // it.
    int64_t size = 0;
    KELVRA_RETURN_IF_FAILED(FileSize(file, &size));
    if (size < dataEnd) {
        fileCut_.store(true, std::memory_order_relaxed);
        return E_AVI_WRITEFAULT;
    }
    // A cut that later writes made long again left a hole.
    return CheckNoHoles(file, dataEnd);
}

HRESULT AviWriter::CheckNoHoles(RiffFile& file, int64_t dataEnd) {
    int64_t at = probeFrom_;
    while (at < dataEnd) {
        int64_t hole = 0;
        int64_t dataAfter = 0;
        KELVRA_RETURN_IF_FAILED(file.system().FindHole(at, &hole, &dataAfter));
        if (hole >= dataEnd) return S_OK;
        const int64_t end = std::min(dataAfter, dataEnd);
        // The room is in file order: the last one that begins by the hole
        // is the only one that can hold it.
        const auto after = std::upper_bound(unwritten_.begin(), unwritten_.end(), hole,
                                            [](int64_t h, const Room& r) { return h < r.begin; });
        const bool ours = after != unwritten_.begin() && end <= std::prev(after)->end;
        if (!ours) {
            fileCut_.store(true, std::memory_order_relaxed);
            return E_AVI_WRITEFAULT;
        }
        if (dataAfter <= hole) return S_OK;
        at = dataAfter;
    }
    return S_OK;
}

void AviWriter::RecordSyncFailure(HRESULT failure) {
    if (failure >= 0) return;
    HRESULT none = S_OK;
    syncFailure_.compare_exchange_strong(none, failure, std::memory_order_acq_rel);
}

HRESULT AviWriter::SyncFile(RiffFile& file) {
    KELVRA_RETURN_IF_FAILED(SyncFailure());
    const HRESULT hr = SyncFileData(file);
    RecordSyncFailure(hr);
    return hr;
}

uint64_t AviWriter::MarkableEnd() const {
    if (file_ == nullptr || !keepsMarks_) return 0;
    const int64_t end = dataEnd_.load(std::memory_order_acquire);
    return end == kAbsentOffset ? 0 : static_cast<uint64_t>(end);
}

HRESULT AviWriter::WriteDurableMark(uint64_t dataEnd) {
    if (file_ == nullptr || !keepsMarks_ || dataEnd <= durableMark_) return S_OK;
    uint8_t bytes[DurableMark::kSize];
    DurableMark{dataEnd}.Encode(bytes);
    const HRESULT hr = WriteAt(*file_, DurableMark::At(avihOffset_), bytes, sizeof bytes);
    RestorePosition();
    KELVRA_RETURN_IF_FAILED(hr);
    durableMark_ = dataEnd;
    return S_OK;
}

void AviWriter::MarksToClear(std::vector<FieldBytes>* fields) const {
    if (durableMark_ != 0) {
        fields->push_back(FieldBytes{DurableMark::At(avihOffset_), kClearedMark});
    }
    for (const StreamRecord& st : streams_) {
        if (!st.timing.recorded()) continue;
        fields->push_back(FieldBytes{ChunkTiming::At(st.indxOffset),
                                     std::span<const uint8_t>(kClearedMark, sizeof(uint32_t))});
    }
}

HRESULT AviWriter::UpdateHeaders() {
    // A file with a trailer holds its sizes and counters already, and the
    // cut would take the trailer off.
    if (file_ == nullptr || trailerEnd_ != kAbsentOffset) return S_OK;
    KELVRA_RETURN_IF_FAILED(SyncFailure());
    // Checked before the cut, which would make a shorter file long again
    // with zeros.
    KELVRA_RETURN_IF_FAILED(CheckDataPresent(*file_));
    return UpdateHeadersWithCut(riff_.writeOffset);
}

HRESULT AviWriter::UpdateHeadersWithCut(int64_t cutOffset) {
    // A failing write stops the update; the fields before it stay written
    // and the values in memory are untouched, so a later update writes
    // them all again. The movi list's size goes before its RIFF's: a
    // process stopped between the two leaves a RIFF that ends where its
    // movi list does or before, never one that reads as holding something
    // after the list, which the repair would refuse.
    KELVRA_RETURN_IF_FAILED(Seek(*file_, cutOffset, SeekOrigin::kBegin));
    KELVRA_RETURN_IF_FAILED(Truncate(*file_));
    uint8_t field[4];
    le::Put32(field, riff_.moviHeader.size);
    KELVRA_RETURN_IF_FAILED(WriteAt(*file_, SizeFieldAt(riff_.moviOffset), field, sizeof field));
    le::Put32(field, riff_.riffHeader.size);
    KELVRA_RETURN_IF_FAILED(WriteAt(*file_, SizeFieldAt(riff_.riffOffset), field, sizeof field));
    uint8_t avih[MainHeader::kPayloadSize];
    avih_.EncodePayload(avih);
    KELVRA_RETURN_IF_FAILED(WriteAt(*file_, MainHeader::CountersAt(avihOffset_),
                                    avih + MainHeader::kCountersOffset, MainHeader::kCountersSize));
    le::Put32(field, dmlh_.dwTotalFrames);
    KELVRA_RETURN_IF_FAILED(
        WriteAt(*file_, ExtendedHeader::TotalFramesAt(dmlhOffset_), field, sizeof field));
    for (const StreamRecord& st : streams_) {
        uint8_t strh[StreamHeader::kPayloadSize];
        st.strh.EncodePayload(strh);
        KELVRA_RETURN_IF_FAILED(WriteAt(*file_, StreamHeader::CountersAt(st.strhOffset),
                                        strh + StreamHeader::kCountersOffset,
                                        StreamHeader::kCountersSize));
    }
    return Seek(*file_, riff_.writeOffset, SeekOrigin::kBegin);
}

HRESULT AviWriter::Finish() {
    if (file_ == nullptr) return S_OK;
    // Neither trailer nor headers go over a file cut shorter than its
    // data, nor over data a failed sync may have lost.
    HRESULT hr = SyncFailure();
    if (hr >= 0) hr = CheckDataPresent(*file_);
    // A file being recorded gets its sizes and counters, and the cut at
    // the end of its data; a file that has a trailer already has them.
    if (hr >= 0 && trailerEnd_ == kAbsentOffset) hr = UpdateHeaders();
    if (hr >= 0) {
        const TrailerPlace place{riff_.writeOffset,
                                 trailerEnd_ == kAbsentOffset ? riff_.writeOffset : trailerEnd_,
                                 trailerFinished_};
        const std::span<const FileDataChunk> chunks =
            fileDataChunks_ != nullptr ? std::span<const FileDataChunk>(*fileDataChunks_)
                                       : std::span<const FileDataChunk>();
        try {
            std::vector<FieldBytes> clear;
            MarksToClear(&clear);
            RiffFile& file = *file_;
            hr = WriteTrailer(file, place, chunks, clear, [this, &file] { return SyncFile(file); });
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    file_->Close();
    file_ = nullptr;
    Reset();
    return hr;
}

}  // namespace kelvra::avi
