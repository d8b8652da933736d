// A writer resumed from another writer's state goes on writing the same
// file as if it had written it all itself: the file comes out byte for
// byte the same, AVIX RIFFs and new standard indexes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "writer/avi_writer.h"

namespace kelvra::avi::testing {
namespace {

// A writer that can be resumed from a state, as the append writer is.
class ResumedWriter : public AviWriter {
public:
    explicit ResumedWriter(RiffLimits limits) : AviWriter(limits) {}
    HRESULT ResumeFrom(RiffFile& file, const WriterState& state) { return Resume(file, state); }
    HRESULT Write(uint32_t s, const std::string& data, bool key) {
        int64_t offset = 0;
        return WriteChunk(s, data.data(), ChunkRequest{static_cast<uint32_t>(data.size()), 1, key},
                          nullptr, &offset);
    }
};

constexpr RiffLimits kSmallRiffs{0x12000, 0x20000};

std::string Sample(int i) {
    return std::string(static_cast<size_t>(1000 + 37 * (i % 50)), static_cast<char>('a' + i % 26));
}

class ResumeTest : public EngineTest {
protected:
    std::vector<StreamRecord> Records() {
        StreamRecord video = Record(StreamInfo(fcc::kVids, 1, 25, {0, 0, 64, 48}), "Video");
        video.stdIndexCapacity = 16;  // a new standard index every 16 chunks
        return {video, Record(StreamInfo(fcc::kAuds, 1, 8000))};
    }
    // Writes `total` samples alternating between the streams; after
    // `stopAt` of them the first writer stops and a second one resumes.
    std::string WriteFile(int total, int stopAt) {
        file.Close();
        OpenFile();
        AviRandomAccessWriter first(kSmallRiffs);
        EXPECT_EQ(first.Prepare(file, Records()), S_OK);
        ResumedWriter second(kSmallRiffs);
        int i = 0;
        for (; i < stopAt; ++i)
            EXPECT_EQ(first.Write(i % 2, Sample(i).data(), static_cast<uint32_t>(Sample(i).size()),
                                  1, i % 5 == 0),
                      S_OK);
        EXPECT_EQ(second.ResumeFrom(file, first.Snapshot()), S_OK);
        for (; i < total; ++i) EXPECT_EQ(second.Write(i % 2, Sample(i), i % 5 == 0), S_OK);
        EXPECT_EQ(second.Finish(), S_OK);
        return Bytes();
    }
};

TEST_F(ResumeTest, ResumedWriterWritesTheSameFile) {
    const std::string whole = WriteFile(300, 300);
    ASSERT_GT(whole.size(), 4u * 0x12000);  // several AVIX RIFFs
    for (int stopAt : {0, 1, 31, 32, 33, 150, 299}) {
        SCOPED_TRACE(stopAt);
        EXPECT_TRUE(WriteFile(300, stopAt) == whole);
    }
    Walk();
}

TEST_F(ResumeTest, ResumeNeedsAnOpenFile) {
    ResumedWriter writer(kSmallRiffs);
    RiffFile closed;
    EXPECT_EQ(writer.ResumeFrom(closed, WriterState{}), E_INVALIDARG);
    EXPECT_FALSE(writer.HasFile());
}

}  // namespace
}  // namespace kelvra::avi::testing
