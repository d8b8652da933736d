// Stream lookup by type and place, on both readers: a file with two video
// and two audio streams, each with samples of its own, reached as the n-th
// of its type and, with type 0, by stream number; each stream reads back
// exactly what was written to it. Places past the last stream and negative
// places are refused, and so are streams numbered 100 or more; a stream
// list without a stream header keeps its number.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "interface/avi_file_forward_reader.h"
#include "interface/avi_file_reader.h"
#include "interface/avi_stream.h"
#include "support/bytes.h"
#include "support/stream_info.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

// The file's streams in stream-number order, types alternating so that a
// stream's place among its type differs from its number.
struct Written {
    uint32_t type;
    uint32_t rate;
    int samples;
};
const std::vector<Written> kStreams = {
    {streamtypeVIDEO, 25, 5},
    {streamtypeAUDIO, 8000, 6},
    {streamtypeVIDEO, 30, 7},
    {streamtypeAUDIO, 11025, 8},
};

// Even sizes, so neither reader has a pad byte to deal with; every stream
// has its own bytes and sizes.
std::string Sample(size_t stream, int k) {
    return Payload(20 + 6 * stream + 2 * static_cast<size_t>(k),
                   1000 * static_cast<int>(stream) + k);
}

void WriteFile(const std::string& path) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    std::vector<PAVISTREAM> streams;
    for (const Written& w : kStreams) {
        AVISTREAMINFOA info = InfoA(w.type == streamtypeVIDEO ? VideoStream(w.rate)
                                                              : AudioStream(w.rate));
        PAVISTREAM s = nullptr;
        ASSERT_EQ(AVIFileCreateStreamA(file, &s, &info), S_OK);
        streams.push_back(s);
    }
    // Interleaved, one sample a chunk, until every stream has its count.
    for (int k = 0; k < 8; ++k) {
        for (size_t s = 0; s < kStreams.size(); ++s) {
            if (k >= kStreams[s].samples) continue;
            const std::string data = Sample(s, k);
            ASSERT_EQ(AVIStreamWrite(streams[s], k, 1, data.data(),
                                     static_cast<int32_t>(data.size()), AVIIF_KEYFRAME, nullptr,
                                     nullptr),
                      S_OK);
        }
    }
    for (PAVISTREAM s : streams) ASSERT_EQ(AVIStreamRelease(s), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);
}

enum class ReaderKind { kIndex, kForward };

class EveryStreamTest : public ::testing::TestWithParam<ReaderKind> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        WriteFile(dir_->File("four.avi"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        const std::string path = dir_->File("four.avi");
        if (GetParam() == ReaderKind::kIndex) {
            ASSERT_EQ(AVIFileOpenA(&file_, path.c_str(), 0, nullptr), S_OK);
        } else {
            ASSERT_EQ(AVIFileCreateForwardReaderA(&file_, path.c_str()), S_OK);
        }
    }
    void TearDown() override {
        if (file_ != nullptr) {
            EXPECT_EQ(AVIFileRelease(file_), S_OK);
        }
    }

    static TempDir* dir_;
    PAVIFILE file_ = nullptr;
};

TempDir* EveryStreamTest::dir_ = nullptr;

// Every sample of `stream` equals what was written to stream `number`,
// and there are no more.
void ExpectStreamIs(PAVISTREAM stream, size_t number) {
    AVISTREAMINFOA info;
    ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), S_OK);
    EXPECT_EQ(info.fccType, kStreams[number].type);
    EXPECT_EQ(info.dwRate, kStreams[number].rate);
    std::string buffer(256, '\0');
    for (int k = 0; k < kStreams[number].samples; ++k) {
        SCOPED_TRACE(k);
        int32_t bytes = -1;
        ASSERT_EQ(AVIStreamRead(stream, k, 1, buffer.data(), 256, &bytes, nullptr), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Sample(number, k));
    }
    int32_t bytes = -1;
    EXPECT_EQ(AVIStreamRead(stream, kStreams[number].samples, 1, buffer.data(), 256, &bytes,
                            nullptr),
              E_AVI_NOMORESAMPLES);
}

