// The idx1 walk.
#include "legacy_index.h"

#include <array>
#include <cctype>

#include "fourcc_text.h"
#include "riff/byte_range.h"
#include "riff/little_endian.h"

namespace kelvra::tool {

namespace {

constexpr size_t kEntrySize = 16;
constexpr uint32_t kKeyFlag = 0x10;
constexpr uint64_t kListedProblems = 20;

// The stream number of a data chunk id ("01wb" is 1), or -1.
int StreamOf(uint32_t id) {
    const auto tens = static_cast<unsigned char>(id & 0xFF);
    const auto ones = static_cast<unsigned char>((id >> 8) & 0xFF);
    if (std::isdigit(tens) == 0 || std::isdigit(ones) == 0) return -1;
    return (tens - '0') * 10 + (ones - '0');
}

}  // namespace

HRESULT WalkLegacyIndex(const avi::ByteSource& source, const AviStructure& structure,
                        const std::vector<StreamDescription>& streams, bool checkChunks,
                        std::vector<IndexSummary>* summaries, std::vector<Problem>* problems) {
    if (structure.idx1Offset == 0) return S_OK;
    const uint64_t count = structure.idx1Size / kEntrySize;
    // The chunk lies in the file, so the entries are bounded by its size.
    std::vector<uint8_t> entries(static_cast<size_t>(count * kEntrySize));
    KELVRA_RETURN_IF_FAILED(source.ReadAt(structure.idx1Offset + 8, entries));
    // Offsets count from the first movi list's type, unless the first
    // entry's offset is itself where its chunk is.
    uint64_t base = structure.movis.empty() ? 0 : structure.movis.front().offset + 8;
    if (count > 0) {
        const uint32_t firstOffset = avi::le::Get32(&entries[8]);
        const uint32_t firstId = avi::le::Get32(&entries[0]);
        std::array<uint8_t, 4> id{};
        if (firstOffset + uint64_t{4} <= structure.fileSize &&
            source.ReadAt(firstOffset, id) >= 0 && avi::le::Get32(id.data()) == firstId) {
            base = 0;
        }
    }
    uint64_t listed = 0;
    uint64_t unlisted = 0;
    auto note = [&](uint64_t offset, std::string text) {
        if (++listed <= kListedProblems) {
            problems->push_back({offset, std::move(text)});
        } else {
            ++unlisted;
        }
    };
    std::vector<uint64_t> bytes(streams.size(), 0);
    for (uint64_t e = 0; e < count; ++e) {
        const uint8_t* p = &entries[static_cast<size_t>(e * kEntrySize)];
        const uint32_t id = avi::le::Get32(p);
        const uint32_t flags = avi::le::Get32(p + 4);
        const uint32_t offset = avi::le::Get32(p + 8);
        const uint32_t size = avi::le::Get32(p + 12);
        const int n = StreamOf(id);
        if (n < 0 || static_cast<size_t>(n) >= streams.size() ||
            streams[static_cast<size_t>(n)].indxOffset != 0) {
            continue;  // a list ("rec "), another stream's, or indexed elsewhere
        }
        IndexSummary& summary = (*summaries)[static_cast<size_t>(n)];
        summary.present = true;
        ++summary.entries;
        summary.keyEntries += (flags & kKeyFlag) != 0 ? 1 : 0;
        summary.bytes += size;
        bytes[static_cast<size_t>(n)] += size;
        if (!checkChunks) continue;
        const uint64_t at = base + offset;
        const std::string which =
            "stream " + std::to_string(n) + ": 'idx1' entry " + std::to_string(e) + " ";
        avi::ByteRange target;
        if (avi::ByteRange::Within(structure.fileSize, at, 8 + uint64_t{size}, &target) < 0) {
            note(structure.idx1Offset + 8 + e * kEntrySize,
                 which + "points past the end of the file");
            continue;
        }
        std::array<uint8_t, 8> header{};
        KELVRA_RETURN_IF_FAILED(source.ReadAt(at, header));
        const uint32_t foundId = avi::le::Get32(header.data());
        const uint32_t foundSize = avi::le::Get32(header.data() + 4);
        if (foundId != id) {
            note(at,
                 which + "names " + FourccText(id) + ", the chunk there is " + FourccText(foundId));
        } else if (foundSize != size) {
            note(at, which + "says " + std::to_string(size) + " bytes, its chunk holds " +
                         std::to_string(foundSize));
        }
    }
    for (size_t n = 0; n < streams.size(); ++n) {
        IndexSummary& summary = (*summaries)[n];
        if (!summary.present) continue;
        const uint32_t sampleSize = streams[n].strh.dwSampleSize;
        summary.duration = sampleSize == 0 ? summary.entries : bytes[n] / sampleSize;
        summary.entriesInFirstRiff = summary.entries;
    }
    if (unlisted > 0)
        problems->push_back({structure.idx1Offset, std::to_string(unlisted) +
                                                       " more 'idx1' entries that do not match "
                                                       "their chunks (not listed)"});
    return S_OK;
}

}  // namespace kelvra::tool
