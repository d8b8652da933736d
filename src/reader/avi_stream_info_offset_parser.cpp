// AviStreamInfoOffsetParser: the reading of one stream list.
#include "reader/avi_stream_info_offset_parser.h"

namespace kelvra::avi {

AviStreamInfoOffsetParser::~AviStreamInfoOffsetParser() = default;

HRESULT AviStreamInfoOffsetParser::Parse(const RiffFile&, uint64_t, AviStreamInfoOffsets*) {
    return E_NOTIMPL;
}

HRESULT AviStreamInfoOffsetParser::ParseSource(const ByteSource&, uint64_t, AviStreamInfoOffsets*) {
    return E_NOTIMPL;
}

}  // namespace kelvra::avi
