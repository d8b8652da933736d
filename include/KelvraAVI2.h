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

/* Every operation returns a 32-bit signed result; negative is failure. */
typedef int32_t HRESULT;

#define KELVRA_HRESULT(value) ((HRESULT)(uint32_t)(value))

#ifndef S_OK
#define S_OK KELVRA_HRESULT(0x00000000u)
#endif
#ifndef S_FALSE
#define S_FALSE KELVRA_HRESULT(0x00000001u)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL KELVRA_HRESULT(0x80004001u)
#endif
#ifndef E_POINTER
#define E_POINTER KELVRA_HRESULT(0x80004003u)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG KELVRA_HRESULT(0x80070057u)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY KELVRA_HRESULT(0x8007000Eu)
#endif

/* The library's own codes. */
/* A short read, or a structure that does not add up. */
#define E_AVI_BADFORMAT KELVRA_HRESULT(0x80400001u)
/* No sample at or after the position. */
#define E_AVI_NOMORESAMPLES KELVRA_HRESULT(0x80400002u)
/* A write stored fewer bytes than asked. */
#define E_AVI_WRITEFAULT KELVRA_HRESULT(0x80400003u)
/* The caller's buffer is smaller than the sample. */
#define E_AVI_BUFFERTOOSMALL KELVRA_HRESULT(0x80400004u)
/* No "SxS " chunk follows the sample. */
#define E_AVI_NOSIDECHUNK KELVRA_HRESULT(0x80400005u)

/* A failed system call: its error number OR-ed with 0x80070000
 * (2 file not found, 3 path not found, 5 access denied, 32 sharing
 * violation, 112 disk full, ...). */
#define KELVRA_HRESULT_FROM_SYSTEM(error) KELVRA_HRESULT(0x80070000u | (uint32_t)(error))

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

typedef HRESULT (*PFN_AVIFileInit)(void);
typedef void (*PFN_AVIFileExit)(void);
typedef HRESULT (*PFN_AVIFileOpenW)(PAVIFILE* ppFile, const char16_t* name, uint32_t mode,
                                    const GUID* handler);
typedef HRESULT (*PFN_AVIFileOpenA)(PAVIFILE* ppFile, const char* name, uint32_t mode,
                                    const GUID* handler);
/* Finishes the file and destroys the handle. A failure is returned and the
 * handle stays alive; releasing it again destroys it. */
typedef HRESULT (*PFN_AVIFileRelease)(PAVIFILE file);
/* Adds a file-level data chunk to the trailer written when the file is
 * released. The bytes are NOT copied: the library keeps the pointer and
 * reads the cbData bytes only while AVIFileRelease runs, so they must stay
 * valid and unchanged until AVIFileRelease has returned (a stack buffer
 * that goes out of scope gives garbage in the file and no error). A chunk
 * that would take the trailer's 32-bit size past 0xFFFFFFFF, or whose id is
 * "RIFF" or "LIST" (it would be read as a list), is refused with
 * E_INVALIDARG and not kept. */
typedef HRESULT (*PFN_AVIFileWriteData)(PAVIFILE file, uint32_t ckid, const void* data,
                                        int32_t cbData);
typedef HRESULT (*PFN_AVIFileReadData)(PAVIFILE file, uint32_t ckid, void* data, int32_t* pcbData);
typedef HRESULT (*PFN_AVIFileCreateStreamW)(PAVIFILE file, PAVISTREAM* ppStream,
                                            const AVISTREAMINFOW* psi);
typedef HRESULT (*PFN_AVIFileCreateStreamA)(PAVIFILE file, PAVISTREAM* ppStream,
                                            const AVISTREAMINFOA* psi);
typedef HRESULT (*PFN_AVIFileGetStream)(PAVIFILE file, PAVISTREAM* ppStream, uint32_t fccType,
                                        int32_t lParam);
