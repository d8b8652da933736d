// ChunkBuffer holds a whole chunk in one block: header, data, and a zero
// pad byte after an odd-sized payload.
#include "riff/chunk_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "riff/little_endian.h"

namespace kelvra::avi {
namespace {

// The total is 8 header bytes, the payload, and one more byte when the size is odd: "HELLO" gives
// 8 + 5 + 1 = 14, "ABCD" gives 12.
TEST(ChunkBufferTest, HoldsHeaderDataAndPad) {
    struct Case {
        const char* data;
        uint32_t size;
        uint32_t total;
    };
    const Case cases[] = {{nullptr, 0, 8}, {"A", 1, 10}, {"ABCD", 4, 12}, {"HELLO", 5, 14}};
    // Stored little-endian, so the low byte 0x61, 'a', comes first in memory.
    const uint32_t id = 0x64636261;  // "abcd"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::unique_ptr<ChunkBuffer> chunk;
        chunk = ChunkBuffer::Create(id, c.data, c.size);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->Id(), id);
        EXPECT_EQ(chunk->Size(), c.size);
        ASSERT_EQ(chunk->TotalLength(), c.total);
        const uint8_t* bytes = chunk->Bytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "abcd");
        EXPECT_EQ(le::Get32(bytes + 4), c.size);
        EXPECT_EQ(chunk->Data(), bytes + 8);
        // The empty case has null data, which must not reach a string comparison.
        if (c.size != 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk->Data()), c.size), c.data);
        }
        // True only for the odd sizes 1 and 5, where the last byte is the pad.
        if (c.total != 8 + c.size) {
            EXPECT_EQ(bytes[c.total - 1], 0) << "pad byte";
        }
    }
}

TEST(ChunkBufferTest, CopiesTheData) {
    char data[] = "xyz";
    std::unique_ptr<ChunkBuffer> chunk;
    chunk = ChunkBuffer::Create(1, data, 3);
    // Changed after Create: a chunk that kept the caller's pointer would now read 'Q'.
    data[0] = 'Q';
    EXPECT_EQ(chunk->Data()[0], 'x');
}

}  // namespace
}  // namespace kelvra::avi
