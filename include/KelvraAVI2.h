/* KelvraAVI2: writes and reads AVI 2.0 files (RIFF AVI with the OpenDML
 * extensions). A host loads libKelvraAVI2.so and calls it through the 32
 * exported function-pointer variables declared at the end of this header;
 * they are filled when the library is loaded. Valid C11 and C++. */
#ifndef KELVRA_AVI2_H
#define KELVRA_AVI2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define KELVRA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <stdbool.h>
#include <uchar.h>
#define KELVRA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Results -------------------------------------------------------- */

/* Every operation returns a 32-bit signed result; negative is failure.
 * Success is 0 (S_OK); only AVIFileRepairA returns another success. */
typedef int32_t HRESULT;

#define KELVRA_HRESULT(value) ((HRESULT)(uint32_t)(value))

#ifndef S_OK
#define S_OK KELVRA_HRESULT(0x00000000u)
#endif
/* AVIFileRepairA only: the file was already finished. */
#ifndef S_FALSE
#define S_FALSE KELVRA_HRESULT(0x00000001u)
#endif
/* The handle kind has no such operation, or a mode, handler or position
 * the library does not offer. */
#ifndef E_NOTIMPL
#define E_NOTIMPL KELVRA_HRESULT(0x80004001u)
#endif
/* A null handle or a null pointer the operation needs. */
#ifndef E_POINTER
#define E_POINTER KELVRA_HRESULT(0x80004003u)
#endif
/* A failure that has no code of its own (an internal error). */
#ifndef E_UNEXPECTED
#define E_UNEXPECTED KELVRA_HRESULT(0x8000FFFFu)
#endif
/* An argument out of range, a refused write, no such chunk or stream. */
#ifndef E_INVALIDARG
#define E_INVALIDARG KELVRA_HRESULT(0x80070057u)
#endif
/* Memory ran out. */
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY KELVRA_HRESULT(0x8007000Eu)
#endif

/* The library's own codes. */
/* A short read, or a structure that does not add up. */
#define E_AVI_BADFORMAT KELVRA_HRESULT(0x80400001u)
/* No sample at or after the position. */
#define E_AVI_NOMORESAMPLES KELVRA_HRESULT(0x80400002u)
/* A write stored fewer bytes than asked, or the file being written is
 * shorter than the data written to it (another process cut it). */
#define E_AVI_WRITEFAULT KELVRA_HRESULT(0x80400003u)
/* The caller's buffer is smaller than the sample. */
#define E_AVI_BUFFERTOOSMALL KELVRA_HRESULT(0x80400004u)
/* No "SxS " chunk follows the sample. */
#define E_AVI_NOSIDECHUNK KELVRA_HRESULT(0x80400005u)

/* A failed system call: its error number OR-ed with 0x80070000
 * (2 file not found, 3 path not found, 5 access denied, 32 sharing
 * violation, 112 disk full, 1113 a name that is not valid UTF-8 or
 * UTF-16, ...). */
#define KELVRA_HRESULT_FROM_SYSTEM(error) KELVRA_HRESULT(0x80070000u | (uint32_t)(error))

/* The names that the kelvra-avi tool and the Python binding print for
 * these codes come from python/kelvra_avi/result_codes.txt; a test keeps
 * that table and the codes above in step. */

