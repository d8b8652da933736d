// PlanIndexRepair: each stream's indexes brought to what the last movi
// list really holds. An entry is kept only when the walk of the list found
// its chunk (same place, same size, same key flag); the entries from the
// first one that does not check are dropped, and the whole chunks the walk
// found after the last entry kept are added to the standard index that
// entry is in, as far as it has room and its base offset reaches them, and
// only when that standard index lies whole inside a movi list (its room is
// then no other structure's) and the entries written reach over no other
// standard index (one whose stated size runs into the next). Where a whole
// chunk cannot be indexed, the data is cut before it, so that the index
// lists exactly the chunks the file keeps. A standard index that changes
// gets, as its duration, its entries' sample counts: the size over the
// stream's sample size, or one per chunk for a stream without one. So does
// one whose stored duration counts only its first entries (stored after
// the count, it may lag). A recording's marks sharpen both: see
// PlanIndexRepair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "reader/avi_file_survey.h"
#include "repair/movi_walk.h"
#include "riff/byte_source.h"

namespace kelvra::avi {

// One field or run of entries to write, in the order given.
struct IndexWrite {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct StreamRepair {
    // The writes, in an order that keeps the file repairable to the same
    // end when they stop part-way: for each standard index, its duration,
    // then its new entries, then its count (the count makes them its own);
    // the super index's count last.
    std::vector<IndexWrite> writes;
    bool hasEntries = false;  // false: the super index had no entry; the counters stay
    // The super index keeps an entry after the repair: a stream a repaired
    // file counts as having entries (the next repair then recounts it too).
    bool keepsEntries = false;
    StreamHeader::Counters counters;
};

struct IndexRepair {
    uint64_t end = 0;  // where the data ends: the file is cut there
    bool sideData = false;  // a side chunk lies before the end
    std::vector<StreamRepair> streams;
};

// Where a repair met what it refuses, for a person to read: the structure
// (as a user of the file would look for it) and its offset.
struct Refusal {
    std::string what;
    uint64_t offset = 0;
};

// Notes `what` at `offset` in `*refusal` (when given) and returns
// E_AVI_BADFORMAT.
[[nodiscard]] HRESULT Refuse(Refusal* refusal, std::string what, uint64_t offset);

// What a recording's marks (recording_marks.h) tell the repair.
struct RecordingTrust {
    // The durable mark's data end (0: none): the chunks and index entries
    // before it were on the disk at the last sync, and a standard index
    // that another one follows, begun before it, is whole.
    uint64_t durableEnd = 0;
    // The file carries a mark of this library's recordings: a super index
    // entry at or past the durable end whose index never reached the disk
    // ends its stream's index, rather than the repair.
    bool recording = false;
};

// Plans the repair of the indexes of every stream of `survey` (of
// `source`, whose last movi list's children begin at `moviBegin` and
// whose data ends at `dataEnd`). E_AVI_BADFORMAT for an index that does
// not check or fit the file, or standard indexes not in file order; a
// failed read is its own code; E_OUTOFMEMORY.
//
// Every entry kept is checked against the chunk it points to: in the last
// movi list, against the walk; before it, by that chunk's header (its id
// naming the stream, the entry's size and key flag), unless its standard
// index is whole by the durable mark. Where a stream's chunk timing makes
// each chunk's count follow from the index, a standard index the durable
// mark does not cover gets the duration its entries count: its stored
// duration may come from another moment than its entry count.
// A refusal is noted in `*refusal` (may be null).
[[nodiscard]] HRESULT PlanIndexRepair(const ByteSource& source, const AviFileSurvey& survey,
                                      uint64_t moviBegin, uint64_t dataEnd,
                                      const RecordingTrust& trust, IndexRepair* out,
                                      Refusal* refusal);

}  // namespace kelvra::avi
