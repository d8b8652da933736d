// RepairFile: makes a file whose recording stopped before it was finished
// consistent again: each stream's index brought to the chunks the last
// movi list really holds (entries whose chunk is not there dropped, whole
// chunks after the last entry added, the data cut after the last chunk
// indexed), the last RIFF and its movi list reaching the end of the data,
// and each stream's length and largest sample recounted from its indexes
// into its stream header (and, for video, the main and extended headers).
// The sample data is never written.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraAVI2.h"
#include "riff/riff_file.h"

namespace kelvra::avi {

// Repairs the open file `riffFile` (read and write access). Returns 0 when
// the file was repaired, S_FALSE (1) when it is finished (its top-level
// RIFFs reach an "END " RIFF) and nothing was changed. Everything the
// repair relies on is checked before its first write, so a file it refuses
// is left byte for byte unchanged: E_AVI_BADFORMAT when it is not laid out
// as this library writes it (no "AVI " RIFF first, a chunk other than a
// list before the last movi list or one after it inside its RIFF, a chunk
// after the list's stated end that the writer does not put into a movi
// list, a file-level RIFF already begun, no avih or dmlh, more than 100
// stream lists, a stream without a 56-byte strh or a super index, an index
// that does not check or fit the file, standard indexes not listed in file
// order, each after the one before), or when stretching the last RIFF and
// its movi list to the end of the file does not make every RIFF add up; a
// failed read or write returns its code. The writes come in an order that
// keeps the file repairable: after a write fails (or the process stops),
// the next repair accepts the file and ends with the same bytes. A stream
// whose super index is empty keeps its stream header. A repaired file is
// repaired again to the same bytes.
//
// `*report`, when given, says why a repair did not succeed, for a person
// to read: the structure refused and its offset, or that a write failed
// after the repair had begun to write (the file then holds part of it,
// and the next repair finishes it).
struct RepairReport {
    std::string refused;  // empty unless the repair refused the file
    uint64_t offset = 0;  // of the structure refused
    bool partlyWritten = false;
};
[[nodiscard]] HRESULT RepairFile(RiffFile& riffFile, RepairReport* report = nullptr);

}  // namespace kelvra::avi
