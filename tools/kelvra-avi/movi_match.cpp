// The comparison of the index entries with the chunks of the movi lists.
#include "movi_match.h"

#include <algorithm>

namespace kelvra::tool {

namespace {

// Decides between two ways of comparing, once, in the constructor. While streaming, each chunk is
// matched with the lowest-offset entry among the cursors' heads and the idx1 entries, that source
// moves on, and the first difference settles the answer. Otherwise the chunks are only gathered,
// and Finish sorts the entries to compare them pairwise. Finish comes once, after the last chunk,
// as the second way uses the entries up.
bool ByOffset(const IndexedChunk& a, const IndexedChunk& b) { return a.offset < b.offset; }

}  // namespace

MoviMatch::MoviMatch(const avi::ByteSource& source,
                     std::vector<std::pair<uint32_t, IndexPass>> passes,
                     std::vector<IndexedChunk> legacy)
    : source_(source), legacy_(std::move(legacy)) {
    for (auto& [stream, pass] : passes) {
        // One stream out of order turns streaming off for all, since taking the lowest head works
        // only when each source ascends.
        streaming_ = streaming_ && pass.inFileOrder;
        Cursor c;
        c.stream = stream;
        c.pass = std::move(pass);
        cursors_.push_back(std::move(c));
    }
    // The idx1 entries are in memory whatever their order.
    if (!std::is_sorted(legacy_.begin(), legacy_.end(), ByOffset))
        std::sort(legacy_.begin(), legacy_.end(), ByOffset);
}

HRESULT MoviMatch::AdvanceBlock(Cursor& c) {
    const std::vector<StandardIndexPart>& parts = c.pass.parts;
    for (;;) {
        // A block just read holds at least one entry, so Advance takes its short path and does not
        // call back here.
        if (c.inBlock < c.block.size() / avi::StdIndexEntry::kSize) return Advance(c);
        // This also passes over parts without entries (0 == 0). The part changes only once its
        // block is used up, because Advance decodes the block against parts[c.part].
        while (c.part < parts.size() && c.nextRead == parts[c.part].entries) {
            ++c.part;
            c.nextRead = 0;
        }
        if (c.part == parts.size()) {
            c.hasHead = false;
            c.block.clear();
            return S_OK;
        }
        // The walk placed the part's entries within its chunk and the file.
        const StandardIndexPart& part = parts[c.part];
        // A block stays within one part: 20000 entries are read as 8192, 8192 and 3616.
        const uint32_t n = std::min(kBlockEntries, part.entries - c.nextRead);
        c.block.resize(size_t{n} * avi::StdIndexEntry::kSize);
        KELVRA_RETURN_IF_FAILED(source_.ReadAt(
            part.entriesOffset + uint64_t{c.nextRead} * avi::StdIndexEntry::kSize, c.block));
        c.nextRead += n;
        c.inBlock = 0;
    }
}

HRESULT MoviMatch::AddAnyway(const MoviChunk& chunk) {
    if (!streaming_) {
        chunks_.push_back(chunk);
        return S_OK;
    }
    if (!started_) {
        started_ = true;
        for (Cursor& c : cursors_) KELVRA_RETURN_IF_FAILED(Advance(c));
    }
    if (!same_) return S_OK;
    // The entry with the lowest offset of all is the one for this chunk.
    Cursor* lowest = nullptr;
    for (Cursor& c : cursors_) {
        if (c.hasHead && (lowest == nullptr || c.head.offset < lowest->head.offset)) lowest = &c;
    }
    // At equal offsets the cursor's entry goes first; the idx1 one then meets the next chunk or is
    // left over for Finish.
    const bool legacyLower = legacyAt_ < legacy_.size() &&
                             (lowest == nullptr || legacy_[legacyAt_].offset < lowest->head.offset);
    if (legacyLower) {
        same_ = SameChunk(legacy_[legacyAt_++], chunk);
        return S_OK;
    }
    if (lowest == nullptr || !SameChunk(lowest->head, chunk)) {
        same_ = false;
        return S_OK;
    }
    return Advance(*lowest);
}

HRESULT MoviMatch::Finish(bool* same) {
    *same = false;
    if (streaming_) {
        if (!started_) {
            started_ = true;
            for (Cursor& c : cursors_) KELVRA_RETURN_IF_FAILED(Advance(c));
        }
        const bool entriesLeft =
            legacyAt_ < legacy_.size() || std::any_of(cursors_.begin(), cursors_.end(),
                                                      [](const Cursor& c) { return c.hasHead; });
        *same = same_ && !entriesLeft;
        return S_OK;
    }
    std::vector<IndexedChunk> indexed = std::move(legacy_);
    for (Cursor& c : cursors_) {
        // Without streaming no cursor has been moved yet, so this gives the first entry.
        KELVRA_RETURN_IF_FAILED(Advance(c));
        while (c.hasHead) {
            indexed.push_back(c.head);
            KELVRA_RETURN_IF_FAILED(Advance(c));
        }
    }
    // Equal counts also keep indexed[i] in range below.
    if (indexed.size() != chunks_.size()) return S_OK;
    std::sort(indexed.begin(), indexed.end(), ByOffset);
    // The walk found the chunks in file order.
    for (size_t i = 0; i < chunks_.size(); ++i) {
        if (!SameChunk(indexed[i], chunks_[i])) return S_OK;
    }
    *same = true;
    return S_OK;
}

}  // namespace kelvra::tool
