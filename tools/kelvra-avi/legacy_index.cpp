// The idx1 walk.
#include "legacy_index.h"

#include <span>

#include "fourcc_text.h"
#include "layout/avi_layout.h"
#include "riff/byte_range.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

using avi::LegacyIndexEntry;

// Reads the 'idx1' entries and credits them to the streams that have no super index.
// WalkLegacyIndex runs one LegacyWalk: Run fetches the entries and their base offset through
// ReadLegacyEntries, hands each entry to Count, and calls Finish once the totals are complete.
// Count also compares the entry with its chunk when that was asked for. Mismatches become
// problems, in words up to this limit and as one number beyond it, while a failed read ends the
// walk.
constexpr uint64_t kListedProblems = 20;

// Where entry offsets count from: the first movi list's type, unless the
// first entry's offset is itself where its chunk is.
HRESULT FindBase(const avi::ByteSource& source, const avi::AviFileSurvey& survey,
                 const std::vector<LegacyIndexEntry>& entries, uint64_t* base) {
    // Set before the early returns, so they leave a usable base. A movi list at 2040 gives 2048,
    // where its type stands, and an entry offset of 4 then means 2052, just after the type.
    const std::vector<uint64_t>& movis = survey.offsets.moviOffsets;
    *base = movis.empty() ? 0 : movis.front() + avi::ChunkHeader::kSize;
    if (entries.empty()) return S_OK;
    const LegacyIndexEntry& first = entries.front();
    avi::ByteRange at;
    // Taken from the file's start, this offset leaves no room for a chunk header, so the entries
    // cannot count from there and the movi base stands.
    if (avi::ByteRange::Within(survey.fileSize, first.dwChunkOffset, avi::ChunkHeader::kSize, &at) <
        0) {
        return S_OK;
    }
    avi::ChunkHeader header;
    KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source, at.offset(), &header));
    // The first entry decides for all of them: the id at its offset from the file's start has to
    // be its own.
    if (header.id == first.ckid) *base = 0;
    return S_OK;
}

// One walk over the entries of an idx1 chunk.
class LegacyWalk {
public:
    // Keeps references to the arguments, so they must outlive the walk. `summaries` must already
    // hold an element for each stream, as it is addressed by stream number; `indexed` may be null.
    LegacyWalk(const avi::ByteSource& source, const StructureReport& structure,
               const std::vector<StreamDescription>& streams, bool checkChunks,
               std::vector<IndexSummary>* summaries, std::vector<Problem>* problems,
               std::vector<IndexedChunk>* indexed)
        : source_(source),
          survey_(structure.survey),
          streams_(streams),
          checkChunks_(checkChunks),
          summaries_(*summaries),
          problems_(*problems),
          indexed_(indexed),
          bytes_(streams.size(), 0) {}

    HRESULT Run();

private:
    HRESULT Count(uint64_t e, const LegacyIndexEntry& entry);
    // Compares entry `e` of stream `n` with the chunk it points at.
    HRESULT CheckChunk(uint64_t e, int n, const LegacyIndexEntry& entry);
    void Finish();
    // Counts every problem but words only the first ones: of 23, 20 are listed and unlisted_ ends
    // at 3.
    void Note(uint64_t offset, std::string text) {
        if (++listed_ <= kListedProblems) {
            problems_.push_back({offset, std::move(text)});
        } else {
            ++unlisted_;
        }
    }

    const avi::ByteSource& source_;
    const avi::AviFileSurvey& survey_;
    const std::vector<StreamDescription>& streams_;
    bool checkChunks_;
    std::vector<IndexSummary>& summaries_;
    std::vector<Problem>& problems_;
    std::vector<IndexedChunk>* indexed_;
    // Starts at 0 whatever the summaries held before, so the durations rest on this walk's entries
    // alone.
    std::vector<uint64_t> bytes_;  // per stream
    uint64_t base_ = 0;
    uint64_t listed_ = 0;
    uint64_t unlisted_ = 0;
};

// Notes at most one problem per entry: outside the file, else another id, else another size. A
// mismatch still returns S_OK, so the walk goes on.
HRESULT LegacyWalk::CheckChunk(uint64_t e, int n, const LegacyIndexEntry& entry) {
    const uint64_t at = base_ + entry.dwChunkOffset;
    // Put in words only for a problem: most entries have none.
    const auto which = [n, e] {
        return "stream " + std::to_string(n) + ": 'idx1' entry " + std::to_string(e) + " ";
    };
    avi::ByteRange target;
    // The range spans the header and the data. The sum is made in 64 bits, as a length near 4 GiB
    // would wrap in 32.
    if (avi::ByteRange::Within(survey_.fileSize, at,
                               avi::ChunkHeader::kSize + uint64_t{entry.dwChunkLength},
                               &target) < 0) {
        // There is no chunk to point to, so the problem is placed at the entry itself: entry 3 of
        // an idx1 at 1000 is at 1000 + 8 + 3 * 16 = 1056.
        Note(survey_.idx1.offset + avi::ChunkHeader::kSize + e * LegacyIndexEntry::kSize,
             which() + "points past the end of the file");
        return S_OK;
    }
    avi::ChunkHeader found;
    KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source_, at, &found));
    if (found.id != entry.ckid) {
        Note(at, which() + "names " + FourccText(entry.ckid) + ", the chunk there is " +
                     FourccText(found.id));
    } else if (found.size != entry.dwChunkLength) {
        Note(at, which() + "says " + std::to_string(entry.dwChunkLength) +
                     " bytes, its chunk holds " + std::to_string(found.size));
    }
    return S_OK;
}

