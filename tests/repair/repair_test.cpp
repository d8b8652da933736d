// The repair: files whose writer stopped anywhere are stretched and
// recounted so that the index-based reader gets every whole sample back;
// finished files and files laid out otherwise are left byte for byte alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "hand_made.h"
#include "layout/avi_layout.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/text.h"
#include "repair/avi_repair.h"
#include "support/avi_file_view.h"
#include "support/bytes.h"
#include "support/limited_writer.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// RepairFile on the file opened as AVIFileRepairA opens it.
HRESULT RepairPath(const std::string& path, RepairReport* report = nullptr) {
    std::u16string wide;
    EXPECT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    RiffFile file;
    KELVRA_RETURN_IF_FAILED(file.Open(wide.c_str(), platform::kAccessRead | platform::kAccessWrite,
                                      platform::kShareRead | platform::kShareWrite,
                                      platform::kOpenExisting, platform::kAttributeNormal));
    return RepairFile(file, report);
}

// Sample s of a stream, as written.
struct Written {
    std::string data;
    int32_t samples = 1;
};

// Checks the repaired file at `path`: the sizes reach the end of the file,
// each stream's counters are recounted, every sample in `written` reads
// back by position, and a second repair changes nothing.
// A file whose writer stopped inside a chunk holds the cut bytes after
// its last whole chunk. For the view, they are taken off and the two sizes
// brought down with them.
std::string WithoutCutTail(const std::string& bytes) {
    uint64_t riff = 0;
    for (uint64_t at = 0; at + 12 <= bytes.size(); at += 8 + Get32(bytes, at + 4)) riff = at;
    uint64_t movi = riff + 12;
    while (movi + 12 <= bytes.size() && FourccString(Get32(bytes, movi + 8)) != "movi") {
        movi += 8 + uint64_t{Get32(bytes, movi + 4)};
    }
    uint64_t end = movi + 12;
    while (end + 8 <= bytes.size()) {
        const uint64_t next = end + 8 + ((uint64_t{Get32(bytes, end + 4)} + 1) & ~uint64_t{1});
        if (next > bytes.size()) break;
        end = next;
    }
    std::string trimmed = bytes.substr(0, end);
    const auto cut = static_cast<uint32_t>(bytes.size() - end);
    Put32(&trimmed, riff + 4, Get32(bytes, riff + 4) - cut);
    Put32(&trimmed, movi + 4, Get32(bytes, movi + 4) - cut);
    return trimmed;
}

void CheckRepaired(const std::string& path, const std::vector<std::vector<Written>>& written) {
    const std::string bytes = ReadWholeFile(path);
    AviFileView view = AviFileView::Parse(bytes);
    if (!view.error().empty()) view = AviFileView::Parse(WithoutCutTail(bytes));
    ASSERT_EQ(view.error(), "");
    ASSERT_FALSE(view.riffs().empty());
    // The sizes reach the end of the file.
    uint64_t top = 0;
    while (top + 8 <= bytes.size() && top + 8 + Get32(bytes, top + 4) < bytes.size()) {
        top += 8 + Get32(bytes, top + 4);
    }
    EXPECT_EQ(top + 8 + Get32(bytes, top + 4), bytes.size());
    const RiffView& last = view.riffs().back();
    EXPECT_EQ(last.moviOffset + 8 + Get32(bytes, last.moviOffset + 4), bytes.size());
    ASSERT_EQ(view.streamCount(), written.size());

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
    struct {
        uint32_t length, largest;
    } lastVideo{0, 0};
    bool anyVideo = false;
    for (size_t s = 0; s < written.size(); ++s) {
        anyVideo |= view.strh(s).fccType == streamtypeVIDEO && !view.indx(s).entries.empty();
        SCOPED_TRACE("stream " + std::to_string(s));
        uint32_t durations = 0;
        uint32_t largest = 0;
        for (const SuperIndexEntryView& e : view.indx(s).entries) durations += e.dwDuration;
        for (size_t k = 0; k < view.indx(s).entries.size(); ++k) {
            for (const StdIndexEntryView& e : view.ix(s, k).entries) {
                largest = std::max(largest, e.chunkSize());
            }
        }
        uint32_t samples = 0;
        for (const Written& w : written[s]) samples += static_cast<uint32_t>(w.samples);
        EXPECT_EQ(durations, samples);
        if (!view.indx(s).entries.empty()) {
            EXPECT_EQ(view.strh(s).dwLength, durations);
            EXPECT_EQ(view.strh(s).dwSuggestedBufferSize, largest);
            if (view.strh(s).fccType == streamtypeVIDEO) {
                lastVideo = {durations, largest};
            }
        }

        PAVISTREAM stream = nullptr;
        if (written[s].empty()) {
            // The reader opens no stream without samples.
            EXPECT_EQ(AVIFileGetStream(file, &stream, view.strh(s).fccType, 0) < 0, true);
            continue;
        }
        bool firstOfType = true;  // the reader opens the first stream of each type
        for (size_t t = 0; t < s; ++t) firstOfType &= view.strh(t).fccType != view.strh(s).fccType;
        if (!firstOfType) continue;
        ASSERT_EQ(AVIFileGetStream(file, &stream, view.strh(s).fccType, 0), S_OK);
        AVISTREAMINFOA info{};
        ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof(info)), S_OK);
        EXPECT_EQ(info.dwLength, durations);
        int32_t position = 0;
        for (size_t i = 0; i < written[s].size(); ++i) {
            const Written& w = written[s][i];
            std::string got(w.data.size() + 16, '\0');
            int32_t gotBytes = 0;
            int32_t gotSamples = 0;
            ASSERT_EQ(AVIStreamRead(stream, position, w.samples, got.data(),
                                    static_cast<int32_t>(got.size()), &gotBytes, &gotSamples),
                      S_OK)
                << "sample " << i;
            got.resize(static_cast<size_t>(gotBytes));
            ASSERT_EQ(got, w.data) << "sample " << i;
            position += w.samples;
        }
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    if (anyVideo) {  // the last video stream's values
        EXPECT_EQ(view.avih().dwTotalFrames, lastVideo.length);
        EXPECT_EQ(view.avih().dwSuggestedBufferSize, lastVideo.largest);
        EXPECT_EQ(view.dmlh().dwTotalFrames, lastVideo.length);
    }

    EXPECT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1) << "a second repair changed it";
}

// ---- Files whose writer stopped anywhere ------------------------------------

// Stopping a process at a file size limit is POSIX's: Linux only.
#if !defined(_WIN32)
// The writes run into the fourth AVIX RIFF; audio writes of one and two
// samples and side data among them.
std::vector<SampleWrite> LongRecording() {
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 22; ++i) {
        ops.push_back(i % 5 == 2 ? Ext(0, 30001 + 2 * static_cast<size_t>(i), 9, i)
                                 : Plain(0, 30000 + static_cast<size_t>(i), i));
        ops.push_back(Plain(1, 3000 + 2 * static_cast<size_t>(i % 3), 100 + i, 1 + i % 2));
    }
    return ops;
}