/* ---- Basic types ---------------------------------------------------- */

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
KELVRA_STATIC_ASSERT(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
KELVRA_STATIC_ASSERT(sizeof(RECT) == 16, "RECT is 16 bytes");

/* A chunk id, list type or stream type: four bytes in file order. */
#define KELVRA_FOURCC(a, b, c, d)                                                              \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

#define streamtypeVIDEO KELVRA_FOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO KELVRA_FOURCC('a', 'u', 'd', 's')

/* Write flag: the sample is a key frame. */
#define AVIIF_KEYFRAME 0x00000010u

/* Mode bits of AVIFileOpenA/W: 0 opens a reader, both bits together
 * create a random-access writer. */
#define OF_WRITE 0x00000001u
#define OF_CREATE 0x00001000u

/* Stream description, as given to AVIFileCreateStreamA/W and returned by
 * AVIStreamInfoA/W. */
typedef struct AVISTREAMINFOA {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    RECT rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
} AVISTREAMINFOA;
KELVRA_STATIC_ASSERT(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFOA is 140 bytes");

typedef struct AVISTREAMINFOW {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    RECT rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char16_t szName[64];
} AVISTREAMINFOW;
KELVRA_STATIC_ASSERT(sizeof(AVISTREAMINFOW) == 204, "AVISTREAMINFOW is 204 bytes");

/* Opaque handles. */
typedef struct KelvraAviFile* PAVIFILE;
typedef struct KelvraAviStream* PAVISTREAM;

/* ---- Operations ------------------------------------------------------ */

/* Handle kinds, with the letters the comments below use:
 *   W  random-access writer: AVIFileCreateRandomAccessWriterA/W, or
 *      AVIFileOpenA/W with OF_CREATE | OF_WRITE; its streams come from
 *      AVIFileCreateStreamA/W.
 *   R  reader, through the file's indexes: AVIFileOpenA/W with mode 0;
 *      its streams come from AVIFileGetStream.
 *   F  forward reader, in file order without any index (for a recording
 *      whose writer died): AVIFileCreateForwardReaderA/W; its streams come
 *      from AVIFileGetStream.
 *   A  append writer: AVIFileCreateAppendWriterA/W; it has no streams.
 * A W file handle and its streams share one lock (AVIFileFlush holds it
 * only to check the file and to write its mark, never while the system
 * syncs), so several threads may feed different streams of one file. R
 * and F take no lock: calls on one file handle and its streams must not
 * overlap.
 *
 * What a stop leaves (docs/format.md, "What survives what"), for a file W
 * writes, after a killed process or a power loss at any moment:
 *  (a) every sample covered by a completed AVIFileFlush or a finished
 *      release reads back after AVIFileRepairA/W at its position, byte
 *      for byte;
 *  (b) no read of R or F, before or after the repair, returns with
 *      success a sample other than the one written at that position, nor
 *      one whose chunk header is not on the disk (what no reader can tell
 *      without checksums stays outside this, for samples not covered by a
 *      flush: a page lost inside a sample whose header and the chunk
 *      after it survived);
 *  (c) the repair succeeds, or, where nothing can be recovered (a stop
 *      before the header area was on the disk), refuses and writes
 *      nothing; a second repair changes nothing;
 *  (d) after a killed process, R and F open the file and R reads back
 *      every sample whose AVIStreamWrite/Ext returned.
 * "Handles:" names the kinds whose file or stream handles have the
 * operation; a handle of any other kind answers E_NOTIMPL once the checks
 * common to all kinds (null pointers, lParam, lPos, cbInfo) have passed.
 *
 * For every operation, and not repeated below: a null handle, or a null
 * pointer the operation needs, gives E_POINTER; memory running out gives
 * E_OUTOFMEMORY; a failure without a code of its own gives E_UNEXPECTED;
 * an operation that reads or writes the file may return the system error
 * of that call (KELVRA_HRESULT_FROM_SYSTEM). Narrow forms (...A) take
 * UTF-8 names and AVISTREAMINFOA, wide forms (...W) UTF-16 names and
 * AVISTREAMINFOW; every name is zero-terminated.
 *
 * Lifetimes: pass only handles this library gave out and that have not
 * been released. Release every stream handle before its file handle. */

/* Does nothing and returns 0; calling it is optional. */
typedef HRESULT (*PFN_AVIFileInit)(void);
/* Does nothing. */
typedef void (*PFN_AVIFileExit)(void);
/* AVIFileOpenW / AVIFileOpenA: handler must be null (else E_NOTIMPL).
 * Mode 0 opens an existing file with a reader (R: read access, sharing
 * reading); a mode with both OF_CREATE and OF_WRITE set creates a
 * random-access writer (W), as AVIFileCreateRandomAccessWriterW/A does.
 * Any other mode sets *ppFile to null and returns E_NOTIMPL. Handler and
 * mode are checked before the name. *ppFile is set only on success.
 * Results: KELVRA_HRESULT_FROM_SYSTEM(1113) for a name that is not valid
 * UTF-8 (A) or holds a lone surrogate (W); the open's system error
 * (0x80070002 not found, 0x80070020 while a writer holds the file, ...);
 * for R, E_AVI_BADFORMAT when the file's structure does not add up.
 * An extension of this library, for files written to a pipe or cut short:
 * the readers (R and F) take a RIFF or movi size of 0 or 0xFFFFFFFF, or
 * one running past the end of the file, in the file's last "AVI "/"AVIX"
 * RIFF as running to the end of the file; append and repair do not. And
 * for a recording that stopped (no "END " RIFF): where the last RIFF's
 * size and its movi list's disagree with each other or with the chunks
 * after them (a header update writes the two one after the other), both
 * are taken to run to the end of the file. In such a file R reads a
 * standard index only as far as its entry count and its super index
 * duration agree, and a sample only where the chunk after it begins
 * (docs/format.md, "What the readers accept"). */
typedef HRESULT (*PFN_AVIFileOpenW)(PAVIFILE* ppFile, const char16_t* name, uint32_t mode,
                                    const GUID* handler);
typedef HRESULT (*PFN_AVIFileOpenA)(PAVIFILE* ppFile, const char* name, uint32_t mode,
                                    const GUID* handler);
/* Handles: W R F A. Releases a file handle, after its stream handles.
 * W finishes the file: it lays out the header area if no sample was
 * written, makes a last header update, syncs the data and indexes to the
 * disk, then writes the trailer: the "EXTN" RIFF (reading
 * AVIFileWriteData's bytes now) and the "END " RIFF. A checks the existing
 * file and replaces its trailer with the chunks given to it:
 * E_AVI_BADFORMAT, with the file unchanged, for a file not laid out as this
 * library writes it. The trailer goes in steps, each synced to the disk,
 * that leave a file reading whole (with the old file-level data or the new,
 * never a mixture) if the release stops at any of them; the next A release
 * finishes such a file. R and F close the file. On success the handle is
 * destroyed. A failure (a full disk, say, or E_AVI_WRITEFAULT with nothing
 * written for a file cut shorter by another process, see
 * AVIFileUpdateHeaders) is returned and the handle stays alive, its file
 * closed; releasing it again returns 0 and destroys it. After a sync of
 * the file failed (see AVIFileFlush), W and A write nothing at all: the
 * release returns that failure and keeps the handle, and the second
 * release returns it again and destroys the handle (an extension: the
 * file is left unfinished, for the repair). */
typedef HRESULT (*PFN_AVIFileRelease)(PAVIFILE file);
/* Handles: W A. Adds a file-level data chunk to the trailer written when
 * the file is released; chunks keep call order and ids may repeat. The
 * bytes are NOT copied: the library keeps the pointer and reads the cbData
 * bytes only while AVIFileRelease runs, so they must stay valid and
 * unchanged until AVIFileRelease has returned (a stack buffer that goes
 * out of scope gives garbage in the file and no error). E_POINTER for null
 * data, even with cbData 0. Refused with E_INVALIDARG, and not kept: a
 * negative cbData, the id "RIFF" or "LIST" (it would be read as a list),
 * or a chunk that would take the trailer's 32-bit size past 0xFFFFFFFF. */
typedef HRESULT (*PFN_AVIFileWriteData)(PAVIFILE file, uint32_t ckid, const void* data,
                                        int32_t cbData);
/* Handles: R F. Reads the first file-level data chunk with id ckid (in
 * the "EXTN" RIFF, or directly inside the "AVI " RIFF): with data null,
 * its size into *pcbData; otherwise up to *pcbData of its bytes, with
 * *pcbData set to the number copied (a longer chunk is cut short).
 * E_POINTER for null pcbData; E_INVALIDARG when no chunk has that id or
 * for a negative *pcbData; E_AVI_BADFORMAT for a chunk cut short by the
 * end of the file. */
typedef HRESULT (*PFN_AVIFileReadData)(PAVIFILE file, uint32_t ckid, void* data, int32_t* pcbData);
/* AVIFileCreateStreamW / AVIFileCreateStreamA. Handles: W. Adds a stream
 * (numbered from 0 in creation order) described by *psi and returns a new
 * stream handle in *ppStream. The W form stores szName converted to UTF-8,
 * a lone surrogate becoming '?'. E_INVALIDARG once 100 streams exist, or
 * when the stream's header list would take the header area past its
 * 32-bit sizes. The header area is laid out at the file's first sample: a
 * stream created after that is handed out but is not in the file, and its
 * writes return E_INVALIDARG. */
typedef HRESULT (*PFN_AVIFileCreateStreamW)(PAVIFILE file, PAVISTREAM* ppStream,
                                            const AVISTREAMINFOW* psi);
typedef HRESULT (*PFN_AVIFileCreateStreamA)(PAVIFILE file, PAVISTREAM* ppStream,
                                            const AVISTREAMINFOA* psi);
/* Handles: R F. Returns in *ppStream a new, independent stream handle on
 * the stream of type fccType that comes lParam-th (from 0) among the
 * file's streams of that type, at its first sample; fccType 0 counts every
 * stream list, so lParam n is then stream number n. An extension of this
 * library: in the interface's basic form lParam must be 0 (1 is refused
 * even when a second stream of the type exists), so only the first stream
 * of each type is reached. E_INVALIDARG for a negative lParam (*ppStream
 * untouched), when fewer than lParam + 1 streams have that type (none
 * included), for a stream list without a stream header picked with
 * fccType 0, and for a stream numbered 100 or more;
 * E_AVI_BADFORMAT for a stream list or index that does not check;
 * E_AVI_NOMORESAMPLES for a stream without samples (R) or a file without
 * a movi list (F). When the lookup fails *ppStream is null.
 * R reads a stream through its OpenDML indexes (super index and standard
 * indexes); a stream without them is read through the legacy index
 * ("idx1") of the first RIFF, as files under 1 GiB from other writers
 * are indexed (another extension of this library): its entries may count
 * from the first movi list's type or from the file's start, decided on
 * the stream's first entry, where a chunk header of the stream must
 * stand. A stream with neither index is E_AVI_BADFORMAT for R (F reads
 * it). */
typedef HRESULT (*PFN_AVIFileGetStream)(PAVIFILE file, PAVISTREAM* ppStream, uint32_t fccType,
                                        int32_t lParam);
/* AVIStreamInfoW / AVIStreamInfoA. Handles: R F streams. Fills *psi from
 * the stream header and the stream's name (at most 63 bytes). A name
 * that is UTF-8 but for a character cut off at its end (a longer name cut
 * at 63 bytes inside a character) is given up to its last whole
 * character, in both forms. The W form converts the name from UTF-8; a
 * name that is not UTF-8 has each non-ASCII byte as '?'. E_INVALIDARG when cbInfo, compared unsigned, is
 * smaller than *psi (a negative cbInfo passes); E_AVI_BADFORMAT for a
 * stream header shorter than 56 bytes. */
typedef HRESULT (*PFN_AVIStreamInfoW)(PAVISTREAM stream, AVISTREAMINFOW* psi, int32_t cbInfo);
typedef HRESULT (*PFN_AVIStreamInfoA)(PAVISTREAM stream, AVISTREAMINFOA* psi, int32_t cbInfo);
/* Handles: W streams. Sets the stream's format (copied); a later call
 * replaces it. E_INVALIDARG when lPos is not 0, for a negative cbFormat,
 * or when the format would take the header area's 32-bit sizes past
 * 0xFFFFFFFF. A format set after the file's first sample is accepted but
 * does not reach the file. */
typedef HRESULT (*PFN_AVIStreamSetFormat)(PAVISTREAM stream, int32_t lPos, const void* format,
                                          int32_t cbFormat);
/* Handles: R F streams. Reads the stream's format: with format null, its
 * size into *pcbFormat; otherwise up to *pcbFormat of its bytes, with
 * *pcbFormat set to the number copied. E_POINTER for null pcbFormat;
 * E_INVALIDARG when lPos is not 0 or for a negative *pcbFormat;
 * E_AVI_BADFORMAT for a stream without a format. */
typedef HRESULT (*PFN_AVIStreamReadFormat)(PAVISTREAM stream, int32_t lPos, void* format,
                                           int32_t* pcbFormat);
/* Handles: W streams. Adds an extra chunk (copied) to the stream's header
 * list. Refused with E_INVALIDARG: a negative cbData; the ids "RIFF" and
 * "LIST", and those of the stream list's own chunks, "strh", "strf",
 * "strn" and "indx", which a reader would take for them; a chunk that
 * would take the header area's 32-bit sizes past 0xFFFFFFFF. A chunk added
 * after the file's first sample is accepted but does not reach the file. */
typedef HRESULT (*PFN_AVIStreamWriteData)(PAVISTREAM stream, uint32_t ckid, const void* data,
                                          int32_t cbData);
/* Handles: R F streams. Reads the stream's first extra header chunk with
 * id ckid; sizes and codes as AVIFileReadData. */
typedef HRESULT (*PFN_AVIStreamReadData)(PAVISTREAM stream, uint32_t ckid, void* data,
                                         int32_t* pcbData);
/* Handles: W streams. Writes one chunk holding cbBuffer bytes that the
 * caller counts as lSamples samples; lStart must be the stream's next
 * sample number (the sum of the lSamples written so far). flags with
 * AVIIF_KEYFRAME marks a key frame. On success *plSamplesWritten is
 * lSamples and *plBytesWritten cbBuffer (either pointer may be null).
 * E_POINTER for a null buffer, even with cbBuffer 0. Refused with
 * E_INVALIDARG, nothing written: a negative cbBuffer or lSamples, an
 * lStart that is not the next sample number, a next sample number past
 * 0x7FFFFFFF, chunks no 32-bit RIFF size can hold, a full super index, a
 * stream created after the file's first sample. A failed write (a system
 * error such as 0x80070070 disk full, or E_AVI_WRITEFAULT) leaves the file
 * and the stream as they were: the same lStart may be tried again. A write
 * that would begin an AVIX RIFF in a file cut shorter by another process
 * is refused with E_AVI_WRITEFAULT (see AVIFileUpdateHeaders). */
typedef HRESULT (*PFN_AVIStreamWrite)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                      const void* buffer, int32_t cbBuffer, uint32_t flags,
                                      int32_t* plSamplesWritten, int32_t* plBytesWritten);
/* Handles: W R F streams. Reads one sample into buffer; on success
 * *plBytes is its size and *plSamples is lSamples (either pointer may be
 * null). E_POINTER for a null buffer.
 * On a writer's stream: reads back one chunk. Each read returns exactly
 * one whole chunk, the one holding sample lStart, whatever lSamples says:
 * lSamples only moves the read cursor, so the next read at
 * lStart + lSamples returns the following chunk without a search. A host
 * that passes, with each read, the lSamples it wrote with that chunk gets
 * every chunk in turn. E_INVALIDARG for a negative lStart, or a buffer
 * smaller than the chunk (*plBytes still gets its size);
 * E_AVI_NOMORESAMPLES while no chunk written so far holds lStart.
 * On a reader's stream: reads the sample that holds time position lStart
 * through the file's indexes (exactly, from the chunks' sizes, for a
 * stream with dwSampleSize > 0; by the ratio of entries to units within a
 * standard index otherwise), in sequence when lStart is the previous
 * lStart plus its lSamples. After the stream's last sample, the read in
 * order (lStart the previous lStart plus its lSamples) answers
 * E_AVI_NOMORESAMPLES, as does any position past the end, which changes
 * nothing; a read at a position that holds a sample succeeds, also after
 * the end was met (the end is not final on a reader's stream).
 * E_INVALIDARG for a buffer smaller than the sample, which stays unread;
 * E_AVI_BADFORMAT for an index or data that does not fit the file, or a
 * sample whose chunk header (read with the data) does not name the stream
 * with the index entry's size: such bytes are never returned as data. The
 * writer's read-back checks the header the same way.
 * On a forward reader's stream: reads the next sample in file order;
 * lStart must be the sum of the lSamples read so far (else E_NOTIMPL). A
 * sample is delivered with exactly the size in its chunk header, without
 * the pad byte of an odd size (a byte never written is no data), and
 * *plBytes is that size. E_AVI_BUFFERTOOSMALL for a buffer smaller than
 * the sample, nothing consumed; E_AVI_NOMORESAMPLES after the last sample and
 * E_AVI_BADFORMAT for a damaged chunk, both for every later read too. */
typedef HRESULT (*PFN_AVIStreamRead)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                     void* buffer, int32_t cbBuffer, int32_t* plBytes,
                                     int32_t* plSamples);
