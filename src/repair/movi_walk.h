// WalkMovi: the chunks a recording really holds in its last movi list,
// found by their headers from the list's first child to the end of the
// data, for the repair to index. A walk ends at the end of the data, or
// at the first place that holds no whole chunk of this library's:
// - fewer than 8 bytes, a chunk running past the end of the data, or the
//   zeros of a standard index whose header was not written yet: a
//   recording stopped there, and the chunk before is whole;
// - any other header (lost or foreign bytes): the chunk before it may
//   have lost its end too, and the walk ends before that chunk, unless
//   that chunk ends by the durable end (a recording's durable mark: all
//   of it was on the disk at the last sync), where it is whole.
// A data chunk counts only when its id names its stream: the stream's two
// digits, then "db" or "dc" for video, "wb" for audio, anything for other
// types. Side chunks ("SxS ") and standard index chunks ("ix" and a
// stream's digits, whether its super index lists them or not: one begun
// and not yet listed, or one an earlier repair dropped) are passed over;
// the first whole side chunk is noted. A data chunk the index cannot take
// (after a standard index not yet listed) then moves the repair's cut.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvraAVI2.h"
#include "riff/byte_source.h"

namespace kelvra::avi {

// What the walk needs to know of one stream.
struct MoviStream {
    uint32_t fccType = 0;
    uint64_t indexLength = 0;             // the length of one, header included (0: unknown)
};

struct WalkedChunk {
    uint64_t offset = 0;  // of its header
    uint32_t size = 0;
    bool key = true;  // false for video chunks named "dc"
};

struct MoviWalk {
    std::vector<std::vector<WalkedChunk>> streams;  // one list per stream, in file order
    // Where the first whole side chunk begins (UINT64_MAX: none walked).
    uint64_t firstSide = UINT64_MAX;
    // Where the whole standard index chunks walked begin, in file order:
    // chunks whose extent the walk has seen to be their own.
    std::vector<uint64_t> indexChunks;
    // Where the whole chunks end: the end of the data, or the place the
    // walk ended. An odd value when the last chunk has an odd size and
    // the data ends before its pad byte.
    uint64_t end = 0;
};

// Walks the chunks in [begin, end) of `source`, those wholly before
// `durableEnd` (0: none) taken as whole. Reads only chunk headers,
// through a buffer, so that small chunks cost a read per many of them. A
// failed read is its own code.
[[nodiscard]] HRESULT WalkMovi(const ByteSource& source, uint64_t begin, uint64_t end,
                               uint64_t durableEnd, const std::vector<MoviStream>& streams,
                               MoviWalk* out);

}  // namespace kelvra::avi
