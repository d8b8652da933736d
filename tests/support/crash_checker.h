// What a recording wrote and what the caller was told (the model), and the
// judge of one crash state against the library's promises:
//  (a) every sample covered by a completed flush or a finished release
//      reads back after repair at its position, byte for byte, through the
//      index-based reader, and the forward reader returns them in order;
//  (b) no read of either reader, before or after repair, returns with
//      success another sample than the one written at that position (the
//      forward reader: the next one of its stream in write order), or one
//      whose bytes differ; but for a sample not covered by the last flush
//      whose chunk header and the chunk after it survived while a page of
//      its data was lost, which no reader can tell, counted apart;
//  (c) the repair succeeds, or refuses and writes nothing; a second repair
//      changes nothing;
//  (d) after a killed process (each op before the crash whole), both
//      readers open the file and every stream
//      that has a returned sample, and the index-based reader reads back
//      every sample whose write returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/crash_image.h"
#include "support/crash_payload.h"
#include "support/crash_recorder.h"
#include "support/crash_states.h"

namespace kelvra::avi::testing {

inline constexpr size_t kNever = std::numeric_limits<size_t>::max();

// One sample write as the recording made it.
struct WrittenChunk {
    int stream = 0;
    int chunk = 0;  // number in its stream
    int32_t position = 0;
    int32_t samples = 1;
    uint32_t size = 0;
    bool ext = false;  // written with side data
    uint32_t sideSize = 0;
    size_t writeBegin = 0;       // ops before the write call
    size_t writeEnd = kNever;    // ops when it returned
    int64_t chunkOffset = -1;    // the data chunk's header; -1: not in the record
    int64_t sideOffset = -1;
    std::string header;  // the 8 header bytes as written
    std::string sideHeader;

    // The payloads, made again from the identity when asked for, so that a
    // model of a gigabyte of samples holds none of their bytes.
    std::string Data() const;
    std::string Side() const;
};

struct CrashModel {
    int streams = 0;
    std::vector<WrittenChunk> chunks;  // in write order
    // (ops when a flush or release returned, chunks it covered: the first n)
    std::vector<std::pair<size_t, size_t>> durable;

    // Chunks covered by a flush that had returned after `point` ops.
    size_t Covered(size_t point) const;
    // Chunks whose write had returned / begun after `point` ops.
    size_t Returned(size_t point) const;
    size_t Begun(size_t point) const;
    // Finds each chunk's header among the writes it made (those between
    // writeBegin and writeEnd in `ops`).
    void LocateChunks(const std::vector<FileOp>& ops);
};

// What a state is judged against.
struct StateExpectation {
    size_t covered = 0;   // chunks [0, covered) were flushed
    size_t returned = 0;  // chunks [0, returned) had their write return
    size_t begun = 0;     // chunks [0, begun) may be in the file
    bool killed = false;  // (d) applies
    // A state an interrupted repair left: the next repair must finish it.
    bool repairMustSucceed = false;
    std::string where;    // for the examples: the state's point and kind
};

struct CrashTally {
    int states = 0;
    long flushed = 0;  // flushed samples, summed over the states
    long kept = 0;     // samples the index-based reader returned right after repair
    long lost = 0;     // flushed samples that did not read back after repair
    long wrong = 0;    // reads that returned a wrong sample with success
    long undetectable = 0;
    int refused = 0;
};

class CrashChecker {
public:
    CrashChecker(std::string scenario, const CrashModel& model);

    // Loads `state` into `file` (a working copy over the state's base) and
    // judges it. `repairOps`, when given, receives what the first repair
    // wrote.
    void Check(WorkingCopy& file, const CrashState& state, const StateExpectation& expect,
               std::vector<FileOp>* repairOps = nullptr);
    // Prints the scenario's line and fails the test for each broken check,
    // with its first example.
    void Finish();

    const CrashTally& tally() const { return tally_; }

private:
    struct Read;
    struct Outcome;
    void Fail(const std::string& check, const std::string& example);
    Read ReadAt(void* stream, const WrittenChunk& c, bool indexReader);
    // Right, undetectable (counted) or wrong (counted and reported).
    bool Judge(const WrittenChunk& c, const Read& got, const SparseImage& image,
               const StateExpectation& e, const std::string& pass, size_t index);
    bool Undetectable(size_t index, const Read& got, const SparseImage& image,
                      const StateExpectation& e) const;
    void IndexPass(const SparseImage& image, const StateExpectation& e, bool after,
                   std::vector<std::string>* outcome);
    void ForwardPass(const SparseImage& image, const StateExpectation& e, bool after,
                     std::vector<std::string>* outcome);
    // Chunks of stream s to read: those begun and the next one.
    std::vector<size_t> ToRead(int s, const StateExpectation& e) const;

    std::string scenario_;
    const CrashModel& model_;
    WorkingCopy* file_ = nullptr;  // the one being judged
    const CrashState* state_ = nullptr;  // the state being judged
    CrashTally tally_;
    struct Failure {
        int count = 0;
        int states = 0;  // states it was found in
        int lastState = -1;
        std::string first;
    };
    std::map<std::string, Failure> failures_;
    std::vector<size_t> fileOrder_;  // chunk indexes by chunkOffset
    size_t largest_ = 0;
};

// With KELVRA_CRASH_DUMP set to a directory, the first state that breaks
// each check is written there as it was before its repair (files up to
// 256 MiB), named after the scenario and the check. With
// KELVRA_CRASH_VERBOSE set, the first case of each check in every state is
// printed as it is found (and each such state written, numbered).

// States per scenario from KELVRA_CRASH_STATES (default `fallback`), and
// the seed from KELVRA_CRASH_SEED (default 1).
int CrashStateBudget(int fallback);
uint64_t CrashSeed();

}  // namespace kelvra::avi::testing
