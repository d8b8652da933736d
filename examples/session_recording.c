/* session_recording: the synthetic session of record_session, recorded
 * through a table of the 32 operations (see session_recording.h). */
#define _POSIX_C_SOURCE 200809L

#include "session_recording.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Generates a fixed 100-frame session of picture, tone and time stamps, records it through a
   caller's table of function pointers, and compares parts of it with what was written while the
   file is still open. The content is computed from the frame number alone, so the read-back checks
   rebuild the expected bytes instead of keeping copies. KelvraRecordSession drives the order:
   initialise, create the file, create streams, write and check, release, exit, then inspect the
   finished file. One Session struct carries handles, buffers and running counts through these
   steps, and helpers return nonzero for success so that they chain with &&. */
enum {
    kWidth = 160,
    kHeight = 120,
    kFrameBytes = kWidth * kHeight * 3, /* rows of 480 bytes need no padding */
    kFramesPerSecond = 25,
    kFrames = 100,
    kKeyInterval = 10,
    kHeaderUpdateInterval = 25,
    kAudioRate = 8000,
    /* The division must come out even: 8000 / 25 = 320. A frame rate that does not divide the
       audio rate would truncate here, and the sound would fall steadily behind the picture. */
    kAudioPerFrame = kAudioRate / kFramesPerSecond, /* 320 samples */
    kAudioBytes = kAudioPerFrame * 2,
    kSideBytes = 16,
    kToneHz = 440,
};

/* The name failures are reported under; one session at a time. */
static const char* gProgram = "record_session";

/* ---- Synthetic content ---------------------------------------------- */

static void Put16(uint8_t* out, uint16_t v) {
    out[0] = (uint8_t)v;
    out[1] = (uint8_t)(v >> 8);
}

/* Stores the low byte first whatever the host's byte order, as RIFF structures require: 57600
   (0xE100) becomes 00 E1 00 00. */
static void Put32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = (uint8_t)(v >> (8 * i));
}

static void Put64(uint8_t* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(v >> (8 * i));
}

/* The 40-byte bitmap header of uncompressed bottom-up 24-bit frames. */
static void VideoFormat(uint8_t out[40]) {
    memset(out, 0, 40);
    Put32(out + 0, 40);           /* header size */
    Put32(out + 4, kWidth);       /* width */
    Put32(out + 8, kHeight);      /* height, positive: bottom-up rows */
    Put16(out + 12, 1);           /* planes */
    Put16(out + 14, 24);          /* bits per pixel */
    Put32(out + 16, 0);           /* uncompressed RGB */
    Put32(out + 20, kFrameBytes); /* image size */
    /* pixels per metre, colours used and important colours stay 0 */
}

/* The 18-byte wave format of 16-bit mono PCM. */
static void AudioFormat(uint8_t out[18]) {
    memset(out, 0, 18);
    Put16(out + 0, 1);              /* PCM */
    Put16(out + 2, 1);              /* channels */
    Put32(out + 4, kAudioRate);     /* samples per second */
    Put32(out + 8, kAudioRate * 2); /* bytes per second */
    Put16(out + 12, 2);             /* block align */
    Put16(out + 14, 16);            /* bits per sample */
    Put16(out + 16, 0);             /* no extra bytes */
}

/* Frame `f`: colour ramps that drift with time, crossed by a white bar
 * that moves four pixels a frame. Pixels are stored blue, green, red. */
static void MakeFrame(int f, uint8_t* out) {
    /* The bar wraps every 40 frames, since 40 * 4 = 160. At frame 39 it starts at column 156, and
       the loop bound on x cuts its 6 columns to 4. */
    const int bar = (f * 4) % kWidth;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = out + (size_t)y * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* px = row + x * 3;
            if (x >= bar && x < bar + 6) {
                px[0] = px[1] = px[2] = 255;
            } else {
                /* The casts keep the sums modulo 256, so the ramps wrap instead of saturating: at
                   x = 159, f = 99, blue is 159 + 198 = 357, stored as 101. */
                px[0] = (uint8_t)(x + 2 * f);
                px[1] = (uint8_t)(y + f);
                px[2] = (uint8_t)((x ^ y) + 4 * f);
            }
        }
    }
}

