// Faults while writing and finishing. The platform's write limit makes a
// write fail as on a full disk: a failed sample write leaves no trace once
// it is retried (or abandoned), and failures while finishing are reported
// by the release. A child process's file size limit stops the process in
// the middle of a write: the file it leaves only indexes chunks that are
// wholly on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "interface/avi_file_random_access_writer.h"
#include "platform/file.h"
#include "support/write_limit.h"
#include "platform/text.h"
#include "support/avi_walk.h"
#include "support/temp_dir.h"
#include "layout/avi_layout.h"

namespace kelvra::avi::testing {
namespace {

constexpr HRESULT kDiskFull = KELVRA_HRESULT(0x80070070u);
constexpr int kStoppedStatus = 42;  // a child process stopped at its file size limit

// Distinct contents for every chunk of a test.
std::string Bytes(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed * 53 + i * 7 + 1) & 0xFF);
    return s;
}

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The first offset where two files differ, or -1 when they are equal.
int64_t FirstDifference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

// The limits to try between `from` and `to`. Every one when the range is
// small; otherwise the bytes around each chunk boundary and each index
// field of `finished` (a finished file holding the same writes at the same
// places), where one write ends and the next begins, and a sparse stride
// through the rest, where a write is cut at some byte in its middle.
std::vector<int64_t> LimitsBetween(const std::string& finished, int64_t from, int64_t to) {
    std::vector<int64_t> limits;
    if (to - from <= 4096) {
        for (int64_t l = from; l < to; ++l) limits.push_back(l);
        return limits;
    }
    std::vector<int64_t> points = {from, to};
    std::vector<WalkChunk> top;
    EXPECT_EQ(WalkFile(finished, &top), "");
    std::vector<const WalkChunk*> pending;
    for (const WalkChunk& c : top) pending.push_back(&c);
    while (!pending.empty()) {
        const WalkChunk* c = pending.back();
        pending.pop_back();
        const auto o = static_cast<int64_t>(c->offset);
        const int64_t end = o + 8 + c->size;
        points.insert(points.end(), {o, o + 4, o + 8, o + 12, end, end + (c->size & 1)});
        const std::string id = FourccString(c->id);
        if (id == "indx" || id.substr(0, 2) == "ix") {
            const bool super = id == "indx";
            const uint32_t inUse = Get32(finished, c->offset + 12);
            points.insert(points.end(), {o + 16, o + 20, o + 32});
            for (uint32_t k = 0; k <= inUse; ++k) points.push_back(o + 32 + (super ? 16 : 8) * k);
            if (super && inUse > 0) points.push_back(o + 32 + 16 * (inUse - 1) + 12);
        }
        for (const WalkChunk& child : c->children) pending.push_back(&child);
    }
    // About 300 cuts in the middle of writes, at odd distances.
    const int64_t stride = std::max<int64_t>(211, (to - from) / 300) | 1;
    for (int64_t l = from; l < to; l += stride) limits.push_back(l);
    for (int64_t p : points)
        for (int64_t l = p - 2; l <= p + 2; ++l) limits.push_back(l);
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    limits.erase(std::remove_if(limits.begin(), limits.end(),
                                [&](int64_t l) { return l < from || l >= to; }),
                 limits.end());
    return limits;
}

// Where `offset` lies in a walkable file: the chunks around it, innermost
// last, and the distance from the innermost chunk's header.
std::string Where(const std::string& bytes, int64_t offset) {
    std::vector<WalkChunk> top;
    if (!WalkFile(bytes, &top).empty()) return "(file does not walk)";
    std::string path;
    const std::vector<WalkChunk>* level = &top;
    uint64_t base = 0;
    for (bool found = true; found;) {
        found = false;
        for (const WalkChunk& c : *level) {
            if (static_cast<uint64_t>(offset) < c.offset ||
                static_cast<uint64_t>(offset) >= c.offset + 8 + c.size + (c.size & 1))
                continue;
            path.push_back('/');
            path.append(FourccString(c.listType != 0 ? c.listType : c.id));
            base = c.offset;
            level = &c.children;
            found = true;
            break;
        }
    }
    path.append(" +");
    path.append(std::to_string(static_cast<uint64_t>(offset) - base));
    return path;
}

