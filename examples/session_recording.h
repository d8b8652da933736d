/* session_recording: the synthetic recording session that record_session
 * makes, shared with the command-line tool's "demo" command. It records
 * through a table of the 32 operations, however the caller found them
 * (resolved from a loaded library, or the linked exported variables):
 *
 *   - a 160x120 24-bit RGB video stream at 25 frames per second showing a
 *     moving pattern, a key frame every 10th frame, each frame carrying a
 *     side-data time stamp (frame number and microseconds);
 *   - a 16-bit PCM 8000 Hz mono tone, one chunk of 320 samples per frame;
 *   - one file-level text chunk.
 *
 * It updates the headers once a second, reads frames and audio back while
 * writing and compares them with what it wrote, then releases everything
 * and checks how the finished file begins and ends. Valid C11 and C++. */
#ifndef KELVRA_SESSION_RECORDING_H
#define KELVRA_SESSION_RECORDING_H

#include <stdio.h>

#include "KelvraAVI2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole entry table. */
struct KelvraSessionTable {
    PFN_AVIFileInit FileInit;
    PFN_AVIFileExit FileExit;
    PFN_AVIFileOpenW FileOpenW;
    PFN_AVIFileOpenA FileOpenA;
    PFN_AVIFileRelease FileRelease;
    PFN_AVIFileWriteData FileWriteData;
    PFN_AVIFileReadData FileReadData;
    PFN_AVIFileCreateStreamW FileCreateStreamW;
    PFN_AVIFileCreateStreamA FileCreateStreamA;
    PFN_AVIFileGetStream FileGetStream;
    PFN_AVIStreamInfoW StreamInfoW;
    PFN_AVIStreamInfoA StreamInfoA;
    PFN_AVIStreamSetFormat StreamSetFormat;
    PFN_AVIStreamReadFormat StreamReadFormat;
    PFN_AVIStreamWriteData StreamWriteData;
    PFN_AVIStreamReadData StreamReadData;
    PFN_AVIStreamWrite StreamWrite;
    PFN_AVIStreamRead StreamRead;
    PFN_AVIStreamRelease StreamRelease;
    PFN_AVIFileCreateRandomAccessWriterW FileCreateRandomAccessWriterW;
    PFN_AVIFileCreateRandomAccessWriterA FileCreateRandomAccessWriterA;
    PFN_AVIFileCreateForwardReaderW FileCreateForwardReaderW;
    PFN_AVIFileCreateForwardReaderA FileCreateForwardReaderA;
    PFN_AVIFileCreateAppendWriterW FileCreateAppendWriterW;
    PFN_AVIFileCreateAppendWriterA FileCreateAppendWriterA;
    PFN_AVIFileUpdateHeaders FileUpdateHeaders;
    PFN_AVIFileFlush FileFlush;
    PFN_AVIFileRepairW FileRepairW;
    PFN_AVIFileRepairA FileRepairA;
    PFN_AVIStreamPeek StreamPeek;
    PFN_AVIStreamWriteExt StreamWriteExt;
    PFN_AVIStreamReadExt StreamReadExt;
};

/* What a recorded session wrote and read back. */
struct KelvraSessionSummary {
    long videoBytes;
    long audioBytes;
    long sideBytes;
    int framesRead;
    int audioChunksRead;
    long long fileSize;
};

/* Records the session into `output` through `table`, from AVIFileInit to
 * AVIFileExit. Returns 1 on success, 0 after printing what failed on
 * stderr, each line starting with `program` and a colon. */
int KelvraRecordSession(const struct KelvraSessionTable* table, const char* output,
                        const char* program, struct KelvraSessionSummary* summary);

/* Prints what the file holds, one "name: value" line each. */
void KelvraPrintSessionSummary(FILE* out, const char* output,
                               const struct KelvraSessionSummary* summary);

#ifdef __cplusplus
}
#endif

#endif /* KELVRA_SESSION_RECORDING_H */