/* Handles: W R F streams. Destroys the stream handle and returns 0;
 * nothing is written. Release a file's stream handles before the file. */
typedef HRESULT (*PFN_AVIStreamRelease)(PAVISTREAM stream);
/* AVIFileCreateRandomAccessWriterW / ...A: creates the file (an existing
 * one is cut to 0 once the open has passed the sharing check) and a W
 * handle on it: read and write access, sharing reading. Nothing is
 * written until the first sample or the release. Results as for the opens
 * of AVIFileOpenW/A. */
typedef HRESULT (*PFN_AVIFileCreateRandomAccessWriterW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateRandomAccessWriterA)(PAVIFILE* ppFile, const char* name);
/* AVIFileCreateForwardReaderW / ...A: opens an existing file, finished or
 * not, with a forward reader (F): read access, sharing reading. Results as
 * for the opens of AVIFileOpenW/A, E_AVI_BADFORMAT included. */
typedef HRESULT (*PFN_AVIFileCreateForwardReaderW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateForwardReaderA)(PAVIFILE* ppFile, const char* name);
/* AVIFileCreateAppendWriterW / ...A: opens an existing file with an
 * append writer (A): read and write access, sharing both. Nothing is read
 * until the release, which needs a finished file. Results as for the
 * opens of AVIFileOpenW/A. */
