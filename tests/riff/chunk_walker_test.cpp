// ChunkWalker over in-memory images built here, damaged one byte field at a
// time, and the two byte sources, the file one on a real scratch file.
#include "riff/chunk_walker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/file.h"
#include "riff/byte_source.h"
#include "riff/little_endian.h"
#include "riff/riff_file.h"
#include "support/riff_open.h"
#include "support/temp_dir.h"

namespace kelvra::avi {
namespace {

using Bytes = std::vector<uint8_t>;

// The address is taken after the resize, since growing the vector may move its storage.
void Append32(Bytes* out, uint32_t v) {
    out->resize(out->size() + 4);
    le::Put32(out->data() + out->size() - 4, v);
}

Bytes Le32(uint32_t v) {
    Bytes out(4);
    le::Put32(out.data(), v);
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A chunk with its pad byte.
Bytes Leaf(const char (&id)[5], const std::string& payload) {
    Bytes out;
    Append32(&out, Fourcc(id));
    // The size field counts the payload without its pad byte: "abc" stores 3, though the whole
    // chunk takes 8 + 3 + 1 = 12 bytes.
    Append32(&out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) out.push_back(0);
    return out;
}

// The size field covers the four type bytes and the children with their headers and pads. Children
// made by Leaf or List have even lengths, so the body is even and needs no pad of its own. A
// "movi" list around Leaf("00dc", "hello") stores 4 + 14 = 18 and takes 26 bytes.
Bytes List(const char (&id)[5], const char (&type)[5], std::initializer_list<Bytes> children) {
    Bytes body;
    Append32(&body, Fourcc(type));
    for (const Bytes& child : children) body.insert(body.end(), child.begin(), child.end());
    Bytes out;
    Append32(&out, Fourcc(id));
    Append32(&out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Takes the low byte first, the order in which a little-endian id lies in the file, so the trace
// shows the characters as stored.
std::string FourccText(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// The outcome of walking a source depth first, entering every list, up to
// the first failure: "id@offset=payload" for chunks, "id(type)@offset{...}"
// for lists.
struct Walk {
    std::string trace;
    // Stays S_OK when every level was walked to its end.
    HRESULT hr = S_OK;
    uint64_t restOffset = 0;  // the failing walker's Rest()
    uint64_t restSize = 0;
};

// Appends the walker's remaining children to the trace and recurses into lists. Returns true when
// this level ends normally and false after a failure at this level or below. The walker that
// failed fills in hr and the rest fields, and the outer levels return without touching them.
bool Describe(const ByteSource& source, ChunkWalker& walker, Walk* walk) {
    for (bool first = true;; first = false) {
        Chunk chunk;
        const HRESULT hr = walker.Next(&chunk);
        // S_FALSE is the normal end of this level, so it must be told apart before the test for
        // failures.
        if (hr == S_FALSE) return true;
        if (hr != S_OK) {
            walk->hr = hr;
            // Taken from the walker that met the bad child, so offset and size describe the
            // innermost list being walked, not the whole file.
            walk->restOffset = walker.Rest().offset();
            walk->restSize = walker.Rest().size();
            return false;
        }
        if (!first) walk->trace += ' ';
        walk->trace += FourccText(chunk.id);
        if (chunk.IsList() && chunk.size < 4) {
            // No room for a type: reported without one, not to be entered.
            EXPECT_EQ(chunk.listType, 0u);
            ChunkWalker child;
            EXPECT_EQ(walker.Enter(chunk, &child), E_INVALIDARG);
            walk->trace += "(none)@" + std::to_string(chunk.headerOffset);
        } else if (chunk.IsList()) {
            walk->trace += '(';
            walk->trace += FourccText(chunk.listType);
            walk->trace += ")@";
            walk->trace += std::to_string(chunk.headerOffset);
            walk->trace += '{';
            ChunkWalker child;
            // The child walker covers only this list's contents, while the outer walker keeps its
            // place after the list.
            EXPECT_EQ(walker.Enter(chunk, &child), S_OK);
            // On failure the closing brace is left out and the unwinding goes on to the top.
            if (!Describe(source, child, walk)) return false;
            walk->trace += "}";
        } else {
            EXPECT_EQ(chunk.payload.offset(), chunk.headerOffset + 8);
            // The payload range leaves out the pad byte, so "abc" is traced as three characters
            // although four bytes follow the header.
            Bytes payload(chunk.payload.size());
            EXPECT_EQ(source.ReadAt(chunk.payload.offset(), payload), S_OK);
            walk->trace += '@';
            walk->trace += std::to_string(chunk.headerOffset);
            walk->trace += '=';
            walk->trace.append(payload.begin(), payload.end());
        }
    }
}

Walk WalkAll(const ByteSource& source) {
    uint64_t size = 0;
    EXPECT_EQ(source.Size(&size), S_OK);
    ChunkWalker top(source, ByteRange::Whole(size));
    Walk walk;
    // The returned bool can be dropped because walk.hr already tells a failure from a clean end.
    Describe(source, top, &walk);
    return walk;
}

// Two RIFFs with nested lists, odd sizes with pad bytes and an empty chunk.
Bytes NestedImage() {
    // The nested sizes add up to the offsets in kNestedTrace: strl is 12 + 8 + 10 = 30 bytes, so
    // with hdrl at 12 and avih at 24 it runs from 36 to 66, where JUNK begins.
    const Bytes strl = List("LIST", "strl", {Leaf("strh", ""), Leaf("strn", "x")});
    const Bytes hdrl = List("LIST", "hdrl", {Leaf("avih", "abc"), strl});
    const Bytes movi = List("LIST", "movi", {Leaf("00dc", "hello")});
    return Concat({List("RIFF", "AVI ", {hdrl, Leaf("JUNK", "12345"), movi}),
                   List("RIFF", "AVIX", {List("LIST", "movi", {Leaf("01wb", "ab")})})});
}

// Numbers after '@' are header offsets from the start of the file, at every depth. The first RIFF
// ends at 106, where the second starts. A change to NestedImage moves these offsets and the
// 140-byte size checked below.
const char kNestedTrace[] =
    "RIFF(AVI )@0{LIST(hdrl)@12{avih@24=abc LIST(strl)@36{strh@48= strn@56=x}} JUNK@66=12345 "
    "LIST(movi)@80{00dc@92=hello}} RIFF(AVIX)@106{LIST(movi)@118{01wb@130=ab}}";

TEST(ChunkWalkerTest, WalksNestedListsAndPadBytes) {
    const Bytes image = NestedImage();
    ASSERT_EQ(image.size(), 140u);
    const MemoryByteSource source(image);
    const Walk walk = WalkAll(source);
    EXPECT_EQ(walk.hr, S_OK);
    EXPECT_EQ(walk.trace, kNestedTrace);

    // Walking the top level alone skips whole RIFFs, and a chunk is no list.
    ChunkWalker top(source, ByteRange::Whole(image.size()));
    Chunk riff, avix;
    ASSERT_EQ(top.Next(&riff), S_OK);
    ASSERT_EQ(top.Next(&avix), S_OK);
    EXPECT_EQ(avix.headerOffset, 106u);
    EXPECT_EQ(top.Next(&avix), S_FALSE);
    ChunkWalker hdrlWalker, strlWalker;
    // The top walker has already reached its end, yet the chunk it returned earlier can still be
    // entered. Here hdrlWalker runs over the RIFF's children and strlWalker over those of hdrl, so
    // the first child strlWalker returns is avih.
    ASSERT_EQ(top.Enter(riff, &hdrlWalker), S_OK);
    Chunk hdrl, avih;
    ASSERT_EQ(hdrlWalker.Next(&hdrl), S_OK);
    ASSERT_EQ(hdrlWalker.Enter(hdrl, &strlWalker), S_OK);
    ASSERT_EQ(strlWalker.Next(&avih), S_OK);
    EXPECT_EQ(avih.id, Fourcc("avih"));
    EXPECT_EQ(avih.listType, 0u);
    EXPECT_EQ(strlWalker.Enter(avih, &hdrlWalker), E_INVALIDARG);
}

// The base image, offsets of its fields, and one-field faults.
//   0 RIFF size 40 "AVI "
//  12   LIST size 16 "hdrl"
//  24     avih size 3, "abc", pad byte at 35
//  36   data size 4, "wxyz"
//  48 end
Bytes BaseImage() {
    return List("RIFF", "AVI ",
                {List("LIST", "hdrl", {Leaf("avih", "abc")}), Leaf("data", "wxyz")});
}
// The first three are offsets of size fields, four bytes into their headers. kDataId is the start
// of a header, so the size field of data lies at kDataId + 4.
constexpr size_t kRiffSize = 4, kHdrlSize = 16, kAvihSize = 28, kDataId = 36, kEnd = 48;

// Each case lays its bytes over a fresh base image and walks the whole result. The cases probe the
// limits of a child within its parent, with pad bytes counted on both sides.
TEST(ChunkWalkerTest, DamagedImages) {
    struct Case {
        const char* what;
        size_t offset;  // at or past the end appends
        Bytes bytes;
        // A list too small for its type is still passed over by its padded size. With hdrl size 3
        // the walk resumes at 12 + 8 + 4 = 24, which is avih's header, and succeeds. With size 0
        // it resumes at 20, where "hdrl" is read as an id and "avih" as a huge size, and fails.
        HRESULT hr;
        uint64_t restOffset;  // where the walk stopped, when it failed
        // Counts from the bad child's header to the end of the parent's range, the parent's own
        // pad byte included. RIFF size 37 ends at 45 and is padded to 46, so data at 36 has 10
        // bytes left but needs 12. For avih size 5 the parent ends at 36 and the child starts at
        // 24, which leaves 12 for a chunk of 14.
        uint64_t restSize;
    } const cases[] = {
        {"intact", 0, {}, S_OK, 0, 0},
        {"avih size 4 fills hdrl exactly, no pad", kAvihSize, Le32(4), S_OK, 0, 0},
        {"avih size 5: padded payload 2 past hdrl", kAvihSize, Le32(5), E_AVI_BADFORMAT, 24, 12},
        // An odd list leaves its last child's pad byte out of its size:
        // that byte is the list's own pad byte, and the walk takes it.
        {"hdrl size 15: avih's pad byte is hdrl's", kHdrlSize, Le32(15), S_OK, 0, 0},
        {"avih size 0xFFFFFFFF: padded size needs 33 bits", kAvihSize, Le32(0xFFFFFFFFu),
         E_AVI_BADFORMAT, 24, 12},
        {"data size 0xFFFFFFFE", kDataId + 4, Le32(0xFFFFFFFEu), E_AVI_BADFORMAT, 36, 12},
        {"RIFF size 39: data's last byte is the RIFF's pad byte", kRiffSize, Le32(39), S_OK, 0, 0},
        {"RIFF size 37: data 2 past the RIFF", kRiffSize, Le32(37), E_AVI_BADFORMAT, 36, 10},
        {"RIFF size 41: its pad byte past the file", kRiffSize, Le32(41), E_AVI_BADFORMAT, 0, 48},
        {"RIFF size 0xFFFFFFFF", kRiffSize, Le32(0xFFFFFFFFu), E_AVI_BADFORMAT, 0, 48},
        {"RIFF size 32: 4 bytes of data's header left", kRiffSize, Le32(32), E_AVI_BADFORMAT, 36,
         4},
        // A list too small for its type is passed over as a chunk: the
        // walk goes on after it, here into bytes that are no chunk.
        {"hdrl size 3: no room for its type", kHdrlSize, Le32(3), S_OK, 0, 0},
        {"hdrl size 0", kHdrlSize, Le32(0), E_AVI_BADFORMAT, 20, 28},
        {"data renamed LIST: an empty list of size 4", kDataId, Text("LIST"), S_OK, 0, 0},
        {"a stray byte after the RIFF", kEnd, {0}, E_AVI_BADFORMAT, 48, 1},
        {"a cut header after the RIFF", kEnd, Text("RIFF"), E_AVI_BADFORMAT, 48, 4},
        {"an empty chunk after the RIFF", kEnd, Concat({Text("JUNK"), Le32(0)}), S_OK, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = BaseImage();
        ASSERT_EQ(image.size(), kEnd);
        // Grows the image only when the fault reaches past byte 48; other faults overwrite in
        // place and keep the length.
        if (c.offset + c.bytes.size() > image.size()) image.resize(c.offset + c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(c.offset));
        // The temporary source lives until the end of this statement, and the returned Walk holds
        // only a string and numbers, so nothing refers to it afterwards.
        const Walk walk = WalkAll(MemoryByteSource(image));
        EXPECT_EQ(walk.hr, c.hr);
        // A walk that ends cleanly never sets the rest fields, so there is nothing to compare.
        if (c.hr != S_OK) {
            EXPECT_EQ(walk.restOffset, c.restOffset);
            EXPECT_EQ(walk.restSize, c.restSize);
        }
    }
}

// Counts the reads made through it.
class CountingSource final : public ByteSource {
public:
    // Keeps a reference, so the wrapped source must outlive this one.
    explicit CountingSource(const ByteSource& inner) : inner_(inner) {}
    HRESULT Size(uint64_t* size) const override { return inner_.Size(size); }
    HRESULT ReadAt(uint64_t offset, std::span<uint8_t> out) const override {
        // Counted before the call is passed on, so a read that fails counts as well. Size calls
        // are not counted.
        ++reads;
        return inner_.ReadAt(offset, out);
    }
    // Mutable because ReadAt is const in the interface.
    mutable int reads = 0;

private:
    const ByteSource& inner_;
};

// A child costs one read, that of its header, and skipping its payload costs none. Once Next has
// returned an end or a failure it returns the same again without reading.
TEST(ChunkWalkerTest, OneReadPerChildAndAFailureEndsTheWalk) {
    struct Case {
        const char* what;
        Bytes tail;  // after three good chunks
        HRESULT end;
        // Three headers are read for the good chunks. A remainder of three bytes is shorter than a
        // header and is refused unread, so the count stays 3. The last case has a complete header
        // that promises 2 bytes with none left, so that header is the fourth read.
        int reads;
    } const cases[] = {
        {"clean end", {}, S_FALSE, 3},
        {"short remainder, nothing to read", {0, 0, 0}, E_AVI_BADFORMAT, 3},
        {"a child past the parent, read once", Concat({Text("JUNK"), Le32(2)}), E_AVI_BADFORMAT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image =
            Concat({Leaf("JUNK", "a"), Leaf("JUNK", ""), Leaf("JUNK", "bc"), c.tail});
        const MemoryByteSource memory(image);
        const CountingSource source(memory);
        ChunkWalker walker(source, ByteRange::Whole(image.size()));
        Chunk chunk;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(walker.Next(&chunk), S_OK);
        EXPECT_EQ(walker.Next(&chunk), c.end);
        // The repeated call must give the same answer, and the read count below shows that it did
        // not go back to the source.
        EXPECT_EQ(walker.Next(&chunk), c.end);
        // S_FALSE is an end and no failure, so status() stays S_OK for it.
        EXPECT_EQ(walker.status(), Failed(c.end) ? c.end : S_OK);
        EXPECT_EQ(source.reads, c.reads);
        // The rejected child is not counted.
        EXPECT_EQ(walker.count(), 3u);
    }
}

// The limit is handed to the top walker alone, which has a single child and never reaches it. That
// the inner walker stops shows that Enter passes the limit on.
TEST(ChunkWalkerTest, MaxChildrenHoldsAtEveryLevel) {
    const Bytes image =
        List("LIST", "movi", {Leaf("00dc", "a"), Leaf("00dc", "b"), Leaf("00dc", "c")});
    const MemoryByteSource source(image);
    for (const uint64_t max : {3u, 2u}) {
        SCOPED_TRACE(max);
        ChunkWalker top(source, ByteRange::Whole(image.size()), max);
        Chunk list, chunk;
        ASSERT_EQ(top.Next(&list), S_OK);
        ChunkWalker children;
        ASSERT_EQ(top.Enter(list, &children), S_OK);
        ASSERT_EQ(children.Next(&chunk), S_OK);
        ASSERT_EQ(children.Next(&chunk), S_OK);
        // The third child is well formed, so with a limit of 2 the error comes from the limit and
        // not from the data.
        EXPECT_EQ(children.Next(&chunk), max == 3 ? S_OK : E_AVI_BADFORMAT);
    }
}

TEST(ByteSourceTest, MemoryReadsExactlyOrFails) {
    const Bytes image = Text("0123456789");
    const MemoryByteSource source(image);
    struct Case {
        // Offset 10 is the end and allows an empty read, while 11 is past it and fails even for no
        // bytes. UINT64_MAX plus 1 wraps to 0, so the range check must not rely on a plain sum.
        uint64_t offset;
        size_t size;
        HRESULT hr;
    } const cases[] = {
        {0, 10, S_OK},
        {9, 1, S_OK},
        {10, 0, S_OK},
        {9, 2, E_AVI_BADFORMAT},
        {11, 0, E_AVI_BADFORMAT},
        {UINT64_MAX, 1, E_AVI_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes out(c.size);
        ASSERT_EQ(source.ReadAt(c.offset, out), c.hr);
        if (c.hr == S_OK) {
            const auto first = image.begin() + static_cast<std::ptrdiff_t>(c.offset);
            EXPECT_EQ(out, Bytes(first, first + static_cast<std::ptrdiff_t>(c.size)));
        }
    }
}

TEST(ByteSourceTest, FileWalkMatchesMemoryAndLeavesThePosition) {
    testing::TempDir dir;
    const std::string path = dir.File("nested.avi");
    const Bytes image = NestedImage();
    ASSERT_TRUE(testing::WriteWholeFile(path, std::string(image.begin(), image.end())));
    RiffFile file;
    ASSERT_TRUE(testing::OpenForReading(path, &file));
    // A nonzero start, so that both a moved position and one reset to zero would be noticed at the
    // end.
    file.set_position(5);
    const FileByteSource source(file);

    uint64_t size = 0;
    ASSERT_EQ(source.Size(&size), S_OK);
    EXPECT_EQ(size, image.size());
    const Walk walk = WalkAll(source);
    EXPECT_EQ(walk.hr, S_OK);
    EXPECT_EQ(walk.trace, kNestedTrace);
    Bytes two(2);
    // The last byte exists but the one after it does not, so a read that is only partly inside the
    // file fails as a whole.
    EXPECT_EQ(source.ReadAt(size - 1, two), E_AVI_BADFORMAT);
    EXPECT_EQ(source.ReadAt(UINT64_MAX, two), E_AVI_BADFORMAT);
    EXPECT_EQ(file.position(), 5);

    file.Close();
    // The source works on the caller's RiffFile, so closing the file shows up at once in both of
    // its calls.
    EXPECT_EQ(source.Size(&size), kInvalidHandle);
    EXPECT_EQ(source.ReadAt(0, two), kInvalidHandle);
}

}  // namespace
}  // namespace kelvra::avi
