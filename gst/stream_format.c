/* Reads a pad's caps into a stream header, a format record and the way
 * buffers are stored. */
#include "stream_format.h"

#include <string.h>

/* Translates fixed caps into what the AVI library needs to create a stream and what the sink needs
   to store its buffers. The entry point clears the result and branches on the media type; the
   video and audio branches then fill the stream header, the store kind and a serialized format
   record. Raw video also gets its frame layout and stored size, which kelvra_picture_store relies
   on. A refusal travels back up as FALSE with an allocated message in *why, and the partly filled
   result is then not to be used. */
static void put16(guint8* p, guint32 v) {
    p[0] = (guint8)v;
    p[1] = (guint8)(v >> 8);
}

static void put32(guint8* p, guint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = (guint8)(v >> (8 * i));
}

/* One raw video format the sink can store. raw_video looks rows up by format and copies what it
   needs into the KelvraStreamFormat. */
typedef struct {
    GstVideoFormat format;
    /* Used as it stands for packed RGB only; for tight planes raw_video replaces it with the code
       from yuv_fourcc. */
    guint32 compression; /* 0: BI_RGB */
    guint16 bit_count;
    KelvraStoreKind store;
    /* Packed RGB: the source offsets of B, G, R, then the fourth byte. */
    guint8 source_offset[4];
} RawVideoRow;

/* Takes a string of at least four characters and puts the first in the lowest byte, so FCC("YUY2")
   is 0x32595559. Indexing a string is no integer constant expression in C, so the result cannot
   serve as a case label. */
#define FCC(s) KELVRA_FOURCC((s)[0], (s)[1], (s)[2], (s)[3])

/* Offsets read as "where is B, G, R, fourth byte": an xRGB pixel lies in memory as x, R, G, B, so
   B is at 3, G at 2, R at 1 and x at 0. The 24-bit rows never use their fourth offset, since only
   3 bytes a pixel are stored. A new format needs a row here, a place in KELVRA_VIDEO_CAPS and, if
   stored as tight planes, a case in yuv_fourcc. */
static const RawVideoRow kRawVideo[] = {
    {GST_VIDEO_FORMAT_RGB, 0, 24, KELVRA_STORE_BOTTOM_UP_BGR, {2, 1, 0, 0}},
    {GST_VIDEO_FORMAT_BGR, 0, 24, KELVRA_STORE_BOTTOM_UP_BGR, {0, 1, 2, 0}},
    {GST_VIDEO_FORMAT_RGBx, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {2, 1, 0, 3}},
    {GST_VIDEO_FORMAT_RGBA, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {2, 1, 0, 3}},
    {GST_VIDEO_FORMAT_BGRx, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {0, 1, 2, 3}},
    {GST_VIDEO_FORMAT_BGRA, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {0, 1, 2, 3}},
    {GST_VIDEO_FORMAT_xRGB, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {3, 2, 1, 0}},
    {GST_VIDEO_FORMAT_ARGB, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {3, 2, 1, 0}},
    {GST_VIDEO_FORMAT_xBGR, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {1, 2, 3, 0}},
    {GST_VIDEO_FORMAT_ABGR, 0, 32, KELVRA_STORE_BOTTOM_UP_BGR, {1, 2, 3, 0}},
    {GST_VIDEO_FORMAT_YUY2, 0, 16, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_UYVY, 0, 16, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_YVYU, 0, 16, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_I420, 0, 12, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_YV12, 0, 12, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_NV12, 0, 12, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
    {GST_VIDEO_FORMAT_GRAY8, 0, 8, KELVRA_STORE_TIGHT_PLANES, {0, 0, 0, 0}},
};

/* The FOURCC YUV formats are stored under (GRAY8 as Y800). */
static guint32 yuv_fourcc(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_YUY2: return FCC("YUY2");
        case GST_VIDEO_FORMAT_UYVY: return FCC("UYVY");
        case GST_VIDEO_FORMAT_YVYU: return FCC("YVYU");
        case GST_VIDEO_FORMAT_I420: return FCC("I420");
        case GST_VIDEO_FORMAT_YV12: return FCC("YV12");
        case GST_VIDEO_FORMAT_NV12: return FCC("NV12");
        case GST_VIDEO_FORMAT_GRAY8: return FCC("Y800");
        /* 0 is also BI_RGB, so a tight-planes row without a case above would be labelled as plain
           RGB. */
        default: return 0;
    }
}