/* The audio of frame `f`: samples f*320 to f*320+319 of the tone. */
static void MakeAudio(int f, uint8_t* out) {
    const double kTwoPi = 6.283185307179586;
    for (int i = 0; i < kAudioPerFrame; ++i) {
        /* Counting from the start of the session keeps the phase continuous between chunks. A
           chunk holds 440 * 320 / 8000 = 17.6 cycles, so restarting at zero for each frame would
           put a jump at the chunk boundaries. */
        const long n = (long)f * kAudioPerFrame + i;
        const double phase = kTwoPi * kToneHz * (double)n / kAudioRate;
        /* The peak of 8000 stays well inside the 16-bit range, so the cast cannot overflow. */
        const int16_t sample = (int16_t)lrint(8000.0 * sin(phase));
        Put16(out + 2 * i, (uint16_t)sample);
    }
}

/* The side data of frame `f`: its number and its time in microseconds. */
static void MakeSideData(int f, uint8_t out[kSideBytes]) {
    Put64(out, (uint64_t)f);
    /* One frame lasts 1000000 / 25 = 40000 microseconds, so frame 99 is stamped 3960000. The
       widening to 64 bits comes before the multiplication. */
    Put64(out + 8, (uint64_t)f * (1000000u / kFramesPerSecond));
}

/* ---- The session ---------------------------------------------------- */

/* The library reads a file-level chunk's bytes only when it finishes the
 * file, so they must stay valid until the file is released. */
static const char kNote[] = "Recorded by record_session: a moving test pattern and a 440 Hz tone.";

/* Holds what one recording owns. It must start zeroed: ReleaseAll takes a NULL handle as never
   created, and the counts add up from 0. The frame and audioChunk buffers are scratch space that
   both the writers and the checkers overwrite, so their contents last only until the next Make
   call. */
struct Session {
    const struct KelvraSessionTable* t;
    PAVIFILE file;
    PAVISTREAM video;
    PAVISTREAM audio;
    uint8_t* frame;
    uint8_t* readBack;
    uint8_t audioChunk[kAudioBytes];
    uint8_t audioBack[kAudioBytes];
    long videoBytes;
    long audioBytes;
    long sideBytes;
    int framesRead;
    int audioChunksRead;
};

/* Only negative results count as failures; zero and positive success codes pass. */
static int Check(HRESULT hr, const char* what) {
    if (hr < 0) {
        fprintf(stderr, "%s: %s failed: 0x%08X\n", gProgram, what, (unsigned)hr);
        return 0;
    }
    return 1;
}

static int Expect(int condition, const char* what) {
    if (!condition) fprintf(stderr, "%s: %s\n", gProgram, what);
    return condition;
}

/* A failure part way leaves the handles obtained so far in the session, where ReleaseAll finds
   them. */
static int CreateStreams(struct Session* s) {
    const struct KelvraSessionTable* t = s->t;
    AVISTREAMINFOA video;
    memset(&video, 0, sizeof video);
    video.fccType = streamtypeVIDEO;
    video.dwScale = 1;
    video.dwRate = kFramesPerSecond;
    video.dwSuggestedBufferSize = kFrameBytes;
    video.dwQuality = 0xFFFFFFFFu; /* no quality setting */
    video.rcFrame.right = kWidth;
    video.rcFrame.bottom = kHeight;
    snprintf(video.szName, sizeof video.szName, "test pattern");

    AVISTREAMINFOA audio;
    memset(&audio, 0, sizeof audio);
    audio.fccType = streamtypeAUDIO;
    audio.dwScale = 1;
    /* With scale 1 and a sample size of 2, one stream position is one PCM sample, which is why
       audio is addressed in samples and not in chunks. */
    audio.dwRate = kAudioRate;
    audio.dwSampleSize = 2;
    audio.dwSuggestedBufferSize = kAudioBytes;
    audio.dwQuality = 0xFFFFFFFFu;
    snprintf(audio.szName, sizeof audio.szName, "tone");

    uint8_t videoFormat[40];
    uint8_t audioFormat[18];
    VideoFormat(videoFormat);
    AudioFormat(audioFormat);
    /* The && chain stops at the first failure and keeps the order needed: each stream exists
       before its format is set. The note's size is taken with sizeof, so its terminating zero byte
       is stored too. */
    return Check(t->FileCreateStreamA(s->file, &s->video, &video), "creating the video stream") &&
           Check(t->StreamSetFormat(s->video, 0, videoFormat, sizeof videoFormat),
                 "setting the video format") &&
           Check(t->FileCreateStreamA(s->file, &s->audio, &audio), "creating the audio stream") &&
           Check(t->StreamSetFormat(s->audio, 0, audioFormat, sizeof audioFormat),
                 "setting the audio format") &&
           Check(t->FileWriteData(s->file, KELVRA_FOURCC('I', 'C', 'M', 'T'), kNote, sizeof kNote),
                 "adding the file note");
}

