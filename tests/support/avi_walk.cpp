// A strict RIFF walker and index follower for the tests.
#include "support/avi_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace kelvra::avi::testing {

namespace {

// Checks the chunk structure and stream indexes of AVI files, reporting the first problem as text
// and success as an empty string. This recursive walk builds the tree that Find and FindAll search
// and that Where descends to name a position. ListTopChunks does a flat version of the walk
// straight from disk, without entering lists. ReadStreamIndex needs no tree: it starts from a
// known indx position and follows the stored offsets. Results gathered before a problem stay in
// the output vectors.
std::string WalkRegion(const std::string& bytes, uint64_t begin, uint64_t end,
                       std::vector<WalkChunk>* out) {
    uint64_t p = begin;
    while (p < end) {
        if (end - p < 8) return "chunk header cut short at " + std::to_string(p);
        WalkChunk c;
        c.offset = p;
        c.id = Get32(bytes, p);
        c.size = Get32(bytes, p + 4);
        // An odd payload is followed by a pad byte that the size field leaves out: size 5 occupies
        // 6, putting the next header at p + 14. Widening to 64 bits first keeps the largest sizes
        // from wrapping. The pad must also fit inside the parent.
        const uint64_t padded = uint64_t{c.size} + (c.size & 1);
        if (p + 8 + padded > end)
            return FourccString(c.id) + " at " + std::to_string(p) + " runs past its parent (" +
                   std::to_string(p + 8 + padded) + " > " + std::to_string(end) + ")";
        if (c.id == FourccOf("RIFF") || c.id == FourccOf("LIST")) {
            if (c.size < 4) return "list too small at " + std::to_string(p);
            c.listType = Get32(bytes, p + 8);
            // Children start after the 4-byte type, which the size field includes, and end before
            // any pad byte. A size of exactly 4 is therefore an empty list.
            std::string err = WalkRegion(bytes, p + 12, p + 8 + c.size, &c.children);
            if (!err.empty()) return err;
        }
        out->push_back(std::move(c));
        p += 8 + padded;
    }
    return "";
}

}  // namespace

// Searches direct children only. The pointer refers into this chunk's own vector, so it lasts only
// while the tree is alive and unchanged.
const WalkChunk* WalkChunk::Find(const std::string& idOrType) const {
    for (const WalkChunk& c : children)
        if (FourccString(c.id) == idOrType ||
            (c.listType != 0 && FourccString(c.listType) == idOrType))
            return &c;
    return nullptr;
}

std::vector<const WalkChunk*> WalkChunk::FindAll(const std::string& idOrType) const {
    std::vector<const WalkChunk*> all;
    for (const WalkChunk& c : children)
        if (FourccString(c.id) == idOrType ||
            (c.listType != 0 && FourccString(c.listType) == idOrType))
            all.push_back(&c);
    return all;
}

std::string WalkFile(const std::string& bytes, std::vector<WalkChunk>* top) {
    top->clear();
    return WalkRegion(bytes, 0, bytes.size(), top);
}

std::string Where(const std::string& bytes, int64_t offset) {
    std::vector<WalkChunk> top;
    if (!WalkFile(bytes, &top).empty()) return "(file does not walk)";
    std::string path;
    const std::vector<WalkChunk>* level = &top;
    uint64_t base = 0;
    // Each pass goes one level down, until no chunk at that level contains the offset. With an
    // AVIX RIFF at 0 and a JUNK chunk of size 20 at 12, offset 22 gives "/AVIX/JUNK +10". An
    // offset within a list's own 12-byte header stops at that list.
    for (bool found = true; found;) {
        found = false;
        for (const WalkChunk& c : *level) {
            if (static_cast<uint64_t>(offset) < c.offset ||
                static_cast<uint64_t>(offset) >= c.offset + 8 + c.size + (c.size & 1))
                continue;
            path.push_back('/');
            path.append(FourccString(c.listType != 0 ? c.listType : c.id));
            base = c.offset;
            level = &c.children;
            found = true;
            break;
        }
    }
    path.append(" +");
    path.append(std::to_string(static_cast<uint64_t>(offset) - base));
    return path;
}

