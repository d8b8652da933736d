/* Fills the side data record of one buffer (layout in side_record.h). */
#include "side_record.h"

#include <string.h>

/* Packs one buffer's times and flags into a fixed-size record. The fill function zeroes the
   record, stores each valid time at its own offset while it collects the flag bits, and writes
   version, size and the finished flags last. The put helpers store single bytes, low byte first,
   so the result depends on neither the host's byte order nor the target's alignment. */
static void put16(guint8* p, guint32 v) {
    p[0] = (guint8)v;
    p[1] = (guint8)(v >> 8);
}

static void put32(guint8* p, guint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = (guint8)(v >> (8 * i));
}

static void put64(guint8* p, guint64 v) {
    for (int i = 0; i < 8; ++i) p[i] = (guint8)(v >> (8 * i));
}

void kelvra_side_record_fill(guint8 record[KELVRA_SIDE_RECORD_SIZE], GstBuffer* buffer,
                             GstClockTime running_time) {
    memset(record, 0, KELVRA_SIDE_RECORD_SIZE);
    guint32 flags = 0;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        flags |= KELVRA_SIDE_PTS;
        put64(record + 8, GST_BUFFER_PTS(buffer));
        /* Without a valid PTS the running time passed in is ignored, because it describes that
           PTS. */
        if (GST_CLOCK_TIME_IS_VALID(running_time)) {
            flags |= KELVRA_SIDE_RUNNING_TIME;
            put64(record + 24, running_time);
        }
    }
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
        flags |= KELVRA_SIDE_DURATION;
        put64(record + 16, GST_BUFFER_DURATION(buffer));
    }
    GstReferenceTimestampMeta* reference = gst_buffer_get_reference_timestamp_meta(buffer, NULL);
    if (reference != NULL && GST_CLOCK_TIME_IS_VALID(reference->timestamp)) {
        flags |= KELVRA_SIDE_REFERENCE;
        put64(record + 32, reference->timestamp);
    }
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) flags |= KELVRA_SIDE_DELTA_UNIT;
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) flags |= KELVRA_SIDE_DISCONT;
    put16(record + 0, KELVRA_SIDE_RECORD_VERSION);
    put16(record + 2, KELVRA_SIDE_RECORD_SIZE);
    put32(record + 4, flags);
}
