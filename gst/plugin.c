/* The plugin that registers kelvraavisink. */
#include <gst/gst.h>

#include "kelvra_avi_sink.h"

#ifndef KELVRA_VERSION
#error "the build gives KELVRA_VERSION"
#endif

/* Registers the element type with GStreamer under its pipeline name; rank NONE makes autoplugging
   pass it over, so a pipeline has to ask for it by name. */
static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "kelvraavisink", GST_RANK_NONE, GST_TYPE_KELVRA_AVI_SINK);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kelvraavi,
                  "Records crash-safe AVI 2.0 files through KelvraAVI2", plugin_init, KELVRA_VERSION,
                  "Proprietary", "KelvraAVI2", "KelvraAVI2")
