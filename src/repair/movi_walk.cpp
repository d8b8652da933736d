// WalkMovi: chunk headers read through a window of the file, each one
// classified as data of a stream, a chunk passed over, or the end.
#include "repair/movi_walk.h"

#include <algorithm>
#include <array>
#include <span>

#include "layout/avi_layout.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// Reads small pieces of a source through a window of up to kWindow bytes.
class WindowReader {
public:
    WindowReader(const ByteSource& source, uint64_t end) : source_(&source), end_(end) {}

    // The 8 bytes at `offset` (offset + 8 <= the end given).
    [[nodiscard]] HRESULT Read8(uint64_t offset, uint8_t* out) {
        if (offset < start_ || offset + 8 > start_ + filled_) {
            start_ = offset;
            filled_ = static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - offset));
            KELVRA_RETURN_IF_FAILED(
                source_->ReadAt(offset, std::span<uint8_t>(window_.data(), filled_)));
        }
        std::copy_n(window_.data() + (offset - start_), 8, out);
        return S_OK;
    }

private:
    static constexpr size_t kWindow = 16 * 1024;
    const ByteSource* source_;
    uint64_t end_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    std::array<uint8_t, kWindow> window_{};
};

enum class Kind { kData, kPassOver, kZeros, kOther };

struct Classified {
    Kind kind = Kind::kOther;
    uint16_t stream = 0;
    bool key = true;
};

Classified Classify(uint32_t id, uint32_t size, const std::vector<MoviStream>& streams) {
    Classified c;
    if (id == 0 && size == 0) {
        c.kind = Kind::kZeros;
        return c;
    }
    if (id == fcc::kSideData) {
        c.kind = Kind::kPassOver;
        return c;
    }
    const int number = StreamNumberOf(id);
    if (number >= 0 && static_cast<size_t>(number) < streams.size()) {
        const auto n = static_cast<uint16_t>(number);
        const MoviStream& stream = streams[n];
        if (ChunkIdNamesStream(id, n, stream.fccType)) {
            c.kind = Kind::kData;
            c.stream = n;
            c.key = stream.fccType != fcc::kVids || id == ChunkIdFor(n, fcc::kVids, true);
        }
        return c;
    }
    // "ix" and two digits: a standard index.
    if ((id & 0xFFFFu) == (uint32_t{'i'} | (uint32_t{'x'} << 8))) {
        const int digits = StreamNumberOf(id >> 16);
        if (digits < 0 || static_cast<size_t>(digits) >= streams.size()) return c;
        c.kind = Kind::kPassOver;
    }
    return c;
}

}  // namespace

HRESULT WalkMovi(const ByteSource& source, uint64_t begin, uint64_t end, uint64_t durableEnd,
                 const std::vector<MoviStream>& streams, MoviWalk* out) {
    out->streams.assign(streams.size(), {});
    out->firstSide = UINT64_MAX;
    out->indexChunks.clear();
    out->end = begin;
    WindowReader reader(source, end);
    uint64_t at = begin;
    // The chunk before the current one: where it began, and the stream
    // whose list holds it (-1: none).
    uint64_t previous = begin;
    int previousStream = -1;
    while (at < end) {
        if (end - at < ChunkHeader::kSize) break;  // a header cut short
        uint8_t bytes[ChunkHeader::kSize];
        KELVRA_RETURN_IF_FAILED(reader.Read8(at, bytes));
        const uint32_t id = le::Get32(bytes);
        const uint32_t size = le::Get32(bytes + 4);
        const Classified c = Classify(id, size, streams);
        if (c.kind == Kind::kZeros) {
            // The room of a standard index whose header is not written
            // yet: a data chunk follows it. Anything else is lost bytes.
            bool room = false;
            for (const MoviStream& stream : streams) {
                const uint64_t next = at + stream.indexLength;
                if (stream.indexLength == 0 || next > end || end - next < ChunkHeader::kSize)
                    continue;
                uint8_t after[ChunkHeader::kSize];
                KELVRA_RETURN_IF_FAILED(reader.Read8(next, after));
                room = Classify(le::Get32(after), le::Get32(after + 4), streams).kind ==
                       Kind::kData;
                if (room) break;
            }
            if (room) break;
        }
        if (c.kind == Kind::kOther || c.kind == Kind::kZeros) {
            // The chunk before may have lost its end with these bytes,
            // unless it was all on the disk at the last sync.
            if (at <= durableEnd) {
                out->end = at;
                return S_OK;
            }
            if (previousStream >= 0) out->streams[static_cast<size_t>(previousStream)].pop_back();
            out->end = previous;
            return S_OK;
        }
        // A standard index its super index does not list (one begun and
        // not yet listed, or one an earlier repair dropped) is passed over
        // like a listed one: the chunks after it are judged on their own.
        // A chunk whose data reaches the end of the data is whole even
        // when its pad byte is missing.
        if (size > end - at - ChunkHeader::kSize) break;
        previous = at;
        previousStream = -1;
        if (id == fcc::kSideData) out->firstSide = std::min(out->firstSide, at);
        if (c.kind == Kind::kPassOver && id != fcc::kSideData) out->indexChunks.push_back(at);
        if (c.kind == Kind::kData) {
            out->streams[c.stream].push_back(WalkedChunk{at, size, c.key});
            previousStream = c.stream;
        }
        at += ChunkTotalLength(size);
        out->end = std::min(at, end);
    }
    out->end = std::min(at, end);
    return S_OK;
}

}  // namespace kelvra::avi
