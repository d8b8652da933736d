// How a sample's index fields reach the file. Through the mappings of the
// index chunks an ordinary sample costs one write, the data's, and the
// index is current for any reader of the file, in this process or
// another, as soon as the write call returns. Where the system refuses the
// mappings the fields are written in place: the file is byte for byte the
// same, and a full disk still leaves no trace.
// Holes and child processes are POSIX's: the Windows build leaves out the
// hole checks and reads the file from this process only.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/result.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace kelvra::avi::testing {
namespace {

// While it lives, the system refuses every mapping, as it may for lack of
// memory or on a file system that cannot map files.
class MappingsRefused {
public:
    MappingsRefused() { platform::SetMapRefusalHook(&Refuse); }
    ~MappingsRefused() { platform::SetMapRefusalHook(nullptr); }
    MappingsRefused(const MappingsRefused&) = delete;
    MappingsRefused& operator=(const MappingsRefused&) = delete;

private:
    static HRESULT Refuse(const std::string&, int64_t, uint64_t) { return E_OUTOFMEMORY; }
};

// Refuses the mapping of one region of one file while it lives, as the
// system may for one mapping among many; every other mapping goes ahead.
class OneMappingRefused {
public:
    OneMappingRefused(const std::string& path, int64_t offset) {
        path_ = path;
        offset_ = offset;
        refusals_ = 0;
        platform::SetMapRefusalHook(&Refuse);
    }
    ~OneMappingRefused() { platform::SetMapRefusalHook(nullptr); }
    OneMappingRefused(const OneMappingRefused&) = delete;
    OneMappingRefused& operator=(const OneMappingRefused&) = delete;
    int refusals() const { return refusals_; }

private:
    static HRESULT Refuse(const std::string& path, int64_t offset, uint64_t) {
        if (path != path_ || offset != offset_) return S_OK;
        ++refusals_;
        return E_OUTOFMEMORY;
    }
    static inline std::string path_;
    static inline int64_t offset_ = -1;
    static inline int refusals_ = 0;
};

// Counts the writes that reach the system while it lives.
class WriteCounter {
public:
    WriteCounter() {
        writes_ = 0;
        platform::SetWriteLimitHook(&Count);
    }
    ~WriteCounter() { platform::SetWriteLimitHook(nullptr); }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;
    int writes() const { return writes_; }

private:
    static uint64_t Count(const std::string&, int64_t, uint64_t size) {
        ++writes_;
        return size;
    }
    static inline std::atomic<int> writes_{0};
};

#if !defined(_WIN32)
// The offset of the first hole at or after `offset` in the file at
// `path` (its size when there is none), or -1 when it cannot be told.
int64_t NextHole(const std::string& path, int64_t offset) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const off_t hole = lseek(fd, offset, SEEK_HOLE);
    close(fd);
    return hole;
}

// Whether the file system keeps holes in files (a file written only at
// 1 MiB has one before).
bool FileSystemKeepsHoles(const std::string& dir) {
    const std::string probe = dir + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = pwrite(fd, "x", 1, 1 << 20) == 1;
    close(fd);
    const bool keeps = written && NextHole(probe, 0) == 0;
    unlink(probe.c_str());
    return keeps;
}

#endif

// Two streams, with small RIFFs so that AVIX RIFFs, and with them new
// standard indexes, begin along the way; side data on some samples.
std::vector<SampleWrite> Recording() {
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 60; ++i) {
        ops.push_back(i % 3 == 0 ? Ext(0, 1500 + 7 * static_cast<size_t>(i), 5, i)
                                 : Plain(0, 900 + static_cast<size_t>(i), i));
        ops.push_back(Plain(1, 320 + static_cast<size_t>(i % 2), 1000 + i));
    }
    return ops;
}

