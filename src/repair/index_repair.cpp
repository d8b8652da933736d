// PlanIndexRepair: the walk of the last movi list matched against each
// stream's index entries, and the writes that make them agree.
#include "repair/index_repair.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "layout/recording_marks.h"
#include "riff/byte_range.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// One standard index, as read.
struct StdIndex {
    uint64_t offset = 0;
    StdIndexHeader header;
    std::vector<StdIndexEntry> entries;
    bool inLastMovi = false;  // it lists a chunk of the last movi list
    bool whole = false;       // the durable mark shows it whole: taken as it stands
};

// One stream's indexes and what the repair needs of its header.
struct StreamIndexes {
    uint16_t number = 0;
    uint64_t indxOffset = 0;
    uint32_t fccType = 0;
    uint32_t sampleSize = 0;
    // Whether each chunk's sample count follows from the chunk, as the
    // format has it: one frame per video chunk of a stream without a
    // sample size, the size over the sample size for an audio stream.
    bool countsFollowChunks = false;
    // The recording's chunk timing, when it makes each chunk's count
    // follow from the index: then every count is that (exactTiming).
    ChunkTiming timing;
    bool exactTiming = false;
    SuperIndexHeader super;
    std::vector<SuperIndexEntry> supers;
    std::vector<StdIndex> kept;  // the standard indexes before the cut, read in full
};

// Where a standard index chunk lies, and whose it is.
struct IndexChunk {
    uint16_t stream = 0;
    size_t index = 0;  // of the stream's standard indexes kept
    uint64_t begin = 0;
    uint64_t end = 0;
};

// "stream 1", for the refusals' texts.
std::string StreamName(uint16_t number) { return "stream " + std::to_string(number); }

[[nodiscard]] HRESULT ReadSuperIndex(const ByteSource& source, const SurveyedStream& stream,
                                     uint16_t number, StreamIndexes* out, Refusal* refusal) {
    if (stream.listStatus == E_AVI_BADFORMAT) {
        return Refuse(refusal, StreamName(number) + "'s stream list ('strl') does not add up",
                      stream.strlOffset);
    }
    KELVRA_RETURN_IF_FAILED(stream.listStatus);
    if (stream.strh.size != StreamHeader::kPayloadSize || !stream.header) {
        return Refuse(refusal, StreamName(number) + " has no 56-byte stream header ('strh')",
                      stream.strlOffset);
    }
    if (!stream.indx.present() || !stream.superIndex) {
        return Refuse(refusal, StreamName(number) + " has no super index ('indx')",
                      stream.strlOffset);
    }
    out->number = number;
    out->indxOffset = stream.indx.offset;
    out->fccType = stream.header->fccType;
    out->sampleSize = stream.header->dwSampleSize;
    out->countsFollowChunks = out->fccType == fcc::kVids ? out->sampleSize == 0
                                                          : out->fccType == fcc::kAuds &&
                                                                out->sampleSize > 0;
    out->super = *stream.superIndex;
    out->timing = ChunkTiming::Of(out->super);
    out->exactTiming = out->sampleSize != 0 ? out->timing.countsBytes()
                                            : out->timing.samplesPerChunk() != 0;
    if (out->super.Check() < 0) {
        return Refuse(refusal,
                      StreamName(number) + "'s super index header ('indx') is no index of "
                                           "indexes whose entries fit in it",
                      stream.indx.offset);
    }
    const HRESULT read = ReadSuperIndexEntries(source, stream.indx.offset, out->super, &out->supers);
    if (read == E_AVI_BADFORMAT) {
        return Refuse(refusal, StreamName(number) + "'s super index entries run past the file",
                      stream.indx.offset);
    }
    return read;
}