static void put_bitmap_header(KelvraStreamFormat* out, gint width, gint height, guint16 bit_count,
                              guint32 compression, gsize image_size) {
    guint8* p = out->format;
    /* Only bytes 0 to 23 are written below; this leaves the remaining 16 bytes of the header at 0. */
    memset(p, 0, 40);
    put32(p + 0, 40);
    put32(p + 4, (guint32)width);
    put32(p + 8, (guint32)height); /* positive: rows bottom-up for BI_RGB */
    /* The plane count, which a bitmap header fixes at 1 even for planar YUV. */
    put16(p + 12, 1);
    put16(p + 14, bit_count);
    put32(p + 16, compression);
    put32(p + 20, (guint32)image_size);
    out->format_size = 40;
}

static void put_wave_format(KelvraStreamFormat* out, guint16 tag, guint channels, guint rate,
                            guint avg_bytes, guint block_align, guint bits) {
    guint8* p = out->format;
    memset(p, 0, 18);
    put16(p + 0, tag);
    put16(p + 2, channels);
    put32(p + 4, rate);
    put32(p + 8, avg_bytes);
    put16(p + 12, block_align);
    put16(p + 14, bits);
    /* The count of extra bytes after the 18-byte header. The AAC branch of audio_caps overwrites
       it, together with format_size, once this function has returned. */
    put16(p + 16, 0);
    out->format_size = 18;
}

/* Compressed audio stored one frame a chunk: each chunk counts `frame`
 * samples at `rate`, and the wave format gives the caps' bitrate (0 when
 * they have none) as bytes a second. */
static void put_framed_audio(KelvraStreamFormat* out, const GstStructure* s, guint16 tag,
                             gint channels, gint rate, guint frame) {
    /* Keeps its 0 when the caps have no bitrate. With 128000 the wave format gets 128000 / 8 =
       16000 bytes a second. */
    gint bitrate = 0;
    gst_structure_get_int(s, "bitrate", &bitrate);
    out->block_align = 0;
    /* Rate over scale is the number of chunks a second: AC-3 at 48000 Hz gives 48000 / 1536 =
       31.25. The sample size of 0 marks chunks whose byte size varies. */
    out->info.dwScale = frame;
    out->info.dwRate = (guint)rate;
    out->info.dwSampleSize = 0;
    put_wave_format(out, tag, (guint)channels, (guint)rate,
                    bitrate > 0 ? (guint)bitrate / 8u : 0, frame, 0);
}

/* The frame rate as the stream's rate and scale; FALSE with a message
 * for one the file cannot hold. */
static gboolean video_rate(const GstStructure* s, KelvraStreamFormat* out, gchar** why) {
    gint num = 0, den = 0;
    if (!gst_structure_get_fraction(s, "framerate", &num, &den)) {
        *why = g_strdup("kelvraavisink: the video caps carry no framerate; an AVI video stream "
                        "needs a fixed frame rate (put videorate and a framerate caps filter "
                        "before the sink)");
        return FALSE;
    }
    /* The pad caps admit 0/1, so a variable rate gets as far as this check and is turned down with
       advice. */
    if (num == 0) {
        *why = g_strdup("kelvraavisink: variable framerate (0/1) is refused: an AVI video stream "
                        "has one fixed frame rate; put videorate and a framerate caps filter "
                        "(e.g. video/x-raw,framerate=30/1) before the sink");
        return FALSE;
    }
    if (num < 0 || den <= 0) {
        *why = g_strdup_printf("kelvraavisink: framerate %d/%d is not a frame rate", num, den);
        return FALSE;
    }
    /* The fraction is kept exact instead of being rounded: 30000/1001 becomes rate 30000 and scale
       1001. */
    out->info.dwRate = (guint32)num;
    out->info.dwScale = (guint32)den;
    return TRUE;
}