typedef HRESULT (*PFN_AVIFileCreateAppendWriterW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateAppendWriterA)(PAVIFILE* ppFile, const char* name);
/* A file cut shorter by another process while W writes it: AVIFileFlush,
 * AVIFileUpdateHeaders, the release and a sample write that would begin an
 * AVIX RIFF compare the file's size with the end of the data written and
 * return E_AVI_WRITEFAULT, writing nothing, once the file is shorter; from
 * then on every one of them does, for the rest of that file. Other sample
 * writes are not checked (that would cost a system call per sample); a
 * cut that later writes made long again before one of those calls looks
 * is found by the hole it leaves (a query of the file's holes; an
 * extension), on file systems that keep holes, down to their block size;
 * elsewhere (and on Windows) it goes unseen, and the bytes cut off read as
 * zeros. W stores index fields
 * through shared mappings of the file, so a cut made while a sample write
 * is under way (after its data, before its index stores) can make the
 * writing process receive SIGBUS in such a store, as with any program that
 * maps its files. R, F, A and the repair only read and write and never map
 * a file: a damaged or shrinking file never raises SIGBUS in them. */
/* Handles: W A. Brings the sizes and counters on disk up to date, in
 * place (with no sync: what it writes is durable at the next flush).
 * Returns 0 and writes nothing before the file's first sample (W), and
 * always on A, which reads the file only at the release.
 * E_AVI_WRITEFAULT, nothing written, for a file cut shorter (above); after
 * a failed sync (see AVIFileFlush), that failure, nothing written. */
