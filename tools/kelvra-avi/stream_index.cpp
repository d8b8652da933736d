// The walk over a stream's super index and standard index chunks.
#include "stream_index.h"

#include <cctype>
#include <span>

#include "fourcc_text.h"
#include "layout/avi_layout.h"
#include "reader/avi_file_survey.h"
#include "riff/byte_range.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

using avi::ByteRange;

// A stream's chunk ids begin with its two decimal digits.
bool HasStreamDigits(uint32_t id, uint32_t number) {
    return avi::StreamNumberOf(id) == static_cast<int>(number);
}

// Two digits, then any two letters.
bool IsDataChunkIdOf(uint32_t id, uint32_t number) {
    // A FOURCC holds its first character in the lowest byte, so these are the third and fourth:
    // 'd' and 'c' of "00dc". They go through unsigned char because isalpha is undefined for
    // negative values other than EOF.
    const auto c = static_cast<unsigned char>((id >> 16) & 0xFF);
    const auto d = static_cast<unsigned char>((id >> 24) & 0xFF);
    return HasStreamDigits(id, number) && std::isalpha(c) != 0 && std::isalpha(d) != 0;
}

// One walk over one stream. Run checks the super index and calls WalkStandardChunk for each of its
// entries, which calls CheckEntry for each of its own, and that calls CheckChunk when asked.
// Totals are added straight into the caller's summary, so a failed read leaves it part filled. The
// source, stream, options and outputs are held by reference and must outlive the walk.
class IndexWalk {
public:
    IndexWalk(const avi::ByteSource& source, uint64_t fileSize, const StreamDescription& stream,
              const IndexWalkOptions& options, IndexSummary* summary,
              std::vector<Problem>* problems)
        : source_(source),
          fileSize_(fileSize),
          stream_(stream),
          options_(options),
          summary_(*summary),
          problems_(*problems),
          who_("stream " + std::to_string(stream.number) + ": ") {}

    HRESULT Run();

private:
    void Note(uint64_t offset, const std::string& text) {
        problems_.push_back({offset, who_ + text});
    }
    // A problem of one entry: the first few are listed, the rest counted.
    void NoteEntry(uint64_t offset, const std::string& text) {
        // The count goes on past the limit, since Run subtracts the limit from it to say how many
        // were left out: 25 bad entries give 20 lines and "5 more".
        if (++entryProblems_ <= kListedEntryProblems) Note(offset, text);
    }
    // Walks standard index chunk k of the super index, listed by `entry`.
    HRESULT WalkStandardChunk(uint32_t k, const avi::SuperIndexEntry& entry);
    // Counts entry i of standard index chunk k and, with checkChunks,
    // compares it with the chunk it points at.
    HRESULT CheckEntry(uint32_t k, uint32_t i, const StandardIndexPart& part,
                       const avi::StdIndexEntry& entry, uint64_t* chunkBytes) {
        // One field holds both the size and the flag for a non-key sample, so the flag is masked
        // off before the size is added or compared.
        const uint32_t size = entry.dwSize & ~avi::kIndexNonKeyFrame;
        const bool key = (entry.dwSize & avi::kIndexNonKeyFrame) == 0;
        summary_.keyEntries += key ? 1 : 0;
        summary_.bytes += size;
        *chunkBytes += size;
        const uint64_t payload = part.baseOffset + entry.dwOffset;
        // An unsigned sum that passes 2^64 comes out smaller than either term: a base of 2^64 - 4
        // plus 10 gives 6.
        const bool wraps = payload < part.baseOffset;
        if (!wraps && payload >= avi::ChunkHeader::kSize && payload < options_.firstRiffEnd)
            ++summary_.entriesInFirstRiff;
        const IndexedChunk indexed = IndexedChunkOf(part, entry, stream_.number);
        // Equal offsets still count as file order. An entry that points nowhere has the offset
        // UINT64_MAX, so a valid one after it clears the flag.
        if (options_.pass != nullptr && indexed.offset < lastIndexed_)
            options_.pass->inFileOrder = false;
        lastIndexed_ = indexed.offset;
        return options_.checkChunks ? CheckChunk(k, i, part, size, payload, wraps) : S_OK;
    }
    HRESULT CheckChunk(uint32_t k, uint32_t i, const StandardIndexPart& part, uint32_t size,
                       uint64_t payload, bool wraps);

