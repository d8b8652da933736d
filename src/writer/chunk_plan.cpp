// PlanChunk: the decisions of a sample write, made before anything is
// written.
#include "writer/chunk_plan.h"

namespace kelvra::avi {

// Works out a sample write on a local plan, which is handed over only once no refusal is left. The
// RIFF is settled first, because a new one moves the start offset the index choice measures from.
// That choice then fixes the bytes added and the data offset, from which the index records follow.
// The stream record and RIFF state passed in stay unchanged.
HRESULT PlanChunk(const RiffState& riff, const RiffLimits& limits, const StreamRecord& stream,
                  uint16_t streamNumber, const ChunkRequest& request, ChunkPlan* plan) {
    ChunkPlan p;
    const uint64_t stdIndexLength = StdIndexChunkLength(stream.stdIndexCapacity);
    p.dataTotal = ChunkTotalLength(request.size);
    p.sideTotal = request.withSide ? ChunkTotalLength(request.sideSize) : 0;

    // All sums in 64 bits, so a huge chunk cannot wrap past a limit.
    const uint64_t coming =
        request.withSide ? p.dataTotal + p.sideTotal : uint64_t{request.size} + 8;
    // Index room is counted even if no new index comes, as that is decided only further down.
    const uint64_t projected = riff.RiffSize() + coming + stdIndexLength;
    p.newRiff = projected > (riff.inFirstRiff ? limits.firstRiff : limits.avixRiff);

    p.riff = riff;
    if (p.newRiff) {
        p.riff.riffOffset = riff.writeOffset;
        p.riff.moviOffset = riff.writeOffset + static_cast<int64_t>(ListHeader::kSize);
        p.riff.writeOffset = riff.writeOffset + 2 * static_cast<int64_t>(ListHeader::kSize);
        // A size counts what follows its field: here the 4-byte form type plus the movi list's
        // header.
        p.riff.riffHeader =
            ListHeader{fcc::kRiff, 4 + static_cast<uint32_t>(ListHeader::kSize), fcc::kAvix};
        p.riff.moviHeader = ListHeader{fcc::kList, 4, fcc::kMovi};
        p.riff.inFirstRiff = false;
    }
    const int64_t start = p.riff.writeOffset;

    const SuperIndexHeader& super = stream.superIndexHeader;
    const StdIndexHeader& current = stream.stdIndexHeader;
    p.newIndex = super.nEntriesInUse == 0 || current.nEntriesInUse >= stream.stdIndexCapacity;
    if (!p.newIndex) {
        // Without a new index the data chunk would begin at start. With a base of 1000, a payload
        // at 4294968295 is 4294967295 away and still fits; one byte further begins a new index.
        const uint64_t distance =
            static_cast<uint64_t>(ChunkPayloadAt(start)) - current.qwBaseOffset;
        p.newIndex = distance > UINT32_MAX;
    }
    if (p.newIndex && super.nEntriesInUse >= stream.superIndexCapacity) return E_INVALIDARG;

    const uint64_t indexLength = p.newIndex ? stdIndexLength : 0;
    const uint64_t grown = indexLength + p.dataTotal + p.sideTotal;
    // The RIFF's size field must hold what goes into it; the movi list
    // lies inside the RIFF and is smaller.
    if (p.riff.riffHeader.size + grown > kMaxSizeField) return E_INVALIDARG;
    // The check above keeps grown within 32 bits, so the casts lose nothing.
    p.riff.riffHeader.size += static_cast<uint32_t>(grown);
    p.riff.moviHeader.size += static_cast<uint32_t>(grown);
    p.riff.writeOffset = start + static_cast<int64_t>(grown);
    p.dataOffset = start + static_cast<int64_t>(indexLength);
    p.chunkId = ChunkIdFor(streamNumber, stream.strh.fccType, request.key);

    p.superIndexHeader = super;
    p.superEntry = stream.superEntry;
    p.stdIndexHeader = current;
    p.ixOffset = stream.ixOffset;
    if (p.newIndex) {
        p.superIndexHeader.nEntriesInUse += 1;
        p.superEntry = SuperIndexEntry{static_cast<uint64_t>(start),
                                       static_cast<uint32_t>(stdIndexLength), request.count};
        p.ixOffset = start;
        p.stdIndexHeader.nEntriesInUse = 1;
        // The base is the end of the index chunk, where the data chunk's header goes.
        p.stdIndexHeader.qwBaseOffset = static_cast<uint64_t>(start) + stdIndexLength;
    } else {
        p.superEntry.dwDuration += request.count;
        p.stdIndexHeader.nEntriesInUse += 1;
    }
    // Neither subtraction can wrap: a stream without a super index entry took the new index
    // branch, so both counts are at least 1.
    p.superSlot = p.superIndexHeader.nEntriesInUse - 1;
    p.stdSlot = p.stdIndexHeader.nEntriesInUse - 1;
    p.entry =
        StdIndexEntry::For(p.dataOffset, p.stdIndexHeader.qwBaseOffset, request.size, request.key);
    p.timing = stream.timing.With(request.count, request.size, stream.strh.dwSampleSize);
    p.timingChanges = p.timing != stream.timing;
    *plan = p;
    return S_OK;
}

}  // namespace kelvra::avi