typedef HRESULT (*PFN_AVIFileUpdateHeaders)(PAVIFILE file);
/* Handles: W A. The durable point of a recording (see "What a stop
 * leaves" above): on W, it syncs the file's data to the disk (the index
 * fields stored through mappings included), then writes into the header
 * area the durable mark, the end of the data that sync covered, and syncs
 * again, so that the repair knows which chunks were whole on the disk.
 * Two syncs; the lock is held only to check the file, to take the end of
 * the data and to write the mark, so samples go on being written while
 * the system syncs (the mark covers only what was written before the
 * flush began). On A, one sync. Returns 0 or the system error; on W,
 * E_AVI_WRITEFAULT for a file cut shorter (above). A sync that fails is
 * kept (an extension: the system may have dropped the pages it could not
 * write, so nothing can be vouched for any more): this and every later
 * AVIFileFlush, AVIFileUpdateHeaders and release of the handle return
 * that failure; a sample write that needs a sync of its own (a stream's
 * first, or the first whose sample count differs from its stream's
 * earlier ones, or one that begins an AVIX RIFF) may return it too. */
typedef HRESULT (*PFN_AVIFileFlush)(PAVIFILE file);
/* AVIFileRepairW / AVIFileRepairA: no handle. Opens the named file (it
 * must exist; read and write access, sharing both), makes a recording
 * whose writer died consistent again and closes it: each stream's index
 * keeps only entries whose chunk is there (its header naming the stream,
 * with the entry's size), gains the whole chunks written after its last
 * entry where its standard index has room, and the data is cut after the
 * last chunk indexed. 0 when repaired. For a file already finished (its
 * top-level RIFFs, walked by their sizes, reach an "END " RIFF) nothing
 * changes and the A form returns 1 (S_FALSE), the W form 0; unless its
 * last release stopped part-way, which is then finished (0). The "END "
 * RIFF ends a file: bytes after it are no part of it. E_AVI_BADFORMAT,
 * nothing written, for a file
 * the repair cannot make consistent; KELVRA_HRESULT_FROM_SYSTEM(1113) for
 * an invalid name; the open's system error (0x80070020 while a writer or
 * reader holds the file). A repair whose writes fail part-way returns the
 * write's code and leaves a file the next repair finishes. In a recording
 * of W's, the repair keeps every chunk that the durable mark (see
 * AVIFileFlush) shows was whole on the disk, checks every other index
 * entry against the chunk it points to, and gives each standard index the
 * duration its entries count, as the stream's recorded chunk timing says;
 * it syncs its writes, then writes the durable mark for the whole
 * repaired file and syncs again. kelvra-avi repair names the structure a
 * refused repair stopped at, with its offset. */