static int WriteFrame(struct Session* s, int f) {
    const struct KelvraSessionTable* t = s->t;
    uint8_t side[kSideBytes];
    /* Starting the counts at -1 makes a call that succeeds without filling them fail the
       comparison below. */
    int32_t samples = -1;
    int32_t bytes = -1;
    MakeFrame(f, s->frame);
    MakeSideData(f, side);
    /* Frames 0, 10, ... 90 are key frames, so the first frame is always one. */
    const uint32_t flags = f % kKeyInterval == 0 ? AVIIF_KEYFRAME : 0;
    if (!Check(t->StreamWriteExt(s->video, f, 1, s->frame, kFrameBytes, flags, &samples, &bytes,
                                 side, kSideBytes),
               "writing a video frame") ||
        !Expect(samples == 1 && bytes == kFrameBytes, "a video write reported other counts")) {
        return 0;
    }
    s->videoBytes += bytes;
    s->sideBytes += kSideBytes;

    MakeAudio(f, s->audioChunk);
    /* Reset because both still hold the video write's counts. */
    samples = bytes = -1;
    /* Frame f's sound starts at position f * 320; frame 2 covers samples 640 to 959. Each chunk is
       flagged as a key frame because PCM needs no earlier data to decode. */
    if (!Check(t->StreamWrite(s->audio, f * kAudioPerFrame, kAudioPerFrame, s->audioChunk,
                              kAudioBytes, AVIIF_KEYFRAME, &samples, &bytes),
               "writing audio") ||
        !Expect(samples == kAudioPerFrame && bytes == kAudioBytes,
                "an audio write reported other counts")) {
        return 0;
    }
    s->audioBytes += bytes;
    return 1;
}

/* Reads frame `f` back with its side data and compares both. */
static int CheckFrameWithSideData(struct Session* s, int f) {
    /* Eight bytes of slack let side data that is too long show up as a wrong size: sideSize goes
       in as 24 and must come back as 16. */
    uint8_t side[kSideBytes + 8];
    uint8_t expectedSide[kSideBytes];
    int32_t bytes = -1;
    int32_t samples = -1;
    int32_t sideSize = (int32_t)sizeof side;
    if (!Check(s->t->StreamReadExt(s->video, f, 1, s->readBack, kFrameBytes, &bytes, &samples, side,
                                   &sideSize),
               "reading a frame back with its side data")) {
        return 0;
    }
    /* Reuses the write buffer for the expected picture, which is harmless since WriteFrame
       rebuilds it before each write. */
    MakeFrame(f, s->frame);
    MakeSideData(f, expectedSide);
    /* The size test comes first and short-circuits, so the buffers are compared only once the read
       is known to have filled them. */
    if (!Expect(bytes == kFrameBytes && samples == 1, "a frame read back has another size") ||
        !Expect(memcmp(s->readBack, s->frame, kFrameBytes) == 0,
                "a frame read back differs from what was written") ||
        !Expect(sideSize == kSideBytes && memcmp(side, expectedSide, kSideBytes) == 0,
                "side data read back differs from what was written")) {
        fprintf(stderr, "%s: (frame %d)\n", gProgram, f);
        return 0;
    }
    s->framesRead += 1;
    return 1;
}

