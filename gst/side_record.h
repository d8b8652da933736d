/* The side data record written after each buffer's chunk: the buffer's
 * times, so that a frame's time survives dropped frames. Little-endian,
 * 40 bytes:
 *   0  u16  version (1)
 *   2  u16  size of the record in bytes (40)
 *   4  u32  flags: KELVRA_SIDE_PTS, _DURATION, _RUNNING_TIME, _REFERENCE,
 *           _DELTA_UNIT, _DISCONT
 *   8  u64  PTS in ns (0 without KELVRA_SIDE_PTS)
 *  16  u64  duration in ns (0 without KELVRA_SIDE_DURATION)
 *  24  u64  running time of the PTS in ns (0 without
 *           KELVRA_SIDE_RUNNING_TIME)
 *  32  u64  the first reference timestamp in ns (0 without
 *           KELVRA_SIDE_REFERENCE) */
#ifndef KELVRA_GST_SIDE_RECORD_H
#define KELVRA_GST_SIDE_RECORD_H

#include <gst/gst.h>

#define KELVRA_SIDE_RECORD_VERSION 1
#define KELVRA_SIDE_RECORD_SIZE 40

#define KELVRA_SIDE_PTS 0x1u
#define KELVRA_SIDE_DURATION 0x2u
#define KELVRA_SIDE_REFERENCE 0x4u
#define KELVRA_SIDE_DELTA_UNIT 0x8u
#define KELVRA_SIDE_DISCONT 0x10u
#define KELVRA_SIDE_RUNNING_TIME 0x20u

/* Fills `record` for `buffer`, whose PTS maps to `running_time`
 * (GST_CLOCK_TIME_NONE when it has none). */
void kelvra_side_record_fill(guint8 record[KELVRA_SIDE_RECORD_SIZE], GstBuffer* buffer,
                             GstClockTime running_time);

#endif
