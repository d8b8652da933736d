// Releases stopped part-way. A child process runs the release of an append
// writer (or of a new recording) and ends right after its write n, with
// none or all of that write stored, or only part of it (a write cut short
// or torn); a full disk, simulated or on a small file system, fails the
// release in this process. Whatever the stop, the file must read every
// sample with both readers, hold one whole set of file-level data (the old
// or the new), pass the repair, and take a second append that leaves it as
// a clean append would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/result.h"
#include "support/bytes.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"
#include "support/write_stop.h"

namespace kelvra::avi::testing {
namespace {

// A file-level data chunk: id and bytes.
struct DataChunk {
    std::string id;
    std::string bytes;
};
using ChunkSet = std::vector<DataChunk>;

// The recording every case holds: 320 samples in two streams, the video
// samples of odd and even sizes with side data (empty and odd-sized too)
// on every third, the audio samples plain.
std::vector<SampleWrite> Recording() {
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 160; ++i) {
        const size_t videoSize = 1 + static_cast<size_t>((i * 37) % 600);
        if (i % 3 == 0) {
            ops.push_back(Ext(0, videoSize, static_cast<size_t>(i % 11), 2 * i));
        } else {
            ops.push_back(Plain(0, videoSize, 2 * i));
        }
        ops.push_back(Plain(1, 64 + static_cast<size_t>((i * 13) % 200), 2 * i + 1));
    }
    return ops;
}

// Hands `chunks` to the writer or append writer `file`.
HRESULT GiveChunks(PAVIFILE file, const ChunkSet& chunks) {
    for (const DataChunk& c : chunks) {
        const HRESULT hr = AVIFileWriteData(file, FourccOf(c.id), c.bytes.data(),
                                            static_cast<int32_t>(c.bytes.size()));
        if (hr < 0) return hr;
    }
    return S_OK;
}

// A new recording of `ops` in two streams (video, audio) through the
// table, up to the release: `file` is left to be released. Returns the
// first failure. Usable in a child process: it reports, it does not
// assert.
HRESULT Record(const std::string& path, const std::vector<SampleWrite>& ops, const ChunkSet& chunks,
               PAVIFILE* file) {
    *file = nullptr;
    KELVRA_RETURN_IF_FAILED(AVIFileCreateRandomAccessWriterA(file, path.c_str()));
    PAVISTREAM streams[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; ++s) {
        AVISTREAMINFOA info{};
        info.fccType = s == 0 ? streamtypeVIDEO : streamtypeAUDIO;
        info.dwScale = 1;
        info.dwRate = s == 0 ? 25 : 8000;
        KELVRA_RETURN_IF_FAILED(AVIFileCreateStreamA(*file, &streams[s], &info));
    }
    int32_t next[2] = {0, 0};
    for (const SampleWrite& op : ops) {
        PAVISTREAM s = streams[op.stream];
        const auto size = static_cast<int32_t>(op.data.size());
        const HRESULT hr =
            op.ext ? AVIStreamWriteExt(s, next[op.stream], op.samples, op.data.data(), size,
                                       AVIIF_KEYFRAME, nullptr, nullptr, op.side.data(),
                                       static_cast<int32_t>(op.side.size()))
                   : AVIStreamWrite(s, next[op.stream], op.samples, op.data.data(), size,
                                    AVIIF_KEYFRAME, nullptr, nullptr);
        KELVRA_RETURN_IF_FAILED(hr);
        next[op.stream] += op.samples;
    }
    for (PAVISTREAM s : streams) KELVRA_RETURN_IF_FAILED(AVIStreamRelease(s));
    return GiveChunks(*file, chunks);
}

// The bytes of a finished recording of `ops` with `chunks` in its trailer.
std::string FinishedRecording(const std::string& path, const std::vector<SampleWrite>& ops,
                              const ChunkSet& chunks) {
    PAVIFILE file = nullptr;
    EXPECT_EQ(Record(path, ops, chunks, &file), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    return ReadWholeFile(path);
}

// An append writer on `path` with `chunks`, up to the release. Usable in a
// child process.
HRESULT OpenAppend(const std::string& path, const ChunkSet& chunks, PAVIFILE* file) {
    *file = nullptr;
    KELVRA_RETURN_IF_FAILED(AVIFileCreateAppendWriterA(file, path.c_str()));
    return GiveChunks(*file, chunks);
}

// A clean append of `chunks` onto the file at `path`: the release's code.
// A failed release keeps its handle, which a second release destroys.
HRESULT Append(const std::string& path, const ChunkSet& chunks) {
    PAVIFILE file = nullptr;
    const HRESULT opened = OpenAppend(path, chunks, &file);
    EXPECT_EQ(opened, S_OK);
    if (opened < 0) {
        if (file != nullptr) (void)AVIFileRelease(file);
        return opened;
    }
    const HRESULT hr = AVIFileRelease(file);
    if (hr < 0) {
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
    return hr;
}

// In a child process: makes a writer or append writer with `prepare`, then
// releases it, stopping right after the release's write `n` to `path` with
// at most `bytes` of it stored. Returns the child's exit status
// (kWriteStopStatus when stopped there), -1 when it did not exit.
int ReleaseStoppedInChild(const std::function<HRESULT(PAVIFILE*)>& prepare, const std::string& path,
                          int n, uint64_t bytes) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        PAVIFILE file = nullptr;
        if (prepare(&file) < 0) _exit(1);
        StopAtWriteForTesting(path, n, bytes);
        _exit(AVIFileRelease(file) < 0 ? 3 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Where a stop falls in a release's write: between two writes (none of it
// stored, or all), or inside it (a write cut short, or torn).
enum class StopPlace { kBetweenWrites, kInsideAWrite };

// The byte counts to stop write `w` at. Inside a write: half of it; but a
// header or field written in place (at most 12 bytes) is not split by a
// killed process or a full disk, and a power loss splits it only where a
// disk sector ends: such a write is stopped at the sector's end when it
// spans two, and not inside otherwise.
std::vector<uint64_t> StopBytes(const WriteRecord& w, StopPlace place) {
    if (place == StopPlace::kBetweenWrites) return {0, w.stored};
    if (w.stored > 12) return {w.stored / 2};
    constexpr int64_t kSector = 512;
    const int64_t sectorEnd = (w.offset / kSector + 1) * kSector;
    if (w.offset + static_cast<int64_t>(w.stored) <= sectorEnd) return {};
    return {static_cast<uint64_t>(sectorEnd - w.offset)};
}

std::string Describe(int n, const WriteRecord& w, uint64_t bytes) {
    return "write " + std::to_string(n) + " (" + std::to_string(w.stored) + " bytes at " +
           std::to_string(w.offset) + ") stopped after " + std::to_string(bytes) + " bytes";
}

// ---- What a file must read back -------------------------------------------

// What the checks saw, summed over a test.
struct Tally {
    int runs = 0;            // releases run to a stop or a failure
    int samplesChecked = 0;  // sample reads, each reader counted
    int wrongSamples = 0;    // reads that succeeded with other bytes than were written
    void Print(const char* what) const {
        std::cout << what << ": " << runs << " stopped or failed releases, " << samplesChecked
                  << " sample reads checked, " << wrongSamples << " wrong\n";
    }
};

constexpr int32_t kBufferSize = 0x1000;

// The stream of type `type` in the reader or forward reader `file`.
PAVISTREAM StreamOf(PAVIFILE file, uint32_t type) {
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileGetStream(file, &stream, type, 0), S_OK);
    return stream;
}

uint32_t TypeOf(int stream) { return stream == 0 ? streamtypeVIDEO : streamtypeAUDIO; }

// Reads every sample of `ops` with its side data, through the indexes by
// sample number (`forward` false) or in file order without them (true);
// both deliver each sample with exactly its written size, no pad byte.
// Then the position after the last must have no sample.
void ExpectReaderReadsAll(const std::string& path, const std::vector<SampleWrite>& ops,
                          bool forward, Tally* tally) {
    const char* const name = forward ? "forward reader" : "index reader";
    PAVIFILE reader = nullptr;
    ASSERT_EQ(forward ? AVIFileCreateForwardReaderA(&reader, path.c_str())
                      : AVIFileOpenA(&reader, path.c_str(), 0, nullptr),
              S_OK)
        << name;
    std::string buffer(kBufferSize, '\0'), side(kBufferSize, '\0');
    for (int s = 0; s < 2; ++s) {
        PAVISTREAM stream = StreamOf(reader, TypeOf(s));
        if (stream == nullptr) continue;
        int32_t position = 0;
        for (const SampleWrite& op : ops) {
            if (op.stream != s) continue;
            ++tally->samplesChecked;
            int32_t bytes = 0;
            int32_t sideBytes = kBufferSize;
            const HRESULT hr =
                op.ext ? AVIStreamReadExt(stream, position, op.samples, buffer.data(), kBufferSize,
                                          &bytes, nullptr, side.data(), &sideBytes)
                       : AVIStreamRead(stream, position, op.samples, buffer.data(), kBufferSize,
                                       &bytes, nullptr);
            EXPECT_EQ(hr, S_OK) << name << ", stream " << s << ", sample " << position;
            if (hr == S_OK) {
                const bool same =
                    static_cast<size_t>(bytes) == op.data.size() &&
                    buffer.substr(0, op.data.size()) == op.data &&
                    (!op.ext || side.substr(0, static_cast<size_t>(sideBytes)) == op.side);
                if (!same) ++tally->wrongSamples;
                EXPECT_TRUE(same) << name << ", stream " << s << ", sample " << position;
            }
            position += op.samples;
        }
        EXPECT_EQ(AVIStreamRead(stream, position, 1, buffer.data(), kBufferSize, nullptr, nullptr),
                  E_AVI_NOMORESAMPLES)
            << name << ", stream " << s;
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
}

void ExpectReadsAll(const std::string& path, const std::vector<SampleWrite>& ops, Tally* tally) {
    ExpectReaderReadsAll(path, ops, false, tally);
    ExpectReaderReadsAll(path, ops, true, tally);
}

// What AVIFileReadData gives for each id: the chunk's bytes, or nothing.
using FileLevelData = std::map<std::string, std::optional<std::string>>;

// What a file holding `chunks` gives for each id of `ids`: its first chunk.
FileLevelData Expected(const ChunkSet& chunks, const std::set<std::string>& ids) {
    FileLevelData data;
    for (const std::string& id : ids) {
        data[id] = std::nullopt;
        for (const DataChunk& c : chunks) {
            if (c.id == id) {
                data[id] = c.bytes;
                break;
            }
        }
    }
    return data;
}

std::string Show(const FileLevelData& data) {
    std::ostringstream text;
    for (const auto& [id, bytes] : data) {
        text << id << '=';
        if (bytes) {
            text << bytes->size() << " bytes ";
        } else {
            text << "none ";
        }
    }
    return text.str();
}

// What the reader on `path` gives for each id of `ids`.
FileLevelData ReadFileLevelData(const std::string& path, const std::set<std::string>& ids) {
    FileLevelData data;
    PAVIFILE reader = nullptr;
    EXPECT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    if (reader == nullptr) return data;
    for (const std::string& id : ids) {
        int32_t size = 0;
        const HRESULT hr = AVIFileReadData(reader, FourccOf(id), nullptr, &size);
        if (hr == E_INVALIDARG) {
            data[id] = std::nullopt;
            continue;
        }
        EXPECT_EQ(hr, S_OK) << id;
        std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
        EXPECT_EQ(AVIFileReadData(reader, FourccOf(id), bytes.data(), &size), S_OK) << id;
        bytes.resize(static_cast<size_t>(std::max(size, 0)));
        data[id] = bytes;
    }
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
    return data;
}

// Which whole set of file-level data the file at `path` holds.
enum class Held { kOld, kNew, kMixed };

Held FileLevelSet(const std::string& path, const ChunkSet& old, const ChunkSet& next) {
    std::set<std::string> ids;
    for (const DataChunk& c : old) ids.insert(c.id);
    for (const DataChunk& c : next) ids.insert(c.id);
    const FileLevelData read = ReadFileLevelData(path, ids);
    if (read == Expected(next, ids)) return Held::kNew;
    if (read == Expected(old, ids)) return Held::kOld;
    ADD_FAILURE() << "the file-level data is neither the old set nor the new one: " << Show(read)
                  << "(old: " << Show(Expected(old, ids)) << "new: " << Show(Expected(next, ids))
                  << ")";
    return Held::kMixed;
}

// ---- Appends stopped part-way ----------------------------------------------

// The trailer an append replaces, and the one it writes.
struct TrailerCase {
    const char* name;
    ChunkSet old;
    ChunkSet next;
};

void PrintTo(const TrailerCase& c, std::ostream* os) { *os << c.name; }

const TrailerCase kTrailerCases[] = {
    {"OldTrailerWithoutChunks", {}, {{"dat0", Payload(300, 1)}, {"new1", Payload(40, 2)}}},
    {"NewTrailerLarger",
     {{"dat0", Payload(60, 3)}, {"dat1", Payload(20, 4)}},
     {{"dat0", Payload(900, 5)}, {"dat1", Payload(22, 6)}, {"new2", Payload(1500, 7)}}},
    {"NewTrailerSmaller",
     {{"dat0", Payload(800, 8)}, {"dat1", Payload(700, 9)}},
     {{"dat1", Payload(30, 10)}, {"new2", Payload(4, 11)}}},
    {"NewTrailerEmpty", {{"dat0", Payload(50, 12)}, {"dat1", Payload(64, 13)}}, {}},
    {"OddSizedChunks",
     {{"dat0", Payload(33, 14)}, {"dat1", Payload(2, 15)}},
     {{"dat0", Payload(35, 16)}, {"odd1", Payload(1, 17)}, {"dat1", Payload(7, 18)}}},
};

// The set the second append writes.
const ChunkSet kThirdSet{{"dat1", Payload(123, 20)}, {"thrd", Payload(9, 21)}};

// One case's files: the original, and a clean append of the third set
// onto it (what every second append must give).
class InterruptedAppend : public ::testing::TestWithParam<TrailerCase> {
protected:
    void SetUp() override {
        ops_ = Recording();
        path_ = dir_.File("append.avi");
        copy_ = dir_.File("copy.avi");
        original_ = FinishedRecording(path_, ops_, GetParam().old);
        ASSERT_FALSE(original_.empty());
        ASSERT_EQ(Append(path_, kThirdSet), S_OK);
        third_ = ReadWholeFile(path_);
        // A clean append lays the trailer out as the writer of a new
        // recording does.
        ASSERT_EQ(FirstDifference(third_, FinishedRecording(copy_, ops_, kThirdSet)), -1);
    }

    // The release's writes: a clean append of the new set on a copy of
    // the original, which must give the file a new recording with that
    // set would be.
    std::vector<WriteRecord> CleanWrites() {
        EXPECT_TRUE(WriteWholeFile(path_, original_));
        std::vector<WriteRecord> writes;
        {
            PAVIFILE file = nullptr;
            EXPECT_EQ(OpenAppend(path_, GetParam().next, &file), S_OK);
            WriteRecorder recorder(path_);
            EXPECT_EQ(AVIFileRelease(file), S_OK);
            writes = recorder.writes();
        }
        EXPECT_EQ(
            FirstDifference(ReadWholeFile(path_), FinishedRecording(copy_, ops_, GetParam().next)),
            -1);
        return writes;
    }

    // The checks on the file at path_, which a release stopped or failed
    // part-way through: both readers, the file-level data, a second append
    // (on a copy), the repair, and a second append after it.
    void CheckStoppedFile(Tally* tally) {
        const TrailerCase& c = GetParam();
        const std::string stopped = ReadWholeFile(path_);
        ExpectReadsAll(path_, ops_, tally);
        FileLevelSet(path_, c.old, c.next);

        ASSERT_TRUE(WriteWholeFile(copy_, stopped));
        EXPECT_EQ(Append(copy_, kThirdSet), S_OK) << "second append";
        EXPECT_EQ(FirstDifference(ReadWholeFile(copy_), third_), -1) << "second append";

        const HRESULT repaired = AVIFileRepairA(path_.c_str());
        EXPECT_TRUE(repaired == S_OK || repaired == S_FALSE) << "repair: " << std::hex << repaired;
        if (repaired == S_FALSE) {
            EXPECT_EQ(FirstDifference(ReadWholeFile(path_), stopped), -1)
                << "a finished file is left as it is";
        }
        ExpectReadsAll(path_, ops_, tally);
        FileLevelSet(path_, c.old, c.next);
        EXPECT_EQ(Append(path_, kThirdSet), S_OK) << "second append after the repair";
        EXPECT_EQ(FirstDifference(ReadWholeFile(path_), third_), -1)
            << "second append after the repair";
    }

    // A fresh copy of the original file for every stop of the release at
    // `place` in each of its writes, in a child process; each file left is
    // checked.
    void RunStops(StopPlace place) {
        const std::vector<WriteRecord> writes = CleanWrites();
        ASSERT_FALSE(writes.empty());
        Tally tally;
        for (size_t i = 0; i < writes.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            for (uint64_t bytes : StopBytes(writes[i], place)) {
                SCOPED_TRACE(Describe(n, writes[i], bytes));
                ASSERT_TRUE(WriteWholeFile(path_, original_));
                const auto prepare = [&](PAVIFILE* file) {
                    return OpenAppend(path_, GetParam().next, file);
                };
                ASSERT_EQ(ReleaseStoppedInChild(prepare, path_, n, bytes), kWriteStopStatus);
                ++tally.runs;
                CheckStoppedFile(&tally);
            }
        }
        std::cout << GetParam().name << ": " << writes.size() << " writes in a clean release\n";
        tally.Print(GetParam().name);
        EXPECT_EQ(tally.wrongSamples, 0);
    }

    TempDir dir_;
    std::vector<SampleWrite> ops_;
    std::string path_;
    std::string copy_;
    std::string original_;
    std::string third_;
};

TEST_P(InterruptedAppend, StoppedBetweenAnyTwoWritesLeavesAWholeFile) {
    RunStops(StopPlace::kBetweenWrites);
}

TEST_P(InterruptedAppend, StoppedInsideAnyWriteLeavesAWholeFile) {
    RunStops(StopPlace::kInsideAWrite);
}

// The disk fills during the release: each limit around the writes that
// take the file past its size. The release reports the full disk and keeps
// its handle, which a second release destroys; the file is then checked as
// after a stop, with room on the disk again.
TEST_P(InterruptedAppend, FullDiskDuringTheReleaseLeavesAWholeFile) {
    const std::vector<WriteRecord> writes = CleanWrites();
    const auto originalSize = static_cast<int64_t>(original_.size());
    int64_t reach = originalSize;  // how far the release's writes go
    std::vector<int64_t> limits{originalSize};
    for (const WriteRecord& w : writes) {
        const int64_t end = w.offset + static_cast<int64_t>(w.stored);
        reach = std::max(reach, end);
        if (end <= originalSize) continue;  // in place: a full disk cannot refuse it
        const int64_t mid = w.offset + static_cast<int64_t>(w.stored / 2);
        for (int64_t at : {w.offset, mid, end})
            for (int64_t d = -2; d <= 2; ++d) limits.push_back(at + d);
    }
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    ASSERT_GT(reach, originalSize);
    Tally tally;
    for (int64_t limit : limits) {
        if (limit < originalSize) continue;
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_TRUE(WriteWholeFile(path_, original_));
        PAVIFILE file = nullptr;
        ASSERT_EQ(OpenAppend(path_, GetParam().next, &file), S_OK);
        SetWriteLimitForTesting(path_, limit);
        const HRESULT hr = AVIFileRelease(file);
        SetWriteLimitForTesting(path_, -1);
        if (limit < reach) {
            EXPECT_EQ(hr, kDiskFull);
            if (hr < 0) {
                EXPECT_EQ(AVIFileRelease(file), S_OK);
            }
        } else {
            EXPECT_EQ(hr, S_OK);
        }
        ++tally.runs;
        CheckStoppedFile(&tally);
    }
    tally.Print(GetParam().name);
    EXPECT_EQ(tally.wrongSamples, 0);
}

// A small file system of its own for this process: a 2 MiB tmpfs mounted
// in a private mount namespace, which goes away with the process. Needs
// the right to mount; Mount says why it could not.
class SmallDisk {
public:
    ~SmallDisk() {
        if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
    }

    std::string Mount(const std::string& path) {
        // Once per process: mounts made after it are seen by this process
        // alone.
        static const std::string privateMounts = [] {
            if (unshare(CLONE_NEWNS) != 0) return "unshare: " + std::string(strerror(errno));
            if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "private mounts: " + std::string(strerror(errno));
            return std::string();
        }();
        if (!privateMounts.empty()) return privateMounts;
        if (mkdir(path.c_str(), 0700) != 0) return "mkdir: " + std::string(strerror(errno));
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") != 0)
            return "mount: " + std::string(strerror(errno));
        path_ = path;
        return "";
    }

    const std::string& path() const { return path_; }

    // Fills the disk with a filler file, then gives back `pages` pages of
    // it. Returns the bytes left free, -1 on failure.
    int64_t FillLeaving(int pages) {
        const std::string filler = path_ + "/filler";
        const int fd = open(filler.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        const std::string block(0x10000, 'f');
        int64_t size = 0;
        for (;;) {
            const ssize_t n = write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        const bool full = errno == ENOSPC;
        const long page = sysconf(_SC_PAGESIZE);
        const int64_t kept = std::max<int64_t>(0, size - int64_t{pages} * page);
        const bool cut = ftruncate(fd, static_cast<off_t>(kept)) == 0;
        close(fd);
        struct statvfs info;
        if (!full || !cut || statvfs(path_.c_str(), &info) != 0) return -1;
        return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    }

    void Unfill() { unlink((path_ + "/filler").c_str()); }

private:
    std::string path_;
};

// The append onto a file on a file system that is nearly full, a few free
// pages at a time: the release succeeds or reports the full disk, and the
// file it leaves passes the checks of a stopped release.
TEST_P(InterruptedAppend, OnANearlyFullFileSystemLeavesAWholeFile) {
    SmallDisk disk;
    const std::string why = disk.Mount(dir_.File("small"));
    if (!why.empty()) GTEST_SKIP() << "no small file system to fill: " << why;
    const std::string onDisk = disk.path() + "/append.avi";
    Tally tally;
    int full = 0;
    for (int pages = 0; pages <= 4; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages left free");
        ASSERT_TRUE(WriteWholeFile(onDisk, original_));
        ASSERT_GE(disk.FillLeaving(pages), 0);
        PAVIFILE file = nullptr;
        ASSERT_EQ(OpenAppend(onDisk, GetParam().next, &file), S_OK);
        const HRESULT hr = AVIFileRelease(file);
        if (hr < 0) {
            EXPECT_EQ(hr, kDiskFull);
            EXPECT_EQ(AVIFileRelease(file), S_OK);
            ++full;
        }
        disk.Unfill();
        ++tally.runs;
        // Checked, and appended to again, on the test's own disk.
        ASSERT_TRUE(WriteWholeFile(path_, ReadWholeFile(onDisk)));
        CheckStoppedFile(&tally);
    }
    std::cout << GetParam().name << ": the disk was full for " << full << " of " << tally.runs
              << " releases\n";
    tally.Print(GetParam().name);
    EXPECT_EQ(tally.wrongSamples, 0);
}

INSTANTIATE_TEST_SUITE_P(Trailers, InterruptedAppend, ::testing::ValuesIn(kTrailerCases),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- A new recording's release stopped part-way ----------------------------

// The chunks a new recording is released with.
struct RecordingCase {
    const char* name;
    ChunkSet chunks;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class InterruptedRecording : public ::testing::TestWithParam<RecordingCase> {};

// Stopped at `place` in any write of its release, a new recording is either
// finished (the repair finds nothing to do), reading whole with no
// file-level data or all of it, and taking an append; or a recording
// whose writer died, which the repair turns into one that reads whole.
void RunRecordingStops(const RecordingCase& c, StopPlace place) {
    TempDir dir;
    const std::string path = dir.File("recording.avi");
    const std::string copy = dir.File("copy.avi");
    const std::vector<SampleWrite> ops = Recording();
    const std::string finished = FinishedRecording(path, ops, c.chunks);
    ASSERT_FALSE(finished.empty());
    ASSERT_EQ(Append(path, kThirdSet), S_OK);
    const std::string third = ReadWholeFile(path);

    std::vector<WriteRecord> writes;
    {
        PAVIFILE file = nullptr;
        ASSERT_EQ(Record(path, ops, c.chunks, &file), S_OK);
        WriteRecorder recorder(path);
        ASSERT_EQ(AVIFileRelease(file), S_OK);
        writes = recorder.writes();
    }
    ASSERT_EQ(FirstDifference(ReadWholeFile(path), finished), -1);
    ASSERT_FALSE(writes.empty());

    Tally tally;
    std::ostringstream outcomes;
    for (size_t i = 0; i < writes.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        for (uint64_t bytes : StopBytes(writes[i], place)) {
            SCOPED_TRACE(Describe(n, writes[i], bytes));
            const auto prepare = [&](PAVIFILE* file) { return Record(path, ops, c.chunks, file); };
            ASSERT_EQ(ReleaseStoppedInChild(prepare, path, n, bytes), kWriteStopStatus);
            ++tally.runs;
            // A copy goes to the repair first, which says which kind the
            // file is without changing a finished one.
            const std::string stopped = ReadWholeFile(path);
            ASSERT_TRUE(WriteWholeFile(copy, stopped));
            const HRESULT repaired = AVIFileRepairA(copy.c_str());
            if (repaired == S_FALSE) {
                EXPECT_EQ(FirstDifference(ReadWholeFile(copy), stopped), -1);
                ExpectReadsAll(copy, ops, &tally);
                const Held held = FileLevelSet(copy, {}, c.chunks);
                outcomes << ' ' << n << '/' << bytes
                         << (held == Held::kNew ? ":finished-new" : ":finished-old");
                EXPECT_EQ(Append(copy, kThirdSet), S_OK);
                EXPECT_EQ(FirstDifference(ReadWholeFile(copy), third), -1) << "append";
            } else {
                EXPECT_EQ(repaired, S_OK) << std::hex << repaired;
                outcomes << ' ' << n << '/' << bytes << ":repaired";
                if (repaired == S_OK) ExpectReadsAll(copy, ops, &tally);
            }
        }
    }
    std::cout << c.name << ": " << writes.size()
              << " writes in a clean release; write/bytes:" << outcomes.str() << "\n";
    tally.Print(c.name);
    EXPECT_EQ(tally.wrongSamples, 0);
}

TEST_P(InterruptedRecording, StoppedBetweenAnyTwoWritesIsFinishedOrRepairable) {
    RunRecordingStops(GetParam(), StopPlace::kBetweenWrites);
}

TEST_P(InterruptedRecording, StoppedInsideAnyWriteIsFinishedOrRepairable) {
    RunRecordingStops(GetParam(), StopPlace::kInsideAWrite);
}

INSTANTIATE_TEST_SUITE_P(Recordings, InterruptedRecording,
                         ::testing::Values(RecordingCase{"WithTwoChunks",
                                                         {{"dat0", Payload(301, 30)},
                                                          {"dat1", Payload(40, 31)}}},
                                           RecordingCase{"WithoutChunks", {}}),
                         [](const ::testing::TestParamInfo<RecordingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvra::avi::testing