// Reads the standard indexes that begin before `cut`, checking each and
// holding them to file order: each after the one before it, so that every
// byte of the index is read once. In a recording, an entry of the super
// index that breaks either rule was stored after the last sync and its
// index never reached the disk (whole indexes before the durable end all
// did): the stream's index ends before it, and the repair stores that.
[[nodiscard]] HRESULT ReadStdIndexes(const ByteSource& source, uint64_t cut, uint64_t moviBegin,
                                     const RecordingTrust& trust, StreamIndexes* s,
                                     Refusal* refusal) {
    s->kept.clear();
    uint64_t previousEnd = 0;
    for (size_t j = 0; j < s->supers.size(); ++j) {
        const SuperIndexEntry& entry = s->supers[j];
        if (entry.qwOffset >= cut) break;
        StdIndex ix;
        ix.offset = entry.qwOffset;
        HRESULT hr = entry.qwOffset < previousEnd ? E_AVI_BADFORMAT : S_OK;
        if (hr >= 0) hr = ReadStdIndexHeader(source, ix.offset, &ix.header);
        if (hr == E_AVI_BADFORMAT && trust.recording) break;
        if (hr == E_AVI_BADFORMAT) {
            return Refuse(refusal,
                          StreamName(s->number) + "'s standard index " + std::to_string(j) +
                              (entry.qwOffset < previousEnd
                                   ? " lies before the one its super index lists before it"
                                   : " is no index of chunks whose entries fit in it and the file"),
                          entry.qwOffset);
        }
        KELVRA_RETURN_IF_FAILED(hr);
        previousEnd = ix.offset + ChunkTotalLength(ix.header.size);
        // The check placed the entries in use within the chunk, and the
        // chunk within the source.
        std::vector<uint8_t> bytes(size_t{StdIndexEntry::kSize} * ix.header.nEntriesInUse);
        KELVRA_RETURN_IF_FAILED(source.ReadAt(ix.offset + StdIndexHeader::kSize, bytes));
        ix.entries.reserve(ix.header.nEntriesInUse);
        const std::span<const uint8_t> all(bytes);
        for (size_t at = 0; at < bytes.size(); at += StdIndexEntry::kSize) {
            ix.entries.push_back(StdIndexEntry::Decode(FixedSpan<StdIndexEntry::kSize>(all, at)));
        }
        // Entries follow file order: the last one tells.
        ix.inLastMovi = ix.offset >= moviBegin ||
                        (!ix.entries.empty() &&
                         ix.header.qwBaseOffset + ix.entries.back().dwOffset >= moviBegin);
        s->kept.push_back(std::move(ix));
    }
    // Whole by the durable mark: the next index, one that checks, began
    // before the durable end (this one was then full and written for
    // good, and its fields synced).
    for (size_t j = 0; j + 1 < s->kept.size(); ++j) {
        s->kept[j].whole = s->kept[j + 1].offset < trust.durableEnd;
    }
    return S_OK;
}

// Where an entry says its chunk's header is; false when it cannot be.
bool ChunkOffsetOf(const StdIndex& ix, const StdIndexEntry& entry, uint64_t* offset) {
    const uint64_t payload = ix.header.qwBaseOffset + entry.dwOffset;
    if (payload < ix.header.qwBaseOffset || payload < ChunkHeader::kSize) return false;
    *offset = payload - ChunkHeader::kSize;
    return true;
}

bool Matches(const StdIndex& ix, const StdIndexEntry& entry, const WalkedChunk& chunk,
             bool video) {
    uint64_t offset = 0;
    if (!ChunkOffsetOf(ix, entry, &offset) || offset != chunk.offset) return false;
    if ((entry.dwSize & ~kIndexNonKeyFrame) != chunk.size) return false;
    return !video || ((entry.dwSize & kIndexNonKeyFrame) == 0) == chunk.key;
}

// Whether the chunk at `offset` of `source` is the one `entry` of stream
// `s` describes: its header names the stream, with the entry's size and,
// for video, its key flag, and it lies within the source.
[[nodiscard]] HRESULT ChunkThere(const ByteSource& source, const StreamIndexes& s,
                                 const StdIndexEntry& entry, uint64_t offset, bool* there) {
    *there = false;
    uint64_t size = 0;
    KELVRA_RETURN_IF_FAILED(source.Size(&size));
    if (offset > size || size - offset < ChunkHeader::kSize) return S_OK;
    ChunkHeader header;
    KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, offset, &header));
    const uint32_t bytes = entry.dwSize & ~kIndexNonKeyFrame;
    if (header.size != bytes || !ChunkIdNamesStream(header.id, s.number, s.fccType)) return S_OK;
    if (uint64_t{bytes} > size - offset - ChunkHeader::kSize) return S_OK;
    const bool key = (entry.dwSize & kIndexNonKeyFrame) == 0;
    if (s.fccType == fcc::kVids && key != (header.id == ChunkIdFor(s.number, fcc::kVids, true)))
        return S_OK;
    *there = true;
    return S_OK;
}

uint32_t SamplesOf(const StreamIndexes& s, const StdIndexEntry& entry) {
    if (s.sampleSize != 0) return (entry.dwSize & ~kIndexNonKeyFrame) / s.sampleSize;
    return s.exactTiming ? s.timing.samplesPerChunk() : 1;
}

void Put32At(uint64_t offset, uint32_t value, std::vector<IndexWrite>* writes) {
    IndexWrite w;
    w.offset = offset;
    w.bytes.resize(4);
    le::Put32(w.bytes.data(), value);
    writes->push_back(std::move(w));
}

