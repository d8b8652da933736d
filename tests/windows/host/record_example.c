/* A C host of the library, the same on Linux and Windows: it loads the
 * library, finds the table, records the worked example (one video stream
 * of three samples) into the file it is given, checks its size and first
 * bytes, and reads it back through a reader handle.
 *   record_example LIBRARY OUTPUT
 * Exit code 0 when every step did what it should; otherwise it prints the
 * step that failed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KelvraAVI2.h"
#include "host_load.h"

static int failures = 0;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

#define REQUIRE(cond)                                                  \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                  \
        }                                                              \
    } while (0)

/* One table variable: the address of the pointer the library stored. */
#define FIND(name)                                                                \
    PFN_##name* p##name = (PFN_##name*)HostFindVariable(library, #name);         \
    REQUIRE(p##name != NULL && *p##name != NULL)

static const int32_t kSizes[3] = {1000, 501, 600};

int main(int argc, char** argv) {
    REQUIRE(argc == 3);
    void* library = HostLoadLibrary(argv[1]);
    REQUIRE(library != NULL);
    FIND(AVIFileCreateRandomAccessWriterA);
    FIND(AVIFileCreateStreamA);
    FIND(AVIStreamSetFormat);
    FIND(AVIStreamWrite);
    FIND(AVIStreamRelease);
    FIND(AVIFileRelease);
    FIND(AVIFileOpenA);
    FIND(AVIFileGetStream);
    FIND(AVIStreamInfoA);
    FIND(AVIStreamRead);
    const char* path = argv[2];
    remove(path);

    PAVIFILE file = NULL;
    REQUIRE((*pAVIFileCreateRandomAccessWriterA)(&file, path) == S_OK);
    AVISTREAMINFOA info;
    memset(&info, 0, sizeof info);
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.rcFrame.right = 320;
    info.rcFrame.bottom = 240;
    strcpy(info.szName, "Video");
    PAVISTREAM stream = NULL;
    REQUIRE((*pAVIFileCreateStreamA)(file, &stream, &info) == S_OK);
    unsigned char format[40];
    memset(format, 0x11, sizeof format);
    REQUIRE((*pAVIStreamSetFormat)(stream, 0, format, 40) == S_OK);
    unsigned char sample[1000];
    for (int i = 0; i < 3; ++i) {
        memset(sample, i + 1, sizeof sample);
        REQUIRE((*pAVIStreamWrite)(stream, i, 1, sample, kSizes[i], i == 0 ? AVIIF_KEYFRAME : 0,
                                   NULL, NULL) == S_OK);
    }
    REQUIRE((*pAVIStreamRelease)(stream) == S_OK);
    REQUIRE((*pAVIFileRelease)(file) == S_OK);

    /* The file as bytes: its size and its RIFF form. */
    FILE* in = fopen(path, "rb");
    REQUIRE(in != NULL);
    unsigned char head[12];
    CHECK(fread(head, 1, sizeof head, in) == sizeof head);
    CHECK(memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0);
    fseek(in, 0, SEEK_END);
    CHECK(ftell(in) == 68256);
    fclose(in);

    /* Read back through a reader handle. */
    REQUIRE((*pAVIFileOpenA)(&file, path, 0, NULL) == S_OK);
    REQUIRE((*pAVIFileGetStream)(file, &stream, streamtypeVIDEO, 0) == S_OK);
    AVISTREAMINFOA back;
    REQUIRE((*pAVIStreamInfoA)(stream, &back, sizeof back) == S_OK);
    CHECK(back.dwLength == 3 && back.dwRate == 25 && back.dwScale == 1);
    CHECK(strcmp(back.szName, "Video") == 0);
    for (int i = 0; i < 3; ++i) {
        unsigned char got[1000];
        int32_t bytes = 0, samples = 0;
        memset(got, 0, sizeof got);
        CHECK((*pAVIStreamRead)(stream, i, 1, got, sizeof got, &bytes, &samples) == S_OK);
        CHECK(bytes == kSizes[i] && samples == 1);
        int same = 1;
        for (int32_t k = 0; k < kSizes[i]; ++k) same = same && got[k] == (unsigned char)(i + 1);
        CHECK(same);
    }
    CHECK((*pAVIStreamRelease)(stream) == S_OK);
    CHECK((*pAVIFileRelease)(file) == S_OK);
    if (failures == 0) printf("%s: recorded and read back\n", path);
    return failures == 0 ? 0 : 1;
}
