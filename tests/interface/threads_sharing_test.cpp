// Several host threads on one file: each writes its own stream and reads
// its earlier samples back while another thread reads random earlier
// samples of every stream. And the file being written against other
// opens, in this process and in another one.
#include <gtest/gtest.h>

// The child process below is POSIX's; the Windows build has its own
// process sharing tests (tests/windows).
#if !defined(_WIN32)
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KelvraAVI2.h"
#include "interface/avi_file_random_access_writer.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "riff/riff_file.h"
#include "support/avi_file_view.h"
#include "support/avi_walk.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

std::u16string Wide(const std::string& path) {
    std::u16string wide;
    EXPECT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    return wide;
}

// ---- Threads ------------------------------------------------------------

constexpr int kStreams = 4;
constexpr int kSamples = 2000;

// Sample `i` of stream `s`: its bytes, its side bytes (streams 1 and 3,
// every third sample; possibly empty) and whether it is a key frame.
struct Sample {
    std::string data;
    bool hasSide = false;
    std::string side;
    bool key = true;
};

Sample MakeSample(int s, int i) {
    Sample sample;
    const size_t size = 1 + static_cast<size_t>((i * 7919 + s * 104729) % 397);
    sample.data.resize(size);
    for (size_t j = 0; j < size; ++j)
        sample.data[j] = static_cast<char>((s * 61 + i * 13 + j) & 0xFF);
    sample.hasSide = (s == 1 || s == 3) && i % 3 == 0;
    if (sample.hasSide)
        sample.side = std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + s));
    sample.key = s != 0 || i % 10 == 0;
    return sample;
}

// Reads sample `i` of a stream back and compares it with what was written.
void ExpectReadBack(PAVISTREAM stream, int s, int i) {
    const Sample expected = MakeSample(s, i);
    char data[512];
    char side[64];
    int32_t bytes = -1;
    HRESULT hr;
    int32_t sideSize = sizeof side;
    if (expected.hasSide) {
        hr = AVIStreamReadExt(stream, i, 1, data, sizeof data, &bytes, nullptr, side, &sideSize);
    } else {
        hr = AVIStreamRead(stream, i, 1, data, sizeof data, &bytes, nullptr);
    }
    ASSERT_EQ(hr, S_OK) << "stream " << s << " sample " << i;
    ASSERT_EQ(std::string(data, static_cast<size_t>(bytes)), expected.data)
        << "stream " << s << " sample " << i;
    if (expected.hasSide) {
        ASSERT_EQ(std::string(side, static_cast<size_t>(sideSize)), expected.side)
            << "stream " << s << " sample " << i;
    }
}

TEST(Threads, FourWritersAndAReaderOnOneFile) {
    TempDir dir;
    const std::string path = dir.File("threads.avi");
    // Small RIFF limits, so that the writers also cross AVIX boundaries.
    auto* handle = new AviFile_RandomAccessWriter(RiffLimits{0x40000, 0x60000});
    PAVIFILE file = reinterpret_cast<PAVIFILE>(static_cast<AviFile*>(handle));
    ASSERT_EQ(handle->Open(Wide(path).c_str()), S_OK);
    PAVISTREAM streams[kStreams] = {};
    for (int s = 0; s < kStreams; ++s) {
        AVISTREAMINFOA info{};
        info.fccType = s == 0 ? streamtypeVIDEO : streamtypeAUDIO;
        info.dwScale = 1;
        info.dwRate = s == 0 ? 25 : 8000;
        ASSERT_EQ(AVIFileCreateStreamA(file, &streams[s], &info), S_OK);
    }

    // Each writer stops halfway until the reader has made kReadsWhileWriting
    // reads, so those reads come while the writes of the second halves are
    // still to come, however the threads are scheduled.
    constexpr int kReadsWhileWriting = 200;
    std::atomic<int> written[kStreams] = {};
    std::atomic<int> writersDone{0};
    std::atomic<int> readerReads{0};
    auto writeStream = [&](int s) {
        std::mt19937 random(static_cast<unsigned>(s + 1));
        for (int i = 0; i < kSamples; ++i) {
            if (i == kSamples / 2) {
                for (int n = readerReads.load(); n < kReadsWhileWriting; n = readerReads.load())
                    readerReads.wait(n);
            }
            const Sample sample = MakeSample(s, i);
            const auto size = static_cast<int32_t>(sample.data.size());
            const uint32_t flags = sample.key ? AVIIF_KEYFRAME : 0;
            const HRESULT hr = sample.hasSide
                                   ? AVIStreamWriteExt(streams[s], i, 1, sample.data.data(), size,
                                                       flags, nullptr, nullptr, sample.side.data(),
                                                       static_cast<int32_t>(sample.side.size()))
                                   : AVIStreamWrite(streams[s], i, 1, sample.data.data(), size,
                                                    flags, nullptr, nullptr);
            ASSERT_EQ(hr, S_OK) << "stream " << s << " sample " << i;
            written[s].store(i + 1, std::memory_order_release);
            if (i % 16 == 15) ExpectReadBack(streams[s], s, static_cast<int>(random() % (i + 1)));
        }
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] {
            writeStream(s);  // returns early on a failure
            writersDone.fetch_add(1);
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(99);
        while (writersDone.load() < kStreams) {
            const int s = static_cast<int>(random() % kStreams);
            const int n = written[s].load(std::memory_order_acquire);
            if (n == 0) continue;
            ExpectReadBack(streams[s], s, static_cast<int>(random() % n));
            readerReads.fetch_add(1);
            readerReads.notify_all();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_GE(readerReads.load(), kReadsWhileWriting);
    for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);

    const std::string bytes = ReadWholeFile(path);
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(bytes, &top), "");
    ASSERT_GE(top.size(), 4u);  // "AVI ", at least one "AVIX", "EXTN", "END "
    EXPECT_EQ(FourccString(top[1].listType), "AVIX");

    // Every data chunk in file order: each stream's samples exactly once,
    // in order, each followed by its side chunk when it has one.
    int next[kStreams] = {};
    for (const WalkChunk& riff : top) {
        const WalkChunk* movi = riff.Find("movi");
        if (movi == nullptr) continue;
        const std::vector<WalkChunk>& chunks = movi->children;
        for (size_t k = 0; k < chunks.size(); ++k) {
            const std::string id = FourccString(chunks[k].id);
            if (id.substr(0, 2) == "ix") continue;
            ASSERT_TRUE(id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] < '0' + kStreams)
                << id;
            const int s = id[1] - '0';
            ASSERT_LT(next[s], kSamples);
            const Sample sample = MakeSample(s, next[s]);
            SCOPED_TRACE("stream " + std::to_string(s) + " sample " + std::to_string(next[s]));
            const char expectedId[5] = {'0', static_cast<char>('0' + s), s == 0 ? 'd' : 'w',
                                        s != 0 ? 'b' : (sample.key ? 'b' : 'c'), '\0'};
            ASSERT_EQ(id, expectedId);
            ASSERT_EQ(bytes.substr(chunks[k].offset + 8, chunks[k].size), sample.data);
            if (sample.hasSide) {
                ASSERT_LT(k + 1, chunks.size());
                ASSERT_EQ(FourccString(chunks[k + 1].id), "SxS ");
                ASSERT_EQ(bytes.substr(chunks[k + 1].offset + 8, chunks[k + 1].size), sample.side);
                ++k;
            }
            ++next[s];
        }
    }
    const std::vector<const WalkChunk*> strls = top[0].Find("hdrl")->FindAll("strl");
    ASSERT_EQ(strls.size(), static_cast<size_t>(kStreams));
    const AviFileView view = AviFileView::Parse(bytes);
    for (int s = 0; s < kStreams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        EXPECT_EQ(next[s], kSamples);
        EXPECT_EQ(view.strh(static_cast<size_t>(s)).dwLength, static_cast<uint32_t>(kSamples));
        std::vector<IndexedChunk> indexed;
        ASSERT_EQ(ReadStreamIndex(bytes, strls[s]->Find("indx")->offset, &indexed), "");
        ASSERT_EQ(indexed.size(), static_cast<size_t>(kSamples));
        for (int i = 0; i < kSamples; ++i) {
            const Sample sample = MakeSample(s, i);
            ASSERT_EQ(indexed[i].size, sample.data.size()) << i;
            ASSERT_EQ(indexed[i].key, sample.key) << i;
            ASSERT_EQ(bytes.substr(indexed[i].headerOffset + 8, indexed[i].size), sample.data) << i;
        }
    }
}

