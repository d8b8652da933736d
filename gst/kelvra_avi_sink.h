/* kelvraavisink: a sink element with request pads video_%u and audio_%u
 * that records each buffer as one chunk of an AVI 2.0 file through the
 * library's exported table, so that the file's index is on disk after
 * every buffer and a killed pipeline leaves a recording the repair
 * finishes. */
#ifndef KELVRA_GST_KELVRA_AVI_SINK_H
#define KELVRA_GST_KELVRA_AVI_SINK_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KELVRA_AVI_SINK (gst_kelvra_avi_sink_get_type())
G_DECLARE_FINAL_TYPE(GstKelvraAviSink, gst_kelvra_avi_sink, GST, KELVRA_AVI_SINK, GstElement)

G_END_DECLS

#endif