static gboolean video_size(const GstStructure* s, gint* width, gint* height, gchar** why) {
    if (!gst_structure_get_int(s, "width", width) || !gst_structure_get_int(s, "height", height) ||
        *width <= 0 || *height <= 0) {
        *why = g_strdup("kelvraavisink: the video caps carry no width and height");
        return FALSE;
    }
    return TRUE;
}

static gboolean raw_video(const GstCaps* caps, KelvraStreamFormat* out, gchar** why) {
    /* Fills out->video, which the rest of this function reads and kelvra_picture_store later maps
       each buffer with. */
    if (!gst_video_info_from_caps(&out->video, caps)) {
        *why = g_strdup("kelvraavisink: raw video caps that do not describe a frame");
        return FALSE;
    }
    const RawVideoRow* row = NULL;
    for (gsize i = 0; i < G_N_ELEMENTS(kRawVideo); ++i) {
        if (kRawVideo[i].format == GST_VIDEO_INFO_FORMAT(&out->video)) row = &kRawVideo[i];
    }
    /* Interlaced video is refused even when its pixel format has a row. */
    if (row == NULL || GST_VIDEO_INFO_IS_INTERLACED(&out->video)) {
        *why = g_strdup_printf("kelvraavisink: raw video format %s is not stored",
                               gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&out->video)));
        return FALSE;
    }
    const gint width = GST_VIDEO_INFO_WIDTH(&out->video);
    const gint height = GST_VIDEO_INFO_HEIGHT(&out->video);
    out->store = row->store;
    gsize size = 0;
    guint32 compression = row->compression;
    if (row->store == KELVRA_STORE_BOTTOM_UP_BGR) {
        out->stored_pixel_bytes = row->bit_count / 8u;
        memcpy(out->source_offset, row->source_offset, 4);
        /* Each row is padded to 4 bytes before multiplying: 5 x 3 pixels of 3 bytes take 16 * 3 =
           48 bytes. It has to equal what store_bottom_up_bgr writes. */
        size = ((gsize)width * out->stored_pixel_bytes + 3) / 4 * 4 * (gsize)height;
    } else {
        compression = yuv_fourcc(row->format);
        const GstVideoFormatInfo* finfo = out->video.finfo;
        /* Adds up the planes by the same rule as store_tight_planes: widest component times rows.
           I420 at 640 x 480 gives 307200 + 2 * 76800 = 460800 bytes. */
        for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&out->video); ++plane) {
            gsize bytes = 0;
            gsize rows = 0;
            for (guint c = 0; c < GST_VIDEO_INFO_N_COMPONENTS(&out->video); ++c) {
                if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) != plane) continue;
                const gsize b = (gsize)GST_VIDEO_INFO_COMP_WIDTH(&out->video, c) *
                                (gsize)GST_VIDEO_INFO_COMP_PSTRIDE(&out->video, c);
                if (b > bytes) bytes = b;
                rows = (gsize)GST_VIDEO_INFO_COMP_HEIGHT(&out->video, c);
            }
            size += bytes * rows;
        }
    }
    /* The library takes a chunk's size as a signed 32-bit integer, so a larger frame could not be
       passed to AVIStreamWrite. */
    if (size > 0x7FFFFFFF) {
        *why = g_strdup("kelvraavisink: a raw frame of this size does not fit a chunk");
        return FALSE;
    }
    out->stored_size = size;
    out->info.fccHandler = compression;
    put_bitmap_header(out, width, height, row->bit_count, compression, size);
    return TRUE;
}

