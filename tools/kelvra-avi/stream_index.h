// StreamIndex: a walk over one stream's two-level index (the super index
// and the standard index chunks it lists) that counts what it holds and,
// when asked, checks every entry against the data chunk it points at.
// Every count and offset read is checked against the chunk holding it and
// against the file before anything is read or allocated for it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "layout/avi_layout.h"
#include "riff/byte_source.h"
#include "stream_description.h"
#include "structure_report.h"

namespace kelvra::tool {

// Which index a stream's summary comes from.
enum class IndexKind {
    kNone,         // no readable index: only a walk through the movi lists reaches the samples
    kSuperIndex,   // its super index ('indx') and the standard indexes ('ix##') it lists
    kLegacyIndex,  // the file's 'idx1' index
};

// The chunk one index entry points at: where its header is, the size the
// entry gives it, and the stream the entry belongs to.
struct IndexedChunk {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t stream = 0;
};

struct IndexSummary {
    bool present = false;  // an index that could be read
    IndexKind kind = IndexKind::kNone;
    uint32_t standardChunks = 0;      // super index entries in use
    uint64_t entries = 0;             // standard index entries in use, all chunks
    uint64_t keyEntries = 0;          // of which key samples
    uint64_t bytes = 0;               // their sizes added up
    uint64_t duration = 0;            // the super index durations added up
    uint64_t entriesInFirstRiff = 0;  // entries whose chunk lies in the first RIFF
};

// A standard index chunk whose entries the walk counted: where they
// are, how many, and the offset they count from.
struct StandardIndexPart {
    uint64_t entriesOffset = 0;
    uint32_t entries = 0;
    uint64_t baseOffset = 0;
};

// What a second pass over a stream's entries needs: the chunks that hold
// them, in walk order, and whether the chunks the entries point at (as
// IndexedChunk::offset gives them) come in file order in that walk.
struct IndexPass {
    std::vector<StandardIndexPart> parts;
    bool inFileOrder = true;
};

// The chunk an entry of a standard index chunk points at; an entry that
// points nowhere is kept as one that no chunk matches.
inline IndexedChunk IndexedChunkOf(const StandardIndexPart& part, const avi::StdIndexEntry& entry,
                                   uint32_t stream) {
    const uint64_t payload = part.baseOffset + entry.dwOffset;
    const bool wraps = payload < part.baseOffset;
    return {wraps || payload < avi::ChunkHeader::kSize ? UINT64_MAX
                                                        : payload - avi::ChunkHeader::kSize,
            entry.dwSize & ~avi::kIndexNonKeyFrame, stream};
}

struct IndexWalkOptions {
    // Read the 8-byte header at every entry and compare it with the entry.
    bool checkChunks = false;
    // One past the first RIFF's last byte, for entriesInFirstRiff.
    uint64_t firstRiffEnd = 0;
    // Told the offset of each standard index chunk reached.
    std::function<void(uint64_t)> progress;
    // When set, filled for a second pass over the entries.
    IndexPass* pass = nullptr;
};

// Walks the index of `stream` in a file of `fileSize` bytes. Problems go
// to `*problems`; only a failed read fails.
[[nodiscard]] HRESULT WalkStreamIndex(const avi::ByteSource& source, uint64_t fileSize,
                                      const StreamDescription& stream,
                                      const IndexWalkOptions& options, IndexSummary* summary,
                                      std::vector<Problem>* problems);

}  // namespace kelvra::tool
