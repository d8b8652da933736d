// Test support: files whose writer stopped part-way. A set-up (streams,
// RIFF limits, file-level chunks) and a list of sample writes are run in
// a child process whose file size limit cuts the file at a chosen byte:
// the write that would pass it stores what fits and the process stops on
// the spot, as at a power cut. The limits to try lie around every
// structure boundary of the finished file, plus a stride through the
// writes in between. Only the exported table is used; the program brings
// the library (the shared library, or the interface layer).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::avi::testing {

// One sample write: stream number, payload, sample count and, with `ext`,
// the side chunk's bytes.
struct SampleWrite {
    int stream = 0;
    std::string data;
    int32_t samples = 1;
    bool ext = false;
    std::string side;
};
SampleWrite Plain(int stream, size_t size, int seed, int32_t samples = 1);
SampleWrite Ext(int stream, size_t size, size_t sideSize, int seed);
// The writes of several lists, in order.
std::vector<SampleWrite> Concat(std::initializer_list<const std::vector<SampleWrite>*> parts);

// What a test file holds besides its samples.
struct FileSetup {
    uint32_t firstRiffLimit = 0;  // 0: the library's own RIFF limits
    uint32_t avixRiffLimit = 0;
    int streams = 1;                      // stream 0 is video (25/s), the others audio (8000/s)
    int videoStreams = 1;                 // or so many streams from 0 are video
    std::vector<std::string> fileChunks;  // file-level chunks "dat0", "dat1", ...
};
FileSetup Streams(int streams);
// RIFF limits small enough that a few writes begin AVIX RIFFs.
FileSetup SmallRiffs(int streams);
// Two file-level chunks (odd and even size) for the EXTN trailer.
FileSetup WithTrailer(int streams);

// Creates the writer for `path`; the set-up's RIFF limits must be honoured.
using WriterOpener =
    std::function<HRESULT(const std::string& path, const FileSetup& setup, PAVIFILE* file)>;
// AVIFileCreateRandomAccessWriterA; fails the test for a set-up that asks
// for other RIFF limits, which the exported table cannot set.
HRESULT OpenThroughTable(const std::string& path, const FileSetup& setup, PAVIFILE* file);

// A writer with the set-up's streams and file-level chunks, used through
// the exported table; releases itself if the test did not.
class SetupWriter {
public:
    SetupWriter(const std::string& path, const FileSetup& setup,
                const WriterOpener& open = OpenThroughTable);
    virtual ~SetupWriter();
    SetupWriter(const SetupWriter&) = delete;
    SetupWriter& operator=(const SetupWriter&) = delete;

    // Writes at the stream's next sample, or at `lStart` when given.
    HRESULT Do(const SampleWrite& op, int32_t lStart = -1);
    // Each write must succeed.
    void DoAll(const std::vector<SampleWrite>& ops);
    int32_t next(int stream) const { return next_.at(static_cast<size_t>(stream)); }
    void ReleaseStreams();
    // The file's release result; the handle is kept when it fails.
    HRESULT Release();
    // The handle is gone: a release freed it while reporting a failure.
    void Forget() { file_ = nullptr; }
    PAVIFILE file() const { return file_; }
    // Stream `s`'s handle, until ReleaseStreams.
    PAVISTREAM stream(int s) const { return streams_.at(static_cast<size_t>(s)); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> chunkBytes_;  // the file-level chunks' buffers
    PAVIFILE file_ = nullptr;
    std::vector<PAVISTREAM> streams_;
    std::vector<int32_t> next_;
};

// The limits to try between `from` and `to`: every one when the range is
// small; otherwise the bytes around each chunk boundary and each index
// field of `finished` (a finished file holding the same writes at the
// same places), and a sparse stride through the rest.
std::vector<int64_t> LimitsBetween(const std::string& finished, int64_t from, int64_t to);

// Runs `ops` in a child process whose file size limit is `limit`.
// Returns how many writes succeeded before the stop, or -1 if the process
// was not stopped by the limit (it finished, or a write failed).
int WriteUntilStopped(const std::string& path, const FileSetup& setup,
                      const std::vector<SampleWrite>& ops, int64_t limit,
                      const WriterOpener& open = OpenThroughTable);

// The file after all of `ops` and a release, and its size before the
// release (where the sample data ends).
struct FinishedFile {
    std::string bytes;
    int64_t dataEnd = 0;
};
FinishedFile WriteFinished(const std::string& path, const FileSetup& setup,
                           const std::vector<SampleWrite>& ops,
                           const WriterOpener& open = OpenThroughTable);

// A file whose writer stopped at `limit` bytes.
struct StoppedFile {
    int64_t limit = 0;
    int succeeded = -1;  // writes that succeeded before the stop; -1: not stopped
    std::string bytes;
};
StoppedFile StopAfter(const std::string& path, const FileSetup& setup,
                      const std::vector<SampleWrite>& ops, int64_t limit,
                      const WriterOpener& open = OpenThroughTable);
// Calls `visit` with the file stopped at each limit of LimitsBetween over
// the sample data of the finished file, in increasing order. `path` is
// rewritten for each one.
void ForEachStoppedFile(const std::string& path, const FileSetup& setup,
                        const std::vector<SampleWrite>& ops,
                        const std::function<void(const StoppedFile&)>& visit,
                        const WriterOpener& open = OpenThroughTable);

}  // namespace kelvra::avi::testing