    const avi::ByteSource& source_;
    uint64_t fileSize_;
    const StreamDescription& stream_;
    const IndexWalkOptions& options_;
    IndexSummary& summary_;
    std::vector<Problem>& problems_;
    std::string who_;
    uint64_t entryProblems_ = 0;
    // Not reset between standard index chunks, so the order is judged over the whole stream.
    uint64_t lastIndexed_ = 0;  // the chunk the last entry pointed at
    static constexpr uint64_t kListedEntryProblems = 20;
};

HRESULT IndexWalk::Run() {
    const uint64_t at = stream_.indxOffset;
    // Faults in the index are noted and end the walk with S_OK, leaving `present` false; failure
    // codes are kept for reads that fail.
    if (at == 0) {
        Note(stream_.strlOffset, "no super index ('indx' chunk) in its stream list");
        return S_OK;
    }
    if (!stream_.superIndex) {
        Note(at, "its 'indx' chunk is too small for a super index header");
        return S_OK;
    }
    const avi::SuperIndexHeader& header = *stream_.superIndex;
    ByteRange chunk;
    // A chunk's size field leaves out its own 8-byte header, hence the subtraction: the 32-byte
    // header needs a size of at least 24.
    if (header.size < avi::SuperIndexHeader::kSize - avi::ChunkHeader::kSize ||
        ByteRange::Within(fileSize_, at, avi::ChunkTotalLength(header.size), &chunk) < 0) {
        Note(at, "its 'indx' chunk is too small for a super index header");
        return S_OK;
    }
    if (header.Check() < 0) {
        Note(at, "its 'indx' chunk is no index of indexes with 4-long entries whose " +
                     std::to_string(header.nEntriesInUse) + " entries in use fit in the chunk");
        return S_OK;
    }
    // A wrong chunk id is noted but does not stop the walk, as the entries can still be located.
    if (!HasStreamDigits(header.dwChunkId, stream_.number))
        Note(at, "its super index names chunks " + FourccText(header.dwChunkId) +
                     ", not those of this stream");
    summary_.present = true;
    summary_.kind = IndexKind::kSuperIndex;
    // This counts the entries listed, including those whose chunk turns out to be unusable below.
    summary_.standardChunks = header.nEntriesInUse;
    // Check() placed the entries within the chunk, and the chunk lies in
    // the file: the allocation is bounded by the file's size.
    std::vector<avi::SuperIndexEntry> entries;
    KELVRA_RETURN_IF_FAILED(avi::ReadSuperIndexEntries(source_, at, header, &entries));
    for (uint32_t k = 0; k < entries.size(); ++k) {
        // Added before the chunk is looked at, so a chunk that is skipped still adds its duration
        // here but nothing to `entries`.
        summary_.duration += entries[k].dwDuration;
        if (options_.progress) options_.progress(entries[k].qwOffset);
        KELVRA_RETURN_IF_FAILED(WalkStandardChunk(k, entries[k]));
    }
    if (entryProblems_ > kListedEntryProblems)
        Note(at, std::to_string(entryProblems_ - kListedEntryProblems) +
                     " more entries that do not match their chunks (not listed)");
    return S_OK;
}

