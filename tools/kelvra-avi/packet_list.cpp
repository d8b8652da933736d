// PacketList: the packets from the indexes, or from a forward walk.
#include "packet_list.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <unordered_map>

#include "layout/avi_layout.h"
#include "legacy_index.h"
#include "read_ahead_source.h"
#include "riff/little_endian.h"
#include "stream_index.h"
#include "structure_report.h"

namespace kelvra::tool {

namespace {

constexpr uint32_t kSideChunkId = KELVRA_FOURCC('S', 'x', 'S', ' ');

bool Wanted(int64_t only, uint32_t stream) { return only < 0 || only == int64_t{stream}; }

// The standard index entries of `stream`, read again from the chunks the
// walk found, each as the packet it describes (position not yet set).
HRESULT AddSuperIndexPackets(const avi::ByteSource& source, uint64_t fileSize,
                             const StreamDescription& stream, std::vector<Packet>* out) {
    IndexPass pass;
    IndexWalkOptions options;
    options.pass = &pass;
    IndexSummary summary;
    std::vector<Problem> ignored;
    KELVRA_RETURN_IF_FAILED(WalkStreamIndex(source, fileSize, stream, options, &summary, &ignored));
    uint64_t number = 0;
    std::vector<uint8_t> bytes;
    for (const StandardIndexPart& part : pass.parts) {
        // The walk placed the entries within their chunk, in the file.
        bytes.resize(size_t{part.entries} * avi::StdIndexEntry::kSize);
        KELVRA_RETURN_IF_FAILED(source.ReadAt(part.entriesOffset, bytes));
        for (uint32_t i = 0; i < part.entries; ++i) {
            const auto entry = avi::StdIndexEntry::Decode(std::span<const uint8_t, 8>(
                bytes.data() + size_t{i} * avi::StdIndexEntry::kSize, avi::StdIndexEntry::kSize));
            const IndexedChunk chunk = IndexedChunkOf(part, entry, stream.number);
            Packet p;
            p.stream = stream.number;
            p.number = number++;
            p.offset = chunk.offset;
            p.size = chunk.size;
            p.key = (entry.dwSize & avi::kIndexNonKeyFrame) == 0 ? 1 : 0;
            out->push_back(p);
        }
    }
    return S_OK;
}

HRESULT AddLegacyPackets(const avi::ByteSource& source, const FileReport& report, int64_t only,
                         std::vector<Packet>* out) {
    std::vector<avi::LegacyIndexEntry> entries;
    uint64_t base = 0;
    KELVRA_RETURN_IF_FAILED(ReadLegacyEntries(source, report.structure.survey, &entries, &base));
    std::vector<uint64_t> numbers(report.streams.size(), 0);
    for (const avi::LegacyIndexEntry& entry : entries) {
        const int n = avi::StreamNumberOf(entry.ckid);
        if (n < 0 || static_cast<size_t>(n) >= report.streams.size()) continue;
        const auto stream = static_cast<uint32_t>(n);
        if (report.indexes[stream].kind != IndexKind::kLegacyIndex || !Wanted(only, stream))
            continue;
        Packet p;
        p.stream = stream;
        p.number = numbers[stream]++;
        const uint64_t at = base + entry.dwChunkOffset;
        p.offset = at < base ? UINT64_MAX : at;
        p.size = entry.dwChunkLength;
        p.key = entry.IsKeyFrame() ? 1 : 0;
        out->push_back(p);
    }
    return S_OK;
}

// The key flags the indexes give, by chunk offset, for a forward walk.
HRESULT IndexedKeys(const avi::ByteSource& source, uint64_t fileSize, const FileReport& report,
                    int64_t only, std::unordered_map<uint64_t, bool>* keys) {
    std::vector<Packet> indexed;
    for (const StreamDescription& s : report.streams) {
        if (Wanted(only, s.number) && s.indxOffset != 0)
            KELVRA_RETURN_IF_FAILED(AddSuperIndexPackets(source, fileSize, s, &indexed));
    }
    KELVRA_RETURN_IF_FAILED(AddLegacyPackets(source, report, only, &indexed));
    keys->reserve(indexed.size());
    for (const Packet& p : indexed) keys->emplace(p.offset, p.key == 1);
    return S_OK;
}

bool Printable(uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id >> (8 * i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The chunks from the first movi list on, one after another to the end of
// the file, whatever the RIFF and list sizes say (an unfinished file's
// were last written before its last chunks): movi, 'rec ' lists and AVIX
// RIFFs are entered, other lists and chunks passed over. The walk stops at
// a header that is no FOURCC or a chunk that runs past the end of the file
// (one cut short).
HRESULT WalkPackets(const avi::ByteSource& file, uint64_t fileSize, const FileReport& report,
                    int64_t only, std::vector<Packet>* out) {
    std::unordered_map<uint64_t, bool> keys;
    KELVRA_RETURN_IF_FAILED(IndexedKeys(file, fileSize, report, only, &keys));
    const std::vector<uint64_t>& movis = report.structure.survey.offsets.moviOffsets;
    if (movis.empty()) return S_OK;
    const ReadAheadSource source(file, fileSize);
    std::vector<uint64_t> numbers(report.streams.size(), 0);
    constexpr uint64_t kListHeader = avi::ChunkHeader::kSize + 4;
    for (uint64_t at = movis.front() + kListHeader; at < fileSize && fileSize - at >= 8;) {
        const uint8_t* header = nullptr;
        const bool list = fileSize - at >= kListHeader;
        KELVRA_RETURN_IF_FAILED(source.View(at, list ? kListHeader : 8, &header));
        const uint32_t id = avi::le::Get32(header);
        const uint32_t size = avi::le::Get32(header + 4);
        if (!Printable(id)) break;
        if (list && (id == avi::Fourcc("RIFF") || id == avi::Fourcc("LIST"))) {
            const uint32_t type = avi::le::Get32(header + 8);
            if (type == avi::Fourcc("AVIX") || type == avi::Fourcc("movi") ||
                type == avi::Fourcc("rec ")) {
                at += kListHeader;
                continue;
            }
        }
        const uint64_t next = at + avi::ChunkHeader::kSize + size + (size & 1u);
        if (at + avi::ChunkHeader::kSize + size > fileSize) break;
        const int n = avi::StreamNumberOf(id);
        if (n >= 0 && static_cast<size_t>(n) < report.streams.size() &&
            Wanted(only, static_cast<uint32_t>(n)) && std::isalpha((id >> 16) & 0xFF) != 0) {
            const auto stream = static_cast<uint32_t>(n);
            Packet p;
            p.stream = stream;
            p.number = numbers[stream]++;
            p.offset = at;
            p.size = size;
            // An uncompressed frame ('##db') is a key frame by its id.
            const bool uncompressed = ((id >> 16) & 0xFFFF) == ('d' | ('b' << 8));
            const auto found = keys.find(at);
            p.key = found != keys.end() ? (found->second ? 1 : 0) : uncompressed ? 1 : -1;
            out->push_back(p);
        }
        at = next;
    }
    return S_OK;
}

// Positions in the stream's units, for packets each stream's of which
// come in their number order.
void AssignPositions(const FileReport& report, std::vector<Packet>* packets) {
    std::vector<uint64_t> positions(report.streams.size(), 0);
    for (Packet& p : *packets) {
        const uint32_t sampleSize = report.streams[p.stream].strh.dwSampleSize;
        p.position = positions[p.stream];
        positions[p.stream] += sampleSize == 0 ? 1 : p.size / sampleSize;
    }
}

// The side chunks that follow the packets.
HRESULT FindSideChunks(const avi::ByteSource& file, uint64_t fileSize,
                       std::vector<Packet>* packets) {
    const ReadAheadSource source(file, fileSize);
    for (Packet& p : *packets) {
        if (p.offset == UINT64_MAX) continue;
        const uint64_t payloadEnd = p.offset + avi::ChunkHeader::kSize + p.size + (p.size & 1u);
        if (payloadEnd < p.offset || payloadEnd > fileSize ||
            fileSize - payloadEnd < avi::ChunkHeader::kSize)
            continue;
        const uint8_t* at = nullptr;
        KELVRA_RETURN_IF_FAILED(source.View(payloadEnd, avi::ChunkHeader::kSize, &at));
        if (avi::le::Get32(at) == kSideChunkId) p.sideSize = avi::le::Get32(at + 4);
    }
    return S_OK;
}

}  // namespace

HRESULT ListPackets(const avi::ByteSource& source, uint64_t fileSize, const FileReport& report,
                    int64_t only, PacketList* out) {
    *out = PacketList{};
    // As many as the indexes counted, near enough for an unfinished file;
    // each count lies in the file, 8 or 16 bytes an entry.
    uint64_t expected = 0;
    for (size_t n = 0; n < report.indexes.size(); ++n) {
        if (Wanted(only, static_cast<uint32_t>(n))) expected += report.indexes[n].entries;
    }
    out->packets.reserve(static_cast<size_t>(std::min<uint64_t>(expected, fileSize / 8)));
    const FileState state = report.State();
    if (state == FileState::kUnfinished) {
        out->source = PacketSource::kForwardWalk;
        KELVRA_RETURN_IF_FAILED(WalkPackets(source, fileSize, report, only, &out->packets));
        AssignPositions(report, &out->packets);
    } else {
        for (const StreamDescription& s : report.streams) {
            if (!Wanted(only, s.number)) continue;
            const IndexSummary& index = report.indexes[s.number];
            if (index.kind == IndexKind::kSuperIndex) {
                KELVRA_RETURN_IF_FAILED(AddSuperIndexPackets(source, fileSize, s, &out->packets));
            } else if (index.kind == IndexKind::kNone) {
                out->unindexed.push_back(s.number);
            }
        }
        KELVRA_RETURN_IF_FAILED(AddLegacyPackets(source, report, only, &out->packets));
        AssignPositions(report, &out->packets);
        // Each stream's entries come in its number order; the streams are
        // interleaved in file order, as the chunks lie.
        const auto byOffset = [](const Packet& a, const Packet& b) { return a.offset < b.offset; };
        if (!std::is_sorted(out->packets.begin(), out->packets.end(), byOffset))
            std::stable_sort(out->packets.begin(), out->packets.end(), byOffset);
    }
    return FindSideChunks(source, fileSize, &out->packets);
}

double PacketTime(const StreamDescription& stream, const Packet& packet) {
    const avi::StreamHeader& h = stream.strh;
    if (h.dwRate == 0 || h.dwScale == 0) return -1;
    return static_cast<double>(h.dwStart + packet.position) * h.dwScale / h.dwRate;
}

}  // namespace kelvra::tool
