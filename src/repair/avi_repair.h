// RepairFile: makes a file whose recording stopped before it was finished
// consistent again: the last RIFF and its movi list stretched to the end
// of the file, and each stream's length and largest sample recounted from
// its indexes into its stream header (and, for video, the main and
// extended headers). The sample data and the indexes are not touched.
#pragma once

#include "KelvraAVI2.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// Repairs the open file `riffFile` (read and write access). Returns 0 when
// the file was repaired, S_FALSE (1) when it already ends with an "END "
// RIFF and nothing was changed. Everything the repair relies on is checked
// before its first write, so a file it refuses (E_AVI_BADFORMAT: not laid
// out as this library writes it, or not made consistent by stretching) is
// left byte for byte unchanged; a failed read or write returns its code.
// A repaired file is repaired again with the same result.
[[nodiscard]] HRESULT RepairFile(RiffFile& riffFile);

}  // namespace kelvra::avi