TEST(StoppedFiles, EveryWholeSampleReadsBackAfterTheRepair) {
    const FileSetup setup = SmallRiffs(2);
    const std::vector<SampleWrite> ops = LongRecording();
    TempDir dir;
    const std::string path = dir.File("stopped.avi");
    bool thirdAvix = false, avixJustBegun = false, firstRiffOnly = false, cut = false;
    int repaired = 0;
    int wholeButUnindexed = 0;
    ForEachStoppedFile(
        path, setup, ops,
        [&](const StoppedFile& stopped) {
            SCOPED_TRACE("limit " + std::to_string(stopped.limit));
            ASSERT_GE(stopped.succeeded, 0);
            const HRESULT hr = AVIFileRepairA(path.c_str());
            if (hr != S_OK) {
                // Only a file cut inside its header area is refused: odd
                // sizes get their pad byte, and the headers of an AVIX
                // RIFF cut before they were whole are cut off.
                EXPECT_EQ(hr, E_AVI_BADFORMAT);
                EXPECT_EQ(stopped.succeeded, 0);
                EXPECT_EQ(FirstDifference(ReadWholeFile(path), stopped.bytes), -1);
                return;
            }
            ++repaired;
            std::vector<std::vector<Written>> written(2);
            for (int i = 0; i < stopped.succeeded; ++i) {
                written[static_cast<size_t>(ops[i].stream)].push_back(
                    {ops[i].data, ops[i].samples});
            }
            // The write that was stopped counts too when its data chunk
            // reached the file whole: the repair indexes every whole chunk.
            if (static_cast<size_t>(stopped.succeeded) < ops.size()) {
                const SampleWrite& next = ops[static_cast<size_t>(stopped.succeeded)];
                const std::string bytes = ReadWholeFile(path);
                AviFileView view = AviFileView::Parse(bytes);
                if (!view.error().empty()) view = AviFileView::Parse(WithoutCutTail(bytes));
                const auto s = static_cast<size_t>(next.stream);
                size_t indexed = 0;
                for (size_t k = 0; k < view.indx(s).entries.size(); ++k) {
                    indexed += view.ix(s, k).entries.size();
                }
                if (indexed == written[s].size() + 1) {
                    written[s].push_back({next.data, next.samples});
                    ++wholeButUnindexed;
                }
            }
            CheckRepaired(path, written);

            const std::string after = ReadWholeFile(path);
            AviFileView view = AviFileView::Parse(after);
            if (!view.error().empty()) view = AviFileView::Parse(WithoutCutTail(after));
            const size_t riffs = view.riffs().size();
            thirdAvix |= riffs == 4;
            firstRiffOnly |= riffs == 1 && stopped.succeeded > 0;
            avixJustBegun |= riffs > 1 && view.riffs().back().moviChunks.empty();
            uint64_t indexedEnd = 0;
            for (size_t s = 0; s < view.streamCount(); ++s) {
                for (size_t k = 0; k < view.indx(s).entries.size(); ++k) {
                    const StdIndexView& ix = view.ix(s, k);
                    indexedEnd = std::max(indexedEnd, ix.offset + 8 + ix.size);
                    for (size_t j = 0; j < ix.entries.size(); ++j) {
                        indexedEnd =
                            std::max(indexedEnd, ix.chunkOffset(j) + 8 + ix.entry(j).chunkSize());
                    }
                }
            }
            cut |= stopped.bytes.size() > indexedEnd + 8 && riffs > 1 &&
                   !view.riffs().back().moviChunks.empty();
        },
        OpenWithLimits);
    EXPECT_GT(repaired, 0);
    EXPECT_TRUE(thirdAvix) << "no file stopped in the third AVIX RIFF";
    EXPECT_TRUE(avixJustBegun) << "no file stopped just after an AVIX RIFF began";
    EXPECT_TRUE(firstRiffOnly) << "no file stopped before the first header update";
    EXPECT_TRUE(cut) << "no file with a chunk cut after its last whole sample";
    EXPECT_GT(wholeButUnindexed, 0) << "no file stopped between a chunk and its index entry";
}
#endif

// ---- Snapshots of an open writer's file ------------------------------------

// A recording through the table whose file is copied while the writer is
// still open: the copy is what a writer that died there leaves.
struct SnapshotCase {
    const char* name;
    std::vector<uint32_t> types;  // one per stream
    // Per write: stream, size, samples, key.
    struct Op {
        int stream;
        uint32_t size;
        int32_t samples;
        bool key;
    };
    std::vector<Op> ops;
    bool updateFirst;  // AVIFileUpdateHeaders after the writes, before the copy
};

struct Snapshot {
    std::string bytes;
    std::vector<std::vector<Written>> written;
};

Snapshot TakeSnapshot(const std::string& path, const SnapshotCase& c) {
    Snapshot out;
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    std::vector<PAVISTREAM> streams;
    std::vector<int32_t> next(c.types.size(), 0);
    out.written.resize(c.types.size());
    for (uint32_t type : c.types) {
        AVISTREAMINFOA info{};
        info.fccType = type;
        info.dwScale = 1;
        info.dwRate = type == streamtypeVIDEO ? 25 : 8000;
        info.dwLength = 777;  // stays as written while no sample is indexed
        info.dwSuggestedBufferSize = 555;
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
        streams.push_back(stream);
    }
    for (size_t i = 0; i < c.ops.size(); ++i) {
        const SnapshotCase::Op& op = c.ops[i];
        const std::string data = Payload(op.size, static_cast<int>(i));
        const auto s = static_cast<size_t>(op.stream);
        EXPECT_EQ(AVIStreamWrite(streams[s], next[s], op.samples, data.data(),
                                 static_cast<int32_t>(data.size()), op.key ? AVIIF_KEYFRAME : 0,
                                 nullptr, nullptr),
                  S_OK);
        next[s] += op.samples;
        out.written[s].push_back({data, op.samples});
    }
    if (c.updateFirst) {
        EXPECT_EQ(AVIFileUpdateHeaders(file), S_OK);
    }
    out.bytes = ReadWholeFile(path);
    for (PAVISTREAM s : streams) EXPECT_EQ(AVIStreamRelease(s), S_OK);
    EXPECT_EQ(AVIFileRelease(file), S_OK);
    return out;
}

const SnapshotCase kVideoKeyAndNonKey{"VideoKeyAndNonKey",
                                      {streamtypeVIDEO},
                                      {{0, 1000, 1, true},
                                       {0, 5001, 1, false},  // the largest, non-key
                                       {0, 4000, 1, true},
                                       {0, 301, 1, false}},
                                      false};