HRESULT LegacyWalk::Count(uint64_t e, const LegacyIndexEntry& entry) {
    const int n = avi::StreamNumberOf(entry.ckid);
    if (n < 0 || static_cast<size_t>(n) >= streams_.size() ||
        streams_[static_cast<size_t>(n)].indxOffset != 0) {
        return S_OK;  // a list ("rec "), another stream's, or indexed elsewhere
    }
    IndexSummary& summary = summaries_[static_cast<size_t>(n)];
    summary.present = true;
    summary.kind = IndexKind::kLegacyIndex;
    ++summary.entries;
    summary.keyEntries += entry.IsKeyFrame() ? 1 : 0;
    summary.bytes += entry.dwChunkLength;
    bytes_[static_cast<size_t>(n)] += entry.dwChunkLength;
    // Added before the check, so an entry that turns out not to match its chunk is in this list as
    // well.
    if (indexed_ != nullptr)
        indexed_->push_back(
            {base_ + entry.dwChunkOffset, entry.dwChunkLength, static_cast<uint32_t>(n)});
    return checkChunks_ ? CheckChunk(e, n, entry) : S_OK;
}

void LegacyWalk::Finish() {
    for (size_t n = 0; n < streams_.size(); ++n) {
        IndexSummary& summary = summaries_[n];
        // Only the streams this walk counted: those with a super index
        // keep the durations and first-RIFF count their own walk found.
        if (summary.kind != IndexKind::kLegacyIndex) continue;
        const uint32_t sampleSize = streams_[n].strh.dwSampleSize;
        // With a fixed sample size the duration is the bytes divided by it, rounded down: 4410
        // bytes at 4 each give 1102. A size of 0 means one sample per entry, and must not reach
        // the division.
        summary.duration = sampleSize == 0 ? summary.entries : bytes_[n] / sampleSize;
        summary.entriesInFirstRiff = summary.entries;
    }
    if (unlisted_ > 0)
        problems_.push_back({survey_.idx1.offset, std::to_string(unlisted_) +
                                                      " more 'idx1' entries that do not match "
                                                      "their chunks (not listed)"});
}

// The base has to be known before the first Count, which adds it to the entry's offset.
HRESULT LegacyWalk::Run() {
    std::vector<LegacyIndexEntry> entries;
    KELVRA_RETURN_IF_FAILED(ReadLegacyEntries(source_, survey_, &entries, &base_));
    for (uint64_t e = 0; e < entries.size(); ++e) {
        KELVRA_RETURN_IF_FAILED(Count(e, entries[static_cast<size_t>(e)]));
    }
    Finish();
    return S_OK;
}

}  // namespace

HRESULT ReadLegacyEntries(const avi::ByteSource& source, const avi::AviFileSurvey& survey,
                          std::vector<avi::LegacyIndexEntry>* entries, uint64_t* base) {
    // Both results are reset before the first return, so a file without an idx1 gives no entries
    // and a base of 0.
    entries->clear();
    *base = 0;
    if (!survey.idx1.present()) return S_OK;
    // The chunk lies in the file, so the entries are bounded by its size.
    const uint64_t count = survey.idx1.size / LegacyIndexEntry::kSize;
    // Only whole entries are read: an idx1 of 40 bytes holds two, and its last 8 bytes are left
    // out.
    std::vector<uint8_t> bytes(static_cast<size_t>(count * LegacyIndexEntry::kSize));
    KELVRA_RETURN_IF_FAILED(source.ReadAt(survey.idx1.offset + avi::ChunkHeader::kSize, bytes));
    entries->reserve(static_cast<size_t>(count));
    const std::span<const uint8_t> all(bytes);
    // The buffer is a whole number of entries long, so each step finds a full one to decode.
    for (size_t at = 0; at < bytes.size(); at += LegacyIndexEntry::kSize)
        entries->push_back(
            LegacyIndexEntry::Decode(avi::FixedSpan<LegacyIndexEntry::kSize>(all, at)));
    return FindBase(source, survey, *entries, base);
}

HRESULT WalkLegacyIndex(const avi::ByteSource& source, const StructureReport& structure,
                        const std::vector<StreamDescription>& streams, bool checkChunks,
                        std::vector<IndexSummary>* summaries, std::vector<Problem>* problems,
                        std::vector<IndexedChunk>* indexed) {
    if (!structure.survey.idx1.present()) return S_OK;
    return LegacyWalk(source, structure, streams, checkChunks, summaries, problems, indexed).Run();
}

}  // namespace kelvra::tool