/* Reads frame `f` back without its side data. */
static int CheckFrame(struct Session* s, int f) {
    int32_t bytes = -1;
    int32_t samples = -1;
    if (!Check(s->t->StreamRead(s->video, f, 1, s->readBack, kFrameBytes, &bytes, &samples),
               "reading a frame back")) {
        return 0;
    }
    MakeFrame(f, s->frame);
    if (!Expect(bytes == kFrameBytes && samples == 1, "a frame read back has another size") ||
        !Expect(memcmp(s->readBack, s->frame, kFrameBytes) == 0,
                "a frame read back differs from what was written")) {
        fprintf(stderr, "%s: (frame %d)\n", gProgram, f);
        return 0;
    }
    s->framesRead += 1;
    return 1;
}

/* Reads back the audio written with frame `f`. */
static int CheckAudio(struct Session* s, int f) {
    int32_t bytes = -1;
    int32_t samples = -1;
    if (!Check(s->t->StreamRead(s->audio, f * kAudioPerFrame, kAudioPerFrame, s->audioBack,
                                kAudioBytes, &bytes, &samples),
               "reading audio back")) {
        return 0;
    }
    MakeAudio(f, s->audioChunk);
    if (!Expect(bytes == kAudioBytes && samples == kAudioPerFrame,
                "audio read back has another size") ||
        !Expect(memcmp(s->audioBack, s->audioChunk, kAudioBytes) == 0,
                "audio read back differs from what was written")) {
        fprintf(stderr, "%s: (audio of frame %d)\n", gProgram, f);
        return 0;
    }
    s->audioChunksRead += 1;
    return 1;
}

static int Record(struct Session* s) {
    if (!CreateStreams(s)) return 0;
    for (int f = 0; f < kFrames; ++f) {
        if (!WriteFrame(s, f)) return 0;
        /* Now and then look back: the frame just written, an older one with
         * its time stamp, and some earlier audio. */
        if (f % 20 == 19) {
            /* Runs at f = 19, 39, 59, 79 and 99. At 19 it reads frame 19, frame 6 and the audio of
               frame 12. Offsets above 19 would give a negative frame on the first pass. With the
               last read of frame 0, a full session counts 11 frames and 5 audio chunks. */
            if (!CheckFrame(s, f) || !CheckFrameWithSideData(s, f - 13) || !CheckAudio(s, f - 7)) {
                return 0;
            }
        }
        /* True after frames 24, 49, 74 and 99, that is, once per second of recorded time. */
        if ((f + 1) % kHeaderUpdateInterval == 0 &&
            !Check(s->t->FileUpdateHeaders(s->file), "updating the headers")) {
            return 0;
        }
    }
    /* The very first frame, read after all the others. */
    return CheckFrameWithSideData(s, 0);
}

/* Each call stands to the left of "&& ok", so it runs even after an earlier release has failed;
   swapping the operands would skip it and leak the handle. The streams go before the file they
   belong to. */
static int ReleaseAll(struct Session* s) {
    int ok = 1;
    if (s->video != NULL)
        ok = Check(s->t->StreamRelease(s->video), "releasing the video stream") && ok;
    if (s->audio != NULL)
        ok = Check(s->t->StreamRelease(s->audio), "releasing the audio stream") && ok;
    s->video = s->audio = NULL;
    if (s->file != NULL) ok = Check(s->t->FileRelease(s->file), "finishing the file") && ok;
    s->file = NULL;
    return ok;
}

/* The finished file starts with the "AVI " RIFF and ends with the empty
 * "END " RIFF. */
