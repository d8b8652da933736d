/* Turns a raw video frame into its stored form. */
#include "picture_rows.h"

#include <string.h>

/* Maps a raw video buffer as a frame and copies it row by row into the caller's memory, in the
   layout that format->store picks. One path reverses the rows and reorders channels through
   source_offset, the other drops stride padding plane by plane. The row arithmetic repeats that of
   raw_video in gst/stream_format.c, which sets stored_size, so change both together or the copy no
   longer fits its target. */
static void store_bottom_up_bgr(const KelvraStreamFormat* format, const GstVideoFrame* frame,
                                guint8* out) {
    const guint width = (guint)GST_VIDEO_FRAME_WIDTH(frame);
    const guint height = (guint)GST_VIDEO_FRAME_HEIGHT(frame);
    const guint in_pixel = (guint)GST_VIDEO_FRAME_COMP_PSTRIDE(frame, 0);
    const guint out_pixel = format->stored_pixel_bytes;
    /* Rounds up to a multiple of 4: 5 pixels of 3 bytes make 15, stored as 16. */
    const gsize out_row = ((gsize)width * out_pixel + 3) / 4 * 4;
    const guint8* in = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    const gsize in_stride = (gsize)GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    for (guint y = 0; y < height; ++y) {
        const guint8* src = in + (gsize)(height - 1 - y) * in_stride;
        guint8* dst = out + (gsize)y * out_row;
        for (guint x = 0; x < width; ++x) {
            for (guint c = 0; c < out_pixel; ++c) dst[c] = src[format->source_offset[c]];
            src += in_pixel;
            dst += out_pixel;
        }
        /* Clears the 0 to 3 padding bytes, which would otherwise keep whatever out held before. */
        memset(dst, 0, out_row - (gsize)width * out_pixel);
    }
}

static void store_tight_planes(const GstVideoFrame* frame, guint8* out) {
    const GstVideoFormatInfo* info = frame->info.finfo;
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(frame); ++plane) {
        gsize row = 0;
        guint rows = 0;
        for (guint c = 0; c < GST_VIDEO_FRAME_N_COMPONENTS(frame); ++c) {
            if (GST_VIDEO_FORMAT_INFO_PLANE(info, c) != plane) continue;
            const gsize bytes = (gsize)GST_VIDEO_FRAME_COMP_WIDTH(frame, c) *
                                (gsize)GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c);
            /* Components may share a plane, and the widest sets the row. For YUY2 5 pixels wide, Y
               spans 5 * 2 = 10 bytes but U spans 3 * 4 = 12. */
            if (bytes > row) row = bytes;
            rows = (guint)GST_VIDEO_FRAME_COMP_HEIGHT(frame, c);
        }
        const guint8* in = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
        const gsize stride = (gsize)GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        for (guint y = 0; y < rows; ++y) {
            memcpy(out, in + (gsize)y * stride, row);
            out += row;
        }
    }
}

gboolean kelvra_picture_store(const KelvraStreamFormat* format, GstBuffer* buffer, guint8* out) {
    GstVideoFrame frame;
    GstVideoInfo video = format->video;
    if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ)) return FALSE;
    if (format->store == KELVRA_STORE_BOTTOM_UP_BGR) {
        store_bottom_up_bgr(format, &frame, out);
    } else {
        store_tight_planes(&frame, out);
    }
    gst_video_frame_unmap(&frame);
    return TRUE;
}