TEST_P(EveryStreamTest, EachStreamIsReachedByItsPlaceAmongItsTypeAndByNumber) {
    struct Lookup {
        uint32_t type;
        int32_t n;
        size_t number;  // the stream it reaches
    };
    const Lookup lookups[] = {
        {streamtypeVIDEO, 0, 0}, {streamtypeVIDEO, 1, 2}, {streamtypeAUDIO, 0, 1},
        {streamtypeAUDIO, 1, 3}, {0, 0, 0},               {0, 1, 1},
        {0, 2, 2},               {0, 3, 3},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(::testing::Message() << "type " << l.type << " n " << l.n);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file_, &stream, l.type, l.n), S_OK);
        ASSERT_NE(stream, nullptr);
        ExpectStreamIs(stream, l.number);
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
}

TEST_P(EveryStreamTest, PlacesBeyondTheLastAndNegativePlacesAreRefused) {
    const PAVISTREAM untouched = reinterpret_cast<PAVISTREAM>(static_cast<uintptr_t>(0x5A5A));
    struct Refused {
        uint32_t type;
        int32_t n;
        bool nulled;  // *ppStream is set to null (a lookup ran) or left alone
    };
    const Refused refused[] = {
        {streamtypeVIDEO, 2, true},       {streamtypeAUDIO, 2, true},
        {0, 4, true},                     {0, INT32_MAX, true},
        {FourccOf("txts"), 0, true},      {FourccOf("txts"), 1, true},
        {streamtypeVIDEO, -1, false},     {streamtypeAUDIO, -1, false},
        {0, -1, false},                   {0, INT32_MIN, false},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(::testing::Message() << "type " << r.type << " n " << r.n);
        PAVISTREAM stream = untouched;
        EXPECT_EQ(AVIFileGetStream(file_, &stream, r.type, r.n), E_INVALIDARG);
        EXPECT_EQ(stream, r.nulled ? nullptr : untouched);
    }
}

TEST_P(EveryStreamTest, HandlesOnDifferentStreamsReadIndependently) {
    // Alternate reads on the two video streams: each handle keeps to its
    // own stream's chunks.
    PAVISTREAM first = nullptr, second = nullptr;
    ASSERT_EQ(AVIFileGetStream(file_, &first, streamtypeVIDEO, 0), S_OK);
    ASSERT_EQ(AVIFileGetStream(file_, &second, streamtypeVIDEO, 1), S_OK);
    std::string buffer(256, '\0');
    for (int k = 0; k < kStreams[0].samples; ++k) {
        SCOPED_TRACE(k);
        int32_t bytes = -1;
        ASSERT_EQ(AVIStreamRead(second, k, 1, buffer.data(), 256, &bytes, nullptr), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Sample(2, k));
        ASSERT_EQ(AVIStreamRead(first, k, 1, buffer.data(), 256, &bytes, nullptr), S_OK);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(bytes)), Sample(0, k));
    }
    EXPECT_EQ(AVIStreamRelease(first), S_OK);
    EXPECT_EQ(AVIStreamRelease(second), S_OK);
}