// One stream's plan, for its standard indexes read before the cut and its
// chunks walked before it. `*recut` is lowered to the first whole chunk
// of the stream that cannot be indexed.
[[nodiscard]] HRESULT PlanStream(const ByteSource& source, const StreamIndexes& s,
                                 const std::vector<WalkedChunk>& walked,
                                 const std::vector<ByteRange>& lists,
                                 const std::vector<IndexChunk>& indexChunks, uint64_t moviBegin,
                                 bool recording, uint64_t* recut, StreamRepair* out) {
    const bool video = s.fccType == fcc::kVids;
    // Taken as it stands before the last movi list: an index the durable
    // mark shows whole; and, in a file without a recording's marks
    // (another writer's, or one recorded before them), one that is neither
    // the stream's last nor lists a chunk of the last movi list, which
    // such a file gives no reason to doubt. Either holds only of an index
    // that another still follows once the repair is done: the open index
    // becomes the stream's last, and the next repair checks it, so this
    // one does (from `strictFrom` on, nothing is taken as it stands).
    size_t strictFrom = s.kept.size();
    const auto trusted = [&](size_t j) {
        const StdIndex& ix = s.kept[j];
        return j < strictFrom &&
               (ix.whole || (!recording && j + 1 < s.kept.size() && !ix.inLastMovi));
    };
    // The first entry that its chunk does not confirm: in which standard
    // index, and at which slot. In the last movi list the walk confirms
    // it; before it, the chunk's own header does, unless its index is
    // taken as it stands. Entries keep file order. `k` counts the chunks
    // of the walk confirmed.
    size_t k = 0;
    size_t openIndex = s.kept.size();
    uint32_t openSlot = 0;
    for (;;) {
        k = 0;
        openIndex = s.kept.size();
        openSlot = 0;
        uint64_t previousEnd = 0;  // where the chunk of the entry before ends
        for (size_t j = 0; j < s.kept.size() && openIndex == s.kept.size(); ++j) {
            const StdIndex& ix = s.kept[j];
            const bool asItStands = trusted(j);
            for (uint32_t i = 0; i < ix.entries.size(); ++i) {
                uint64_t offset = 0;
                const bool placed = ChunkOffsetOf(ix, ix.entries[i], &offset);
                bool confirmed = false;
                if (placed && offset >= moviBegin) {
                    confirmed = k < walked.size() && Matches(ix, ix.entries[i], walked[k], video);
                    if (confirmed) ++k;
                } else if (placed && asItStands) {
                    confirmed = true;
                } else if (placed && offset >= previousEnd) {
                    KELVRA_RETURN_IF_FAILED(
                        ChunkThere(source, s, ix.entries[i], offset, &confirmed));
                }
                if (confirmed) {
                    previousEnd =
                        offset + ChunkTotalLength(ix.entries[i].dwSize & ~kIndexNonKeyFrame);
                    continue;
                }
                openIndex = j;
                openSlot = i;
                break;
            }
        }
        if (openIndex == s.kept.size() && !s.kept.empty()) {
            openIndex = s.kept.size() - 1;
            openSlot = static_cast<uint32_t>(s.kept.back().entries.size());
        }
        if (openIndex == s.kept.size() || !trusted(openIndex)) break;
        // The open index was taken as it stands: checked again, it may
        // open earlier (the indexes before it are read as before).
        strictFrom = openIndex;
    }

    // The chunks after the last one confirmed go into the open index.
    std::vector<StdIndexEntry> added;
    for (size_t m = k; m < walked.size(); ++m) {
        const WalkedChunk& chunk = walked[m];
        bool fits = openIndex < s.kept.size();
        if (fits) {
            const StdIndex& ix = s.kept[openIndex];
            const uint64_t payload = chunk.offset + ChunkHeader::kSize;
            // Entries go only into a standard index that lies whole
            // inside a movi list: one whose stated size reaches past its
            // list would claim other structures' bytes as its room.
            const uint64_t ixEnd = ix.offset + ChunkTotalLength(ix.header.size);
            const bool inAList = std::any_of(
                lists.begin(), lists.end(),
                [&](const ByteRange& list) { return ix.offset >= list.offset() && ixEnd <= list.End(); });
            // Nor over another standard index: one whose stated size
            // reaches into the next would overwrite it.
            const auto slot = static_cast<uint64_t>(StdIndexHeader::EntryAt(
                static_cast<int64_t>(ix.offset), openSlot + static_cast<uint32_t>(added.size())));
            const bool overOther = std::any_of(
                indexChunks.begin(), indexChunks.end(), [&](const IndexChunk& other) {
                    const bool self = other.stream == s.number && other.index == openIndex;
                    return !self && slot < other.end && other.begin < slot + StdIndexEntry::kSize;
                });
            fits = inAList && !overOther && openSlot + added.size() < ix.header.Capacity() &&
                   payload >= ix.header.qwBaseOffset &&
                   payload - ix.header.qwBaseOffset <= UINT32_MAX;
            if (fits) {
                added.push_back(StdIndexEntry::For(static_cast<int64_t>(chunk.offset),
                                                   ix.header.qwBaseOffset, chunk.size,
                                                   chunk.key || !video));
            }
        }
        if (!fits) {
            *recut = std::min(*recut, chunk.offset);
            break;
        }
    }

    // The writes and the counters.
    *out = StreamRepair{};
    const size_t keptSupers = openIndex < s.kept.size() ? openIndex + 1 : 0;
    // A stream that had entries is recounted, also when none is left.
    out->hasEntries = !s.supers.empty();
    out->keepsEntries = keptSupers > 0;
    uint32_t length = 0;
    uint32_t largest = 0;
    for (size_t j = 0; j < keptSupers; ++j) {
        const StdIndex& ix = s.kept[j];
        const bool open = j == openIndex;
        const size_t count = open ? openSlot : ix.entries.size();
        const uint32_t stored = s.supers[j].dwDuration;
        uint32_t samples = 0;
        // Whether the stored duration counts only the first entries: the
        // duration is stored after the count, so a writer stopped between
        // the two, or a page of the index older than the next, leaves it
        // short by the last entries' samples.
        bool countsAPrefix = stored == 0 && count > 0;
        for (size_t i = 0; i < count; ++i) {
            samples += SamplesOf(s, ix.entries[i]);
            largest = std::max(largest, ix.entries[i].dwSize & ~kIndexNonKeyFrame);
            countsAPrefix |= i + 1 < count && samples == stored;
        }
        if (open) {
            for (const StdIndexEntry& entry : added) {
                samples += SamplesOf(s, entry);
                largest = std::max(largest, entry.dwSize & ~kIndexNonKeyFrame);
            }
        }
        const bool entriesChanged = open && (openSlot != ix.entries.size() || !added.empty());
        const bool durationShort = countsAPrefix && stored < samples;
        // Where each chunk's count follows from the chunk (a video frame
        // per chunk, or an audio chunk's size over the sample size), an
        // index of the last movi list whose duration says otherwise holds
        // a duration from another moment than its entries.
        const bool durationOff = s.countsFollowChunks && ix.inLastMovi && stored != samples;
        // With the recording's chunk timing, the entries count exactly:
        // an index not whole by the durable mark gets what they count.
        const bool whole = ix.whole && j < strictFrom;
        const bool changed = s.exactTiming ? entriesChanged || (!whole && stored != samples)
                                           : entriesChanged || durationShort || durationOff;
        const uint32_t duration = changed ? samples : stored;
        length += duration;  // wraps at 32 bits, as the writer's count does
        if (!changed) continue;
        Put32At(static_cast<uint64_t>(SuperIndexHeader::DurationAt(
                    static_cast<int64_t>(s.indxOffset), static_cast<uint32_t>(j))),
                duration, &out->writes);
        if (!entriesChanged) continue;
        if (!added.empty()) {
            IndexWrite w;
            w.offset = static_cast<uint64_t>(
                StdIndexHeader::EntryAt(static_cast<int64_t>(ix.offset), openSlot));
            w.bytes.resize(added.size() * StdIndexEntry::kSize);
            for (size_t a = 0; a < added.size(); ++a) {
                added[a].Encode(std::span<uint8_t, StdIndexEntry::kSize>(
                    w.bytes.data() + a * StdIndexEntry::kSize, StdIndexEntry::kSize));
            }
            out->writes.push_back(std::move(w));
        }
        Put32At(static_cast<uint64_t>(StdIndexHeader::EntriesInUseAt(static_cast<int64_t>(ix.offset))),
                openSlot + static_cast<uint32_t>(added.size()), &out->writes);
    }
    if (keptSupers != s.supers.size()) {
        Put32At(static_cast<uint64_t>(
                    SuperIndexHeader::EntriesInUseAt(static_cast<int64_t>(s.indxOffset))),
                static_cast<uint32_t>(keptSupers), &out->writes);
    }
    out->counters.dwLength = length;
    out->counters.dwSuggestedBufferSize = largest;
    return S_OK;
}

