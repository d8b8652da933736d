/* Records a few frames through the library's exported table, linked at
 * build time, then reopens the file with the reader and checks what comes
 * back. Usage: host OUTPUT.avi. Exits non-zero on any failure. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <KelvraAVI2.h>

/* Writes twelve generated 24-bit frames to a new AVI file, closes it, and then hands the same path
   to a second pass that checks the file size, the stream length and the bytes of one frame. The
   two passes share the path and the pattern function but no handle, so the bytes compared have
   been through the file. The macro makes the function around it return 1 on a negative HRESULT, so
   it fits only functions returning int; success codes other than S_OK pass. */
#define CHECK(call)                                                             \
    do {                                                                        \
        HRESULT hr_ = (call);                                                   \
        if (hr_ < 0) {                                                          \
            fprintf(stderr, "%s failed: 0x%08x\n", #call, (unsigned)hr_);       \
            return 1;                                                           \
        }                                                                       \
    } while (0)

/* A frame is 32 * 24 * 3 = 2304 bytes. Its rows are 96 bytes, already a multiple of 4, so they
   need no padding. */
enum { W = 32, H = 24, FRAME = W * H * 3, FRAMES = 12 };

/* Stores the low byte first whatever the byte order of the host: 2304 (0x900) becomes 00 09 00 00. */
static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* Frame i's bytes: different in every frame and along each frame. */
static void fill(unsigned char* frame, int32_t i) {
    for (int k = 0; k < FRAME; ++k) frame[k] = (unsigned char)(i * 37 + k * 7);
}

static int record(const char* path) {
    PAVIFILE file = NULL;
    CHECK(AVIFileCreateRandomAccessWriterA(&file, path));
    AVISTREAMINFOA info;
    /* The fields not assigned below stay zero. */
    memset(&info, 0, sizeof info);
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 25;
    info.rcFrame.right = W;
    info.rcFrame.bottom = H;
    PAVISTREAM video = NULL;
    CHECK(AVIFileCreateStreamA(file, &video, &info));
    unsigned char format[40] = {0};
    put32(format + 0, 40);
    put32(format + 4, W);
    put32(format + 8, H);
    /* Two 16-bit fields in one store: 1 plane in the low half, 24 bits per pixel in the high half. */
    put32(format + 12, 1 | 24 << 16);
    put32(format + 20, FRAME);
    CHECK(AVIStreamSetFormat(video, 0, format, sizeof format));
    static unsigned char frame[FRAME];
    for (int32_t i = 0; i < FRAMES; ++i) {
        fill(frame, i);
        int32_t samples = 0, bytes = 0;
        CHECK(AVIStreamWrite(video, i, 1, frame, sizeof frame, AVIIF_KEYFRAME, &samples, &bytes));
        if (samples != 1 || bytes != FRAME) {
            fprintf(stderr, "frame %d: wrote %d samples, %d bytes\n", (int)i, (int)samples,
                    (int)bytes);
            return 1;
        }
    }
    CHECK(AVIStreamRelease(video));
    /* Closing can still report an error, so this result counts as much as that of a write. */
    CHECK(AVIFileRelease(file));
    return 0;
}

static int check(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        perror(path);
        return 1;
    }
    /* A lower bound of 12 * 2304 = 27648 bytes, since headers come on top of the frames. */
    if ((long long)st.st_size < (long long)FRAMES * FRAME) {
        fprintf(stderr, "%s holds %lld bytes, fewer than its frames\n", path,
                (long long)st.st_size);
        return 1;
    }
    PAVIFILE file = NULL;
    CHECK(AVIFileOpenA(&file, path, 0, NULL));
    PAVISTREAM video = NULL;
    CHECK(AVIFileGetStream(file, &video, streamtypeVIDEO, 0));
    AVISTREAMINFOA info;
    CHECK(AVIStreamInfoA(video, &info, (int32_t)sizeof info));
    if (info.dwLength != FRAMES) {
        fprintf(stderr, "stream length %u, %d frames written\n", (unsigned)info.dwLength, FRAMES);
        return 1;
    }
    static unsigned char got[FRAME], want[FRAME];
    /* Frame 7, neither the first nor the last; its first byte is 7 * 37 = 259, stored as 3. */
    const int32_t pick = FRAMES / 2 + 1;
    int32_t bytes = 0, samples = 0;
    CHECK(AVIStreamRead(video, pick, 1, got, sizeof got, &bytes, &samples));
    fill(want, pick);
    if (bytes != FRAME || samples != 1 || memcmp(got, want, FRAME) != 0) {
        fprintf(stderr, "frame %d reads back as %d bytes, %d samples%s\n", (int)pick, (int)bytes,
                (int)samples, bytes == FRAME ? ", other bytes" : "");
        return 1;
    }
    CHECK(AVIStreamRelease(video));
    CHECK(AVIFileRelease(file));
    printf("%s: %d frames of %dx%d, %lld bytes, frame %d reads back\n", path, FRAMES, W, H,
           (long long)st.st_size, (int)pick);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.avi\n", argv[0]);
        return 2;
    }
    /* The result is ignored because the file need not exist. Removing it keeps a leftover of an
       earlier run from being what check() reads. */
    remove(argv[1]);
    if (record(argv[1]) != 0) return 1;
    return check(argv[1]);
}