// ---- Sharing --------------------------------------------------------------

// A reader's open of a file being written is refused, by the system file
// and by RiffFile alike, before and after the first sample; once the
// writer is released the same open is admitted.
TEST(Sharing, ReaderOpenOfAFileBeingWrittenIsRefused) {
    TempDir dir;
    const std::string path = dir.File("shared.avi");
    const std::u16string wide = Wide(path);
    auto readerOpen = [&](bool viaRiffFile) {
        if (viaRiffFile) {
            RiffFile riff;
            return riff.Open(wide.c_str(), platform::kAccessRead, platform::kShareRead,
                             platform::kOpenExisting, platform::kAttributeNormal);
        }
        platform::File plain;
        return plain.Open(path, platform::kAccessRead, platform::kShareRead,
                          platform::kOpenExisting, platform::kAttributeNormal);
    };
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeAUDIO;
    info.dwScale = 1;
    info.dwRate = 8000;
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    for (bool viaRiffFile : {false, true}) EXPECT_EQ(readerOpen(viaRiffFile), kSharingViolation);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 4, "abcd", 4, 0, nullptr, nullptr), S_OK);
    for (bool viaRiffFile : {false, true}) EXPECT_EQ(readerOpen(viaRiffFile), kSharingViolation);
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    for (bool viaRiffFile : {false, true}) EXPECT_EQ(readerOpen(viaRiffFile), S_OK);
}

#if !defined(_WIN32)
// Another process holds the file open for reading and writing, sharing
// both: creating a writer over it is refused and leaves its bytes alone.
TEST(Sharing, CreatingOverAFileAnotherProcessWritesIsRefused) {
    TempDir dir;
    const std::string path = dir.File("held.avi");
    const std::string content = "bytes another process is working on";
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        platform::File held;
        const HRESULT hr = held.Open(path, platform::kAccessRead | platform::kAccessWrite,
                                     platform::kShareRead | platform::kShareWrite,
                                     platform::kOpenExisting, platform::kAttributeNormal);
        const char status = hr == S_OK ? 'y' : 'n';
        if (write(ready[1], &status, 1) != 1) _exit(2);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {}
        _exit(hr == S_OK ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    EXPECT_EQ(status, 'y');

    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), kSharingViolation);
    EXPECT_EQ(file, nullptr);
    const std::u16string wide = Wide(path);
    EXPECT_EQ(AVIFileCreateRandomAccessWriterW(&file, wide.c_str()), kSharingViolation);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ReadWholeFile(path), content);

    close(release[1]);
    int result = -1;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0);
    // With the other process gone the writer may create the file.
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
    EXPECT_EQ(ReadWholeFile(path).size(), 392u);
}
#endif

}  // namespace
}  // namespace kelvra::avi::testing
