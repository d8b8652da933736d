// How a sample's index fields reach the file. Through the mappings of the
// index chunks an ordinary sample costs one write, the data's, and the
// index is current for any reader of the file, in this process or
// another, as soon as the write call returns. Where the system refuses the
// mappings the fields are written in place: the file is byte for byte the
// same, and a full disk still leaves no trace.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/result.h"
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
    static HRESULT Refuse(const std::string&) { return E_OUTOFMEMORY; }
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

std::string Record(const std::string& path, const std::vector<SampleWrite>& ops) {
    SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
    w.DoAll(ops);
    EXPECT_EQ(w.Release(), S_OK);
    return ReadWholeFile(path);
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string bytes = ReadWholeFile(path);
        _exit(indexed(bytes, 0).empty() && indexed(bytes, 1).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

}  // namespace
}  // namespace kelvra::avi::testing
