/* record_session: a host program that loads libKelvraAVI2.so at run time
 * and records a short synthetic session into a new AVI 2.0 file:
 *
 *   - a 160x120 24-bit RGB video stream at 25 frames per second showing a
 *     moving pattern, a key frame every 10th frame, each frame carrying a
 *     side-data time stamp (frame number and microseconds);
 *   - a 16-bit PCM 8000 Hz mono tone, one chunk of 320 samples per frame;
 *   - one file-level text chunk.
 *
 * It updates the headers once a second, reads frames and audio back while
 * writing and compares them with what it wrote, then releases everything
 * and reports what the file holds. Any failure ends it with status 1. The
 * session itself is in session_recording.c; this program loads the library
 * and resolves the table it records through.
 *
 * Usage: record_session OUTPUT.avi [LIBRARY.so]
 * Without a library path it tries the library it was built with, then
 * libKelvraAVI2.so next to the executable. OUTPUT.avi is created, or
 * overwritten when it exists, so that the same command can be run again.
 * --help (or -h) prints the usage; any other argument beginning with '-'
 * is refused with status 2, so that no option becomes a file name. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KelvraAVI2.h"
#include "session_recording.h"

/* Each exported variable holds a function pointer; copies the pointer
 * stored in the variable named `name` into `out`. */
static int ResolveOne(void* library, const char* name, void* out, size_t size) {
    void* variable = dlsym(library, name);
    if (variable == NULL) {
        fprintf(stderr, "record_session: %s is not exported\n", name);
        return 0;
    }
    memcpy(out, variable, size);
    return 1;
}

static int Filled(int filled, const char* name) {
    if (!filled)
        fprintf(stderr, "record_session: %s was not filled when the library loaded\n", name);
    return filled;
}

#define RESOLVE(field, name)                                               \
    ok = ResolveOne(library, #name, &table->field, sizeof table->field) && \
         Filled(table->field != NULL, #name) && ok

static int ResolveTable(void* library, struct KelvraSessionTable* table) {
    int ok = 1;
    RESOLVE(FileInit, AVIFileInit);
    RESOLVE(FileExit, AVIFileExit);
    RESOLVE(FileOpenW, AVIFileOpenW);
    RESOLVE(FileOpenA, AVIFileOpenA);
    RESOLVE(FileRelease, AVIFileRelease);
    RESOLVE(FileWriteData, AVIFileWriteData);
    RESOLVE(FileReadData, AVIFileReadData);
    RESOLVE(FileCreateStreamW, AVIFileCreateStreamW);
    RESOLVE(FileCreateStreamA, AVIFileCreateStreamA);
    RESOLVE(FileGetStream, AVIFileGetStream);
    RESOLVE(StreamInfoW, AVIStreamInfoW);
    RESOLVE(StreamInfoA, AVIStreamInfoA);
    RESOLVE(StreamSetFormat, AVIStreamSetFormat);
    RESOLVE(StreamReadFormat, AVIStreamReadFormat);
    RESOLVE(StreamWriteData, AVIStreamWriteData);
    RESOLVE(StreamReadData, AVIStreamReadData);
    RESOLVE(StreamWrite, AVIStreamWrite);
    RESOLVE(StreamRead, AVIStreamRead);
    RESOLVE(StreamRelease, AVIStreamRelease);
    RESOLVE(FileCreateRandomAccessWriterW, AVIFileCreateRandomAccessWriterW);
    RESOLVE(FileCreateRandomAccessWriterA, AVIFileCreateRandomAccessWriterA);
    RESOLVE(FileCreateForwardReaderW, AVIFileCreateForwardReaderW);
    RESOLVE(FileCreateForwardReaderA, AVIFileCreateForwardReaderA);
    RESOLVE(FileCreateAppendWriterW, AVIFileCreateAppendWriterW);
    RESOLVE(FileCreateAppendWriterA, AVIFileCreateAppendWriterA);
    RESOLVE(FileUpdateHeaders, AVIFileUpdateHeaders);
    RESOLVE(FileFlush, AVIFileFlush);
    RESOLVE(FileRepairW, AVIFileRepairW);
    RESOLVE(FileRepairA, AVIFileRepairA);
    RESOLVE(StreamPeek, AVIStreamPeek);
    RESOLVE(StreamWriteExt, AVIStreamWriteExt);
    RESOLVE(StreamReadExt, AVIStreamReadExt);
    return ok;
}

#undef RESOLVE

/* Loads the library from `explicitPath`, or else from the built-in default
 * and then from next to the executable. */
static void* OpenLibrary(const char* explicitPath, char* loadedFrom, size_t loadedFromSize) {
    char besideExe[4096];
    const char* candidates[2] = {NULL, NULL};
    int count = 0;
    if (explicitPath != NULL) {
        candidates[count++] = explicitPath;
    } else {
#ifdef KELVRA_DEFAULT_LIBRARY_PATH
        candidates[count++] = KELVRA_DEFAULT_LIBRARY_PATH;
#endif
        ssize_t n = readlink("/proc/self/exe", besideExe, sizeof besideExe - 1);
        if (n > 0) {
            besideExe[n] = '\0';
            char* slash = strrchr(besideExe, '/');
            const char* leaf = "libKelvraAVI2.so";
            if (slash != NULL &&
                (size_t)(slash - besideExe) + 1 + strlen(leaf) < sizeof besideExe) {
                strcpy(slash + 1, leaf);
                candidates[count++] = besideExe;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        void* library = dlopen(candidates[i], RTLD_NOW | RTLD_LOCAL);
        if (library != NULL) {
            snprintf(loadedFrom, loadedFromSize, "%s", candidates[i]);
            return library;
        }
        fprintf(stderr, "record_session: cannot load %s: %s\n", candidates[i], dlerror());
    }
    if (count == 0) fprintf(stderr, "record_session: no library path to try\n");
    return NULL;
}

static void PrintUsage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s OUTPUT.avi [LIBRARY.so]\n"
            "Records a short synthetic session (160x120 video with side-data time stamps, a\n"
            "PCM tone, a file note) into OUTPUT.avi, overwriting it if it exists, through the\n"
            "library loaded from LIBRARY.so (default: the one it was built with, then\n"
            "libKelvraAVI2.so next to this program). Exit status: 0 recorded; 1 the recording\n"
            "failed; 2 a wrong command line.\n",
            program);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout, argv[0]);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            fprintf(stderr, "%s: unknown option %s (a file name may not begin with '-')\n", argv[0],
                    argv[i]);
            PrintUsage(stderr, argv[0]);
            return 2;
        }
    }
    if (argc < 2 || argc > 3) {
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    const char* output = argv[1];
    char loadedFrom[4096];
    void* library = OpenLibrary(argc == 3 ? argv[2] : NULL, loadedFrom, sizeof loadedFrom);
    if (library == NULL) return 1;

    struct KelvraSessionTable table;
    struct KelvraSessionSummary summary;
    memset(&summary, 0, sizeof summary);
    int ok = ResolveTable(library, &table);
    if (ok) ok = KelvraRecordSession(&table, output, "record_session", &summary);
    dlclose(library);
    if (!ok) {
        fprintf(stderr, "record_session: FAILED\n");
        return 1;
    }
    printf("library:       %s\n", loadedFrom);
    KelvraPrintSessionSummary(stdout, output, &summary);
    return 0;
}
