/* Test helper: runs a pipeline and, once N buffers have been written,
 * writes the count on a file descriptor, then goes on running until it
 * is killed. The count comes from kelvraavisink's progress messages (a
 * buffer is reported only once its write has returned), or from a probe
 * on the sink pads of a named element, for pipelines with another muxer.
 *
 *   kill_runner FD N progress PIPELINE
 *   kill_runner FD N probe=ELEMENT PIPELINE
 *
 * A pipeline that ends or fails first writes "end" or "error: ..." and
 * exits with 1. */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int report_fd = -1;
static guint64 wanted = 0;
static gint reported = 0;
static guint64 probed = 0;

static void report(guint64 count) {
    if (count < wanted || !g_atomic_int_compare_and_exchange(&reported, 0, 1)) return;
    char line[32];
    int n = snprintf(line, sizeof line, "%llu\n", (unsigned long long)count);
    if (write(report_fd, line, (size_t)n) != n) _exit(3);
}

static void report_text(const char* text) {
    if (write(report_fd, text, strlen(text)) < 0) _exit(3);
}

static GstBusSyncReply on_message(GstBus* bus, GstMessage* message, gpointer data) {
    (void)bus;
    (void)data;
    const GstStructure* s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s != NULL &&
        gst_structure_has_name(s, "kelvraavisink-progress")) {
        guint64 buffers = 0;
        if (gst_structure_get_uint64(s, "buffers", &buffers)) report(buffers);
    }
    return GST_BUS_PASS;
}

static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    (void)pad;
    (void)info;
    (void)data;
    report(__atomic_add_fetch(&probed, 1, __ATOMIC_SEQ_CST));
    return GST_PAD_PROBE_OK;
}

static gboolean probe_pad(GstElement* element, GstPad* pad, gpointer data) {
    (void)element;
    (void)data;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, NULL, NULL);
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s FD N progress|probe=ELEMENT PIPELINE\n", argv[0]);
        return 2;
    }
    gst_init(NULL, NULL);
    report_fd = atoi(argv[1]);
    wanted = strtoull(argv[2], NULL, 10);
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(argv[4], &error);
    if (pipeline == NULL) {
        fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
        return 2;
    }
    if (strncmp(argv[3], "probe=", 6) == 0) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), argv[3] + 6);
        if (element == NULL) {
            fprintf(stderr, "no element %s\n", argv[3] + 6);
            return 2;
        }
        gst_element_foreach_sink_pad(element, probe_pad, NULL);
        gst_object_unref(element);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, on_message, NULL, NULL);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (;;) {
        GstMessage* message =
            gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* e = NULL;
            gst_message_parse_error(message, &e, NULL);
            report_text("error: ");
            report_text(e->message);
            report_text("\n");
        } else {
            report_text("end\n");
        }
        return 1;
    }
}