typedef HRESULT (*PFN_AVIFileRepairW)(const char16_t* name);
typedef HRESULT (*PFN_AVIFileRepairA)(const char* name);
/* Handles: F streams. Reports the next sample without consuming it:
 * *pKey is true when its chunk id ends in "db" or "wb", *plSize is its
 * size as the next AVIStreamRead reports it (either pointer may be null).
 * E_AVI_NOMORESAMPLES after the last sample, E_AVI_BADFORMAT for a
 * damaged chunk, as that read would answer. */
typedef HRESULT (*PFN_AVIStreamPeek)(PAVISTREAM stream, bool* pKey, int32_t* plSize);
/* Handles: W streams. As AVIStreamWrite, and writes cbExt bytes of side
 * data from extBuffer in a "SxS " chunk right after the sample (cbExt 0
 * writes an empty one). Also E_INVALIDARG for a negative cbExt, and
 * E_POINTER for a null extBuffer with cbExt above 0. The library's
 * extension: a file holding side data gets 0x20 (must use index) in its
 * avih flags at the next header update or the release, so that readers
 * walking the movie data read it by its index (docs/format.md). */
typedef HRESULT (*PFN_AVIStreamWriteExt)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                         const void* buffer, int32_t cbBuffer, uint32_t flags,
                                         int32_t* plSamplesWritten, int32_t* plBytesWritten,
                                         const void* extBuffer, int32_t cbExt);