HRESULT IndexWalk::WalkStandardChunk(uint32_t k, const avi::SuperIndexEntry& superEntry) {
    const std::string which = "standard index " + std::to_string(k) + " ";
    const uint64_t at = superEntry.qwOffset;
    ByteRange headerRange;
    if (ByteRange::Within(fileSize_, at, avi::StdIndexHeader::kSize, &headerRange) < 0) {
        Note(at,
             which + "lies past the end of the file (super index entry at offset " + Hex(at) + ")");
        return S_OK;
    }
    // The chunk is read in one go, header and entries, for the length its
    // super index entry gives when that lies in the file (the allocation is
    // then bounded by the file's size); the header alone otherwise, or when
    // that read fails, and the entries after it once the header places them.
    std::vector<uint8_t> bytes;
    ByteRange whole;
    // A stated size that is no larger than the header, or that runs past the end of the file,
    // leaves `bytes` empty and so leads to the header-only read.
    if (superEntry.dwSize > avi::StdIndexHeader::kSize &&
        ByteRange::Within(fileSize_, at, superEntry.dwSize, &whole) >= 0) {
        bytes.resize(superEntry.dwSize);
        // Not fatal: the stated length may be wrong while the chunk itself is readable. Emptying
        // the buffer selects the shorter read below, and a failure there does end the walk.
        if (source_.ReadAt(at, bytes) < 0) bytes.clear();
    }
    if (bytes.empty()) {
        bytes.resize(avi::StdIndexHeader::kSize);
        KELVRA_RETURN_IF_FAILED(source_.ReadAt(at, bytes));
    }
    const avi::StdIndexHeader header = avi::StdIndexHeader::Decode(
        std::span<const uint8_t, avi::StdIndexHeader::kSize>(bytes.data(),
                                                             avi::StdIndexHeader::kSize));
    // The low half of the id holds its first two characters, "ix", and the high half the digits.
    // Shifting "ix01" right by 16 puts "01" where HasStreamDigits looks for it.
    const uint32_t expectedId = avi::Fourcc("ix00") & 0xFFFFu;
    const bool idOk =
        (header.id & 0xFFFFu) == expectedId && HasStreamDigits(header.id >> 16, stream_.number);
    ByteRange chunk;
    if (!idOk || header.size < avi::StdIndexHeader::kSize - avi::ChunkHeader::kSize ||
        ByteRange::Within(fileSize_, at, avi::ChunkTotalLength(header.size), &chunk) < 0 ||
        header.Check() < 0) {
        Note(at, which + "is no 'ix" + std::to_string(stream_.number / 10) +
                     std::to_string(stream_.number % 10) +
                     "' index of chunks whose entries fit in its chunk and the file (found " +
                     FourccText(header.id) + ")");
        return S_OK;
    }
    // A difference is only noted. From here on the chunk's own header decides how many entries are
    // read, not the super index entry.
    if (superEntry.dwSize != avi::ChunkTotalLength(header.size))
        Note(at, which + "is " + std::to_string(avi::ChunkTotalLength(header.size)) +
                     " bytes long, its super index entry says " +
                     std::to_string(superEntry.dwSize));
    if (!HasStreamDigits(header.dwChunkId, stream_.number))
        Note(at,
             which + "names chunks " + FourccText(header.dwChunkId) + ", not those of this stream");
    // Check() placed the entries within the chunk, and the chunk lies in
    // the file.
    const size_t entryBytes = size_t{header.nEntriesInUse} * avi::StdIndexEntry::kSize;
    // True after a header-only read, or when the super index entry gave too short a length. The
    // resize keeps the header bytes and the read fills in only what follows them.
    if (bytes.size() < avi::StdIndexHeader::kSize + entryBytes) {
        bytes.resize(avi::StdIndexHeader::kSize + entryBytes);
        KELVRA_RETURN_IF_FAILED(source_.ReadAt(
            at + avi::StdIndexHeader::kSize,
            std::span<uint8_t>(bytes).subspan(avi::StdIndexHeader::kSize)));
    }
    // Taken after the resize above, which may move the buffer.
    const uint8_t* entries = bytes.data() + avi::StdIndexHeader::kSize;
    const StandardIndexPart part{at + avi::StdIndexHeader::kSize, header.nEntriesInUse,
                                 header.qwBaseOffset};
    // Only chunks that passed the checks above are recorded, so a second pass need not repeat
    // them.
    if (options_.pass != nullptr) options_.pass->parts.push_back(part);
    uint64_t chunkBytes = 0;
    for (uint32_t i = 0; i < header.nEntriesInUse; ++i) {
        const auto entry = avi::StdIndexEntry::Decode(std::span<const uint8_t, 8>(
            entries + size_t{i} * avi::StdIndexEntry::kSize, avi::StdIndexEntry::kSize));
        KELVRA_RETURN_IF_FAILED(CheckEntry(k, i, part, entry, &chunkBytes));
    }
    summary_.entries += header.nEntriesInUse;
    // What the super index counts for the chunk: one per entry for a
    // stream of whole samples, the bytes in sample units otherwise.
    const uint32_t sampleSize = stream_.strh.dwSampleSize;
    // For a sample size of 4, 176400 bytes count as 44100 samples; a remainder is dropped.
    // `chunkBytes` starts from zero for each chunk, unlike the summary's total.
    const uint64_t expected = sampleSize == 0 ? header.nEntriesInUse : chunkBytes / sampleSize;
    if (superEntry.dwDuration != expected)
        Note(at, which + "holds " + std::to_string(expected) +
                     (sampleSize == 0 ? " entries" : " samples") + ", its super index entry says " +
                     std::to_string(superEntry.dwDuration));
    return S_OK;
}

