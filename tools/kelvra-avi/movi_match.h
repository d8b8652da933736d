// MoviMatch: whether the index entries and the chunks of the movi lists
// are the same chunks: one entry for each, at its offset, of its size, of
// the stream its id names. The movi walk hands the chunks over one at a
// time in file order. When each stream's entries point at chunks in file
// order (as a writer leaves them), the entries are read again a block at a
// time beside the walk and compared as the chunks come, so that nothing as
// large as the index or the movi lists is kept; otherwise both sides are
// kept and sorted.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "layout/avi_layout.h"
#include "riff/byte_source.h"
#include "riff/little_endian.h"
#include "stream_index.h"
#include "structure_report.h"

namespace kelvra::tool {

class MoviMatch {
public:
    // `passes`: each stream walked through its super index, by number, with
    // the chunks of its entries; `legacy`: the chunks of the idx1 entries
    // counted. The entries are read again from `source`, which must outlive
    // this.
    MoviMatch(const avi::ByteSource& source, std::vector<std::pair<uint32_t, IndexPass>> passes,
              std::vector<IndexedChunk> legacy);

    // The next chunks of the movi lists; a failed read of the entries
    // fails.
    [[nodiscard]] HRESULT Add(std::span<const MoviChunk> chunks) {
        for (const MoviChunk& chunk : chunks) {
            // Once they differ while streaming, nothing more is compared.
            if (started_ && !same_ && streaming_) return S_OK;
            // One stream's entries alone, matching so far: its next one is
            // the one for this chunk.
            if (started_ && cursors_.size() == 1 && legacy_.empty() && cursors_[0].hasHead) {
                Cursor& c = cursors_[0];
                if (!SameChunk(c.head, chunk)) {
                    same_ = false;
                    return S_OK;
                }
                KELVRA_RETURN_IF_FAILED(Advance(c));
                continue;
            }
            KELVRA_RETURN_IF_FAILED(AddAnyway(chunk));
        }
        return S_OK;
    }
    // After the last chunk: whether both sides are the same chunks.
    [[nodiscard]] HRESULT Finish(bool* same);

private:
    // One stream's entries, read a block at a time.
    struct Cursor {
        uint32_t stream = 0;
        IndexPass pass;
        size_t part = 0;        // the part the block is from
        uint32_t nextRead = 0;  // its first entry not read yet
        std::vector<uint8_t> block;
        size_t inBlock = 0;  // the next entry in the block
        bool hasHead = false;
        IndexedChunk head;
    };
    static constexpr uint32_t kBlockEntries = 8192;

    // Moves `c` to its next entry; hasHead is false past its last.
    HRESULT Advance(Cursor& c) {
        if (c.inBlock < c.block.size() / avi::StdIndexEntry::kSize) {
            const uint8_t* at = c.block.data() + c.inBlock * avi::StdIndexEntry::kSize;
            c.head = IndexedChunkOf(c.pass.parts[c.part],
                                    {avi::le::Get32(at), avi::le::Get32(at + 4)}, c.stream);
            c.hasHead = true;
            ++c.inBlock;
            return S_OK;
        }
        return AdvanceBlock(c);
    }
    static bool SameChunk(const IndexedChunk& entry, const MoviChunk& chunk) {
        // The chunk's id begins with the two digits of the entry's stream.
        const uint32_t digits = ('0' + entry.stream / 10) | ('0' + entry.stream % 10) << 8;
        return entry.offset == chunk.offset && entry.size == chunk.size &&
               entry.stream < avi::kMaxStreams && (chunk.id & 0xFFFFu) == digits;
    }
    // Add for every case.
    HRESULT AddAnyway(const MoviChunk& chunk);
    // Advance past the end of the block: the next one is read.
    HRESULT AdvanceBlock(Cursor& c);

    const avi::ByteSource& source_;
    std::vector<Cursor> cursors_;
    std::vector<IndexedChunk> legacy_;
    size_t legacyAt_ = 0;
    bool streaming_ = true;
    bool started_ = false;
    bool same_ = true;               // so far, while streaming
    std::vector<MoviChunk> chunks_;  // all of them, when not streaming
};

}  // namespace kelvra::tool
