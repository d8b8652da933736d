// WriteTrailer: puts a file's trailer (the "EXTN" RIFF with the file-level
// data chunks, then the "END " RIFF) right after its movie data, in place
// of the trailer it has, so that a stop after any of its writes (a killed
// process, a full disk, a short write) leaves a file that reads whole,
// with the old file-level data or the new, never a mixture.
//
// The steps, each made durable before the next:
//  1. a file without an "END " RIFF first gets one after what it holds,
//     so that it reads as finished with the file-level data it had;
//  2. the new trailer goes after that, where nothing is overwritten; the
//     readers stop at the first "END " RIFF and never see it;
//  3. one 8-byte write turns what lies between the movie data and the new
//     trailer into a "JUNK" chunk, so that the new trailer is the file's;
//  4. the new trailer is written again at the end of the movie data, all
//     but its first 8 bytes first (inside the "JUNK" chunk), then those 8
//     bytes, which make it the file's;
//  5. the file is cut after it.
// After step 5 the file is laid out as if the trailer had been written
// once. A file stopped between steps is finished by the next run of the
// same steps, from the append writer or the repair. Fields that only a
// file being recorded carries (the marks of recording_marks.h) are
// cleared once the file reads as finished, before the sync that ends the
// next step: a file that is not yet finished keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "KelvraAVI2.h"
#include "riff/riff_file.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

// The largest "EXTN" RIFF size a trailer may have: the "JUNK" chunk of
// step 3 covers the whole new trailer but its first 8 bytes, and its size
// field has 32 bits too.
inline constexpr uint64_t kMaxExtnSize = kMaxSizeField - ListHeader::kSize;

// Where the trailer goes and what is there now.
struct TrailerPlace {
    int64_t dataEnd = 0;        // the end of the movie data, where the trailer goes
    int64_t oldEnd = 0;         // the end of the trailer the file has (dataEnd: none)
    bool oldFinished = false;   // that trailer ends with an "END " RIFF
};

// Bytes written in place over a field of the file.
struct FieldBytes {
    int64_t offset = 0;
    std::span<const uint8_t> bytes;
};

// Writes the file's data to the disk: the caller's sync, which keeps the
// file's sync failures.
using SyncStep = std::function<HRESULT()>;

// Writes the trailer holding `chunks`, in order, in place of the one at
// `place` (see above), and syncs the file's data to the disk with `sync`
// before the first step and after each; `clear` is written once the file
// reads as finished. The first failure is returned; a failed write that
// made the file longer is cut back first, as far as the system allows.
// E_INVALIDARG when a size would not fit its 32-bit field, before
// anything is written; E_OUTOFMEMORY.
[[nodiscard]] HRESULT WriteTrailer(RiffFile& file, const TrailerPlace& place,
                                   std::span<const FileDataChunk> chunks,
                                   std::span<const FieldBytes> clear, const SyncStep& sync);

}  // namespace kelvra::avi
