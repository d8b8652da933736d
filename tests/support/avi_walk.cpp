// A strict RIFF walker and index follower for the tests.
#include "support/avi_walk.h"

#include <sstream>

namespace kelvra::avi::testing {

namespace {

uint32_t Id(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

std::string WalkRegion(const std::string& bytes, uint64_t begin, uint64_t end,
                       std::vector<WalkChunk>* out) {
    uint64_t p = begin;
    while (p < end) {
        if (end - p < 8) return "chunk header cut short at " + std::to_string(p);
        WalkChunk c;
        c.offset = p;
        c.id = Get32(bytes, p);
        c.size = Get32(bytes, p + 4);
        const uint64_t padded = uint64_t{c.size} + (c.size & 1);
        if (p + 8 + padded > end)
            return FourccString(c.id) + " at " + std::to_string(p) + " runs past its parent (" +
                   std::to_string(p + 8 + padded) + " > " + std::to_string(end) + ")";
        if (c.id == Id("RIFF") || c.id == Id("LIST")) {
            if (c.size < 4) return "list too small at " + std::to_string(p);
            c.listType = Get32(bytes, p + 8);
            std::string err = WalkRegion(bytes, p + 12, p + 8 + c.size, &c.children);
            if (!err.empty()) return err;
        }
        out->push_back(std::move(c));
        p += 8 + padded;
    }
    return "";
}

}  // namespace

const WalkChunk* WalkChunk::Find(const std::string& idOrType) const {
    for (const WalkChunk& c : children)
        if (FourccString(c.id) == idOrType || (c.listType != 0 && FourccString(c.listType) == idOrType))
            return &c;
    return nullptr;
}

std::vector<const WalkChunk*> WalkChunk::FindAll(const std::string& idOrType) const {
    std::vector<const WalkChunk*> all;
    for (const WalkChunk& c : children)
        if (FourccString(c.id) == idOrType || (c.listType != 0 && FourccString(c.listType) == idOrType))
            all.push_back(&c);
    return all;
}

std::string WalkFile(const std::string& bytes, std::vector<WalkChunk>* top) {
    top->clear();
    return WalkRegion(bytes, 0, bytes.size(), top);
}

std::string FourccString(uint32_t fourcc) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

uint32_t Get32(const std::string& bytes, uint64_t offset) {
    if (offset + 4 > bytes.size()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return v;
}

uint16_t Get16(const std::string& bytes, uint64_t offset) {
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

uint64_t Get64(const std::string& bytes, uint64_t offset) {
    return uint64_t{Get32(bytes, offset)} | (uint64_t{Get32(bytes, offset + 4)} << 32);
}

std::string ReadStreamIndex(const std::string& bytes, uint64_t indxOffset,
                            std::vector<IndexedChunk>* chunks, std::vector<uint32_t>* durations) {
    chunks->clear();
    if (durations) durations->clear();
    if (indxOffset + 32 > bytes.size() || Get32(bytes, indxOffset) != Id("indx"))
        return "no indx chunk at " + std::to_string(indxOffset);
    if (Get16(bytes, indxOffset + 8) != 4 || bytes[indxOffset + 10] != 0 || bytes[indxOffset + 11] != 0)
        return "bad super index header";
    const uint32_t inUse = Get32(bytes, indxOffset + 12);
    const uint32_t chunkId = Get32(bytes, indxOffset + 16);
    for (uint32_t k = 0; k < inUse; ++k) {
        const uint64_t e = indxOffset + 32 + 16ull * k;
        const uint64_t ix = Get64(bytes, e);
        const uint32_t duration = Get32(bytes, e + 12);
        if (durations) durations->push_back(duration);
        if (ix + 32 > bytes.size()) return "standard index beyond the file";
        std::ostringstream where;
        where << "standard index " << k << " at " << ix;
        if (FourccString(Get32(bytes, ix)).substr(0, 2) != "ix") return where.str() + ": not ix##";
        if (Get32(bytes, e + 8) != Get32(bytes, ix + 4) + 8) return where.str() + ": dwSize mismatch";
        if (Get16(bytes, ix + 8) != 2 || bytes[ix + 10] != 0 || bytes[ix + 11] != 1)
            return where.str() + ": bad header";
        if (Get32(bytes, ix + 16) != chunkId) return where.str() + ": dwChunkId differs";
        const uint32_t entries = Get32(bytes, ix + 12);
        const uint64_t base = Get64(bytes, ix + 20);
        if (base != ix + 8 + Get32(bytes, ix + 4)) return where.str() + ": base is not right after it";
        for (uint32_t i = 0; i < entries; ++i) {
            const uint64_t entry = ix + 32 + 8ull * i;
            IndexedChunk c;
            const uint64_t payload = base + Get32(bytes, entry);
            const uint32_t sizeField = Get32(bytes, entry + 4);
            c.size = sizeField & 0x7FFFFFFFu;
            c.key = (sizeField & 0x80000000u) == 0;
            c.headerOffset = payload - 8;
            if (payload + c.size > bytes.size()) return where.str() + ": entry beyond the file";
            if (Get32(bytes, c.headerOffset + 4) != c.size)
                return where.str() + ": entry " + std::to_string(i) + " size differs from its chunk";
            chunks->push_back(c);
        }
    }
    return "";
}

}  // namespace kelvra::avi::testing