// One sample write: stream number, payload, sample count and, with `ext`,
// the side chunk's bytes.
struct Op {
    int stream;
    std::string data;
    int32_t samples = 1;
    bool ext = false;
    std::string side;
};

Op Plain(int stream, size_t size, int seed, int32_t samples = 1) {
    return Op{stream, Bytes(size, seed), samples, false, ""};
}
Op Ext(int stream, size_t size, size_t sideSize, int seed) {
    return Op{stream, Bytes(size, seed), 1, true, Bytes(sideSize, seed + 100)};
}

struct FileSetup {
    uint32_t firstRiffLimit = kFirstRiffLimit;
    uint32_t avixRiffLimit = kAvixRiffLimit;
    int streams = 1;  // stream 0 is video, the others audio
    std::vector<std::string> fileChunks;  // "EXTN" chunks, registered at creation
};

// A writer handle built with the setup's RIFF limits and used through the
// exported table; releases itself if the test did not.
class Writer {
public:
    Writer(const std::string& path, const FileSetup& setup)
        : path_(path), chunkBytes_(setup.fileChunks) {
        auto* handle = new AviFile_RandomAccessWriter(RiffLimits{setup.firstRiffLimit, setup.avixRiffLimit});
        file_ = reinterpret_cast<PAVIFILE>(static_cast<AviFile*>(handle));
        std::u16string wide;
        EXPECT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
        EXPECT_EQ(handle->Open(wide.c_str()), S_OK);
        for (int s = 0; s < setup.streams; ++s) {
            AVISTREAMINFOA info{};
            info.fccType = s == 0 ? streamtypeVIDEO : streamtypeAUDIO;
            info.dwScale = 1;
            info.dwRate = s == 0 ? 25 : 8000;
            PAVISTREAM stream = nullptr;
            EXPECT_EQ(AVIFileCreateStreamA(file_, &stream, &info), S_OK);
            streams_.push_back(stream);
            next_.push_back(0);
        }
        for (size_t i = 0; i < chunkBytes_.size(); ++i) {
            const uint32_t id = KELVRA_FOURCC('d', 'a', 't', '0' + i);
            EXPECT_EQ(AVIFileWriteData(file_, id, chunkBytes_[i].data(),
                                       static_cast<int32_t>(chunkBytes_[i].size())),
                      S_OK);
        }
    }
    ~Writer() {
        testing::SetWriteLimitForTesting(path_, -1);
        if (file_ != nullptr) Release();
    }

    // Writes at the stream's next sample, or at `lStart` when given.
    HRESULT Do(const Op& op, int32_t lStart = -1) {
        PAVISTREAM s = streams_.at(static_cast<size_t>(op.stream));
        int32_t& next = next_[static_cast<size_t>(op.stream)];
        const int32_t at = lStart < 0 ? next : lStart;
        const auto size = static_cast<int32_t>(op.data.size());
        const HRESULT hr =
            op.ext ? AVIStreamWriteExt(s, at, op.samples, op.data.data(), size, AVIIF_KEYFRAME,
                                       nullptr, nullptr, op.side.data(),
                                       static_cast<int32_t>(op.side.size()))
                   : AVIStreamWrite(s, at, op.samples, op.data.data(), size, AVIIF_KEYFRAME,
                                    nullptr, nullptr);
        if (hr >= 0) next += op.samples;
        return hr;
    }
    void DoAll(const std::vector<Op>& ops) {
        for (const Op& op : ops) EXPECT_EQ(Do(op), S_OK);
    }
    int32_t next(int stream) const { return next_.at(static_cast<size_t>(stream)); }
    void ReleaseStreams() {
        for (PAVISTREAM s : streams_) EXPECT_EQ(AVIStreamRelease(s), S_OK);
        streams_.clear();
    }
    HRESULT Release() {
        ReleaseStreams();
        HRESULT hr = AVIFileRelease(file_);
        if (hr >= 0) file_ = nullptr;
        return hr;
    }
    PAVIFILE file() const { return file_; }

private:
    std::string path_;
    std::vector<std::string> chunkBytes_;  // the trailer chunks' buffers
    PAVIFILE file_ = nullptr;
    std::vector<PAVISTREAM> streams_;
    std::vector<int32_t> next_;
};