/* Handles: W R F streams. As AVIStreamRead, then reads the "SxS " chunk
 * that follows the sample: *plExtSize is the capacity of extBuffer on
 * input and the number of bytes delivered on output (longer side data is
 * cut short). E_POINTER for null plExtSize, or null extBuffer when bytes
 * are to be delivered; E_INVALIDARG for a negative *plExtSize;
 * E_AVI_NOSIDECHUNK when no side chunk follows: W and R leave that sample
 * for the next read, F has consumed it. A buffer smaller than the sample
 * gives E_AVI_BUFFERTOOSMALL on W and F, E_INVALIDARG on R. A null buffer
 * gives E_POINTER on W and E_INVALIDARG on R; on F it passes over the
 * sample's data when cbBuffer is 0 (else E_INVALIDARG). */
typedef HRESULT (*PFN_AVIStreamReadExt)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                        void* buffer, int32_t cbBuffer, int32_t* plBytes,
                                        int32_t* plSamples, void* extBuffer, int32_t* plExtSize);

/* ---- The entry table ------------------------------------------------- */

#if defined(__GNUC__)
#define KELVRA_AVI2_EXPORT __attribute__((visibility("default")))
#else
#define KELVRA_AVI2_EXPORT
#endif

/* Null until the library is loaded; filled at load time. A host that
 * loads the library with dlopen finds each variable with dlsym and reads
 * the function pointer stored in it. */