const SnapshotCase kSnapshotCases[] = {
    kVideoKeyAndNonKey,
    {"LargestIsKey", {streamtypeVIDEO}, {{0, 700, 1, false}, {0, 6002, 1, true}}, false},
    {"AfterAnUpdate",
     {streamtypeVIDEO, streamtypeAUDIO},
     {{0, 900, 1, true}, {1, 400, 200, true}, {0, 901, 1, false}, {1, 402, 201, true}},
     true},
    {"TwoVideoStreamsTheLastWins",
     {streamtypeVIDEO, streamtypeVIDEO},
     {{0, 100, 1, true}, {1, 2000, 1, true}, {1, 30, 1, false}},
     false},
    {"AStreamWithoutSamples",
     {streamtypeVIDEO, streamtypeAUDIO},
     {{0, 1234, 1, true}, {0, 99, 1, true}},
     false},
};

class SnapshotRepair : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotRepair, RecountsFromTheIndexes) {
    TempDir dir;
    const std::string path = dir.File("snap.avi");
    const Snapshot snap = TakeSnapshot(dir.File("live.avi"), GetParam());
    ASSERT_TRUE(WriteWholeFile(path, snap.bytes));
    ASSERT_EQ(RepairPath(path), S_OK);
    CheckRepaired(path, snap.written);
    // A stream without samples keeps the values it was created with.
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    for (size_t s = 0; s < view.streamCount(); ++s) {
        if (snap.written[s].empty()) {
            EXPECT_EQ(view.strh(s).dwLength, AviFileView::Parse(snap.bytes).strh(s).dwLength);
            EXPECT_EQ(view.strh(s).dwSuggestedBufferSize,
                      AviFileView::Parse(snap.bytes).strh(s).dwSuggestedBufferSize);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotRepair, ::testing::ValuesIn(kSnapshotCases),
                         [](const ::testing::TestParamInfo<SnapshotCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SnapshotRepairValues, LargestIgnoresTheNonKeyBit) {
    TempDir dir;
    const std::string path = dir.File("snap.avi");
    ASSERT_TRUE(WriteWholeFile(path, TakeSnapshot(dir.File("live.avi"), kVideoKeyAndNonKey).bytes));
    ASSERT_EQ(RepairPath(path), S_OK);
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    EXPECT_EQ(view.strh(0).dwLength, 4u);
    EXPECT_EQ(view.strh(0).dwSuggestedBufferSize, 5001u);
    EXPECT_EQ(view.avih().dwSuggestedBufferSize, 5001u);
    EXPECT_EQ(view.avih().dwTotalFrames, 4u);
    EXPECT_EQ(view.dmlh().dwTotalFrames, 4u);
}

TEST(SnapshotRepairValues, AudioLeavesTheMainAndExtendedHeadersAlone) {
    TempDir dir;
    const std::string path = dir.File("snap.avi");
    const SnapshotCase audio{
        "Audio", {streamtypeAUDIO}, {{0, 800, 400, true}, {0, 802, 401, true}}, false};
    std::string bytes = TakeSnapshot(dir.File("live.avi"), audio).bytes;
    const AviFileView before = AviFileView::Parse(bytes);
    ASSERT_EQ(before.error(), "");
    Put32(&bytes, before.avih().offset + 16, 0xABCD);  // dwTotalFrames
    Put32(&bytes, before.avih().offset + 28, 0xBCDE);  // dwSuggestedBufferSize
    Put32(&bytes, before.dmlh().offset, 0xCDEF);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    ASSERT_EQ(RepairPath(path), S_OK);
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    EXPECT_EQ(view.avih().dwTotalFrames, 0xABCDu);
    EXPECT_EQ(view.avih().dwSuggestedBufferSize, 0xBCDEu);
    EXPECT_EQ(view.dmlh().dwTotalFrames, 0xCDEFu);
    EXPECT_EQ(view.strh(0).dwLength, 801u);
    EXPECT_EQ(view.strh(0).dwSuggestedBufferSize, 802u);
}

// ---- A repair that fails part-way ------------------------------------------

// A recording in small RIFFs (several AVIX RIFFs) of two streams with a
// file-level trailer: the file as its writer left it before the release,
// and as the release finished it.
struct Recorded {
    std::string stopped;
    std::string finished;
};

Recorded RecordInSmallRiffs(const std::string& path) {
    FileSetup setup = SmallRiffs(2);
    setup.fileChunks = WithTrailer(2).fileChunks;
    Recorded r;
    SetupWriter w(path, setup, OpenWithLimits);
    w.DoAll({Plain(0, 50000, 1), Plain(1, 3000, 2), Plain(0, 90000, 3), Plain(1, 3002, 4),
             Plain(0, 90001, 5)});
    r.stopped = ReadWholeFile(path);
    EXPECT_EQ(w.Release(), S_OK);
    r.finished = ReadWholeFile(path);
    EXPECT_GT(AviFileView::Parse(r.stopped).riffs().size(), 1u);
    return r;
}

// Writes to the repaired file are let through until `g_writesLeft` is
// used up; then each fails as a full disk. `g_writes` counts them.
int g_writesLeft = 0;
int g_writes = 0;

uint64_t CountedWrites(const std::string&, int64_t, uint64_t size) {
    ++g_writes;
    if (g_writesLeft <= 0) return 0;
    --g_writesLeft;
    return size;
}

// The repair writes in an order that keeps the file repairable: wherever
// a write fails, the next repair accepts the file and ends with the bytes
// of a repair that never failed. A table of stopped recordings, each
// needing other writes: an entry dropped, an entry added, the data cut.
struct PartialCase {
    const char* name;
    // The recording as its writer left it, from the bytes it had then and
    // the view of the finished file (the same chunks at the same places).
    std::function<std::string(std::string stopped, const AviFileView& finished)> make;
    int writes;  // the writes of an uninterrupted repair
};

const PartialCase kPartialCases[] = {
    // Cut inside the last chunk, to an odd size: its entry is dropped (the
    // duration, then the count) and the data cut back to the chunk before;
    // then two sizes, two stream headers, two main header fields, the
    // extended header's frame count and, once all that is on the disk, the
    // durable mark.
    {"CutInsideTheLastChunk",
     [](std::string b, const AviFileView&) {
         b.resize(b.size() - 3);
         return b;
     },
     10},
    // Stopped between the last chunk's data and its index entry: the entry
    // is added (the duration, the entry, the count).
    {"LastChunkNotYetIndexed",
     [](std::string b, const AviFileView& v) {
         const size_t last = v.indx(0).entries.size() - 1;
         const StdIndexView& ix = v.ix(0, last);
         Put32(&b, ix.offset + 12, static_cast<uint32_t>(ix.entries.size() - 1));
         Put32(&b, v.indx(0).offset + 32 + 16 * last + 12, v.indx(0).entry(last).dwDuration - 1);
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(ix.offset + 32 + 8 * (ix.entries.size() - 1)),
                   b.begin() + static_cast<std::ptrdiff_t>(ix.offset + 32 + 8 * ix.entries.size()),
                   '\0');
         return b;
     },
     11},
    // The page holding the last video chunk's header never reached the
    // disk. It begins an AVIX RIFF, whose headers the page held too, and
    // ends the audio chunk before it: both entries are dropped, the data
    // is cut back before that audio chunk, and the RIFF before becomes the
    // last, shorter than its size said (its size is written before its
    // movi list's then).
    {"LastChunksHeaderLost",
     [](std::string b, const AviFileView& v) {
         const size_t last = v.indx(0).entries.size() - 1;
         const StdIndexView& ix = v.ix(0, last);
         const uint64_t page = ix.chunkOffset(ix.entries.size() - 1) & ~uint64_t{4095};
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(page),
                   b.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(page + 4096, b.size())),
                   '\0');
         return b;
     },
     12},
};