static gboolean video_caps(const GstCaps* caps, const GstStructure* s, KelvraStreamFormat* out,
                           gchar** why) {
    out->info.fccType = streamtypeVIDEO;
    gint width = 0, height = 0;
    /* Checked ahead of the raw branch because compressed video needs the size and a fixed rate
       just as much. */
    if (!video_size(s, &width, &height, why) || !video_rate(s, out, why)) return FALSE;
    out->info.rcFrame.right = width;
    out->info.rcFrame.bottom = height;
    if (gst_structure_has_name(s, "video/x-raw")) return raw_video(caps, out, why);
    guint32 fourcc = 0;
    if (gst_structure_has_name(s, "image/jpeg")) {
        fourcc = FCC("MJPG");
    } else if (gst_structure_has_name(s, "video/x-h264")) {
        fourcc = FCC("H264");
    } else {
        /* Catches every remaining video type. Among the pad caps that is MPEG-4 video alone, so a
           type added there needs its own branch before this one. */
        fourcc = FCC("FMP4");
    }
    out->store = KELVRA_STORE_AS_IS;
    out->info.fccHandler = fourcc;
    /* Describes the picture as if decoded to 24 bits a pixel. At the largest size the pad caps
       allow, 32767 * 32767 * 3 = 3221028867 still fits the 32-bit field. */
    put_bitmap_header(out, width, height, 24, fourcc, (gsize)width * (gsize)height * 3u);
    return TRUE;
}

static gboolean raw_audio(const GstCaps* caps, KelvraStreamFormat* out, gchar** why) {
    GstAudioInfo audio;
    if (!gst_audio_info_from_caps(&audio, caps) || GST_AUDIO_INFO_BPF(&audio) <= 0 ||
        GST_AUDIO_INFO_CHANNELS(&audio) > 0xFFFF) {
        *why = g_strdup("kelvraavisink: raw audio caps that do not describe a sample frame");
        return FALSE;
    }
    const guint rate = (guint)GST_AUDIO_INFO_RATE(&audio);
    const guint block = (guint)GST_AUDIO_INFO_BPF(&audio);
    /* Widened to 64 bits before multiplying, so that the test sees the true product; the 32-bit
       products further down then cannot wrap. */
    if (block > 0xFFFF || (guint64)rate * block > 0xFFFFFFFFu) {
        *why = g_strdup("kelvraavisink: raw audio too wide for a wave format");
        return FALSE;
    }
    /* The wave format tags for IEEE float (3) and integer PCM (1). */
    const guint16 tag = GST_AUDIO_INFO_IS_FLOAT(&audio) ? 3 : 1;
    /* Counts in sample frames: S16LE stereo at 48000 Hz has block 4 and rate 192000, and 192000 /
       4 gives 48000 a second. A buffer of 4096 bytes then counts 1024. */
    out->block_align = block;
    out->info.dwScale = block;
    out->info.dwRate = rate * block;
    out->info.dwSampleSize = block;
    put_wave_format(out, tag, (guint)GST_AUDIO_INFO_CHANNELS(&audio), rate, rate * block, block,
                    (guint)GST_AUDIO_INFO_WIDTH(&audio));
    return TRUE;
}

