// FinishStoppedRelease: a finished file whose last release stopped
// part-way (bytes left after its "END " RIFF, its old trailer set aside
// as a "JUNK" chunk before the new one, or the marks of its recording not
// yet cleared) gets its trailer written again,
// with the file-level data chunks it holds now, by the same steps as a
// release, so that it ends laid out as after a release that completed.
#pragma once

#include "KelvraAVI2.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// Finishes the open file `riffFile` (read and write access) as above.
// S_FALSE, nothing written, for a file that needs nothing of the kind (one
// not finished, or finished and tidy); 0 when it was finished; otherwise
// the append writer scan's refusal or the first failure met (see
// AviAppendWriter::ScanExisting and AviWriter::Finish); E_OUTOFMEMORY when
// the chunks cannot be held in memory. The file is closed after a finish
// that ran.
[[nodiscard]] HRESULT FinishStoppedRelease(RiffFile& riffFile);

}  // namespace kelvra::avi