HRESULT IndexWalk::CheckChunk(uint32_t k, uint32_t i, const StandardIndexPart& part,
                              uint32_t size, uint64_t payload, bool wraps) {
    // Put in words only for a problem: most entries have none.
    const auto which = [i, k] {
        return "entry " + std::to_string(i) + " of standard index " + std::to_string(k) + " ";
    };
    ByteRange target;
    // The order of these tests matters: a payload offset below 8 would make the subtraction wrap.
    // The size is widened first so that adding the header cannot overflow 32 bits.
    if (wraps || payload < avi::ChunkHeader::kSize ||
        ByteRange::Within(fileSize_, payload - avi::ChunkHeader::kSize,
                          avi::ChunkHeader::kSize + uint64_t{size}, &target) < 0) {
        // A wrapped sum is no place in the file, so the problem is put at the base offset instead.
        NoteEntry(wraps ? part.baseOffset : payload,
                  which() + "points at " + std::to_string(size) + " bytes at " + Hex(payload) +
                      ", past the end of the file");
        return S_OK;
    }
    avi::ChunkHeader chunk;
    // This costs one header read per index entry, which is why it is done only with `checkChunks`.
    KELVRA_RETURN_IF_FAILED(avi::ReadChunkHeaderAt(source_, target.offset(), &chunk));
    const uint32_t id = chunk.id;
    const uint32_t found = chunk.size;
    // The size is compared only once the id fits, so an entry adds at most one problem.
    if (!IsDataChunkIdOf(id, stream_.number)) {
        NoteEntry(target.offset(), which() + "points at a chunk " + FourccText(id) +
                                       ", not a data chunk of this stream");
    } else if (found != size) {
        NoteEntry(target.offset(), which() + "says " + std::to_string(size) + " bytes, its chunk " +
                                       FourccText(id) + " holds " + std::to_string(found));
    }
    return S_OK;
}

}  // namespace

HRESULT WalkStreamIndex(const avi::ByteSource& source, uint64_t fileSize,
                        const StreamDescription& stream, const IndexWalkOptions& options,
                        IndexSummary* summary, std::vector<Problem>* problems) {
    *summary = IndexSummary{};
    // The pass is emptied on each call, so its parts must be used or moved out before the same
    // object serves another stream.
    if (options.pass != nullptr) *options.pass = IndexPass{};
    return IndexWalk(source, fileSize, stream, options, summary, problems).Run();
}

}  // namespace kelvra::tool