TEST_P(EveryStreamTest, AStreamListWithoutAHeaderKeepsItsNumberButHasNoType) {
    // Stream 1's stream header renamed: the list has no type, so the
    // second audio stream becomes the first of its type, and type 0 still
    // counts the list (the streams after it keep their numbers) but
    // cannot hand it out.
    std::string bytes = ReadWholeFile(dir_->File("four.avi"));
    const size_t first = bytes.find("strh");
    const size_t second = bytes.find("strh", first + 4);
    ASSERT_NE(second, std::string::npos);
    bytes.replace(second, 4, "xxxx");
    const std::string path = dir_->File("headerless.avi");
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    PAVIFILE file = nullptr;
    if (GetParam() == ReaderKind::kIndex) {
        ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), 0, nullptr), S_OK);
    } else {
        ASSERT_EQ(AVIFileCreateForwardReaderA(&file, path.c_str()), S_OK);
    }
    struct Lookup {
        uint32_t type;
        int32_t n;
        int number;  // the stream it reaches, or -1 for E_INVALIDARG
    };
    const Lookup lookups[] = {
        {streamtypeAUDIO, 0, 3}, {streamtypeAUDIO, 1, -1}, {streamtypeVIDEO, 1, 2},
        {0, 1, -1},              {0, 2, 2},                {0, 3, 3},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(::testing::Message() << "type " << l.type << " n " << l.n);
        PAVISTREAM stream = nullptr;
        if (l.number < 0) {
            EXPECT_EQ(AVIFileGetStream(file, &stream, l.type, l.n), E_INVALIDARG);
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        ASSERT_EQ(AVIFileGetStream(file, &stream, l.type, l.n), S_OK);
        ExpectStreamIs(stream, static_cast<size_t>(l.number));
        EXPECT_EQ(AVIStreamRelease(stream), S_OK);
    }
    EXPECT_EQ(AVIFileRelease(file), S_OK);
}

// A file handle whose list of stream lists is grown past the hundred that
// chunk ids can number, by naming stream 0's list again and again.
template <class Reader>
class CrowdedReader : public Reader {
public:
    HRESULT OpenCrowded(const std::string& path, size_t lists) {
        const std::u16string name(path.begin(), path.end());
        const HRESULT hr = Reader::Open(name.c_str());
        if (hr < 0) return hr;
        const uint64_t first = this->offsets_.strlOffsets[0];
        this->offsets_.strlOffsets.resize(lists, first);
        return S_OK;
    }
};

TEST_P(EveryStreamTest, StreamsNumberedAHundredOrMoreAreNotHandedOut) {
    // 101 lists: 2 video streams of the file's own and 97 copies of list 0
    // below 100, one more copy at 100.
    struct Lookup {
        uint32_t type;
        uint32_t nth;
        bool found;
    };
    const Lookup lookups[] = {
        {0, 99, true},
        {0, 100, false},
        {streamtypeVIDEO, 97, true},   // list 99
        {streamtypeVIDEO, 98, false},  // list 100
    };
    auto open = [&](auto& reader) {
        ASSERT_EQ(reader.OpenCrowded(dir_->File("four.avi"), 101), S_OK);
        for (const Lookup& l : lookups) {
            SCOPED_TRACE(::testing::Message() << "type " << l.type << " nth " << l.nth);
            AviStream* stream = nullptr;
            const HRESULT hr = reader.GetStream(l.type, l.nth, &stream);
            std::unique_ptr<AviStream> owned(stream);
            if (l.found) {
                // A copy of stream 0's list opens under its own number
                // (its chunks would not match it, but the lookup passes).
                EXPECT_EQ(hr, S_OK);
            } else {
                EXPECT_EQ(hr, E_INVALIDARG);
                EXPECT_EQ(stream, nullptr);
            }
        }
        EXPECT_EQ(reader.Close(), S_OK);
    };
    if (GetParam() == ReaderKind::kIndex) {
        CrowdedReader<AviFile_Reader> reader;
        open(reader);
    } else {
        CrowdedReader<AviFile_ForwardReader> reader;
        open(reader);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, EveryStreamTest,
                         ::testing::Values(ReaderKind::kIndex, ReaderKind::kForward),
                         [](const ::testing::TestParamInfo<ReaderKind>& info) {
                             return info.param == ReaderKind::kIndex ? std::string("Index")
                                                                     : std::string("Forward");
                         });

}  // namespace
}  // namespace kelvra::avi::testing