// ---- A failed write leaves no trace -------------------------------------

// `faulted` fails at every limit between the file size before it and the
// size it reaches; the writes in `between` follow the failure, then the
// faulted write is retried (or, without `retry`, never written) and
// `after` follows. The finished file must equal one written without the
// fault.
struct FaultCase {
    const char* name;
    FileSetup setup;
    std::vector<Op> before;
    Op faulted;
    std::vector<Op> between;
    bool retry;
    std::vector<Op> after;
};

std::vector<Op> Concat(std::initializer_list<const std::vector<Op>*> parts) {
    std::vector<Op> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
}

void RunFaultCase(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("fault.avi");

    // The sizes around the faulted write, and a finished file with it as
    // the last write, for the limits to try.
    int64_t sizeBefore = 0, sizeAfter = 0;
    std::string probe;
    {
        Writer w(path, c.setup);
        w.DoAll(c.before);
        sizeBefore = SizeOf(path);
        ASSERT_EQ(w.Do(c.faulted), S_OK);
        sizeAfter = SizeOf(path);
        ASSERT_EQ(w.Release(), S_OK);
        probe = ReadWholeFile(path);
    }
    ASSERT_LT(sizeBefore, sizeAfter);
    // The file written without the fault.
    const std::vector<Op> tail = c.retry ? std::vector<Op>{c.faulted} : std::vector<Op>{};
    const std::vector<Op> referenceOps = Concat({&c.before, &c.between, &tail, &c.after});
    std::string reference;
    {
        Writer w(path, c.setup);
        w.DoAll(referenceOps);
        ASSERT_EQ(w.Release(), S_OK);
        reference = ReadWholeFile(path);
    }
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(reference, &top), "");

    for (int64_t limit : LimitsBetween(probe, sizeBefore, sizeAfter)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, c.setup);
        w.DoAll(c.before);
        testing::SetWriteLimitForTesting(path, limit);
        ASSERT_EQ(w.Do(c.faulted), kDiskFull);
        testing::SetWriteLimitForTesting(path, -1);
        // The cursor stayed: the sample after the faulted ones is refused.
        const int32_t next = w.next(c.faulted.stream);
        ASSERT_EQ(w.Do(c.faulted, next + c.faulted.samples), E_INVALIDARG);
        w.DoAll(c.between);
        if (c.retry) {
            ASSERT_EQ(w.Do(c.faulted, next), S_OK);
        }
        w.DoAll(c.after);
        ASSERT_EQ(w.Release(), S_OK);
        const int64_t differs = FirstDifference(ReadWholeFile(path), reference);
        ASSERT_EQ(differs, -1) << "the reference holds " << Where(reference, differs)
                               << " there; the faulted write began at " << sizeBefore;
    }
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedWrite, LeavesNoTrace) { RunFaultCase(GetParam()); }

FileSetup Streams(int streams) {
    FileSetup s;
    s.streams = streams;
    return s;
}

FileSetup SmallRiffs(int streams) {
    FileSetup s;
    s.firstRiffLimit = 0x20000;
    s.avixRiffLimit = 0x30000;
    s.streams = streams;
    return s;
}

FileSetup WithTrailer(int streams) {
    FileSetup s;
    s.streams = streams;
    s.fileChunks = {Bytes(5, 90), Bytes(2, 91)};
    return s;
}

