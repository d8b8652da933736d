// The conversions between the host's stream description (AVISTREAMINFOA
// and AVISTREAMINFOW) and the stream header of the file layout: a writer
// takes a new stream's record from a description, a reader fills a
// description from a stream header and name.
#pragma once

#include <string>
#include <string_view>

#include "KelvraAVI2.h"
#include "layout/avi_layout.h"
#include "writer/stream_record.h"

namespace kelvra::avi {

// A new master record from the host's stream description: the copied
// fields, rcFrame cut to its low 16 bits, and a "strn" chunk holding the
// narrow name and a zero byte (none for an empty name). The wide name is
// converted to narrow text, a lone surrogate becoming '?'. Throws
// std::bad_alloc when memory runs out.
StreamRecord MakeStreamRecord(const AVISTREAMINFOA& info);
StreamRecord MakeStreamRecord(const AVISTREAMINFOW& info);

// The stream name of a description: up to the first zero of its 64
// characters, as narrow text. May throw std::bad_alloc.
std::string NarrowStreamName(const AVISTREAMINFOA& info);
std::string NarrowStreamName(const AVISTREAMINFOW& info);

// Fills a description from a stream header and the stream's narrow name
// (at most 63 bytes of it are used, up to its first zero byte, less the
// start of a character cut off at the end of a name that is otherwise
// UTF-8): the header's fields, rcFrame widened with its sign, dwCaps,
// dwEditCount and dwFormatChangeCount 0. The wide form converts the name
// from UTF-8; in a name that is not UTF-8 every byte outside ASCII
// becomes '?'. May throw std::bad_alloc.
void FillStreamInfo(const StreamHeader& strh, std::string_view name, AVISTREAMINFOA* out);
void FillStreamInfo(const StreamHeader& strh, std::string_view name, AVISTREAMINFOW* out);

}  // namespace kelvra::avi
