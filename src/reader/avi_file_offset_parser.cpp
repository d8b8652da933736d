// AviFileOffsetParser: the walk of a file's RIFF structure.
#include "reader/avi_file_offset_parser.h"

namespace kelvra::avi {

AviFileOffsetParser::~AviFileOffsetParser() = default;

HRESULT AviFileOffsetParser::Parse(AviFileOffsets*, const RiffFile&) { return E_NOTIMPL; }

HRESULT AviFileOffsetParser::ParseSource(AviFileOffsets*, const ByteSource&) { return E_NOTIMPL; }

}  // namespace kelvra::avi