const FaultCase kFaultCases[] = {
    {"data chunk",
     FileSetup{},
     {Plain(0, 1001, 1), Plain(0, 600, 2)},
     Plain(0, 333, 3, 2),
     {},
     true,
     {Plain(0, 50, 4)}},
    {"data and side chunk",
     FileSetup{},
     {Plain(0, 1001, 1)},
     Ext(0, 301, 7, 2),
     {},
     true,
     {Ext(0, 20, 0, 3), Plain(0, 9, 4)}},
    {"first write of a stream, which begins its standard index",
     Streams(2),
     {Plain(0, 500, 1)},
     Plain(1, 101, 2, 40),
     {},
     true,
     {Plain(0, 400, 3), Plain(1, 99, 4)}},
    {"first write of the file, which lays out the header area",
     FileSetup{},
     {},
     Plain(0, 257, 1),
     {},
     true,
     {Plain(0, 100, 2)}},
    {"write that begins an AVIX RIFF",
     SmallRiffs(1),
     {Plain(0, 9001, 1), Plain(0, 9001, 2), Plain(0, 9001, 3)},
     Plain(0, 9001, 4),
     {},
     true,
     {Plain(0, 9001, 5)}},
    {"write that begins an AVIX RIFF and a standard index",
     SmallRiffs(2),
     {Plain(0, 9001, 1), Plain(0, 9001, 2), Plain(0, 9001, 3)},
     Plain(1, 9001, 4),
     {},
     true,
     {Plain(0, 9001, 5), Plain(1, 9001, 6)}},
    {"retried after another stream begins its standard index",
     Streams(2),
     {Plain(0, 500, 1)},
     Plain(0, 601, 2),
     {Plain(1, 77, 3)},
     true,
     {}},
    {"never retried, then the trailer",
     WithTrailer(1),
     {Plain(0, 500, 1)},
     Plain(0, 601, 2),
     {},
     false,
     {}},
};

// The case's words, capitalised and joined.
std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        wordStart = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWrite, ::testing::ValuesIn(kFaultCases), CaseName);

// ---- The file on disk after an abrupt stop --------------------------------

void ExitOnFileSizeSignal(int) { _exit(kStoppedStatus); }

// Runs `ops` in a child process whose file size limit is `limit`. The
// write that would pass the limit stores what fits and stops the process
// on the spot, before the writer can react to the failure, as a power cut
// would. Returns how many writes succeeded before the stop, or -1 if the
// process was not stopped that way.
int WriteUntilStopped(const std::string& path, const FileSetup& setup, const std::vector<Op>& ops,
                      int64_t limit) {
    int progress[2];
    if (pipe(progress) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(progress[0]);
        struct sigaction action {};
        action.sa_handler = ExitOnFileSizeSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, nullptr);
        const struct rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
        Writer w(path, setup);
        for (const Op& op : ops) {
            if (w.Do(op) < 0) _exit(3);  // failed without being stopped
            if (write(progress[1], "+", 1) != 1) _exit(4);
        }
        _exit(0);
    }
    close(progress[1]);
    int succeeded = 0;
    char mark;
    while (read(progress[0], &mark, 1) == 1) ++succeeded;
    close(progress[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kStoppedStatus) return -1;
    return succeeded;
}