typedef HRESULT (*PFN_AVIStreamInfoW)(PAVISTREAM stream, AVISTREAMINFOW* psi, int32_t cbInfo);
typedef HRESULT (*PFN_AVIStreamInfoA)(PAVISTREAM stream, AVISTREAMINFOA* psi, int32_t cbInfo);
/* Sets the stream's format (copied). AVIStreamSetFormat and
 * AVIStreamWriteData refuse, with E_INVALIDARG, a chunk that would take the
 * header area's 32-bit sizes past 0xFFFFFFFF. AVIStreamWriteData also
 * refuses the ids "RIFF" and "LIST" and those of the stream list's own
 * chunks, "strh", "strf", "strn" and "indx", which a reader would take for
 * them. */
typedef HRESULT (*PFN_AVIStreamSetFormat)(PAVISTREAM stream, int32_t lPos, const void* format,
                                          int32_t cbFormat);
typedef HRESULT (*PFN_AVIStreamReadFormat)(PAVISTREAM stream, int32_t lPos, void* format,
                                           int32_t* pcbFormat);
typedef HRESULT (*PFN_AVIStreamWriteData)(PAVISTREAM stream, uint32_t ckid, const void* data,
                                          int32_t cbData);
typedef HRESULT (*PFN_AVIStreamReadData)(PAVISTREAM stream, uint32_t ckid, void* data,
                                         int32_t* pcbData);
/* Writes one chunk holding cbBuffer bytes that the caller counts as
 * lSamples samples; lStart must be the stream's next sample number (the
 * sum of the lSamples written so far). A write that would take the next
 * sample number past 0x7FFFFFFF, or whose chunks no 32-bit RIFF size can
 * hold, is refused with E_INVALIDARG and nothing is written. */
typedef HRESULT (*PFN_AVIStreamWrite)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                      const void* buffer, int32_t cbBuffer, uint32_t flags,
                                      int32_t* plSamplesWritten, int32_t* plBytesWritten);
/* On a writer's stream: reads back one chunk. Each read returns exactly
 * one whole chunk, the one holding sample lStart, whatever lSamples says:
 * lSamples only moves the read cursor, so the next read at
 * lStart + lSamples returns the following chunk without a search. A host
 * that passes, with each read, the lSamples it wrote with that chunk gets
 * every chunk in turn.
 * On a reader's stream: reads the sample that holds time position lStart
 * through the file's indexes, in sequence when lStart is the previous
 * lStart plus its lSamples. Once a read has delivered the stream's last
 * sample, or asked for a position past it, the stream is at its end: every
 * later read of that stream handle answers E_AVI_NOMORESAMPLES. */
typedef HRESULT (*PFN_AVIStreamRead)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                     void* buffer, int32_t cbBuffer, int32_t* plBytes,
                                     int32_t* plSamples);
typedef HRESULT (*PFN_AVIStreamRelease)(PAVISTREAM stream);
typedef HRESULT (*PFN_AVIFileCreateRandomAccessWriterW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateRandomAccessWriterA)(PAVIFILE* ppFile, const char* name);
typedef HRESULT (*PFN_AVIFileCreateForwardReaderW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateForwardReaderA)(PAVIFILE* ppFile, const char* name);
typedef HRESULT (*PFN_AVIFileCreateAppendWriterW)(PAVIFILE* ppFile, const char16_t* name);
typedef HRESULT (*PFN_AVIFileCreateAppendWriterA)(PAVIFILE* ppFile, const char* name);
typedef HRESULT (*PFN_AVIFileUpdateHeaders)(PAVIFILE file);
typedef HRESULT (*PFN_AVIFileFlush)(PAVIFILE file);
typedef HRESULT (*PFN_AVIFileRepairW)(const char16_t* name);
typedef HRESULT (*PFN_AVIFileRepairA)(const char* name);
typedef HRESULT (*PFN_AVIStreamPeek)(PAVISTREAM stream, bool* pKey, int32_t* plSize);
typedef HRESULT (*PFN_AVIStreamWriteExt)(PAVISTREAM stream, int32_t lStart, int32_t lSamples,
                                         const void* buffer, int32_t cbBuffer, uint32_t flags,
                                         int32_t* plSamplesWritten, int32_t* plBytesWritten,
                                         const void* extBuffer, int32_t cbExt);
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