static int CheckFileEnds(const char* path, long long* size) {
    /* Writes *size as soon as stat succeeds, even if a later check fails. */
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "%s: cannot stat %s\n", gProgram, path);
        return 0;
    }
    *size = (long long)st.st_size;
    FILE* in = fopen(path, "rb");
    if (in == NULL) return Expect(0, "cannot read the file back");
    uint8_t head[12];
    uint8_t tail[12];
    /* A file under 12 bytes already fails at the first read. The seek then places the second read
       on the last 12 bytes. */
    int ok = fread(head, 1, sizeof head, in) == sizeof head && fseek(in, -12L, SEEK_END) == 0 &&
             fread(tail, 1, sizeof tail, in) == sizeof tail;
    fclose(in);
    /* The size field of 4 counts just the type "END " that follows it, so the whole RIFF takes 8 +
       4 = 12 bytes. */
    static const uint8_t kTail[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'E', 'N', 'D', ' '};
    return Expect(ok, "the file is too short") &&
           Expect(memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0,
                  "the file does not start with the AVI RIFF") &&
           Expect(memcmp(tail, kTail, sizeof kTail) == 0,
                  "the file does not end with the END RIFF");
}

int KelvraRecordSession(const struct KelvraSessionTable* table, const char* output,
                        const char* program, struct KelvraSessionSummary* summary) {
    /* Keeps the caller's pointer, not a copy, so the string must outlive later messages. */
    gProgram = program;
    struct Session s;
    memset(&s, 0, sizeof s);
    s.t = table;
    int ok = Check(table->FileInit(), "initialising the library");
    /* Remembered apart from ok, which later steps may clear, so that FileExit is called exactly
       when FileInit succeeded. */
    const int initialised = ok;
    if (ok) {
        s.frame = malloc(kFrameBytes);
        s.readBack = malloc(kFrameBytes);
        ok = Expect(s.frame != NULL && s.readBack != NULL, "out of memory");
    }
    if (ok) ok = Check(table->FileCreateRandomAccessWriterA(&s.file, output), "creating the file");
    if (ok) ok = Record(&s);
    if (initialised) {
        /* ReleaseAll is called first so that it runs after a failed recording as well, and before
           FileExit while the library is still initialised. */
        ok = ReleaseAll(&s) && ok;
        table->FileExit();
    }
    free(s.frame);
    free(s.readBack);

    long long fileSize = 0;
    /* Has to wait for the release, which is what finishes the file and writes its closing RIFF. */
    if (ok) ok = CheckFileEnds(output, &fileSize);
    /* Filled on failure too, with the counts reached so far; fileSize stays 0 if the file was not
       inspected. */
    memset(summary, 0, sizeof *summary);
    summary->videoBytes = s.videoBytes;
    summary->audioBytes = s.audioBytes;
    summary->sideBytes = s.sideBytes;
    summary->framesRead = s.framesRead;
    summary->audioChunksRead = s.audioChunksRead;
    summary->fileSize = fileSize;
    return ok;
}

/* Meant for a session that returned success: the frame counts come from the constants and "all
   equal" is fixed text, so neither reflects a recording that stopped early. */
void KelvraPrintSessionSummary(FILE* out, const char* output,
                               const struct KelvraSessionSummary* summary) {
    fprintf(out, "file:          %s\n", output);
    /* The key frame count rounds up, because a started interval has its key frame: (100 + 9) / 10
       = 10, and 101 frames would give 11. */
    fprintf(out, "video frames:  %d (%dx%d, 24-bit, %d fps, %d key frames), %ld bytes\n", kFrames,
            kWidth, kHeight, kFramesPerSecond, (kFrames + kKeyInterval - 1) / kKeyInterval,
            summary->videoBytes);
    fprintf(out, "side data:     %d time stamps, %ld bytes\n", kFrames, summary->sideBytes);
    /* Two bytes make one mono sample, so 64000 bytes print as 32000 samples. */
    fprintf(out, "audio samples: %ld (16-bit mono, %d Hz), %ld bytes\n", summary->audioBytes / 2,
            kAudioRate, summary->audioBytes);
    fprintf(out, "file note:     %zu bytes\n", sizeof kNote);
    fprintf(out, "read back:     %d frames, %d audio chunks, all equal\n", summary->framesRead,
            summary->audioChunksRead);
    fprintf(out, "file size:     %lld bytes\n", summary->fileSize);
}
