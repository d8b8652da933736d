// Writers stopped part-way by a child process's file size limit.
#include "support/stopped_files.h"

#include <gtest/gtest.h>

// Stopping a writer needs a child process with a file size limit, which
// Windows lacks: there, only the set-up writer and finished files are built.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {

#if !defined(_WIN32)
namespace {

// Makes AVI files that break off in the middle of writing, and finished ones to set beside them.
// SetupWriter opens a file, creates its streams and file chunks, and writes samples at running
// positions. ForEachStoppedFile writes the file once in full, has LimitsBetween choose offsets to
// cut at, and repeats the same writes for each offset in a forked child whose file size limit is
// that offset. The child sends one byte through a pipe for each write that succeeded, and the
// parent counts them.
constexpr int kStoppedStatus = 42;  // a child process stopped at its file size limit

// _exit may be called in a signal handler and runs no destructors, so the file stays as the
// stopped write left it.
void ExitOnFileSizeSignal(int) { _exit(kStoppedStatus); }

}  // namespace
#endif

SampleWrite Plain(int stream, size_t size, int seed, int32_t samples) {
    return SampleWrite{stream, Payload(size, seed), samples, false, ""};
}

SampleWrite Ext(int stream, size_t size, size_t sideSize, int seed) {
    return SampleWrite{stream, Payload(size, seed), 1, true, Payload(sideSize, seed + 100)};
}

std::vector<SampleWrite> Concat(std::initializer_list<const std::vector<SampleWrite>*> parts) {
    std::vector<SampleWrite> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
}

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
    // One odd length and one even, so that one chunk needs RIFF's pad byte and the other does not.
    s.fileChunks = {Payload(5, 90), Payload(2, 91)};
    return s;
}

HRESULT OpenThroughTable(const std::string& path, const FileSetup& setup, PAVIFILE* file) {
    if (setup.firstRiffLimit != 0 || setup.avixRiffLimit != 0) {
        ADD_FAILURE() << "the exported table cannot set RIFF limits: pass an opener that can";
        return E_INVALIDARG;
    }
    return AVIFileCreateRandomAccessWriterA(file, path.c_str());
}