// What a reader of `bytes` finds in stream `s`'s index (the super index
// in the header area's s-th "indx" chunk), checked against the writes the
// stream has had, in order: each chunk it indexes must be the next of
// them, whole. `*chunks` receives how many it indexes, `*duration` the
// sum of the super index durations and `*samples` the samples of the
// writes indexed. "" or what is wrong.
std::string ReadIndexed(const std::string& bytes, size_t s,
                        const std::vector<const SampleWrite*>& written, size_t* chunks,
                        uint64_t* duration, uint64_t* samples) {
    size_t indx = bytes.find("indx");
    for (size_t k = 0; k < s && indx != std::string::npos; ++k) indx = bytes.find("indx", indx + 4);
    if (indx == std::string::npos) return "no indx";
    std::vector<IndexedChunk> found;
    std::vector<uint32_t> durations;
    const std::string error = ReadStreamIndex(bytes, indx, &found, &durations);
    if (!error.empty()) return error;
    if (found.size() > written.size()) {
        return std::to_string(found.size()) + " chunks indexed of " +
               std::to_string(written.size()) + " written";
    }
    *samples = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].size != written[i]->data.size() ||
            bytes.substr(found[i].headerOffset + 8, found[i].size) != written[i]->data)
            return "chunk " + std::to_string(i) + " is not the one written";
        *samples += static_cast<uint64_t>(written[i]->samples);
    }
    *chunks = found.size();
    *duration = std::accumulate(durations.begin(), durations.end(), uint64_t{0});
    return "";
}

// Three streams with small RIFFs, so that AVIX RIFFs begin along the way;
// side data on some samples, two samples in some chunks. The third
// stream's chunks are many and small: its second standard index begins,
// when the first is full, in an AVIX RIFF.
std::vector<SampleWrite> ThreeStreamRecording() {
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 60; ++i) {
        ops.push_back(i % 4 == 0 ? Ext(0, 2400 + 5 * static_cast<size_t>(i), 3, i)
                                 : Plain(0, 1800 + static_cast<size_t>(i), i));
        ops.push_back(Plain(1, 300 + static_cast<size_t>(i % 3), 1000 + i));
        for (int k = 0; k < 70; ++k) ops.push_back(Plain(2, 9, 2000 + k, 1 + k % 2));
    }
    return ops;
}

std::string Record(const std::string& path, const std::vector<SampleWrite>& ops) {
    SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
    w.DoAll(ops);
    EXPECT_EQ(w.Release(), S_OK);
    return ReadWholeFile(path);
}

std::string Record3(const std::string& path, const std::vector<SampleWrite>& ops) {
    SetupWriter w(path, SmallRiffs(3), OpenWithLimits);
    w.DoAll(ops);
    EXPECT_EQ(w.Release(), S_OK);
    return ReadWholeFile(path);
}

// Reads every sample of `stream` by its number, each chunk once, and
// compares it with the write that made it.
void ExpectSamplesRead(PAVISTREAM stream, const std::vector<const SampleWrite*>& written) {
    int32_t sample = 0;
    std::string buffer(4096, '\0');
    for (size_t i = 0; i < written.size(); ++i) {
        int32_t bytes = 0;
        ASSERT_EQ(AVIStreamRead(stream, sample, written[i]->samples, buffer.data(),
                                static_cast<int32_t>(buffer.size()), &bytes, nullptr),
                  S_OK)
            << "chunk " << i;
        ASSERT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), written[i]->data) << "chunk " << i;
        sample += written[i]->samples;
    }
}

TEST(IndexStores, AnOrdinarySampleCostsOneWrite) {
    TempDir dir;
    const std::string path = dir.File("writes.avi");
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "written in place");
        std::unique_ptr<MappingsRefused> refused;
        if (!mapped) refused = std::make_unique<MappingsRefused>();
        SetupWriter w(path, Streams(1));
        // The first sample lays out the header area and begins the
        // standard index.
        ASSERT_EQ(w.Do(Plain(0, 100, 0)), S_OK);
        int writes = 0;
        {
            WriteCounter counter;
            for (int i = 1; i <= 100; ++i) ASSERT_EQ(w.Do(Plain(0, 100 + i, i)), S_OK);
            writes = counter.writes();
        }
        // In place: the entry, the count and the duration besides the data.
        EXPECT_EQ(writes, mapped ? 100 : 400);
        ASSERT_EQ(w.Release(), S_OK);
    }
}

