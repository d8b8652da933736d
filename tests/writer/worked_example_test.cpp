// The reference file of the layout, byte for byte: one video stream, three
// samples, written through the exported table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "support/avi_walk.h"
#include "support/temp_dir.h"

namespace kelvra::avi::testing {
namespace {

AVISTREAMINFOA VideoInfo(uint32_t scale, uint32_t rate, int32_t right, int32_t bottom,
                         const char* name) {
    // The braces zero the fields that are not set here, so no stray values reach the file.
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = scale;
    info.dwRate = rate;
    info.rcFrame = RECT{0, 0, right, bottom};
    // snprintf cuts a name that is too long for szName and still ends it with a NUL.
    std::snprintf(info.szName, sizeof info.szName, "%s", name);
    return info;
}

TEST(WorkedExample, EveryOffsetAndFieldAsLaidOut) {
    TempDir dir;
    const std::string path = dir.File("example.avi");
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileCreateRandomAccessWriterA(&file, path.c_str()), S_OK);
    PAVISTREAM stream = nullptr;
    // 25 frames a second become 1000000 * 1 / 25 = 40000 microseconds per frame in the main
    // header.
    AVISTREAMINFOA info = VideoInfo(1, 25, 320, 240, "Video");
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    std::vector<uint8_t> format(40, 0x11);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 40), S_OK);
    // The second sample has an odd size, so the layout has to contain a pad byte.
    std::vector<uint8_t> a(1000, 1), b(501, 2), c(600, 3);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, a.data(), 1000, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamWrite(stream, 1, 1, b.data(), 501, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(AVIStreamWrite(stream, 2, 1, c.data(), 600, 0, nullptr, nullptr), S_OK);
    // Both handles are released before the file is read, so the bytes compared are those of the
    // finished file with its EXTN and END RIFFs.
    ASSERT_EQ(AVIStreamRelease(stream), S_OK);
    ASSERT_EQ(AVIFileRelease(file), S_OK);

    const std::string bytes = ReadWholeFile(path);
    // The last RIFF starts at 68244 and takes 12 bytes, which gives 68256.
    ASSERT_EQ(bytes.size(), 68256u);
    std::vector<WalkChunk> top;
    ASSERT_EQ(WalkFile(bytes, &top), "");

    struct Field {
        uint64_t offset;
        const char* id;
        uint32_t size;
    };
    // A chunk ends at offset + 8 + size, plus one when the size is odd: 67114 + 8 + 501 + 1 =
    // 67624, where the third sample starts. The first child of a list stands 12 bytes after the
    // list's own offset.
    const Field elements[] = {
        {0, "RIFF", 68224},    {12, "LIST", 33274},  {24, "avih", 56},       {88, "LIST", 32930},
        {100, "strh", 56},     {164, "strf", 40},    {212, "strn", 6},       {226, "indx", 32792},
        {33026, "LIST", 260},  {33038, "dmlh", 248}, {33294, "LIST", 34930}, {33306, "ix00", 32792},
        {66106, "00db", 1000}, {67114, "00dc", 501}, {67624, "00dc", 600},   {68232, "RIFF", 4},
        {68244, "RIFF", 4},
    };
    for (const Field& f : elements) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(FourccString(Get32(bytes, f.offset)), f.id);
        EXPECT_EQ(Get32(bytes, f.offset + 4), f.size);
    }
    EXPECT_EQ(FourccString(Get32(bytes, 68232 + 8)), "EXTN");
    EXPECT_EQ(FourccString(Get32(bytes, 68244 + 8)), "END ");
    // The name is stored with its closing NUL, hence the size of 6.
    EXPECT_EQ(bytes.substr(212 + 8, 6), std::string("Video\0", 6));

    const uint64_t avih = 24 + 8;
    // Entry offsets run from the base, 66106, to the payload: 67114 + 8 - 66106 = 1016 for the
    // second sample and 67624 + 8 - 66106 = 1526 for the third. Bit 31 of the size marks a sample
    // that is no key frame, so 0x800001F5 stands for 501 bytes and 0x80000258 for 600.
    const std::pair<uint64_t, uint32_t> values[] = {
        {avih + 0, 40000},   {avih + 12, 0x810},
        {avih + 16, 3},      {avih + 24, 1},
        {avih + 28, 1008},   {avih + 32, 320},
        {avih + 36, 240},    {avih + 4, 0},
        {100 + 8 + 32, 3},   {100 + 8 + 36, 1008},                       // strh dwLength, buffer
        {226 + 12, 1},       {226 + 16, Get32(std::string("00db"), 0)},  // indx in use, chunk id
        {226 + 32, 33306},   {226 + 36, 0},
        {226 + 40, 32800},   {226 + 44, 3},
        {33038 + 8, 3},  // dmlh dwTotalFrames
        {33306 + 12, 3},     {33306 + 16, Get32(std::string("00db"), 0)},
        {33306 + 20, 66106}, {33306 + 24, 0},
        {33306 + 32, 8},     {33306 + 36, 1000},
        {33306 + 40, 1016},  {33306 + 44, 0x800001F5},
        {33306 + 48, 1526},  {33306 + 52, 0x80000258},
        {33306 + 56, 0},     {226 + 48, 0},  // unused entries are zero
    };
    for (const auto& [offset, value] : values) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Get32(bytes, offset), value);
    }
    EXPECT_EQ(bytes[67114 + 8 + 501], '\0');  // the pad byte
}

}  // namespace
}  // namespace kelvra::avi::testing