class PartialRepair : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialRepair, EveryWriteThatFailsLeavesAFileTheNextRepairFinishes) {
    TempDir dir;
    const std::string path = dir.File("partial.avi");
    const Recorded recorded = RecordInSmallRiffs(path);
    const AviFileView finished = AviFileView::Parse(recorded.finished);
    ASSERT_EQ(finished.error(), "");
    const std::string stopped = GetParam().make(recorded.stopped, finished);
    ASSERT_NE(stopped, recorded.stopped);

    ASSERT_TRUE(WriteWholeFile(path, stopped));
    g_writes = 0;
    g_writesLeft = 1000;
    platform::SetWriteLimitHook(&CountedWrites);
    ASSERT_EQ(RepairPath(path), S_OK);
    platform::SetWriteLimitHook(nullptr);
    const int writes = g_writes;
    const std::string repaired = ReadWholeFile(path);
    EXPECT_EQ(writes, GetParam().writes);

    for (int k = 0; k < writes; ++k) {
        SCOPED_TRACE("the write after " + std::to_string(k) + " fails");
        ASSERT_TRUE(WriteWholeFile(path, stopped));
        g_writesLeft = k;
        platform::SetWriteLimitHook(&CountedWrites);
        RepairReport report;
        const HRESULT failed = RepairPath(path, &report);
        platform::SetWriteLimitHook(nullptr);
        EXPECT_EQ(failed, kDiskFull);
        // Says it stopped with part of the repair written, not a refusal.
        EXPECT_TRUE(report.partlyWritten);
        EXPECT_EQ(report.refused, "");
        EXPECT_EQ(RepairPath(path), S_OK);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), repaired), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Stopped, PartialRepair, ::testing::ValuesIn(kPartialCases),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Recordings whose last pages were lost ---------------------------------

// What a disk may hold after a power loss: pages of the recording's tail
// that never reached it read as zeros. The repair keeps only chunks that
// are there, with their entries, so that every sample read afterwards is
// one that was written.
struct LostPagesCase {
    const char* name;
    // Damages the recording; `view` describes it intact. Returns the
    // offset from which the data may be lost (chunks wholly before it and
    // followed by an intact header must be kept).
    std::function<uint64_t(std::string* bytes, const AviFileView& view)> damage;
};

uint64_t ZeroPageAt(std::string* bytes, uint64_t offset) {
    const uint64_t page = offset & ~uint64_t{4095};
    std::fill(bytes->begin() + static_cast<std::ptrdiff_t>(page),
              bytes->begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(page + 4096, bytes->size())),
              '\0');
    return page;
}

const LostPagesCase kLostPages[] = {
    {"APageOverALateChunkHeader",
     [](std::string* b, const AviFileView& v) { return ZeroPageAt(b, v.ix(0, 0).chunkOffset(30)); }},
    {"ThePageOfTheLastChunks",
     [](std::string* b, const AviFileView& v) {
         return ZeroPageAt(b, v.ix(1, 0).chunkOffset(v.ix(1, 0).entries.size() - 1));
     }},
    // The index page is older than the data: the last entry reads as zeros
    // while the count includes it. The walk finds the chunk and lists it
    // again.
    {"TheLastEntryOfAnIndex",
     [](std::string* b, const AviFileView& v) {
         const StdIndexView& ix = v.ix(0, 0);
         const uint64_t entry = ix.offset + 32 + 8 * (ix.entries.size() - 1);
         std::fill(b->begin() + static_cast<std::ptrdiff_t>(entry),
                   b->begin() + static_cast<std::ptrdiff_t>(entry + 8), '\0');
         return uint64_t{b->size()};
     }},
};

class LostPages : public ::testing::TestWithParam<LostPagesCase> {};

TEST_P(LostPages, OnlyWholeRightSamplesRemain) {
    TempDir dir;
    const std::string path = dir.File("lost.avi");
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 40; ++i) {
        ops.push_back(i % 4 == 1 ? Ext(0, 900 + static_cast<size_t>(i), 5, i)
                                 : Plain(0, 1000 + static_cast<size_t>(i), i));
        ops.push_back(Plain(1, 300 + static_cast<size_t>(i % 3), 100 + i));
    }
    std::string bytes;
    {
        SetupWriter w(path, Streams(2));
        w.DoAll(ops);
        bytes = ReadWholeFile(path);  // as a writer that stopped here left it
        ASSERT_EQ(w.Release(), S_OK);
    }
    // The finished file has the same chunks at the same places.
    const AviFileView intact = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(intact.error(), "");
    const uint64_t lostFrom = GetParam().damage(&bytes, intact);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);

    // Each stream keeps a prefix of its samples, every chunk before the
    // lost bytes but the last one before them.
    const AviFileView repaired = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(repaired.error(), "");
    std::vector<std::vector<Written>> kept(2);
    for (size_t s = 0; s < 2; ++s) {
        const size_t count = repaired.indx(s).entries.empty() ? 0 : repaired.ix(s, 0).entries.size();
        size_t before = 0;
        for (size_t j = 0; j < intact.ix(s, 0).entries.size(); ++j) {
            before += intact.ix(s, 0).chunkOffset(j) + 8 + intact.ix(s, 0).entry(j).chunkSize() + 8 <
                      lostFrom;
        }
        EXPECT_GE(count + 1, before) << "stream " << s;
        size_t taken = 0;
        for (const SampleWrite& op : ops) {
            if (static_cast<size_t>(op.stream) == s && taken++ < count) {
                kept[s].push_back({op.data, op.samples});
            }
        }
        ASSERT_EQ(kept[s].size(), count) << "more entries than samples written";
    }
    CheckRepaired(path, kept);
}

