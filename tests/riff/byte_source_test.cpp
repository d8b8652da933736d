// The byte sources' gathered reads: over a file in one system call, over
// memory through the piece-by-piece default, with the outcomes of one read
// of the pieces joined.
#include "riff/byte_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

// Runs each case on both sources twice: one ReadAt of the summed length gives the reference, then
// ReadGatherAt fills slices of a single buffer. The two calls must agree on the result code,
// failures included.
TEST(ByteSourceTest, GatheredReadsMatchOneReadOfThePiecesJoined) {
    const std::string bytes = "0123456789";
    testing::TempDir dir;
    const std::string path = dir.File("source.bin");
    ASSERT_TRUE(testing::WriteWholeFile(path, bytes));
    RiffFile file;
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(file.Open(wide.c_str(), platform::kAccessRead, platform::kShareRead,
                        platform::kOpenExisting, platform::kAttributeNormal),
              S_OK);
    const FileByteSource onFile(file);
    const MemoryByteSource inMemory(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const struct {
        // Ten bytes exist, so offset 6 with pieces of 2 and 3 needs byte 10 and fails. In the last
        // case offset plus length is 2^64, which wraps to 0, so a plain sum would look in range.
        uint64_t offset;
        std::vector<size_t> sizes;
        HRESULT expected;
    } cases[] = {
        {0, {8, 2}, S_OK},
        {2, {3, 0, 4}, S_OK},
        {6, {2, 2}, S_OK},              // up to the end
        {1, {1, 1, 1, 1, 1, 1}, S_OK},  // more pieces than the file source takes at once
        {6, {2, 3}, E_AVI_BADFORMAT},
        {9, {0, 2}, E_AVI_BADFORMAT},
        {1, {1, 1, 1, 1, 1, 9}, E_AVI_BADFORMAT},
        {~uint64_t{0} - 1, {1, 1}, E_AVI_BADFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "offset " << c.offset << ", " << c.sizes.size() << " pieces");
        size_t total = 0;
        for (size_t size : c.sizes) total += size;
        for (const ByteSource* source :
             {static_cast<const ByteSource*>(&onFile), static_cast<const ByteSource*>(&inMemory)}) {
            SCOPED_TRACE(source == &onFile ? "file" : "memory");
            std::vector<uint8_t> joined(total);
            EXPECT_EQ(source->ReadAt(c.offset, joined), c.expected);
            // The filler is no digit, so a piece left unread shows up in the comparison with the
            // joined read.
            std::vector<uint8_t> gathered(total, '#');
            std::vector<std::span<uint8_t>> pieces;
            // The step adds the size of the piece just pushed and then moves i on. Sizes {3, 0, 4}
            // give pieces starting at 0, 3 and 3.
            for (size_t at = 0, i = 0; i < c.sizes.size(); at += c.sizes[i++])
                pieces.push_back(std::span<uint8_t>(gathered).subspan(at, c.sizes[i]));
            EXPECT_EQ(source->ReadGatherAt(c.offset, pieces), c.expected);
            // After a failure only the code is compared, not what the buffers hold.
            if (c.expected == S_OK) {
                EXPECT_EQ(gathered, joined);
            }
        }
    }
}

}  // namespace
}  // namespace kelvra::avi
