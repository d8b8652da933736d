// Test support: walks the RIFF structure of a file held in memory and
// follows a stream's two-level index, so tests can check every size,
// offset and entry a writer produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace kelvra::avi::testing {

struct WalkChunk {
    uint32_t id = 0;
    uint32_t size = 0;
    uint64_t offset = 0;    // of the chunk header
    uint32_t listType = 0;  // form or list type for RIFF and LIST, else 0
    std::vector<WalkChunk> children;

    // The first child with this id (or list type for lists); null if none.
    const WalkChunk* Find(const std::string& idOrType) const;
    std::vector<const WalkChunk*> FindAll(const std::string& idOrType) const;
};

// Walks every top-level chunk of `bytes` and, inside RIFF and LIST
// chunks, their children. Returns an empty string on success, otherwise
// what did not add up (a chunk running past its parent, a missing pad
// byte, a list too small for its type).
std::string WalkFile(const std::string& bytes, std::vector<WalkChunk>* top);

// Where `offset` lies in a walkable file: the chunks around it, innermost
// last, and the distance from the innermost chunk's header.
std::string Where(const std::string& bytes, int64_t offset);

// The top-level chunks of a file on disk, read with small positioned
// reads (for files too large to hold): id, form type (for RIFF), size
// field, and offset. "" or what did not add up.
struct TopChunk {
    std::string id;
    std::string form;
    uint32_t size = 0;
    uint64_t offset = 0;
};
std::string ListTopChunks(const std::string& path, std::vector<TopChunk>* chunks);

// One standard index entry resolved to the data chunk it lists.
struct IndexedChunk {
    uint64_t headerOffset = 0;  // payload offset − 8
    uint32_t size = 0;          // bit 31 cleared
    bool key = false;
};

// The entries of the super index whose indx chunk header is at
// `indxOffset`, followed through every standard index. Returns an empty
// string or what is wrong (bad index header, entries beyond the file,
// durations or counts that do not match).
std::string ReadStreamIndex(const std::string& bytes, uint64_t indxOffset,
                            std::vector<IndexedChunk>* chunks,
                            std::vector<uint32_t>* durations = nullptr);

}  // namespace kelvra::avi::testing