INSTANTIATE_TEST_SUITE_P(Damage, LostPages, ::testing::ValuesIn(kLostPages),
                         [](const ::testing::TestParamInfo<LostPagesCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Pages from different moments ------------------------------------------

// What a disk may hold after a power loss: each page of the file as it was
// at one of two moments of the recording (a page not yet written then
// reads as zeros). The samples are small, so that every page holds a chunk
// header: a page from the earlier moment then always shows in a header.
// After the repair, every sample the reader returns is one that was
// written, at its place.
TEST(SplicedPages, TheRepairedFileReturnsOnlySamplesThatWereWritten) {
    TempDir dir;
    const std::string path = dir.File("spliced.avi");
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 600; ++i) {
        ops.push_back(i % 3 == 0 ? Ext(0, 700 + static_cast<size_t>(i % 50), 7, i)
                                 : Plain(0, 900 + static_cast<size_t>(i % 70), i));
        ops.push_back(Plain(1, 160 + static_cast<size_t>(i % 9), 5000 + i));
    }
    std::vector<std::string> moments;
    {
        SetupWriter w(path, Streams(2));
        for (size_t at = 0; at < ops.size(); at += 150) {
            w.DoAll(std::vector<SampleWrite>(ops.begin() + static_cast<std::ptrdiff_t>(at),
                                             ops.begin() + static_cast<std::ptrdiff_t>(at + 150)));
            moments.push_back(ReadWholeFile(path));
        }
    }
    std::vector<std::vector<std::string>> written(2);
    for (const SampleWrite& op : ops) written[static_cast<size_t>(op.stream)].push_back(op.data);

    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int kept = 0, wrong = 0;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t a = next() % (moments.size() - 1);
        const size_t b = a + 1 + next() % (moments.size() - 1 - a);
        std::string spliced = moments[b];
        const std::string& early = moments[a];
        for (size_t page = 0; page < spliced.size(); page += 4096) {
            if ((next() >> 16) % 2 != 0) continue;
            for (size_t i = page; i < std::min(page + 4096, spliced.size()); ++i) {
                spliced[i] = i < early.size() ? early[i] : '\0';
            }
        }
        ASSERT_TRUE(WriteWholeFile(path, spliced));
        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);

        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
        for (uint32_t type : {streamtypeVIDEO, streamtypeAUDIO}) {
            PAVISTREAM stream = nullptr;
            if (AVIFileGetStream(file, &stream, type, 0) != S_OK) continue;
            const size_t s = type == streamtypeVIDEO ? 0 : 1;
            AVISTREAMINFOA info{};
            ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), S_OK);
            ASSERT_LE(info.dwLength, written[s].size());
            for (uint32_t i = 0; i < info.dwLength; ++i) {
                std::string got(2048, '\0');
                int32_t bytes = 0;
                const HRESULT hr = AVIStreamRead(stream, static_cast<int32_t>(i), 1, got.data(),
                                                 static_cast<int32_t>(got.size()), &bytes, nullptr);
                if (hr != S_OK) continue;
                got.resize(static_cast<size_t>(bytes));
                ++kept;
                wrong += got != written[s][i];
            }
            EXPECT_EQ(AVIStreamRelease(stream), S_OK);
        }
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
    EXPECT_GT(kept, 0);
    EXPECT_EQ(wrong, 0);
    std::cout << "spliced files: " << kept << " samples read back, " << wrong << " wrong\n";
}

// ---- The avih flags ----------------------------------------------------------

// A repaired file that keeps a side chunk has the flag that has readers
// use the index (0x20) in its avih flags, also when its writer stopped
// before any header update wrote it; a file that keeps none keeps 0x810.
struct FlagsCase {
    const char* name;
    std::vector<SampleWrite> ops;
    size_t cutBytes;  // taken off the end of the stopped recording
    uint32_t flags;   // after the repair
};

const FlagsCase kFlagsCases[] = {
    {"NoSideData", {Plain(0, 1001, 1), Plain(0, 500, 2), Plain(1, 64, 3)}, 0, 0x810},
    {"ASideChunk", {Plain(0, 1001, 1), Ext(0, 500, 33, 2), Plain(1, 64, 3)}, 0, 0x830},
    // The side chunk is cut short: the repair keeps its data chunk only.
    {"TheOnlySideChunkCutShort", {Plain(0, 1001, 1), Ext(0, 500, 50, 2)}, 20, 0x810},
};

TEST(AvihFlags, MustUseIndexWhereTheRepairedFileHoldsSideData) {
    for (const FlagsCase& c : kFlagsCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("flags.avi");
        std::string stopped;
        {
            SetupWriter w(path, Streams(2));
            w.DoAll(c.ops);
            stopped = ReadWholeFile(path);
        }
        ASSERT_GT(stopped.size(), c.cutBytes);
        stopped.resize(stopped.size() - c.cutBytes);
        ASSERT_EQ(AviFileView::Parse(stopped).avih().dwFlags, 0x810u);
        ASSERT_TRUE(WriteWholeFile(path, stopped));
        ASSERT_EQ(RepairPath(path), S_OK);
        const std::string repaired = ReadWholeFile(path);
        const AviFileView view = AviFileView::Parse(repaired);
        ASSERT_EQ(view.error(), "");
        EXPECT_EQ(view.avih().dwFlags, c.flags);
        EXPECT_EQ(RepairPath(path), S_OK);  // a second repair changes nothing
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), repaired), -1);
    }
}

// ---- Files left alone -------------------------------------------------------

TEST(FinishedFile, IsLeftAloneByBothForms) {
    TempDir dir;
    const std::string path = dir.File("done.avi");
    {
        SetupWriter w(path, WithTrailer(2));
        w.DoAll({Plain(0, 1001, 1), Plain(1, 64, 2)});
        ASSERT_EQ(w.Release(), S_OK);
    }
    const std::string bytes = ReadWholeFile(path);
    EXPECT_EQ(AVIFileRepairA(path.c_str()), S_FALSE);
    std::u16string wide;
    ASSERT_EQ(platform::Utf8ToUtf16(path.c_str(), &wide), S_OK);
    EXPECT_EQ(AVIFileRepairW(wide.c_str()), S_OK);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1);
}

// The offset in `bytes` of the first chunk id `id` (searching the text).
uint64_t FindId(const std::string& bytes, const char* id) {
    const size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << id;
    return at == std::string::npos ? 0 : at;
}

// The last RIFF of a file, walked from offset 0 by the stated sizes, and
// the end of its movi list as its size states it.
struct LastRiff {
    uint64_t riff = 0;
    uint64_t moviEnd = 0;
};

LastRiff FindLastRiff(const std::string& bytes) {
    LastRiff last;
    for (uint64_t at = 0; at + 12 <= bytes.size(); at += 8 + uint64_t{Get32(bytes, at + 4)}) {
        if (bytes.compare(at, 4, "RIFF") != 0) break;
        last.riff = at;
    }
    uint64_t movi = last.riff + 12;
    while (movi + 12 <= bytes.size() && bytes.compare(movi + 8, 4, "movi") != 0) {
        movi += 8 + uint64_t{Get32(bytes, movi + 4)};
    }
    last.moviEnd = movi + 8 + Get32(bytes, movi + 4);
    return last;
}

// The stopped recording as another writer would leave it: without the
// durable mark and the chunk timings, which this library's writer keeps
// in reserved fields while it records.
std::string WithoutRecordingMarks(std::string b) {
    b.replace(FindId(b, "avih") + 8 + 40, 12, std::string(12, '\0'));
    for (size_t at = b.find("indx"); at != std::string::npos; at = b.find("indx", at + 4)) {
        if (at + 32 <= b.size()) b.replace(at + 28, 4, std::string(4, '\0'));
    }
    return b;
}

struct RefusedCase {
    const char* name;
    std::function<std::string(const std::string& stopped, const std::string& finished)> make;
};