extern KELVRA_AVI2_EXPORT PFN_AVIFileInit AVIFileInit;
extern KELVRA_AVI2_EXPORT PFN_AVIFileExit AVIFileExit;
extern KELVRA_AVI2_EXPORT PFN_AVIFileOpenW AVIFileOpenW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileOpenA AVIFileOpenA;
extern KELVRA_AVI2_EXPORT PFN_AVIFileRelease AVIFileRelease;
extern KELVRA_AVI2_EXPORT PFN_AVIFileWriteData AVIFileWriteData;
extern KELVRA_AVI2_EXPORT PFN_AVIFileReadData AVIFileReadData;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateStreamW AVIFileCreateStreamW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateStreamA AVIFileCreateStreamA;
extern KELVRA_AVI2_EXPORT PFN_AVIFileGetStream AVIFileGetStream;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamInfoW AVIStreamInfoW;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamInfoA AVIStreamInfoA;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamSetFormat AVIStreamSetFormat;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamReadFormat AVIStreamReadFormat;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamWriteData AVIStreamWriteData;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamReadData AVIStreamReadData;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamWrite AVIStreamWrite;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamRead AVIStreamRead;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamRelease AVIStreamRelease;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateRandomAccessWriterW AVIFileCreateRandomAccessWriterW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateRandomAccessWriterA AVIFileCreateRandomAccessWriterA;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateForwardReaderW AVIFileCreateForwardReaderW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateForwardReaderA AVIFileCreateForwardReaderA;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateAppendWriterW AVIFileCreateAppendWriterW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileCreateAppendWriterA AVIFileCreateAppendWriterA;
extern KELVRA_AVI2_EXPORT PFN_AVIFileUpdateHeaders AVIFileUpdateHeaders;
extern KELVRA_AVI2_EXPORT PFN_AVIFileFlush AVIFileFlush;
extern KELVRA_AVI2_EXPORT PFN_AVIFileRepairW AVIFileRepairW;
extern KELVRA_AVI2_EXPORT PFN_AVIFileRepairA AVIFileRepairA;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamPeek AVIStreamPeek;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamWriteExt AVIStreamWriteExt;
extern KELVRA_AVI2_EXPORT PFN_AVIStreamReadExt AVIStreamReadExt;

#ifdef __cplusplus
}
#endif

#endif /* KELVRA_AVI2_H */
