// The crash-state judge: both readers before and after the repair, the
// repair twice, each read told right, wrong or undetectable.
#include "support/crash_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "KelvraAVI2.h"
#include "support/bytes.h"
#include "support/crash_payload.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {

namespace {

// The cast to unsigned prints a failure code as its bit pattern: -2147467259 becomes 0x80004005.
// Ten characters and the terminator fit the buffer.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Whether `ops` changed any byte or the size from `before` to `after`.
bool Changed(const SparseImage& before, const SparseImage& after, const std::vector<FileOp>& ops) {
    // A pure truncation or extension carries no bytes to compare, so the sizes are looked at
    // first.
    if (before.size() != after.size()) return true;
    for (const FileOp& op : ops) {
        if (op.bytes.empty()) continue;
        const int64_t last = op.offset + static_cast<int64_t>(op.bytes.size()) - 1;
        // Both ends are rounded down to page numbers, so a write across a boundary covers both
        // pages: two bytes at offset kCrashPage - 1 give last = kCrashPage and visit pages 0 and
        // 1.
        for (int64_t p = op.offset / kCrashPage; p <= last / kCrashPage; ++p) {
            // Final contents are compared, not the ops themselves, so an op that puts the same
            // bytes back counts as no change.
            if (before.Page(p) != after.Page(p)) return true;
        }
    }
    return false;
}

}  // namespace

// The bytes are rebuilt from the chunk's identity whenever they are needed instead of being
// stored. The last field is false here and true in Side(), which keeps the two payloads of one
// chunk apart.
std::string WrittenChunk::Data() const {
    return IdentifiedPayload(ChunkIdentity{stream, chunk, position, size, false});
}

std::string WrittenChunk::Side() const {
    return IdentifiedPayload(ChunkIdentity{stream, chunk, position, sideSize, true});
}

// Takes the largest count among the durable entries made at or before `point`, so the entries need
// no order. With {10, 3} and {25, 7}, point 20 gives 3, point 25 gives 7 and point 9 gives 0.
size_t CrashModel::Covered(size_t point) const {
    size_t covered = 0;
    for (const auto& [at, n] : durable) {
        if (at <= point) covered = std::max(covered, n);
    }
    return covered;
}

// Counts the leading chunks whose write had ended, stopping at the first that had not, so the
// result is a prefix length that can be compared with chunk indexes. Write ends 4, 9 and 12 at
// point 9 give 2.
size_t CrashModel::Returned(size_t point) const {
    size_t n = 0;
    while (n < chunks.size() && chunks[n].writeEnd <= point) ++n;
    return n;
}

// The comparison is strict because `point` counts the ops done and writeBegin is the index of a
// chunk's first op: a chunk with writeBegin 4 has not begun at point 4, but has at point 5.
size_t CrashModel::Begun(size_t point) const {
    size_t n = 0;
    while (n < chunks.size() && chunks[n].writeBegin < point) ++n;
    return n;
}

// Finds where each chunk landed by searching the writes made between its begin and end for its
// payload, and keeps the header bytes as written. It has to run before a CrashChecker is built on
// the model, since the constructor sorts by these offsets and leaves out chunks whose offset is
// still negative.
void CrashModel::LocateChunks(const std::vector<FileOp>& ops) {
    for (WrittenChunk& c : chunks) {
        const size_t end = std::min(c.writeEnd, ops.size());
        const std::string data = c.Data();
        const std::string sideData = c.ext ? c.Side() : std::string();
        for (size_t i = c.writeBegin; i < end; ++i) {
            const FileOp& op = ops[i];
            if (op.kind != OpKind::kWrite) continue;
            // A match counts when the chunk header lies in the same write and its size field
            // equals the payload size; the first such match stays. For a write at file offset 1000
            // with the payload at index 28, the size field is at index 24 and the header at file
            // offset 1000 + 28 - 8 = 1020.
            const size_t at = op.bytes.find(data);
            if (c.chunkOffset < 0 && at != std::string::npos && at >= 8 &&
                Get32(op.bytes, at - 4) == data.size()) {
                c.chunkOffset = op.offset + static_cast<int64_t>(at) - 8;
                c.header = op.bytes.substr(at - 8, 8);
            }
            // The side data is searched for separately from the data, so the two may be found in
            // the same write or in different ones.
            const size_t side = c.ext ? op.bytes.find(sideData) : std::string::npos;
            if (c.sideOffset < 0 && side != std::string::npos && side >= 8 &&
                Get32(op.bytes, side - 4) == sideData.size()) {
                c.sideOffset = op.offset + static_cast<int64_t>(side) - 8;
                c.sideHeader = op.bytes.substr(side - 8, 8);
            }
        }
    }
}