const RefusedCase kRefusedCases[] = {
    {"NotAnAviFile",
     [](const std::string&, const std::string&) {
         return std::string("RIFF\x10\0\0\0WAVEfmt \x04\0\0\0abcd", 24);
     }},
    {"EmptyFile", [](const std::string&, const std::string&) { return std::string(); }},
    {"ARiffOfAnotherFormFirst",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         b.replace(8, 4, "AVIX");
         return b;
     }},
    {"AnIdx1AfterTheLastMovi",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         const std::string idx1 = std::string("idx1") + Le32Bytes(16) + std::string(16, '\x01');
         b += idx1;
         Put32(&b, 4, static_cast<uint32_t>(b.size() - 8));
         return b;
     }},
    {"NoDmlh",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         b.replace(FindId(b, "dmlh"), 4, "JUNK");
         return b;
     }},
    {"AStreamWithoutIndx",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         b.replace(FindId(b, "indx"), 4, "JUNK");
         return b;
     }},
    {"ASuperIndexCountLargerThanTheFile",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         Put32(&b, FindId(b, "indx") + SuperIndexHeader::kEntriesInUseOffset, 0x10000000);
         return b;
     }},
    // In a file without a recording's marks (another writer's), an index
    // that does not check is refused; see RecordingIndex for one with them.
    {"AStandardIndexPastTheEnd",
     [](const std::string& stopped, const std::string&) {
         std::string b = WithoutRecordingMarks(stopped);
         Put64(&b, FindId(b, "indx") + SuperIndexHeader::kSize, b.size() - 16);
         return b;
     }},
    {"AStandardIndexListedTwice",
     [](const std::string& stopped, const std::string&) {
         // Stream 0's super index lists its first standard index twice.
         std::string b = WithoutRecordingMarks(stopped);
         const uint64_t indx = FindId(b, "indx");
         const uint64_t entries = indx + SuperIndexHeader::kSize;
         Put32(&b, indx + SuperIndexHeader::kEntriesInUseOffset, 2);
         b.replace(entries + SuperIndexEntry::kSize, SuperIndexEntry::kSize,
                   b.substr(entries, SuperIndexEntry::kSize));
         return b;
     }},
    {"AFirstRiffSizeThatSkipsTheOthers",
     [](const std::string& stopped, const std::string&) {
         std::string b = stopped;
         Put32(&b, 4, Get32(b, 4) - 2);  // the first RIFF of several
         return b;
     }},
    // Inside the last RIFF, after its movi list, a chunk the stretched
    // list would take in.
    // After the last RIFF, which ends with its movi list, a chunk the
    // writer never puts into one.
    {"ALegacyIndexAfterTheLastMovi",
     [](const std::string& stopped, const std::string&) {
         const LastRiff last = FindLastRiff(stopped);
         std::string b =
             stopped.substr(0, last.moviEnd) + "idx1" + Le32Bytes(16) + std::string(16, '\x01');
         Put32(&b, last.riff + 4, static_cast<uint32_t>(last.moviEnd - last.riff - 8));
         return b;
     }},
    {"ATrailerBegunButNoEnd",
     [](const std::string&, const std::string& finished) {
         return finished.substr(0, finished.size() - 12);
     }},
    // Written to a pipe: no index, and the RIFF and movi sizes never
    // filled in. The readers take those sizes to the end of the file; the
    // repair does not.
    {"WrittenToAPipe",
     [](const std::string&, const std::string&) {
         const fuzz::Blob piped = fuzz::PipedFile(4, 0xFFFFFFFFu);
         return std::string(piped.begin(), piped.end());
     }},
    {"WrittenToAPipeWithSizesZero",
     [](const std::string&, const std::string&) {
         const fuzz::Blob piped = fuzz::PipedFile(4, 0);
         return std::string(piped.begin(), piped.end());
     }},
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, LeavesTheFileUnchanged) {
    TempDir dir;
    const std::string path = dir.File("refused.avi");
    const Recorded recorded = RecordInSmallRiffs(path);
    const std::string bytes = GetParam().make(recorded.stopped, recorded.finished);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    EXPECT_EQ(AVIFileRepairA(path.c_str()), E_AVI_BADFORMAT);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1);
    // The refusal names what was refused, inside the file.
    RepairReport report;
    EXPECT_EQ(RepairPath(path, &report), E_AVI_BADFORMAT);
    EXPECT_NE(report.refused, "");
    EXPECT_LE(report.offset, bytes.size());
    EXPECT_FALSE(report.partlyWritten);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// In a recording, a super index entry that does not check (its standard
