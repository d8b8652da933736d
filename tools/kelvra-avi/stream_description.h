// StreamDescription: what one stream list says about its stream: the
// stream header, the format (with the main fields of a bitmap or wave
// format decoded), the name and where its super index is. The format
// fields are read through little-endian helpers from the bytes in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/avi_layout.h"
#include "layout/format_records.h"
#include "reader/avi_file_survey.h"
#include "riff/byte_source.h"
#include "structure_report.h"

namespace kelvra::tool {

struct StreamDescription {
    uint32_t number = 0;
    uint64_t strlOffset = 0;
    bool hasHeader = false;
    avi::StreamHeader strh;
    bool hasFormat = false;
    uint32_t formatSize = 0;
    std::optional<avi::BitmapInfoHeader> bitmap;  // vids with a format of 40 bytes or more
    std::optional<avi::WaveFormat> wave;          // auds with a format of 16 bytes or more
    std::string name;                             // strn, up to its first zero byte
    uint64_t indxOffset = 0;                      // 0: no super index
    // Its header, when its 32 bytes lie within the file; not checked.
    std::optional<avi::SuperIndexHeader> superIndex;

    // The rate as a number (dwRate / dwScale), 0 for a zero scale.
    double Rate() const;
    // dwLength in seconds, 0 for a zero rate.
    double Seconds() const;
};

// Describes stream `number` from its survey, reading its format and name.
// A list that does not add up, or chunks too small for what they hold,
// are noted in `*problems`; only a failed read fails.
[[nodiscard]] HRESULT DescribeStream(const avi::ByteSource& source, uint32_t number,
                                     const avi::SurveyedStream& surveyed, StreamDescription* out,
                                     std::vector<Problem>* problems);

}  // namespace kelvra::tool