TEST(IndexStores, WithoutMappingsTheFileIsTheSame) {
    TempDir dir;
    const std::vector<SampleWrite> ops = Recording();
    const std::string mapped = Record(dir.File("mapped.avi"), ops);
    std::string inPlace;
    {
        MappingsRefused refused;
        inPlace = Record(dir.File("in-place.avi"), ops);
    }
    ASSERT_GT(mapped.size(), 0x30000u);  // several RIFFs
    EXPECT_EQ(FirstDifference(mapped, inPlace), -1);
}

#if !defined(_WIN32)
// A store into a hole would need a block of the disk, which a full disk
// does not have: the index chunks that are mapped hold no hole. Written in
// place, the unused entries are passed over and the file system may leave
// them as holes.
TEST(IndexStores, TheMappedIndexChunksHoldNoHole) {
    TempDir dir;
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "written in place");
        std::unique_ptr<MappingsRefused> refused;
        if (!mapped) refused = std::make_unique<MappingsRefused>();
        const std::string path = dir.File(mapped ? "mapped.avi" : "in-place.avi");
        SetupWriter w(path, Streams(2));
        // Both streams' first standard indexes, then stream 0's second,
        // begun when the first is full.
        w.DoAll({Plain(0, 1000, 1), Plain(1, 300, 2)});
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(w.Do(Plain(0, 10, i)), S_OK);
        const std::string bytes = ReadWholeFile(path);
        // Every index chunk: the super indexes and the standard indexes.
        std::vector<std::pair<int64_t, int64_t>> chunks;  // offset, length
        for (const char* id : {"indx", "ix00", "ix01"}) {
            // The payloads written here never hold these four bytes.
            for (size_t at = bytes.find(id); at != std::string::npos; at = bytes.find(id, at + 4))
                chunks.push_back({static_cast<int64_t>(at), 8 + int64_t{Get32(bytes, at + 4)}});
        }
        ASSERT_EQ(chunks.size(), 5u);
        bool anyHole = false;
        for (const auto& [offset, length] : chunks) {
            const int64_t hole = NextHole(path, offset);
            ASSERT_GE(hole, 0);
            if (hole < offset + length) anyHole = true;
        }
        if (mapped) {
            EXPECT_FALSE(anyHole);
        } else if (FileSystemKeepsHoles(dir.path())) {
            EXPECT_TRUE(anyHole);
        }
        ASSERT_EQ(w.Release(), S_OK);
    }
}
#endif

// After every write, the file as another reader sees it (its own open,
// not the writer's handle) indexes exactly the samples written, byte for
// byte; once, the reader is another process.
TEST(IndexStores, TheIndexIsCurrentForOtherReadersAfterEverySample) {
    TempDir dir;
    const std::string path = dir.File("current.avi");
    const std::vector<SampleWrite> ops = Recording();
    SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
    std::vector<std::vector<const SampleWrite*>> written(2);
    // Checks the index of stream `s` in the file's bytes as they stand.
    auto indexed = [&](const std::string& bytes, size_t s) -> std::string {
        size_t indx = bytes.find("indx");
        if (s == 1 && indx != std::string::npos) indx = bytes.find("indx", indx + 4);
        if (indx == std::string::npos) return "no indx";
        std::vector<IndexedChunk> chunks;
        const std::string error = ReadStreamIndex(bytes, indx, &chunks);
        if (!error.empty()) return error;
        if (chunks.size() != written[s].size()) {
            return std::to_string(chunks.size()) + " chunks indexed of " +
                   std::to_string(written[s].size());
        }
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (bytes.substr(chunks[i].headerOffset + 8, chunks[i].size) != written[s][i]->data)
                return "chunk " + std::to_string(i) + " differs";
        }
        return "";
    };
    for (const SampleWrite& op : ops) {
        ASSERT_EQ(w.Do(op), S_OK);
        written[static_cast<size_t>(op.stream)].push_back(&op);
        const std::string bytes = ReadWholeFile(path);
        ASSERT_EQ(indexed(bytes, static_cast<size_t>(op.stream)), "");
    }
