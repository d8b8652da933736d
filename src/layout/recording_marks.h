// The two marks a file carries while it is being recorded, in fields the
// finished layout keeps zero, so that a reader or the repair of a file
// whose recording stopped (a killed process, a power loss) knows what the
// size fields and counters, rewritten in place without a sync, cannot
// tell:
// - DurableMark, in the main header's reserved bytes: the end of the data
//   as it stood when the writer last synced the file. Everything before it
//   (the chunks, and the index entries that list them) was on the disk
//   then; fields rewritten in place since may be newer.
// - ChunkTiming, in each super index header's last reserved field: how
//   every chunk of the stream written so far counts its samples (the same
//   number each, or its bytes over the stream's sample size). With it, a
//   standard index whose entry count and super index duration come from
//   different moments is read only as far as both agree.
// Both are cleared once the file is finished, so a finished file has the
// layout without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/avi_layout.h"

namespace kelvra::avi {

struct DurableMark {
    // Where the mark lies in the avih payload (its reserved words), and
    // its encoded size: the data end (8 bytes) and a check word over it.
    static constexpr size_t kPayloadOffset = 40;
    static constexpr size_t kSize = 12;

    uint64_t dataEnd = 0;  // 0: no mark

    void Encode(std::span<uint8_t, kSize> out) const;
    // The mark the bytes hold: its data end when the check word matches,
    // a mark of 0 (none) otherwise, as for bytes that are zero.
    static DurableMark Decode(std::span<const uint8_t, kSize> in);
    // The mark as the main header's reserved words hold it.
    static DurableMark FromMainHeader(const MainHeader& header);
    static constexpr int64_t At(int64_t avihOffset) {
        return ChunkPayloadAt(avihOffset) + static_cast<int64_t>(kPayloadOffset);
    }
};

// The timing word of a stream's super index: its last reserved word
// (dwReserved[2]). Readers of other programs take the two before it, as
// in a standard index header, for a base offset, and refuse the index
// when that lies past the end of the file; this one they pass over.
class ChunkTiming {
public:
    static constexpr size_t kIndxOffset = 28;  // from the indx chunk's first byte
    static constexpr size_t kReservedWord = 2;  // of SuperIndexHeader::dwReserved

    ChunkTiming() = default;
    explicit ChunkTiming(uint32_t word) : word_(word) {}

    // The timing after the first chunk of a stream: `count` samples in
    // `size` bytes, for a stream whose samples have `sampleSize` bytes (0:
    // none).
    static ChunkTiming First(uint32_t count, uint32_t size, uint32_t sampleSize);
    // The timing once one more chunk is written: what still holds of
    // this one.
    ChunkTiming With(uint32_t count, uint32_t size, uint32_t sampleSize) const;

    uint32_t word() const { return word_; }
    // Whether a writer of this library recorded the stream's timing.
    bool recorded() const { return (word_ & kRecorded) != 0; }
    // Every chunk counts this many samples (0: they do not all count the
    // same, or the timing is not recorded).
    uint32_t samplesPerChunk() const { return recorded() ? word_ & kCountMask : 0; }
    // Every chunk counts its bytes over the stream's sample size.
    bool countsBytes() const { return recorded() && (word_ & kBytes) != 0; }
    // Whether either holds: each chunk's count follows from the index.
    bool exact() const { return samplesPerChunk() != 0 || countsBytes(); }
    // The timing a super index header records.
    static ChunkTiming Of(const SuperIndexHeader& header) {
        return ChunkTiming(header.dwReserved[kReservedWord]);
    }

    static constexpr int64_t At(int64_t indxOffset) {
        return indxOffset + static_cast<int64_t>(kIndxOffset);
    }
    friend bool operator==(const ChunkTiming&, const ChunkTiming&) = default;

private:
    static constexpr uint32_t kRecorded = 0x80000000u;
    static constexpr uint32_t kBytes = 0x40000000u;
    static constexpr uint32_t kCountMask = 0x3FFFFFFFu;
    uint32_t word_ = 0;
};

}  // namespace kelvra::avi