// index never reached the disk before a power loss, so the entry holds
// what the disk held) ends that stream's index: the repair keeps the
// entries before it, stores the shorter count, and a second repair
// changes nothing.
TEST(RecordingIndex, AnEntryThatDoesNotCheckEndsTheStreamsIndex) {
    struct Case {
        const char* name;
        std::function<void(std::string*, uint64_t indx)> damage;
    };
    const Case cases[] = {
        {"past the end",
         [](std::string* b, uint64_t indx) {
             Put64(b, indx + SuperIndexHeader::kSize + SuperIndexEntry::kSize, b->size() - 16);
         }},
        {"listed twice",
         [](std::string* b, uint64_t indx) {
             const uint64_t entries = indx + SuperIndexHeader::kSize;
             b->replace(entries + SuperIndexEntry::kSize, SuperIndexEntry::kSize,
                        b->substr(entries, SuperIndexEntry::kSize));
         }},
        {"zeros", [](std::string* b, uint64_t indx) {
             b->replace(indx + SuperIndexHeader::kSize + SuperIndexEntry::kSize,
                        SuperIndexEntry::kSize, std::string(SuperIndexEntry::kSize, '\0'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("entry.avi");
        std::vector<SampleWrite> ops;
        for (int i = 0; i < 12; ++i) ops.push_back(Plain(0, 300 + static_cast<size_t>(i), i));
        std::string bytes;
        {
            SetupWriter w(path, Streams(1));
            w.DoAll(ops);
            bytes = ReadWholeFile(path);
        }
        // Stream 0's super index as if a second standard index had begun.
        const uint64_t indx = FindId(bytes, "indx");
        Put32(&bytes, indx + SuperIndexHeader::kEntriesInUseOffset, 2);
        c.damage(&bytes, indx);
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        const std::string repaired = ReadWholeFile(path);
        EXPECT_EQ(Get32(repaired, indx + SuperIndexHeader::kEntriesInUseOffset), 1u);
        std::vector<std::vector<Written>> written(1);
        for (const SampleWrite& op : ops) written[0].push_back({op.data, op.samples});
        CheckRepaired(path, written);
    }
}

// After a power loss the chunk written right after the last flush never
// reached the disk, while a later one did: the flushed chunk before the
// hole might have lost its end too, but the durable mark says it was
// whole on the disk, so the repair keeps it (and drops what follows the
// hole). Without the mark (the same bytes with it cleared) it cannot tell,
// and drops it.
TEST(DurableMark, AFlushedChunkBeforeLostBytesIsKept) {
    TempDir dir;
    const std::string path = dir.File("flushed.avi");
    std::vector<SampleWrite> ops;
    for (int i = 0; i < 6; ++i) ops.push_back(Plain(0, 300 + static_cast<size_t>(i), i));
    std::string bytes;
    uint64_t lost = 0;
    {
        SetupWriter w(path, Streams(1));
        w.DoAll(ops);
        ASSERT_EQ(AVIFileFlush(w.file()), S_OK);
        lost = static_cast<uint64_t>(FileSize(path));
        w.DoAll({Plain(0, 400, 6), Plain(0, 500, 7)});
        bytes = ReadWholeFile(path);
    }
    // The header of the first chunk after the flush reads as zeros.
    bytes.replace(lost, 8, std::string(8, '\0'));
    std::vector<std::vector<Written>> flushed(1);
    for (const SampleWrite& op : ops) flushed[0].push_back({op.data, op.samples});

    ASSERT_TRUE(WriteWholeFile(path, bytes));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    CheckRepaired(path, flushed);

    ASSERT_TRUE(WriteWholeFile(path, WithoutRecordingMarks(bytes)));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_EQ(view.error(), "");
    EXPECT_EQ(view.ix(0, 0).entries.size(), ops.size() - 1);
}

// Of two video streams, the later loses its only index entry (its super
// index entry never reached the disk): the main and extended headers get
// the counts of the one that keeps entries, as the next repair, which
// finds the other empty, gives them too, so that it changes nothing.
TEST(RecordingIndex, TheVideoCountsComeFromAStreamThatKeepsEntries) {
    TempDir dir;
    const std::string path = dir.File("two.avi");
    FileSetup setup = Streams(2);
    setup.videoStreams = 2;
    std::string bytes;
    {
        SetupWriter w(path, setup);
        // The later stream's chunk comes last: the repair cuts it off with
        // its lost entry, and nothing of the other stream.
        w.DoAll({Plain(0, 300, 1), Plain(0, 301, 3), Plain(0, 302, 4), Plain(1, 200, 2)});
        bytes = ReadWholeFile(path);
    }
    const uint64_t second = bytes.find("indx", FindId(bytes, "indx") + 4);
    ASSERT_NE(second, std::string::npos);
    bytes.replace(second + SuperIndexHeader::kSize, SuperIndexEntry::kSize,
                  std::string(SuperIndexEntry::kSize, '\0'));
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    const std::string repaired = ReadWholeFile(path);
    const AviFileView view = AviFileView::Parse(repaired);
    ASSERT_EQ(view.error(), "");
    EXPECT_EQ(view.avih().dwTotalFrames, 3u);
    EXPECT_EQ(view.dmlh().dwTotalFrames, 3u);
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), repaired), -1);
}

// A standard index begun in an earlier RIFF goes on listing chunks of the
// last one. After a power loss, one of its entries may read as zeros while
// its count includes it: such an entry points into that earlier RIFF,
// which the walk does not visit, so it is checked against the chunk it
// points to (none), dropped with the entries after it, and the chunks the
// walk finds are listed again in their places.
TEST(RecordingIndex, AnEntryNeverWrittenIsCheckedInAnyRiff) {
    TempDir dir;
    const std::string path = dir.File("earlier.avi");
    // Stream 1's index begins in the first RIFF; stream 0's first index
    // no longer fits there, and its chunks begin an AVIX RIFF.
    std::vector<SampleWrite> ops = {Plain(1, 399, 99)};
    for (int i = 0; i < 8; ++i) {
        ops.push_back(Plain(0, 8000, i));
        ops.push_back(Plain(1, 400 + static_cast<size_t>(i), 100 + i));
    }
    std::string bytes;
    {
        SetupWriter w(path, SmallRiffs(2), OpenWithLimits);
        w.DoAll(ops);
        bytes = ReadWholeFile(path);
    }
    const AviFileView view = AviFileView::Parse(ReadWholeFile(path));
    ASSERT_GT(view.riffs().size(), 1u);
    const StdIndexView& ix = view.ix(1, 0);
    const uint64_t lastRiff = view.riffs().back().offset;
    ASSERT_LT(ix.offset, view.riffs()[1].offset) << "the index begins in the first RIFF";
    size_t first = 0;  // its first entry in the last RIFF
    while (first < ix.entries.size() && ix.chunkOffset(first) < lastRiff) ++first;
    ASSERT_LT(first, ix.entries.size());
    bytes.replace(ix.entry(first).offset, 8, std::string(8, '\0'));
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    std::vector<std::vector<Written>> written(2);
    for (const SampleWrite& op : ops) written[static_cast<size_t>(op.stream)].push_back({op.data, op.samples});
    CheckRepaired(path, written);
}

// Files without a recording's marks, where an index that is neither its
// stream's last nor lists a chunk of the last movi list is taken as it
// stands, but one of its entries points into the last movi list at no
// chunk there. That index is where the stream's entries end and where the
// chunks the walk finds are listed. A second repair changes nothing, and
// every entry kept lists a chunk of its stream with its size:
// - the index becomes the stream's last, and the next repair checks every
//   entry of it, so this one does too (its first entry's key flag does
//   not match its chunk's id, and goes);
// - the index's stated size reaches over the other stream's index after
//   it: the entries added stop short of it.
TEST(RecordingIndex, WhereAStreamsEntriesEnd) {
    struct Case {
        const char* name;
        size_t index;  // stream 0's index that is damaged
        std::function<void(std::string*, const AviFileView&)> damage;
    };
    const Case cases[] = {
        {"checked whole", 0, [](std::string*, const AviFileView&) {}},
        {"over another index", 1,
         [](std::string* b, const AviFileView& v) {
             const StdIndexView& ix = v.ix(0, 1);
             const StdIndexView& other = v.ix(1, 1);
             ASSERT_EQ(other.offset, ix.offset + 8 + ix.size) << "the other index follows it";
             Put32(b, ix.offset + 4, ix.size + 8 + other.size);
             // Its first entry's key flag as its chunk's id has it: the
             // whole check passes up to the damaged entry.
             Put32(b, ix.entry(0).offset + 4, ix.entry(0).dwSize | 0x80000000u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("foreign.avi");
        const fuzz::Blob made = fuzz::CompactFile(2, 3, false);
        std::string bytes(made.begin(), made.end());
        const AviFileView view = AviFileView::Parse(bytes);
        ASSERT_EQ(view.error(), "");
        ASSERT_EQ(view.riffs().size(), 3u);
        const StdIndexView& damaged = view.ix(0, c.index);
        ASSERT_LT(damaged.chunkOffset(damaged.entries.size() - 1), view.riffs().back().offset);
        ASSERT_TRUE(damaged.entry(0).key());
        ASSERT_EQ(FourccString(Get32(bytes, damaged.chunkOffset(0))), "00dc");
        c.damage(&bytes, view);
        // Its entry before the last points two bytes into the last movi
        // list's first chunk.
        const uint64_t lastMovi = view.riffs().back().moviOffset + 12;
        Put32(&bytes, damaged.entry(damaged.entries.size() - 2).offset,
              static_cast<uint32_t>(lastMovi + 8 + 2));
        ASSERT_TRUE(WriteWholeFile(path, bytes));

        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        const std::string repaired = ReadWholeFile(path);
        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), repaired), -1)
            << "a second repair changed it";

        const AviFileView after = AviFileView::Parse(repaired);
        ASSERT_EQ(after.error(), "");
        for (size_t s = 0; s < 2; ++s) {
            for (size_t k = 0; k < after.indx(s).entries.size(); ++k) {
                const StdIndexView& ix = after.ix(s, k);
                for (size_t j = 0; j < ix.entries.size(); ++j) {
                    SCOPED_TRACE("stream " + std::to_string(s) + " index " + std::to_string(k) +
                                 " entry " + std::to_string(j));
                    const uint64_t at = ix.chunkOffset(j);
                    ASSERT_LE(at + 8, repaired.size());
                    const std::string id = FourccString(Get32(repaired, at));
                    EXPECT_TRUE(s == 1 ? id == "01wb" : id == "00db" || id == "00dc") << id;
                    EXPECT_EQ(Get32(repaired, at + 4), ix.entry(j).chunkSize());
                }
            }
        }
    }
}

// A recording whose last RIFF's size is newer than its movi list's (a
// header update writes the list's, then the RIFF's, and after a power
// loss either may be on the disk without the other): the chunk between
// the two ends is movie data, indexed like any chunk after the list.
TEST(SizesAsHints, ARiffSizeNewerThanItsMoviList) {
    TempDir dir;
    const std::string path = dir.File("hints.avi");
    std::vector<SampleWrite> ops = {Plain(0, 1001, 1), Plain(0, 500, 2), Plain(0, 700, 3)};
    std::string bytes;
    {
        SetupWriter w(path, Streams(1));
        w.DoAll({ops[0], ops[1]});
        ASSERT_EQ(AVIFileUpdateHeaders(w.file()), S_OK);
        w.DoAll({ops[2]});
        bytes = ReadWholeFile(path);
    }
    // The RIFF's size as the next update writes it; the movi list's old.
    const LastRiff last = FindLastRiff(bytes);
    std::string newer = bytes;
    Put32(&newer, last.riff + 4, static_cast<uint32_t>(bytes.size() - last.riff - 8));
    ASSERT_LT(last.moviEnd, bytes.size());
    ASSERT_TRUE(WriteWholeFile(path, newer));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    std::vector<std::vector<Written>> written(1);
    for (const SampleWrite& op : ops) written[0].push_back({op.data, op.samples});
    CheckRepaired(path, written);

    // A repair that cut the data back, stopped by a power loss with its
    // movi list's new size on the disk and the RIFF's old one, which now
    // runs past the end of the file: the RIFF holds nothing more.
    std::string older = bytes;
    Put32(&older, last.riff + 4, static_cast<uint32_t>(bytes.size() + 48 - last.riff - 8));
    const uint64_t movi = FindId(older, "movi") - 8;
    Put32(&older, movi + 4, static_cast<uint32_t>(bytes.size() - movi - 8));
    ASSERT_TRUE(WriteWholeFile(path, older));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    CheckRepaired(path, written);
}

// A recording that stopped while the 24 header bytes of a new AVIX RIFF
// were being written is cut back to where that RIFF began, and then
// repaired as a file that stopped there.
TEST(StoppedInAnAvixHeader, IsCutBackToWhereTheRiffBegan) {
    TempDir dir;
    const std::string path = dir.File("avix.avi");
    const std::string whole = RecordInSmallRiffs(path).stopped;
    const uint64_t avix = FindLastRiff(whole).riff;
    ASSERT_EQ(whole.compare(avix + 8, 4, "AVIX"), 0);
    ASSERT_TRUE(WriteWholeFile(path, whole.substr(0, avix)));
    ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
    const std::string expected = ReadWholeFile(path);
    for (const uint64_t cut : {1, 4, 10, 12, 20, 23}) {
        SCOPED_TRACE(std::to_string(cut) + " bytes of the AVIX headers");
        ASSERT_TRUE(WriteWholeFile(path, whole.substr(0, avix + cut)));
        ASSERT_EQ(AVIFileRepairA(path.c_str()), S_OK);
        EXPECT_EQ(FirstDifference(ReadWholeFile(path), expected), -1);
    }
}

// Stream numbers have two digits: a file with a hundred streams is
// repaired, one with a hundred and one stream lists is refused.
TEST(StreamCount, AHundredAndOneStreamListsAreRefused) {
    TempDir dir;
    for (const int streams : {100, 101}) {
        SCOPED_TRACE(streams);
        const fuzz::Blob made = fuzz::CompactFile(streams, 2, false);
        const std::string bytes(made.begin(), made.end());
        const std::string path = dir.File("streams.avi");
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        const HRESULT hr = AVIFileRepairA(path.c_str());
        if (streams <= 100) {
            EXPECT_EQ(hr, S_OK);
        } else {
            EXPECT_EQ(hr, E_AVI_BADFORMAT);
            EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1);
        }
    }
}