#if !defined(_WIN32)
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string bytes = ReadWholeFile(path);
        _exit(indexed(bytes, 0).empty() && indexed(bytes, 1).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
    ASSERT_EQ(w.Release(), S_OK);
}

// A full disk when the data is written, when an AVIX RIFF and a standard
// index begin and when the header area is laid out: without mappings too,
// the failed write leaves no trace once it is retried.
TEST(IndexStores, WithoutMappingsAFullDiskLeavesNoTrace) {
    MappingsRefused refused;
    TempDir dir;
    const std::string path = dir.File("full.avi");
    const std::vector<SampleWrite> ops = Recording();
    const std::string reference = Record(path, ops);
    for (const size_t faulted : {size_t{0}, size_t{1}, size_t{2}, size_t{30}}) {
        SCOPED_TRACE("write " + std::to_string(faulted));
        std::vector<SampleWrite> before(ops.begin(),
                                        ops.begin() + static_cast<std::ptrdiff_t>(faulted));
        SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
        w.DoAll(before);
        const int64_t size = FileSize(path);
        SetWriteLimitForTesting(path, size + 4);
        EXPECT_EQ(w.Do(ops[faulted]), kDiskFull);
        SetWriteLimitForTesting(path, -1);
        for (size_t i = faulted; i < ops.size(); ++i) ASSERT_EQ(w.Do(ops[i]), S_OK);
        ASSERT_EQ(w.Release(), S_OK);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), reference), -1);
    }
}

// The stores of an ordinary sample's index fields go entry, count, then
// duration. After each store, the file as another reader sees it (its
// own open) indexes only chunks that are wholly there and are the ones
// written, and its durations count no sample that no entry lists yet;
// after the three, the index holds the sample.
class StoreWatch {
public:
    StoreWatch(const std::string& path, const std::vector<std::vector<const SampleWrite*>>* written)
        : path_(path), written_(written) {
        current_ = this;
        platform::SetMapStoreHook(&Stored);
    }
    ~StoreWatch() {
        platform::SetMapStoreHook(nullptr);
        current_ = nullptr;
    }
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;
    int stores() const { return stores_; }
    const std::string& firstError() const { return firstError_; }

private:
    static void Stored(const std::string& path, int64_t offset, size_t) {
        StoreWatch* self = current_;
        if (self == nullptr || path != self->path_) return;
        ++self->stores_;
        if (!self->firstError_.empty()) return;
        const std::string bytes = ReadWholeFile(path);
        for (size_t s = 0; s < self->written_->size(); ++s) {
            size_t chunks = 0;
            uint64_t duration = 0, samples = 0;
            std::string error =
                ReadIndexed(bytes, s, (*self->written_)[s], &chunks, &duration, &samples);
            if (error.empty() && duration > samples) {
                error = "durations count " + std::to_string(duration) + " samples, the " +
                        std::to_string(chunks) + " chunks indexed hold " + std::to_string(samples);
            }
            if (!error.empty()) {
                self->firstError_ = "store " + std::to_string(self->stores_) + " at " +
                                    std::to_string(offset) + ", stream " + std::to_string(s) +
                                    ": " + error;
                return;
            }
        }
    }

    static inline StoreWatch* current_ = nullptr;
    std::string path_;
    const std::vector<std::vector<const SampleWrite*>>* written_;
    int stores_ = 0;
    std::string firstError_;
};

TEST(IndexStores, NoStoreLetsAReaderSeeAnEntryBeforeItIsFilled) {
    TempDir dir;
    const std::string path = dir.File("stores.avi");
    const std::vector<SampleWrite> ops = Recording();
    std::vector<std::vector<const SampleWrite*>> written(2);
    SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
    int stores = 0;
    {
        StoreWatch watch(path, &written);
        for (const SampleWrite& op : ops) {
            // Listed before the write: a store may make it visible.
            written[static_cast<size_t>(op.stream)].push_back(&op);
            ASSERT_EQ(w.Do(op), S_OK);
        }
        EXPECT_EQ(watch.firstError(), "");
        stores = watch.stores();
    }
    ASSERT_EQ(w.Release(), S_OK);
    // Every sample that did not begin a standard index made three stores,
    // every one that did two (the new index's first entry and count), and
    // each stream's first one more, its chunk timing (every chunk of the
    // recording counts one sample, so the timing never changes again).
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(view.error(), "");
    const size_t begun = view.indx(0).entries.size() + view.indx(1).entries.size();
    EXPECT_EQ(stores, 3 * static_cast<int>(ops.size() - begun) + 2 * static_cast<int>(begun) + 2);
}