// Whatever the byte at which the process stops, every index entry on disk
// describes a chunk that is wholly there, pad byte and side chunk
// included, and the indexes list exactly the writes that succeeded.
TEST(AbruptStop, IndexesOnlyChunksWhollyOnDisk) {
    const FileSetup setup = SmallRiffs(2);
    // The first audio write begins its standard index and an AVIX RIFF.
    const std::vector<Op> ops = {Plain(0, 1001, 1), Plain(1, 333, 2),  Ext(0, 500, 11, 3),
                                 Plain(1, 64, 4),   Ext(1, 7, 0, 5),   Plain(0, 9001, 6),
                                 Plain(1, 3, 7)};
    TempDir dir;
    const std::string path = dir.File("stop.avi");
    int64_t dataEnd = 0;
    std::string finished;
    {
        Writer w(path, setup);
        w.DoAll(ops);
        dataEnd = SizeOf(path);
        ASSERT_EQ(w.Release(), S_OK);
        finished = ReadWholeFile(path);
    }
    int lastSucceeded = 0;
    for (int64_t limit : LimitsBetween(finished, 0, dataEnd)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const int succeeded = WriteUntilStopped(path, setup, ops, limit);
        ASSERT_GE(succeeded, 0);
        ASSERT_LT(succeeded, static_cast<int>(ops.size()));
        ASSERT_GE(succeeded, lastSucceeded);  // a higher limit never lets fewer writes through
        lastSucceeded = succeeded;
        std::vector<std::vector<const Op*>> written(2);
        for (int i = 0; i < succeeded; ++i)
            written[static_cast<size_t>(ops[i].stream)].push_back(&ops[i]);
        const std::string bytes = ReadWholeFile(path);
        if (succeeded == 0) continue;  // the header area may be incomplete

        // The header list as laid out, walked on its own.
        const std::string hdrlList = bytes.substr(12, 8 + uint64_t{Get32(bytes, 16)});
        std::vector<WalkChunk> header;
        ASSERT_EQ(WalkFile(hdrlList, &header), "");
        ASSERT_EQ(header.size(), 1u);
        const std::vector<const WalkChunk*> strls = header[0].FindAll("strl");
        ASSERT_EQ(strls.size(), 2u);
        for (size_t s = 0; s < 2; ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            const WalkChunk* indx = strls[s]->Find("indx");
            ASSERT_NE(indx, nullptr);
            std::vector<IndexedChunk> chunks;
            ASSERT_EQ(ReadStreamIndex(bytes, 12 + indx->offset, &chunks), "");
            ASSERT_EQ(chunks.size(), written[s].size());
            for (size_t i = 0; i < chunks.size(); ++i) {
                SCOPED_TRACE("chunk " + std::to_string(i));
                const Op& op = *written[s][i];
                const IndexedChunk& c = chunks[i];
                ASSERT_EQ(bytes.substr(c.headerOffset + 8, c.size), op.data);
                uint64_t end = c.headerOffset + 8 + c.size + (c.size & 1);
                ASSERT_LE(end, bytes.size());  // the pad byte is there
                if (c.size & 1) {
                    EXPECT_EQ(bytes[c.headerOffset + 8 + c.size], '\0');
                }
                if (op.ext) {
                    ASSERT_EQ(FourccString(Get32(bytes, end)), "SxS ");
                    ASSERT_EQ(Get32(bytes, end + 4), op.side.size());
                    ASSERT_EQ(bytes.substr(end + 8, op.side.size()), op.side);
                    end += 8 + op.side.size() + (op.side.size() & 1);
                    ASSERT_LE(end, bytes.size());
                }
            }
        }
    }
}

// ---- Failures while finishing ----------------------------------------------

// A release that cannot finish the file reports the failure and keeps the
// handle; the second release then returns 0 and destroys it.
void ExpectReleaseFailsThenSucceeds(Writer& w) {
    EXPECT_EQ(w.Release(), kDiskFull);
    EXPECT_NE(w.file(), nullptr);
    EXPECT_EQ(w.Release(), S_OK);
    EXPECT_EQ(w.file(), nullptr);
}

// The disk fills while the "EXTN" or "END " RIFF is written. (The header
// update that follows only rewrites bytes inside the file, which a size
// limit cannot make fail.)
TEST(FinishFailure, TrailerFailuresAreReported) {
    const FileSetup setup = WithTrailer(1);
    const std::vector<Op> ops = {Plain(0, 1001, 1), Ext(0, 20, 3, 2)};
    TempDir dir;
    const std::string path = dir.File("finish.avi");
    int64_t dataEnd = 0, fileEnd = 0;
    std::string finished;
    {
        Writer w(path, setup);
        w.DoAll(ops);
        dataEnd = SizeOf(path);
        ASSERT_EQ(w.Release(), S_OK);
        finished = ReadWholeFile(path);
        fileEnd = static_cast<int64_t>(finished.size());
    }
    ASSERT_LT(dataEnd, fileEnd);
    for (int64_t limit : LimitsBetween(finished, dataEnd, fileEnd)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, setup);
        w.DoAll(ops);
        testing::SetWriteLimitForTesting(path, limit);
        ExpectReleaseFailsThenSucceeds(w);
    }
}

// No sample was written: the header area is laid out at release, and a
// failure there or in the trailer is reported.
TEST(FinishFailure, HeaderLayoutAtReleaseIsReported) {
    const FileSetup setup = Streams(2);
    TempDir dir;
    const std::string path = dir.File("empty.avi");
    std::string finished;
    {
        Writer w(path, setup);
        ASSERT_EQ(w.Release(), S_OK);
        finished = ReadWholeFile(path);
    }
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(finished, &top), "");
    for (int64_t limit : LimitsBetween(finished, 0, static_cast<int64_t>(finished.size()))) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Writer w(path, setup);
        testing::SetWriteLimitForTesting(path, limit);
        ExpectReleaseFailsThenSucceeds(w);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