std::string ListTopChunks(const std::string& path, std::vector<TopChunk>* chunks) {
    chunks->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path;
    const off_t end = lseek(fd, 0, SEEK_END);
    std::string error;
    uint64_t offset = 0;
    while (error.empty() && offset < static_cast<uint64_t>(end)) {
        // Twelve bytes cover the id, the size and a RIFF's form type. A read of only 8 is
        // accepted, since an empty chunk may end the file.
        std::string header(12, '\0');
        const ssize_t got = pread(fd, header.data(), header.size(), static_cast<off_t>(offset));
        if (got < 8) {
            error = "chunk header cut short at " + std::to_string(offset);
            // Leaves the loop instead of returning, so the descriptor is still closed below.
            break;
        }
        TopChunk chunk;
        chunk.id = FourccString(Get32(header, 0));
        chunk.size = Get32(header, 4);
        chunk.offset = offset;
        if (chunk.id == "RIFF" && got >= 12) chunk.form = FourccString(Get32(header, 8));
        const uint64_t next = offset + 8 + chunk.size + (chunk.size & 1);
        if (next > static_cast<uint64_t>(end))
            error = chunk.id + " at " + std::to_string(offset) + " runs past the end of the file";
        // A chunk that runs past the end is listed too; the error set above then stops the loop.
        chunks->push_back(chunk);
        offset = next;
    }
    close(fd);
    return error;
}

std::string ReadStreamIndex(const std::string& bytes, uint64_t indxOffset,
                            std::vector<IndexedChunk>* chunks, std::vector<uint32_t>* durations) {
    chunks->clear();
    if (durations) durations->clear();
    if (indxOffset + 32 > bytes.size() || Get32(bytes, indxOffset) != FourccOf("indx"))
        return "no indx chunk at " + std::to_string(indxOffset);
    // The entry width is given in 32-bit units: 4 means the 16-byte steps used below, and the
    // standard indexes must say 2 for their 8-byte entries.
    if (Get16(bytes, indxOffset + 8) != 4 || bytes[indxOffset + 10] != 0 ||
        bytes[indxOffset + 11] != 0)
        return "bad super index header";
    const uint32_t inUse = Get32(bytes, indxOffset + 12);
    const uint32_t chunkId = Get32(bytes, indxOffset + 16);
    for (uint32_t k = 0; k < inUse; ++k) {
        const uint64_t e = indxOffset + 32 + 16ull * k;
        const uint64_t ix = Get64(bytes, e);
        const uint32_t duration = Get32(bytes, e + 12);
        // Recorded before the standard index is checked, so after an error the last duration may
        // belong to the index that failed.
        if (durations) durations->push_back(duration);
        if (ix + 32 > bytes.size()) return "standard index beyond the file";
        std::ostringstream where;
        where << "standard index " << k << " at " << ix;
        if (FourccString(Get32(bytes, ix)).substr(0, 2) != "ix") return where.str() + ": not ix##";
        // The super index counts the whole chunk, while the chunk's own size field omits its
        // 8-byte header: a field of 40 must appear here as 48.
        if (Get32(bytes, e + 8) != Get32(bytes, ix + 4) + 8)
            return where.str() + ": dwSize mismatch";
        if (Get16(bytes, ix + 8) != 2 || bytes[ix + 10] != 0 || bytes[ix + 11] != 1)
            return where.str() + ": bad header";
        if (Get32(bytes, ix + 16) != chunkId) return where.str() + ": dwChunkId differs";
        const uint32_t entries = Get32(bytes, ix + 12);
        const uint64_t base = Get64(bytes, ix + 20);
        // The base must be the first byte after this index chunk. An index at 1000 with a size
        // field of 40 needs a base of 1048.
        if (base != ix + 8 + Get32(bytes, ix + 4))
            return where.str() + ": base is not right after it";
        for (uint32_t i = 0; i < entries; ++i) {
            const uint64_t entry = ix + 32 + 8ull * i;
            IndexedChunk c;
            // Entry offsets lead to the payload, not the header. With base 1048 and a stored 8,
            // the payload is at 1056 and its header at 1048, directly after the index.
            const uint64_t payload = base + Get32(bytes, entry);
            const uint32_t sizeField = Get32(bytes, entry + 4);
            c.size = sizeField & 0x7FFFFFFFu;
            // A set top bit marks a chunk that is not a key frame: 0x80000010 means 16 bytes, key
            // false.
            c.key = (sizeField & 0x80000000u) == 0;
            c.headerOffset = payload - 8;
            if (payload + c.size > bytes.size()) return where.str() + ": entry beyond the file";
            if (Get32(bytes, c.headerOffset + 4) != c.size)
                return where.str() + ": entry " + std::to_string(i) +
                       " size differs from its chunk";
            chunks->push_back(c);
        }
    }
    return "";
}

}  // namespace kelvra::avi::testing