static gboolean audio_caps(const GstCaps* caps, const GstStructure* s, KelvraStreamFormat* out,
                           gchar** why) {
    out->info.fccType = streamtypeAUDIO;
    out->store = KELVRA_STORE_AS_IS;
    if (gst_structure_has_name(s, "audio/x-raw")) return raw_audio(caps, out, why);
    gint rate = 0, channels = 0;
    if (!gst_structure_get_int(s, "rate", &rate) || !gst_structure_get_int(s, "channels", &channels) ||
        rate <= 0 || channels <= 0 || channels > 0xFFFF) {
        *why = g_strdup("kelvraavisink: the audio caps carry no rate and channels");
        return FALSE;
    }
    /* A-law and mu-law take one byte per channel and sample, so the channel count is also the size
       of a sample frame. */
    if (gst_structure_has_name(s, "audio/x-alaw") || gst_structure_has_name(s, "audio/x-mulaw")) {
        const guint block = (guint)channels;
        if ((guint64)rate * block > 0xFFFFFFFFu) {
            *why = g_strdup("kelvraavisink: audio too wide for a wave format");
            return FALSE;
        }
        out->block_align = block;
        out->info.dwScale = block;
        out->info.dwRate = (guint)rate * block;
        out->info.dwSampleSize = block;
        put_wave_format(out, gst_structure_has_name(s, "audio/x-alaw") ? 6 : 7, block, (guint)rate,
                        (guint)rate * block, block, 8);
        return TRUE;
    }
    if (gst_structure_has_name(s, "audio/x-ac3")) {
        /* AC-3, one frame a buffer (as its encoders and ac3parse hand them
         * over): each chunk counts one frame of 1536 samples. */
        gboolean framed = TRUE;
        /* Caps without a framed field pass; only an explicit false is refused. */
        if (gst_structure_get_boolean(s, "framed", &framed) && !framed) {
            *why = g_strdup("kelvraavisink: AC-3 that is not split into frames; put ac3parse "
                            "before the sink");
            return FALSE;
        }
        put_framed_audio(out, s, 0x2000, channels, rate, 1536);
        return TRUE;
    }
    /* Caps without the field are treated as MPEG-1 style audio, not as AAC. */
    gint mpegversion = 1;
    gst_structure_get_int(s, "mpegversion", &mpegversion);
    if (mpegversion == 4) {
        /* AAC without headers, one frame a buffer: each chunk counts one
         * frame of 1024 samples, and the wave format carries the
         * AudioSpecificConfig from the caps' codec_data after it. */
        const GValue* value = gst_structure_get_value(s, "codec_data");
        /* The buffer stays owned by the caps, so it is read here and not unreferenced. */
        GstBuffer* config = value != NULL && G_VALUE_HOLDS(value, GST_TYPE_BUFFER)
                                ? gst_value_get_buffer(value)
                                : NULL;
        const gsize config_size = config != NULL ? gst_buffer_get_size(config) : 0;
        /* The upper bound keeps the copy below inside out->format, which has room for 18 + 64
           bytes. */
        if (config_size == 0 || config_size > KELVRA_CODEC_DATA_MAX) {
            *why = g_strdup_printf("kelvraavisink: raw AAC needs its codec_data (the "
                                   "AudioSpecificConfig, 1 to %d bytes) in the caps",
                                   KELVRA_CODEC_DATA_MAX);
            return FALSE;
        }
        put_framed_audio(out, s, 0x00FF, channels, rate, 1024);
        /* Has to follow put_framed_audio, which resets this field to 0 and format_size to 18. A
           2-byte configuration ends up as a 20-byte record. */
        put16(out->format + 16, (guint32)config_size);
        gst_buffer_extract(config, 0, out->format + 18, config_size);
        out->format_size = 18 + config_size;
        return TRUE;
    }
    /* MPEG audio, one frame a buffer: each chunk counts one frame of
     * 384 (layer 1), 1152 (layer 2, and layer 3 of MPEG-1) or 576 (layer 3
     * of MPEG-2 and 2.5) samples. */
    gint layer = 0, version = 1;
    gst_structure_get_int(s, "layer", &layer);
    gst_structure_get_int(s, "mpegaudioversion", &version);
    /* Layer 3 at 22050 Hz with version 2 counts 576 samples, about 38.3 chunks a second. A missing
       layer stays 0 and is handled like layer 2. */
    const guint frame = layer == 1 ? 384 : (layer == 3 && version != 1 ? 576 : 1152);
    put_framed_audio(out, s, layer == 3 ? 0x55 : 0x50, channels, rate, frame);
    return TRUE;
}

gboolean kelvra_stream_format_from_caps(const GstCaps* caps, KelvraStreamFormat* out, gchar** why) {
    /* Paths below set only the fields they need and count on the rest being 0, such as block_align
       for video and stored_size for compressed streams. */
    memset(out, 0, sizeof *out);
    out->info.dwQuality = 0xFFFFFFFFu;
    *why = NULL;
    /* Only the first structure is read, so caps with several alternatives or open ranges would
       leave the stream undecided. ANY caps have size 0 and fail here too. */
    if (caps == NULL || gst_caps_get_size(caps) != 1 || !gst_caps_is_fixed(caps)) {
        *why = g_strdup("kelvraavisink: caps that are not fixed");
        return FALSE;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* name = gst_structure_get_name(s);
    if (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/")) {
        return video_caps(caps, s, out, why);
    }
    return audio_caps(caps, s, out, why);
}
