// AviAppendWriter: the writer engine of a finished file whose trailer is
// replaced. Its scan of the existing file sets the engine's state as it
// would stand had the engine just written the file's last movi list, so
// that Finish writes a new "EXTN" and "END " RIFF where the old trailer
// began and leaves the movie data, header area and indexes as they were.
#pragma once

#include "KelvraAVI2.h"
#include "riff/riff_file.h"
#include "writer/avi_writer.h"

namespace kelvra::avi {

class AviAppendWriter : public AviWriter {
public:
    AviAppendWriter();
    ~AviAppendWriter() override;

    // Scans the open file `riffFile` (read and write access, sharing both)
    // and attaches it, standing at the end of the last movi list. Writes
    // nothing. E_INVALIDARG when the file is not open; E_AVI_BADFORMAT for
    // a file not laid out as this library writes it (a structure that does
    // not add up, a top-level chunk that is no RIFF, no "AVI " RIFF first,
    // top-level RIFFs after its "AVIX" RIFFs other than "EXTN" and "END "
    // RIFFs, a chunk other than a LIST before the last RIFF's movi list or
    // anything after it, an odd RIFF or movi list size, no avih or dmlh
    // chunk, an avih, dmlh or strh chunk of another size than the engine's
    // copy, more than 100 stream lists, a stream list that does not add up
    // or has no super index, index headers that do not check or counts and
    // offsets that do not fit the file, a super index entry or the last
    // standard index that does not end by the end of the last movi list, in
    // what is written over as the trailer); a failed read's code. Nothing
    // is attached after a failure.
    [[nodiscard]] HRESULT ScanExisting(RiffFile& riffFile);
};

}  // namespace kelvra::avi