// ---- Sharing ---------------------------------------------------------------

TEST(Sharing, RefusedWhileAReaderOrARandomAccessWriterHoldsTheFile) {
    TempDir dir;
    const std::string path = dir.File("held.avi");
    {
        SetupWriter w(path, Streams(1));
        w.DoAll({Plain(0, 1001, 1)});
        EXPECT_EQ(AVIFileRepairA(path.c_str()), kSharingViolation);
        ASSERT_EQ(w.Release(), S_OK);
    }
    PAVIFILE reader = nullptr;
    ASSERT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), S_OK);
    const std::string bytes = ReadWholeFile(path);
    EXPECT_EQ(AVIFileRepairA(path.c_str()), kSharingViolation);
    EXPECT_EQ(AVIFileRelease(reader), S_OK);
    EXPECT_EQ(FirstDifference(ReadWholeFile(path), bytes), -1);
}

#if !defined(_WIN32)
TEST(Sharing, CoexistsWithAnAppendWriter) {
    TempDir dir;
    const std::string path = dir.File("append.avi");
    const std::string stopped =
        StopAfter(path, Streams(1), {Plain(0, 1001, 1), Plain(0, 900000, 2)}, 20000).bytes;
    PAVIFILE appender = nullptr;
    const HRESULT opened = AVIFileCreateAppendWriterA(&appender, path.c_str());
    if (opened == E_NOTIMPL) GTEST_SKIP() << "the append writer is not built yet";
    ASSERT_GE(opened, 0);
    EXPECT_NE(AVIFileRepairA(path.c_str()), kSharingViolation);
    // The append writer's own finishing is its tests' business; a failed
    // release keeps the handle, and the second one destroys it.
    if (AVIFileRelease(appender) < 0) {
        EXPECT_EQ(AVIFileRelease(appender), S_OK);
    }
}
#endif

}  // namespace
}  // namespace kelvra::avi::testing
