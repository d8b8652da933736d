// ReadAheadSource over bytes in memory: every read gives what the source
// beneath gives, a walk front to back over small chunks costs a few reads
// beneath, and reads far apart cost a small window each.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "read_ahead_source.h"

namespace kelvra::tool {
namespace {

// Bytes in memory that count the reads made of them and the bytes those
// reads ask for. The size they give may be more than they hold, as a file
// that shrank after its size was taken.
class CountingSource final : public avi::ByteSource {
public:
    CountingSource(std::span<const uint8_t> bytes, uint64_t size) : memory_(bytes), size_(size) {}

    HRESULT Size(uint64_t* size) const override {
        *size = size_;
        return S_OK;
    }
    HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        ++reads;
        bytes += out.size();
        return memory_.ReadAt(offset, out);
    }

    mutable uint64_t reads = 0;
    mutable uint64_t bytes = 0;

private:
    avi::MemoryByteSource memory_;
    uint64_t size_;
};

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

TEST(ReadAheadSource, EveryReadGivesWhatTheSourceBeneathGives) {
    const std::vector<uint8_t> bytes = Pattern(300000);
    // Holds 200000 of the 300000 bytes it says it has.
    const std::span<const uint8_t> held(bytes.data(), 200000);
    struct Case {
        uint64_t offset;
        size_t length;
    };
    const std::vector<Case> cases = {
        {0, 0},         {0, 8},      {100, 12},      {299990, 10},        {299995, 10},
        {300000, 0},    {300000, 1}, {400000, 8},    {UINT64_MAX - 4, 8}, {5, 2000},
        {299000, 1024}, {0, 1024},   {150000, 1025}, {199995, 12},        {199990, 10},
        {200000, 0},
    };
    for (const uint64_t size : {uint64_t{300000}, uint64_t{200000}}) {
        for (const Case& c : cases) {
            for (const bool warm : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "holding " << size << ", " << c.length << " bytes at " << c.offset
                             << (warm ? ", after a read just before" : ""));
                const CountingSource beneath(
                    size == 300000 ? std::span<const uint8_t>(bytes) : held, 300000);
                const ReadAheadSource ahead(beneath, 300000);
                if (warm && c.offset >= 100 && c.offset <= 300000) {
                    std::vector<uint8_t> before(8);
                    (void)ahead.ReadAt(c.offset - 100, before);
                }
                std::vector<uint8_t> expected(c.length, 0xEE);
                std::vector<uint8_t> got(c.length, 0xEE);
                const HRESULT direct = beneath.ReadAt(c.offset, expected);
                const HRESULT hr = ahead.ReadAt(c.offset, got);
                EXPECT_EQ(hr, direct);
                if (direct >= 0) {
                    EXPECT_EQ(got, expected);
                }
                if (c.length <= ReadAheadSource::kLargestAnswered) {
                    const uint8_t* at = nullptr;
                    EXPECT_EQ(ahead.View(c.offset, c.length, &at), direct);
                    if (direct >= 0 && c.length != 0) {
                        EXPECT_EQ(std::vector<uint8_t>(at, at + c.length), expected);
                    }
                }
            }
        }
    }
}

TEST(ReadAheadSource, AWalkOverSmallChunksReadsTheBytesBeneathAboutOnce) {
    // 40000 chunks of 24 bytes, the 12 bytes of each header read in turn.
    const std::vector<uint8_t> bytes = Pattern(40000 * 24);
    const CountingSource beneath(bytes, bytes.size());
    const ReadAheadSource ahead(beneath, bytes.size());
    std::vector<uint8_t> header(12);
    for (uint64_t at = 0; at < bytes.size(); at += 24) {
        ASSERT_EQ(ahead.ReadAt(at, header), S_OK);
        ASSERT_EQ(header[0], bytes[at]);
    }
    EXPECT_LT(beneath.reads, 40000u / 100);
    EXPECT_LE(beneath.bytes, 2 * bytes.size());
    EXPECT_EQ(ahead.reads(), beneath.reads);
}

TEST(ReadAheadSource, ReadsFarApartCostASmallWindowEach) {
    // After a walk over small chunks has grown the window, 128 headers
    // 64 KiB apart, front to back and back to front.
    const std::vector<uint8_t> bytes = Pattern(size_t{129} << 16);
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "back to front" : "front to back");
        const CountingSource beneath(bytes, bytes.size());
        const ReadAheadSource ahead(beneath, bytes.size());
        std::vector<uint8_t> header(8);
        for (uint64_t at = 0; at < (uint64_t{1} << 16); at += 24)
            ASSERT_EQ(ahead.ReadAt(at, header), S_OK);
        const uint64_t walkReads = beneath.reads;
        const uint64_t walkBytes = beneath.bytes;
        for (uint64_t k = 1; k <= 128; ++k) {
            const uint64_t at = (backwards ? 129 - k : k) << 16;
            ASSERT_EQ(ahead.ReadAt(at, header), S_OK);
        }
        EXPECT_LE(beneath.reads - walkReads, 128u);
        // The first may take a grown window, the others a small one each.
        EXPECT_LE(beneath.bytes - walkBytes,
                  ReadAheadSource::kDefaultWindow + 127 * ReadAheadSource::kSmallestWindow);
    }
}

}  // namespace
}  // namespace kelvra::tool
