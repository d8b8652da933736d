/* What a pad's caps make of a stream: its header fields, its format
 * record, and how each buffer becomes the stored sample. */
#ifndef KELVRA_GST_STREAM_FORMAT_H
#define KELVRA_GST_STREAM_FORMAT_H

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "KelvraAVI2.h"

typedef enum {
    /* The buffer's bytes are the sample. */
    KELVRA_STORE_AS_IS,
    /* Packed RGB: rows bottom-up, channels in B, G, R (, X) order, each
     * row padded to a multiple of 4 bytes. */
    KELVRA_STORE_BOTTOM_UP_BGR,
    /* YUV: each plane's rows top-down, without the buffer's stride
     * padding. */
    KELVRA_STORE_TIGHT_PLANES,
} KelvraStoreKind;

/* The largest format record: a wave format with up to 64 bytes of codec
 * configuration after it (AAC's). */
#define KELVRA_CODEC_DATA_MAX 64
#define KELVRA_FORMAT_MAX (18 + KELVRA_CODEC_DATA_MAX)

typedef struct {
    /* The stream header given to AVIFileCreateStreamA (szName apart). */
    AVISTREAMINFOA info;
    /* The format record: a bitmap header or a wave format. */
    guint8 format[KELVRA_FORMAT_MAX];
    gsize format_size;
    KelvraStoreKind store;
    /* Raw video: the layout of the buffers. */
    GstVideoInfo video;
    /* Packed RGB: where B, G, R and the fourth byte sit in a source
     * pixel, and the stored pixel's size (3 or 4). */
    guint8 source_offset[4];
    guint stored_pixel_bytes;
    /* Raw video: the size of a stored frame. */
    gsize stored_size;
    /* Audio counted in sample frames: the bytes of one (a buffer counts
     * its size over this many); 0 when each buffer counts one. */
    guint block_align;
} KelvraStreamFormat;

/* Reads `caps` into `out`. On FALSE, `*why` holds a message for the user
 * (free it with g_free). */
gboolean kelvra_stream_format_from_caps(const GstCaps* caps, KelvraStreamFormat* out, gchar** why);

/* The caps the element's pads accept. */
#define KELVRA_VIDEO_CAPS                                                           \
    "video/x-raw, format = (string) { RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, " \
    "ARGB, ABGR, YUY2, UYVY, YVYU, I420, YV12, NV12, GRAY8 }, "                     \
    "width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "                      \
    "framerate = (fraction) [ 0/1, MAX ]; "                                         \
    "image/jpeg, width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "          \
    "framerate = (fraction) [ 0/1, MAX ]; "                                         \
    "video/x-h264, stream-format = (string) byte-stream, alignment = (string) au, "  \
    "width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "                      \
    "framerate = (fraction) [ 0/1, MAX ]; "                                         \
    "video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false, "            \
    "width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "                      \
    "framerate = (fraction) [ 0/1, MAX ]"

#define KELVRA_AUDIO_CAPS                                                            \
    "audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE, F32LE }, "            \
    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "                       \
    "channels = (int) [ 1, 65535 ]; "                                                \
    "audio/x-alaw, rate = (int) [ 1, MAX ], channels = (int) [ 1, 65535 ]; "         \
    "audio/x-mulaw, rate = (int) [ 1, MAX ], channels = (int) [ 1, 65535 ]; "        \
    "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 3 ], parsed = (boolean) true, " \
    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ]; "                           \
    "audio/mpeg, mpegversion = (int) 4, stream-format = (string) raw, "               \
    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 8 ]; "                           \
    "audio/x-ac3, rate = (int) [ 1, MAX ], channels = (int) [ 1, 6 ]"

#endif