// What one read gave. `data` and `side` are empty unless hr is S_OK; sideRead tells Judge whether
// `side` was asked for and has to match.
struct CrashChecker::Read {
    HRESULT hr = S_OK;
    std::string data;
    bool sideRead = false;
    std::string side;
};

// Prepares the located chunks in file order, which can differ from write order and which
// Undetectable needs to find a sample's neighbour. Also takes the largest payload size, from which
// ReadAt sizes its buffers.
CrashChecker::CrashChecker(std::string scenario, const CrashModel& model)
    : scenario_(std::move(scenario)), model_(model) {
    for (size_t i = 0; i < model_.chunks.size(); ++i) {
        const WrittenChunk& c = model_.chunks[i];
        if (c.chunkOffset >= 0) fileOrder_.push_back(i);
        largest_ = std::max({largest_, size_t{c.size}, size_t{c.sideSize}});
    }
    std::sort(fileOrder_.begin(), fileOrder_.end(), [&](size_t a, size_t b) {
        return model_.chunks[a].chunkOffset < model_.chunks[b].chunkOffset;
    });
}

// Records a failure under its check text, which serves as the key: the same check must be spelled
// the same way each time. `count` grows with each call, `states` once per judged state, so three
// wrong samples in one state give count 3 and states 1.
void CrashChecker::Fail(const std::string& check, const std::string& example) {
    Failure& f = failures_[check];
    const bool newState = f.lastState != tally_.states;
    const bool verbose = std::getenv("KELVRA_CRASH_VERBOSE") != nullptr;
    if (newState) {
        ++f.states;
        if (verbose) std::cout << "[crash] " << scenario_ << ": " << check << ": " << example << std::endl;
    }
    f.lastState = tally_.states;
    if (f.count++ == 0) f.first = example;
    // The first state of each check; with verbose output, each state's.
    if (!newState || (f.states > 1 && !verbose)) return;
    const char* dump = std::getenv("KELVRA_CRASH_DUMP");
    // The dump holds the state as the crash left it, before the repair. It needs a state under
    // judgement and is limited to 2^28 bytes, because Whole() yields the entire image as one
    // string.
    if (dump == nullptr || state_ == nullptr || state_->image.size() > (int64_t{1} << 28)) return;
    // The name joins the check's letter and its text from the fifth character on, with anything
    // not alphanumeric made '_': "(b) a wrong sample" gives "-ba_wrong_sample".
    std::string name = scenario_ + "-" + check.substr(1, 1);
    for (char c : check.substr(4)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // Verbose output dumps each failing state, so the state number keeps a later one from
    // overwriting an earlier one.
    if (verbose) name += "-" + std::to_string(tally_.states);
    const std::string path = std::string(dump) + "/" + name + ".avi";
    if (WriteWholeFile(path, state_->image.Whole())) {
        std::cout << "[crash] state written to " << path << std::endl;
    }
}

// Reads one chunk's samples at its position. Side data is requested just for the index reader and
// chunks that have some; otherwise sideRead stays false and the side is not judged.
CrashChecker::Read CrashChecker::ReadAt(void* handle, const WrittenChunk& c, bool indexReader) {
    auto* stream = static_cast<PAVISTREAM>(handle);
    Read got;
    // Room for the largest chunk of the model plus 64 bytes, not for the expected one, so that a
    // wrong, longer chunk is returned and can be described instead of failing for lack of space.
    got.data.assign(largest_ + 64, '\0');
    int32_t bytes = 0;
    int32_t samples = 0;
    const auto capacity = static_cast<int32_t>(got.data.size());
    if (indexReader && c.ext) {
        got.side.assign(largest_ + 64, '\0');
        // In: the capacity of the side buffer. Out: the number of bytes received.
        int32_t sideBytes = static_cast<int32_t>(got.side.size());
        got.hr = AVIStreamReadExt(stream, c.position, c.samples, got.data.data(), capacity,
                                  &bytes, &samples, got.side.data(), &sideBytes);
        got.sideRead = true;
        got.side.resize(got.hr == S_OK ? static_cast<size_t>(sideBytes) : 0);
    } else {
        got.hr = AVIStreamRead(stream, c.position, c.samples, got.data.data(), capacity, &bytes,
                               &samples);
    }
    got.data.resize(got.hr == S_OK ? static_cast<size_t>(bytes) : 0);
    return got;
}

// Tells whether a wrong sample is one no reader could have noticed: the bytes returned are exactly
// what the image holds at the chunk's place, and the headers around them are intact. If a header
// is damaged, or the bytes came from elsewhere, the reader is to blame and the answer is false.
bool CrashChecker::Undetectable(size_t index, const Read& got, const SparseImage& image,
                                const StateExpectation& e) const {
    const WrittenChunk& c = model_.chunks[index];
    if (c.chunkOffset < 0) return false;
    // An element without a known offset passes, as there is no header to compare.
    const auto intact = [&](int64_t offset, const std::string& header) {
        return offset < 0 || image.Read(offset, 8) == header;
    };
    if (!intact(c.chunkOffset, c.header)) return false;
    // The reader has to have returned what lies at this place; other bytes mean it went to the
    // wrong chunk.
    if (got.data != image.Read(c.chunkOffset + 8, c.size)) {
        return false;
    }
    if (c.ext && !intact(c.sideOffset, c.sideHeader)) return false;
    if (got.sideRead &&
        got.side != image.Read(c.sideOffset + 8, c.sideSize)) {
        return false;
    }
    // The chunk after it in the file, where it was written: a lost page
    // that runs on past the sample's end shows in that chunk's header,
    // which a reader can look at. A page lost at the sample's beginning
    // takes its own header, checked above; the chunk before it tells
    // nothing of its bytes.
    const auto at = std::find(fileOrder_.begin(), fileOrder_.end(), index) - fileOrder_.begin();
    for (const auto n : {at + 1}) {
        if (n < 0 || n >= static_cast<long>(fileOrder_.size())) continue;
        const size_t other = fileOrder_[static_cast<size_t>(n)];
        // A neighbour whose write had not begun in this state has no header in the file yet, so
        // its absence says nothing about a lost page.
        if (other >= e.begun) continue;
        const WrittenChunk& o = model_.chunks[other];
        if (!intact(o.chunkOffset, o.header)) return false;
    }
    return true;
}

// Returns true for a right sample alone. A false result is counted either as undetectable, without
// a failure, or as wrong, with one; the callers note both as not right in their outcome.
bool CrashChecker::Judge(const WrittenChunk& c, const Read& got, const SparseImage& image,
                         const StateExpectation& e, const std::string& pass, size_t index) {
    const std::string data = c.Data();
    if (got.data == data && (!got.sideRead || got.side == c.Side())) return true;
    // Whether a page was lost inside the sample, its header and its
    // neighbours surviving, is a matter of the state the power loss left:
    // after a repair too, which may cut a neighbour off it.
    const SparseImage& lost = state_ != nullptr ? state_->image : image;
    // A flushed sample, index below e.covered, gets no such excuse: its bytes had to survive, so
    // any difference is a wrong sample.
    if (index >= e.covered && Undetectable(index, got, lost, e)) {
        ++tally_.undetectable;
        return false;
    }
    ++tally_.wrong;
    std::string what = DescribePayload(got.data);
    if (got.sideRead && got.data == data) what = "its data with side " + DescribePayload(got.side);
    Fail("(b) a wrong sample returned with success",
         e.where + ", " + pass + ", stream " + std::to_string(c.stream) + " position " +
             std::to_string(c.position) + (index < e.covered ? " (flushed)" : " (not flushed)") +
             ": expected chunk " + std::to_string(c.chunk) + ", returned " + what);
    return false;
}

// Lists the stream's chunks in write order up to and including the first whose write had not
// begun. With chunks of streams 0, 1, 0, 1, 0 and begun = 2, stream 0 gives {0, 2}: the read of
// chunk 2 shows whether a reader makes up a sample.
std::vector<size_t> CrashChecker::ToRead(int s, const StateExpectation& e) const {
    std::vector<size_t> list;
    for (size_t i = 0; i < model_.chunks.size(); ++i) {
        if (model_.chunks[i].stream != s) continue;
        list.push_back(i);
        if (i >= e.begun) break;  // the first one never written
    }
    return list;
}

// Reads each listed chunk by position, independently of the others, so one failed read does not
// stop the rest. `outcome` gets one text per chunk: empty when right, otherwise the reason; Check
// counts kept and lost samples from the empty ones.
void CrashChecker::IndexPass(const SparseImage& image, const StateExpectation& e, bool after,
                             std::vector<std::string>* outcome) {
    const std::string pass = after ? "index reader after repair" : "index reader";
    outcome->assign(model_.chunks.size(), "not read");
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileOpenA(&file, file_->path().c_str(), 0, nullptr);
    if (hr != S_OK) {
        // A file that does not open is a failure of its own just for a killed state before the
        // repair. In other cases it is noted in the outcome, and costs flushed samples if it
        // happens after the repair.
        if (e.killed && !after) {
            Fail("(d) the index reader does not open a killed state", e.where + ": " + Hex(hr));
        }
        outcome->assign(model_.chunks.size(), pass + " open " + Hex(hr));
        return;
    }
    for (int s = 0; s < model_.streams; ++s) {
        const std::vector<size_t> list = ToRead(s, e);
        bool returned = false;
        // A stream is demanded from a killed state when at least one of its chunks had been fully
        // written; before that its absence is acceptable.
        for (size_t i : list) returned |= i < e.returned;
        PAVISTREAM stream = nullptr;
        hr = AVIFileGetStream(file, &stream, 0, s);
        if (hr != S_OK) {
            if (e.killed && !after && returned) {
                Fail("(d) the index reader does not open a stream of a killed state",
                     e.where + ", stream " + std::to_string(s) + ": " + Hex(hr));
            }
            for (size_t i : list) (*outcome)[i] = pass + " stream " + Hex(hr);
            continue;
        }
        for (size_t i : list) {
            const WrittenChunk& c = model_.chunks[i];
            const Read got = ReadAt(stream, c, true);
            if (got.hr == S_OK) {
                (*outcome)[i] = Judge(c, got, image, e, pass, i)
                                    ? ""
                                    : pass + " returned " + DescribePayload(got.data);
                continue;
            }
            (*outcome)[i] = pass + " read " + Hex(got.hr);
            // After a kill, each write that had returned must be readable without repair. A chunk
            // begun but not finished may fail.
            if (e.killed && !after && i < e.returned) {
                Fail("(d) the index reader does not read back a returned sample of a killed state",
                     e.where + ", stream " + std::to_string(s) + " position " +
                         std::to_string(c.position) + ": " + Hex(got.hr));
            }
        }
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

// Like IndexPass, but through the forward reader, where reads depend on the ones before: the first
// failed or wrong read settles the outcome of the stream's remaining chunks.
void CrashChecker::ForwardPass(const SparseImage& image, const StateExpectation& e, bool after,
                               std::vector<std::string>* outcome) {
    const std::string pass = after ? "forward reader after repair" : "forward reader";
    outcome->assign(model_.chunks.size(), "not read");
    PAVIFILE file = nullptr;
    HRESULT hr = AVIFileCreateForwardReaderA(&file, file_->path().c_str());
    if (hr != S_OK) {
        if (e.killed && !after) {
            Fail("(d) the forward reader does not open a killed state", e.where + ": " + Hex(hr));
        }
        outcome->assign(model_.chunks.size(), pass + " open " + Hex(hr));
        return;
    }
    for (int s = 0; s < model_.streams; ++s) {
        const std::vector<size_t> list = ToRead(s, e);
        bool returned = false;
        for (size_t i : list) returned |= i < e.returned;
        PAVISTREAM stream = nullptr;
        hr = AVIFileGetStream(file, &stream, 0, s);
        if (hr != S_OK) {
            if (e.killed && !after && returned) {
                Fail("(d) the forward reader does not open a stream of a killed state",
                     e.where + ", stream " + std::to_string(s) + ": " + Hex(hr));
            }
            for (size_t i : list) (*outcome)[i] = pass + " stream " + Hex(hr);
            continue;
        }
        // In order: each read must be the stream's next chunk in write
        // order; the read after the chunks begun must not succeed with a
        // chunk that was never written.
        for (size_t j = 0; j < list.size(); ++j) {
            const WrittenChunk& c = model_.chunks[list[j]];
            const Read got = ReadAt(stream, c, false);
            // A stop raises no failure here. After the repair, the flushed chunks among those left
            // are counted as lost by Check.
            if (got.hr != S_OK) {
                for (size_t k = j; k < list.size(); ++k) {
                    (*outcome)[list[k]] = pass + " stopped with " + Hex(got.hr);
                }
                break;
            }
            if (!Judge(c, got, image, e, pass, list[j])) {
                (*outcome)[list[j]] = pass + " returned " + DescribePayload(got.data);
                // Its later reads are numbered from a wrong chunk: not judged.
                for (size_t k = j + 1; k < list.size(); ++k) {
                    (*outcome)[list[k]] = pass + " went wrong before it";
                }
                break;
            }
            (*outcome)[list[j]] = "";
        }
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

// Judges one state. An in-memory image follows the working copy through both repairs, so contents
// can be compared without reading the file back. `repairOps`, when given, receives the writes of
// the first repair.
void CrashChecker::Check(WorkingCopy& file, const CrashState& state, const StateExpectation& e,
                         std::vector<FileOp>* repairOps) {
    file_ = &file;
    state_ = &state;
    file.Load(state.image);
    if (!file.ok()) {
        Fail("(setup) the working copy could not be written", e.where);
        return;
    }
    // Counted before the passes, because Fail tells states apart by this number.
    ++tally_.states;
    tally_.flushed += static_cast<long>(e.covered);
    std::vector<std::string> index;
    std::vector<std::string> forward;
    IndexPass(state.image, e, false, &index);
    ForwardPass(state.image, e, false, &forward);

    // The repair, twice, each with its writes recorded.
    auto repair = [&](SparseImage* image, std::vector<FileOp>* ops) {
        HRESULT hr;
        {
            // The recorder lives in its own block, so it is gone before the working copy and the
            // image take over the ops.
            CrashRecorder recorder(file_->path());
            hr = AVIFileRepairA(file_->path().c_str());
            if (recorder.unreadable() != 0) Fail("(setup) a repair write not read back", e.where);
            *ops = recorder.Take().ops;
        }
        file_->Touched(*ops);
        // Replaying the ops keeps the image equal to the file on disk; Changed and the later
        // passes rely on that.
        for (const FileOp& op : *ops) image->Apply(op);
        return hr;
    };
    SparseImage once = state.image;
    std::vector<FileOp> firstOps;
    const HRESULT first = repair(&once, &firstOps);
    const bool firstChanged = Changed(state.image, once, firstOps);
    // Negative codes are failures. A refusal is allowed unless the state came from an interrupted
    // repair, but it must leave the file as it was.
    if (first < 0) {
        ++tally_.refused;
        if (e.repairMustSucceed) {
            Fail("(c) the repair refused what an interrupted repair left",
                 e.where + ": repair " + Hex(first));
        }
        if (firstChanged) {
            Fail("(c) a refused repair changed the file", e.where + ": repair " + Hex(first));
        }
    } else if (first != S_OK && first != S_FALSE) {
        Fail("(c) the repair returned another success code", e.where + ": " + Hex(first));
    }
    SparseImage twice = once;
    std::vector<FileOp> secondOps;
    const HRESULT second = repair(&twice, &secondOps);
    // Checked whatever the first repair returned: a second run must find nothing left to change.
    if (Changed(once, twice, secondOps)) {
        Fail("(c) a second repair changed the file",
             e.where + ": first repair " + Hex(first) + ", second " + Hex(second) + ", " +
                 std::to_string(secondOps.size()) + " ops, first " +
                 (secondOps.empty() ? std::string("-") : DescribeOp(secondOps.front())));
    }
    // If the first repair refused, the second may refuse too, so its code is judged just after a
    // success.
    if (first >= 0 && second != S_OK && second != S_FALSE) {
        Fail("(c) a second repair failed", e.where + ": first repair " + Hex(first) +
                                               ", second " + Hex(second));
    }

    // These passes overwrite the outcomes from before the repair; the counts below are about the
    // repaired file.
    IndexPass(twice, e, true, &index);
    ForwardPass(twice, e, true, &forward);
    // Kept samples are counted by the index reader alone, over all chunks begun, flushed or not.
    for (size_t i = 0; i < model_.chunks.size() && i < e.begun; ++i) {
        if (index[i].empty()) ++tally_.kept;
    }
    // A flushed sample must come back right from both readers. If the index reader has it and the
    // forward reader stopped before it, it still counts as lost.
    for (size_t i = 0; i < e.covered; ++i) {
        if (index[i].empty() && forward[i].empty()) continue;
        ++tally_.lost;
        const WrittenChunk& c = model_.chunks[i];
        Fail("(a) a flushed sample lost",
             e.where + ", repair " + Hex(first) + ": stream " + std::to_string(c.stream) +
                 " position " + std::to_string(c.position) + " (chunk " +
                 std::to_string(c.chunk) + "): " + (index[i].empty() ? "index reader right" : index[i]) +
                 "; " + (forward[i].empty() ? "forward reader right" : forward[i]));
    }
    if (repairOps != nullptr) *repairOps = std::move(firstOps);
    // The state belongs to the caller, so the pointer is dropped once the judgement ends.
    state_ = nullptr;
}

// Prints the totals and turns them into test results; to be called after the last Check, since
// failures are merely collected until then.
void CrashChecker::Finish() {
    std::cout << "[crash] " << scenario_ << ": states " << tally_.states << ", samples flushed "
              << tally_.flushed << ", kept after repair " << tally_.kept
              << ", flushed samples lost " << tally_.lost << ", wrong samples returned "
              << tally_.wrong << ", undetectable " << tally_.undetectable << ", repairs refused "
              << tally_.refused << std::endl;
    for (const auto& [check, found] : failures_) {
        std::cout << "[crash] " << scenario_ << ": " << check << ": " << found.count
                  << " times in " << found.states << " states; first: " << found.first
                  << std::endl;
    }
    // Looks up the first example by the exact check text, so these literals must match the ones
    // passed to Fail.
    auto example = [&](const char* check) {
        const auto it = failures_.find(check);
        return it == failures_.end() ? std::string() : it->second.first;
    };
    EXPECT_EQ(tally_.lost, 0) << scenario_ << ": " << example("(a) a flushed sample lost");
    EXPECT_EQ(tally_.wrong, 0) << scenario_ << ": "
                               << example("(b) a wrong sample returned with success");
    for (const auto& [check, found] : failures_) {
        // Checks (a) and (b) are already reported through the lost and wrong totals above;
        // skipping them here avoids reporting them twice.
        if (check.rfind("(a)", 0) == 0 || check.rfind("(b)", 0) == 0) continue;
        ADD_FAILURE() << scenario_ << ": " << check << ": " << found.count << " times in "
                      << found.states << " states; first: " << found.first;
    }
    // Without this, a scenario that produced no states would pass with all totals at zero.
    EXPECT_GT(tally_.states, 0) << scenario_ << ": no state was judged";
}

// The number of states to try, from the environment. Text that is not a positive number gives the
// fallback, and large values are capped: "abc" gives the fallback, "5000000" gives 1000000.
int CrashStateBudget(int fallback) {
    const char* text = std::getenv("KELVRA_CRASH_STATES");
    if (text == nullptr) return fallback;
    const long n = std::strtol(text, nullptr, 10);
    return n > 0 ? static_cast<int>(std::min(n, 1000000L)) : fallback;
}

// The seed is 1 when the variable is unset, so runs repeat by default; text without a leading
// number gives 0.
uint64_t CrashSeed() {
    const char* text = std::getenv("KELVRA_CRASH_SEED");
    return text == nullptr ? 1 : std::strtoull(text, nullptr, 10);
}

}  // namespace kelvra::avi::testing
