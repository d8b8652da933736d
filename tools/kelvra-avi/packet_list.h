// PacketList: every sample of a file's streams (or of one), as packets
// and extract see them: its stream, its number in the stream, its position
// in the stream's time units, where its chunk is, its size, whether it is
// a key sample, and the size of the side chunk that follows it. A finished
// or complete file's come from its indexes (the standard indexes its super
// indexes list, or idx1), an unfinished one's from a forward walk through
// its movi lists.
#pragma once

#include <cstdint>
#include <vector>

#include "file_report.h"
#include "riff/byte_source.h"

namespace kelvra::tool {

struct Packet {
    uint32_t stream = 0;
    uint64_t number = 0;    // the stream's samples before it
    uint64_t position = 0;  // in the stream's units: its first sample
    uint64_t offset = 0;    // of its chunk header; UINT64_MAX for an entry pointing nowhere
    uint32_t size = 0;
    int8_t key = -1;        // 1 key, 0 not, -1 not known (a chunk no index entry names)
    uint32_t sideSize = 0;  // the 'SxS ' chunk right after it; 0 when none
};

enum class PacketSource {
    kIndexes,      // the standard indexes or idx1
    kForwardWalk,  // the chunks of the movi lists, in file order
};

struct PacketList {
    PacketSource source = PacketSource::kIndexes;
    std::vector<Packet> packets;  // in file order
    // Streams listed for which no index was readable (kIndexes only).
    std::vector<uint32_t> unindexed;
};

// The packets of stream `only` (or of every stream: -1) of the file of
// `report`, read through `source` (`fileSize` bytes long).
[[nodiscard]] HRESULT ListPackets(const avi::ByteSource& source, uint64_t fileSize,
                                  const FileReport& report, int64_t only, PacketList* out);

// The time of a packet in seconds, from the stream's dwStart, dwRate and
// dwScale; -1 for a stream whose rate or scale is 0.
double PacketTime(const StreamDescription& stream, const Packet& packet);

}  // namespace kelvra::tool