[[nodiscard]] HRESULT Plan(const ByteSource& source, const AviFileSurvey& survey,
                           uint64_t moviBegin, uint64_t dataEnd, const RecordingTrust& trust,
                           IndexRepair* out, Refusal* refusal) {
    std::vector<StreamIndexes> streams(survey.streams.size());
    std::vector<MoviStream> walkStreams(survey.streams.size());
    for (size_t s = 0; s < survey.streams.size(); ++s) {
        KELVRA_RETURN_IF_FAILED(ReadSuperIndex(source, survey.streams[s],
                                               static_cast<uint16_t>(s), &streams[s], refusal));
        MoviStream& w = walkStreams[s];
        w.fccType = streams[s].fccType;
        w.indexLength = streams[s].supers.empty() ? StdIndexChunkLength(kDefaultStdIndexCapacity)
                                                  : streams[s].supers[0].dwSize;
    }
    MoviWalk walk;
    KELVRA_RETURN_IF_FAILED(
        WalkMovi(source, moviBegin, dataEnd, trust.durableEnd, walkStreams, &walk));
    // The movi lists' children, as their sizes state them, the last one up
    // to the end of the data.
    std::vector<ByteRange> lists;
    for (uint64_t movi : survey.offsets.moviOffsets) {
        ChunkHeader header;
        KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, movi, &header));
        const uint64_t begin = movi + ListHeader::kSize;
        const uint64_t end = begin == moviBegin ? dataEnd : movi + ChunkTotalLength(header.size);
        ByteRange list;
        if (end >= begin && ByteRange::Within(end, begin, end - begin, &list) >= 0) {
            lists.push_back(list);
        }
    }

    // A chunk that cannot be indexed moves the cut before it, which may
    // leave other streams' chunks after the cut: until nothing moves.
    uint64_t cut = walk.end;
    out->streams.assign(streams.size(), StreamRepair{});
    for (StreamIndexes& s : streams) {
        KELVRA_RETURN_IF_FAILED(ReadStdIndexes(source, cut, moviBegin, trust, &s, refusal));
    }
    for (;;) {
        uint64_t recut = cut;
        // A lower cut keeps a prefix of the chunks and of the standard
        // indexes (which lie in file order).
        std::vector<IndexChunk> indexChunks;
        for (size_t s = 0; s < streams.size(); ++s) {
            std::vector<WalkedChunk>& chunks = walk.streams[s];
            while (!chunks.empty() && chunks.back().offset >= cut) chunks.pop_back();
            std::vector<StdIndex>& kept = streams[s].kept;
            while (!kept.empty() && kept.back().offset >= cut) kept.pop_back();
            for (size_t j = 0; j < kept.size(); ++j) {
                indexChunks.push_back(IndexChunk{streams[s].number, j, kept[j].offset,
                                                 kept[j].offset +
                                                     ChunkTotalLength(kept[j].header.size)});
            }
        }
        for (size_t s = 0; s < streams.size(); ++s) {
            KELVRA_RETURN_IF_FAILED(PlanStream(source, streams[s], walk.streams[s], lists,
                                               indexChunks, moviBegin, trust.recording, &recut,
                                               &out->streams[s]));
        }
        if (recut >= cut) break;
        cut = recut;
    }
    // Every standard index kept lies before the cut: one that reaches past
    // it states a size its chunk does not have, and the file is not one
    // this repair can make consistent.
    for (const StreamIndexes& s : streams) {
        for (size_t j = 0; j < s.kept.size(); ++j) {
            const StdIndex& ix = s.kept[j];
            if (ix.offset + ChunkTotalLength(ix.header.size) > cut) {
                return Refuse(refusal,
                              StreamName(s.number) + "'s standard index " + std::to_string(j) +
                                  " runs past the end of the data kept",
                              ix.offset);
            }
        }
    }
    out->end = cut;
    out->sideData = walk.firstSide < cut;
    return S_OK;
}

}  // namespace

HRESULT Refuse(Refusal* refusal, std::string what, uint64_t offset) {
    if (refusal != nullptr) {
        refusal->what = std::move(what);
        refusal->offset = offset;
    }
    return E_AVI_BADFORMAT;
}

HRESULT PlanIndexRepair(const ByteSource& source, const AviFileSurvey& survey, uint64_t moviBegin,
                        uint64_t dataEnd, const RecordingTrust& trust, IndexRepair* out,
                        Refusal* refusal) {
    try {
        return Plan(source, survey, moviBegin, dataEnd, trust, out, refusal);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kelvra::avi