// The system refuses one mapping while it grants the others: a stream's
// super index (the first, a middle or the last stream's) when the header
// area is laid out, or a standard index as it begins, in the first RIFF
// or an AVIX RIFF. The writer then writes the fields in place: after
// every write the index is current for other readers, every sample reads
// back through the writer, and the finished file is byte for byte the
// one written with every mapping, which the reader reads right.
TEST(IndexStores, OneMappingRefusedAmongOthers) {
    TempDir dir;
    const std::vector<SampleWrite> ops = ThreeStreamRecording();
    const std::string reference = Record3(dir.File("reference.avi"), ops);
    const AviFileView view = AviFileView::Parse(reference);
    ASSERT_EQ(view.error(), "");
    ASSERT_GE(view.riffs().size(), 3u);
    ASSERT_GE(view.indx(2).entries.size(), 2u);
    ASSERT_GT(view.indx(2).entries.back().qwOffset, view.riff(1).offset);
    struct Case {
        const char* name;
        uint64_t offset;
    };
    const Case cases[] = {
        {"the first stream's super index", view.indx(0).offset},
        {"a middle stream's super index", view.indx(1).offset},
        {"the last stream's super index", view.indx(2).offset},
        {"a standard index begun in the first RIFF", view.indx(1).entry(0).qwOffset},
        {"a standard index begun in an AVIX RIFF", view.indx(2).entries.back().qwOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("refused.avi");
        OneMappingRefused refused(path, static_cast<int64_t>(c.offset));
        std::vector<std::vector<const SampleWrite*>> written(3);
        SetupWriter w(path, SmallRiffs(3), OpenWithLimits);
        for (const SampleWrite& op : ops) {
            ASSERT_EQ(w.Do(op), S_OK);
            const auto s = static_cast<size_t>(op.stream);
            written[s].push_back(&op);
            // The third stream's index is looked at less often, and after
            // every write around its second standard index.
            const size_t n = written[s].size();
            if (s == 2 && n % 32 != 0 && (n < 4090 || n > 4100)) continue;
            size_t chunks = 0;
            uint64_t duration = 0, samples = 0;
            ASSERT_EQ(ReadIndexed(ReadWholeFile(path), s, written[s], &chunks, &duration, &samples),
                      "");
            ASSERT_EQ(chunks, written[s].size());
            ASSERT_EQ(duration, samples);
        }
        EXPECT_EQ(refused.refusals(), 1);
        for (int s = 0; s < 3; ++s) ExpectSamplesRead(w.stream(s), written[static_cast<size_t>(s)]);
        ASSERT_EQ(w.Release(), S_OK);
        const std::string bytes = ReadWholeFile(path);
        EXPECT_EQ(FirstDifference(bytes, reference), -1);

        // The reader reaches the first stream of each type; the index of
        // every stream is followed here.
        PAVIFILE reader = nullptr;
        ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
        for (const uint32_t type : {streamtypeVIDEO, streamtypeAUDIO}) {
            SCOPED_TRACE(FourccString(type));
            PAVISTREAM stream = nullptr;
            ASSERT_EQ(AVIFileGetStream(reader, &stream, type, 0), S_OK);
            ExpectSamplesRead(stream, written[type == streamtypeVIDEO ? 0 : 1]);
            EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        }
        for (size_t s = 0; s < 3; ++s) {
            size_t chunks = 0;
            uint64_t duration = 0, samples = 0;
            EXPECT_EQ(ReadIndexed(bytes, s, written[s], &chunks, &duration, &samples), "");
            EXPECT_EQ(chunks, written[s].size());
            EXPECT_EQ(duration, samples);
        }
        EXPECT_EQ(AVIFileRelease(reader), S_OK);
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
