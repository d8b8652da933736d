// The header-area sizes a set of stream records asks for.
#include "writer/stream_record.h"

namespace kelvra::avi {

uint64_t StrlListLength(const StreamRecord& record) {
    const uint32_t superCapacity =
        record.superIndexCapacity != 0 ? record.superIndexCapacity : kDefaultSuperIndexCapacity;
    // The super index counts at its full capacity, however few entries are in use.
    uint64_t length =
        ListHeader::kSize + StreamHeader::kChunkSize + SuperIndexChunkLength(superCapacity);
    if (record.strf) length += record.strf->TotalLength();
    if (record.strn) length += record.strn->TotalLength();
    for (const auto& extra : record.extraChunks) length += extra->TotalLength();
    return length;
}

uint64_t HeaderAreaRiffSize(const std::vector<StreamRecord>& records) {
    // The second list header is that of the list around the extended header.
    uint64_t hdrl =
        ListHeader::kSize + MainHeader::kChunkSize + ListHeader::kSize + ExtendedHeader::kChunkSize;
    for (const StreamRecord& record : records) hdrl += StrlListLength(record);
    // A RIFF size leaves out its own id and size field, so only the 4-byte form type counts here.
    return 4 + hdrl + ListHeader::kSize;
}

}  // namespace kelvra::avi