SetupWriter::SetupWriter(const std::string& path, const FileSetup& setup, const WriterOpener& open)
    : path_(path), chunkBytes_(setup.fileChunks) {
    EXPECT_EQ(open(path, setup, &file_), S_OK);
    for (int s = 0; s < setup.streams; ++s) {
        AVISTREAMINFOA info{};
        // Video streams come first: with streams 3 and videoStreams 1, stream 0 is video and 1 and
        // 2 are audio.
        const bool video = s < setup.videoStreams;
        info.fccType = video ? streamtypeVIDEO : streamtypeAUDIO;
        info.dwScale = 1;
        info.dwRate = video ? 25 : 8000;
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

SetupWriter::~SetupWriter() {
    if (file_ != nullptr) Release();
}

HRESULT SetupWriter::Do(const SampleWrite& op, int32_t lStart) {
    // at() throws for a stream number out of range, and for any number once ReleaseStreams has
    // emptied the list, so the plain index into next_ below is covered.
    PAVISTREAM s = streams_.at(static_cast<size_t>(op.stream));
    int32_t& next = next_[static_cast<size_t>(op.stream)];
    // A negative lStart means the stream's running position.
    const int32_t at = lStart < 0 ? next : lStart;
    const auto size = static_cast<int32_t>(op.data.size());
    const HRESULT hr =
        op.ext ? AVIStreamWriteExt(s, at, op.samples, op.data.data(), size, AVIIF_KEYFRAME, nullptr,
                                   nullptr, op.side.data(), static_cast<int32_t>(op.side.size()))
               : AVIStreamWrite(s, at, op.samples, op.data.data(), size, AVIIF_KEYFRAME, nullptr,
                                nullptr);
    // A failed write leaves the position alone, so the next one goes to the same sample.
    if (hr >= 0) next += op.samples;
    return hr;
}

void SetupWriter::DoAll(const std::vector<SampleWrite>& ops) {
    for (const SampleWrite& op : ops) EXPECT_EQ(Do(op), S_OK);
}

void SetupWriter::ReleaseStreams() {
    for (PAVISTREAM s : streams_) EXPECT_EQ(AVIStreamRelease(s), S_OK);
    // Emptying the list keeps a second call from releasing the same streams twice.
    streams_.clear();
}

HRESULT SetupWriter::Release() {
    ReleaseStreams();
    HRESULT hr = AVIFileRelease(file_);
    // After a failure the handle is kept, so Release can be called again, and the destructor will
    // do so.
    if (hr >= 0) file_ = nullptr;
    return hr;
}

std::vector<int64_t> LimitsBetween(const std::string& finished, int64_t from, int64_t to) {
    std::vector<int64_t> limits;
    // A short range is tried at every byte; `to` itself is left out.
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
        // The pointers lead into `top` and its children, so `top` must not change during this
        // walk.
        pending.pop_back();
        const auto o = static_cast<int64_t>(c->offset);
        const int64_t end = o + 8 + c->size;
        // These are the edges of the id, the size field, the first four data bytes, the data and
        // its padding. A 5-byte chunk at 100 ends at 113, and at 114 with its pad byte.
        points.insert(points.end(), {o, o + 4, o + 8, o + 12, end, end + (c->size & 1)});
        const std::string id = FourccString(c->id);
        if (id == "indx" || id.substr(0, 2) == "ix") {
            const bool super = id == "indx";
            // The number of entries in use lies 4 bytes into the index data, after the 8-byte
            // chunk header.
            const uint32_t inUse = Get32(finished, c->offset + 12);
            points.insert(points.end(), {o + 16, o + 20, o + 32});
            // Entries start at 32, after the header and 24 bytes of fixed fields, and take 16
            // bytes in a super index or 8 in a standard one. Running k up to inUse itself adds the
            // end of the last entry.
            for (uint32_t k = 0; k <= inUse; ++k) points.push_back(o + 32 + (super ? 16 : 8) * k);
            // This is inside the last super index entry, after its offset and size but before its
            // duration.
            if (super && inUse > 0) points.push_back(o + 32 + 16 * (inUse - 1) + 12);
        }
        for (const WalkChunk& child : c->children) pending.push_back(&child);
    }
    // About 300 cuts in the middle of writes, at odd distances.
    const int64_t stride = std::max<int64_t>(211, (to - from) / 300) | 1;
    // The stride is at least 211 and made odd, so the cuts do not keep to one alignment: a range
    // of 300000 gives 1000, made 1001.
    for (int64_t l = from; l < to; l += stride) limits.push_back(l);
    for (int64_t p : points)
        for (int64_t l = p - 2; l <= p + 2; ++l) limits.push_back(l);
    // unique removes only neighbours that are equal, so the sort has to come first.
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    // The two bytes tried on either side of a point can lie outside the range, and `to` was itself
    // a point.
    limits.erase(std::remove_if(limits.begin(), limits.end(),
                                [&](int64_t l) { return l < from || l >= to; }),
                 limits.end());
    return limits;
}

#if !defined(_WIN32)
int WriteUntilStopped(const std::string& path, const FileSetup& setup,
                      const std::vector<SampleWrite>& ops, int64_t limit,
                      const WriterOpener& open) {
    int progress[2];
    if (pipe(progress) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(progress[0]);
        struct sigaction action {};
        action.sa_handler = ExitOnFileSizeSignal;
        sigemptyset(&action.sa_mask);
        // The handler must be in place before the limit is set; by default SIGXFSZ kills the
        // process, which the parent would not count as a proper stop.
        sigaction(SIGXFSZ, &action, nullptr);
        const struct rlimit size { static_cast<rlim_t>(limit), static_cast<rlim_t>(limit) };
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
        // Opening the file and writing the set-up's chunks can already reach the limit; the count
        // is then 0.
        SetupWriter w(path, setup, open);
        for (const SampleWrite& op : ops) {
            if (w.Do(op) < 0) _exit(3);  // failed without being stopped
            if (write(progress[1], "+", 1) != 1) _exit(4);
        }
        // Reached when the limit never stopped a write. The parent then returns -1, as it does for
        // every exit status but kStoppedStatus.
        _exit(0);
    }
    // The parent's copy of the write end has to go first, or the read loop would never see the end
    // of the pipe.
    close(progress[1]);
    int succeeded = 0;
    char mark;
    while (read(progress[0], &mark, 1) == 1) ++succeeded;
    close(progress[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child with many marks to send cannot block on
    // a full pipe while the parent waits for it.
    if (waitpid(child, &status, 0) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kStoppedStatus) return -1;
    return succeeded;
}

#endif

FinishedFile WriteFinished(const std::string& path, const FileSetup& setup,
                           const std::vector<SampleWrite>& ops, const WriterOpener& open) {
    FinishedFile f;
    SetupWriter w(path, setup, open);
    w.DoAll(ops);
    // The size is taken before the release, so dataEnd leaves out whatever closing the file adds.
    f.dataEnd = FileSize(path);
    EXPECT_EQ(w.Release(), S_OK);
    f.bytes = ReadWholeFile(path);
    return f;
}

#if !defined(_WIN32)
StoppedFile StopAfter(const std::string& path, const FileSetup& setup,
                      const std::vector<SampleWrite>& ops, int64_t limit,
                      const WriterOpener& open) {
    StoppedFile f;
    f.limit = limit;
    f.succeeded = WriteUntilStopped(path, setup, ops, limit, open);
    f.bytes = ReadWholeFile(path);
    return f;
}

void ForEachStoppedFile(const std::string& path, const FileSetup& setup,
                        const std::vector<SampleWrite>& ops,
                        const std::function<void(const StoppedFile&)>& visit,
                        const WriterOpener& open) {
    const FinishedFile finished = WriteFinished(path, setup, ops, open);
    // Each run writes to the same path again; the finished bytes are already held in memory.
    for (int64_t limit : LimitsBetween(finished.bytes, 0, finished.dataEnd)) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        visit(StopAfter(path, setup, ops, limit, open));
        // A fatal assertion only returns from the visitor, so the loop has to check for it and
        // stop.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

#endif

}  // namespace kelvra::avi::testing
