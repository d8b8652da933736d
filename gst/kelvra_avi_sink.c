/* kelvraavisink: records each buffer of its request pads as one chunk of
 * an AVI 2.0 file, written through the library's exported table. */
#include "kelvra_avi_sink.h"

#include <stdio.h>
#include <string.h>

#include "KelvraAVI2.h"
#include "picture_rows.h"
#include "result_name.h"
#include "side_record.h"
#include "stream_format.h"

/* Implements a GStreamer element whose request pads feed the streams of one AVI file. Caps events
   set a pad's format. The first buffer then waits until the other pads have a format or have
   ended, creates the streams and is written; later buffers go straight to the write. Streaming
   threads, state changes and property calls meet on one mutex and one condition. The file is
   opened on the way to PAUSED and finished when the last pad ends or, failing that, on the way
   back to READY. */
GST_DEBUG_CATEGORY_STATIC(kelvra_avi_sink_debug);
#define GST_CAT_DEFAULT kelvra_avi_sink_debug

#define PROGRESS_MESSAGE "kelvraavisink-progress"

/* One request pad and the stream it feeds. */
typedef struct {
    /* A released pad's entry stays in the array once the streams exist, so loops over the pads
       must test this for NULL before using it. */
    GstPad* pad; /* NULL once released */
    gboolean have_format;
    gboolean eos;
    KelvraStreamFormat format;
    /* Set by start_streams and cleared by finish_file. It stays NULL for a pad that ended without
       caps. */
    PAVISTREAM stream;
    guint number; /* the stream's number in the file */
    /* Position of the next write, in samples: sample frames where the format has a block
       alignment, otherwise one per buffer. It is 64 bits wide so that the range check in
       write_buffer cannot wrap. */
    gint64 next_sample;
    /* Counts this pad's stored buffers, while buffers_written in the element counts those of all
       pads together. */
    guint64 written;
    GstSegment segment;
    /* Allocated by start_streams only when frames must be rearranged before storing, and reused
       for every frame. Its size is the format's stored_size. */
    guint8* scratch; /* raw video: the stored frame */
} KelvraSinkPad;

struct _GstKelvraAviSink {
    /* Must stay first: GObject casts between the instance and its parent type rely on both
       starting at the same address. */
    GstElement parent;

    /* Guards everything below, and every call into the file. */
    GMutex lock;
    /* Signalled when a pad gets its format or its end, and when the
     * streams are created, flushing begins or writing fails. */
    GCond cond;
    /* The array has no free function, so whoever removes an entry frees it, and finalize frees the
       rest by hand. */
    GPtrArray* pads; /* KelvraSinkPad*, in request order */
    /* The next automatic pad number for each kind. Video and audio count separately, so video_0
       and audio_0 can both exist. */
    guint next_video;
    guint next_audio;

    gchar* location;
    guint flush_interval;
    guint update_headers_interval;
    guint progress_interval;
    gboolean side_data;

    PAVIFILE file;
    gboolean started;  /* the streams exist: the first buffer came */
    gboolean flushing; /* stopping: waiting pads give up */
    /* Once set, each further buffer is refused with an error until open_file clears it for the
       next recording. */
    gboolean failed;
    gboolean finished;
    guint64 buffers_written;
    /* Running time of the last flush and header update. GST_CLOCK_TIME_NONE means that no timed
       buffer has been written yet, so the interval has no starting point. */
    GstClockTime last_flush;
    GstClockTime last_update;
};

enum {
    PROP_0,
    PROP_LOCATION,
    PROP_FLUSH_INTERVAL,
    PROP_UPDATE_HEADERS_INTERVAL,
    PROP_SIDE_DATA,
    PROP_PROGRESS_INTERVAL,
};

#define DEFAULT_FLUSH_INTERVAL 0
#define DEFAULT_UPDATE_HEADERS_INTERVAL 1
#define DEFAULT_PROGRESS_INTERVAL 0
#define DEFAULT_SIDE_DATA TRUE

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS(KELVRA_VIDEO_CAPS));
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS(KELVRA_AUDIO_CAPS));

G_DEFINE_TYPE(GstKelvraAviSink, gst_kelvra_avi_sink, GST_TYPE_ELEMENT)

/* Posts an error naming the library's result code. */
static void library_error(GstKelvraAviSink* sink, const char* what, HRESULT hr) {
    GST_ELEMENT_ERROR(sink, RESOURCE, WRITE,
                      ("kelvraavisink: %s failed on \"%s\": %s (0x%08X)", what,
                       sink->location ? sink->location : "", kelvra_result_name(hr),
                       (guint)(guint32)hr),
                      (NULL));
}

/* Tells whether recording can start. A pad that ended without caps does not hold up the others,
   and released pads are passed over. With no pads at all the answer is FALSE. The caller holds the
   lock. */
static gboolean all_have_format(GstKelvraAviSink* sink) {
    if (sink->pads->len == 0) return FALSE;
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        if (sp->pad != NULL && !sp->have_format && !sp->eos) return FALSE;
    }
    return TRUE;
}

/* An empty array counts as ended, so release_pad checks the length separately. Released pads do
   not count against the end. The caller holds the lock. */
static gboolean all_ended(GstKelvraAviSink* sink) {
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        if (sp->pad != NULL && !sp->eos) return FALSE;
    }
    return TRUE;
}

/* Creates one stream for each pad that has a format, in request order.
 * Lock held. */
static gboolean start_streams(GstKelvraAviSink* sink) {
    guint number = 0;
    /* Set before any stream is created, so a failure halfway is never retried and sink_caps treats
       formats as fixed from here on. Woken threads cannot see the half-built state, because the
       caller keeps the lock until it has also recorded a failure. */
    sink->started = TRUE;
    g_cond_broadcast(&sink->cond);
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        /* Skipped pads take no number. If video_0 and audio_1 have formats but audio_0 ended
           without caps, the streams are 0 for video_0 and 1 for audio_1. */
        if (sp->pad == NULL || !sp->have_format) continue;
        /* The name goes into a local copy, which leaves the pad's stored format as the caps gave
           it. A pad name too long for szName is cut and still terminated. */
        AVISTREAMINFOA info = sp->format.info;
        g_strlcpy(info.szName, GST_PAD_NAME(sp->pad), sizeof info.szName);
        HRESULT hr = AVIFileCreateStreamA(sink->file, &sp->stream, &info);
        if (hr < 0) {
            sp->stream = NULL;
            library_error(sink, "creating a stream", hr);
            return FALSE;
        }
        hr = AVIStreamSetFormat(sp->stream, 0, sp->format.format, (int32_t)sp->format.format_size);
        /* The stream already exists here, so its pointer is kept and finish_file releases it. */
        if (hr < 0) {
            library_error(sink, "setting a stream's format", hr);
            return FALSE;
        }
        sp->number = number++;
        if (sp->format.store != KELVRA_STORE_AS_IS) {
            /* The size follows from the caps, so the allocation may fail without aborting the
               process; the failure is reported like a library error. */
            sp->scratch = g_try_malloc(sp->format.stored_size);
            if (sp->scratch == NULL) {
                library_error(sink, "allocating a frame", E_OUTOFMEMORY);
                return FALSE;
            }
        }
    }
    return TRUE;
}

/* Releases the streams and finishes the file. Lock held. */
static void finish_file(GstKelvraAviSink* sink) {
    if (sink->file == NULL) return;
    /* When no buffer ever arrived, the streams are created here, so pads that only received caps
       still appear in the file. After a failure this is not tried. */
    if (!sink->started && !sink->failed && !start_streams(sink)) sink->failed = TRUE;
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        /* Streams are released before the file. Clearing the pointers afterwards keeps a later
           recording, or finalize, from using them again. */
        if (sp->stream != NULL) AVIStreamRelease(sp->stream);
        sp->stream = NULL;
        g_clear_pointer(&sp->scratch, g_free);
    }
    HRESULT hr = AVIFileRelease(sink->file);
    if (hr < 0) {
        library_error(sink, "finishing the file", hr);
        AVIFileRelease(sink->file); /* destroys the handle; the file stays unfinished */
    }
    sink->file = NULL;
    /* The started flag is left as it is; open_file resets both flags when the next file is
       created. */
    sink->finished = TRUE;
}

/* Flushes or updates the headers when their interval of running time has
 * passed. Lock held. */
static gboolean run_intervals(GstKelvraAviSink* sink, GstClockTime running_time) {
    /* Without a running time there is nothing to compare, and the buffer itself is already
       written, so this counts as success. */
    if (!GST_CLOCK_TIME_IS_VALID(running_time)) return TRUE;
    if (sink->update_headers_interval > 0) {
        /* The first timed buffer only sets the mark. With an interval of 1 and a first buffer at
           0.5 s, the first update comes with the first buffer at or after 1.5 s. If that one is at
           1.52 s, the next is due from 2.52 s. */
        if (!GST_CLOCK_TIME_IS_VALID(sink->last_update)) {
            /* GST_SECOND is a 64-bit value, so the product is computed in 64 bits. The property's
               upper limit of 4294967 seconds gives about 4.3e15 ns, which fits easily. */
            sink->last_update = running_time;
        } else if (running_time >= sink->last_update + sink->update_headers_interval * GST_SECOND) {
            HRESULT hr = AVIFileUpdateHeaders(sink->file);
            if (hr < 0) {
                library_error(sink, "updating the headers", hr);
                return FALSE;
            }
            sink->last_update = running_time;
        }
    }
    if (sink->flush_interval > 0) {
        if (!GST_CLOCK_TIME_IS_VALID(sink->last_flush)) {
            sink->last_flush = running_time;
        } else if (running_time >= sink->last_flush + sink->flush_interval * GST_SECOND) {
            HRESULT hr = AVIFileFlush(sink->file);
            if (hr < 0) {
                library_error(sink, "flushing", hr);
                return FALSE;
            }
            sink->last_flush = running_time;
        }
    }
    return TRUE;
}

/* Writes one buffer as one chunk. Lock held. */
static GstFlowReturn write_buffer(GstKelvraAviSink* sink, KelvraSinkPad* sp, GstBuffer* buffer) {
    GstMapInfo map = GST_MAP_INFO_INIT;
    const guint8* data = NULL;
    gsize size = 0;
    gboolean mapped = FALSE;
    /* Raw pictures whose stored form differs from the buffer's are converted into scratch first.
       That path maps nothing here, which is why the mapped flag stays FALSE. */
    if (sp->format.store != KELVRA_STORE_AS_IS) {
        if (!kelvra_picture_store(&sp->format, buffer, sp->scratch)) {
            GST_ELEMENT_ERROR(sink, STREAM, FORMAT,
                              ("kelvraavisink: a buffer on %s is not a frame of its caps",
                               GST_PAD_NAME(sp->pad)),
                              (NULL));
            return GST_FLOW_ERROR;
        }
        data = sp->scratch;
        size = sp->format.stored_size;
    } else {
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            GST_ELEMENT_ERROR(sink, RESOURCE, READ, ("kelvraavisink: cannot map a buffer"), (NULL));
            return GST_FLOW_ERROR;
        }
        mapped = TRUE;
        data = map.data;
        size = map.size;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    gint64 samples = 1;
    /* The result is still GST_FLOW_OK, and neither the sample position nor the counters move. */
    if (size == 0) goto done; /* an empty buffer (a gap) stores nothing */
    /* The size is passed to the library as int32_t, so a larger one would turn negative in the
       cast. */
    if (size > 0x7FFFFFFF) {
        GST_ELEMENT_ERROR(sink, STREAM, MUX, ("kelvraavisink: a buffer of over 2 GiB does not fit a chunk"),
                          (NULL));
        ret = GST_FLOW_ERROR;
        goto done;
    }
    if (sp->format.block_align > 0) {
        /* Sample positions count whole frames. With a block alignment of 4, a buffer of 4096 bytes
           is 1024 samples, while 4098 bytes leave a remainder of 2 and are refused. */
        if (size % sp->format.block_align != 0) {
            GST_ELEMENT_ERROR(sink, STREAM, FORMAT,
                              ("kelvraavisink: an audio buffer on %s holds part of a sample frame",
                               GST_PAD_NAME(sp->pad)),
                              (NULL));
            ret = GST_FLOW_ERROR;
            goto done;
        }
        samples = (gint64)(size / sp->format.block_align);
    }
    /* The library takes the position as int32_t too. At position 2147483000 a buffer of 1024
       samples would end at 2147484024, past 2147483647, so it is refused before the cast can
       overflow. */
    if (sp->next_sample + samples > 0x7FFFFFFF) {
        library_error(sink, "writing a sample", E_INVALIDARG);
        ret = GST_FLOW_ERROR;
        goto done;
    }
    GstClockTime running_time = GST_CLOCK_TIME_NONE;
    /* The segment starts out with an undefined format, so a buffer that arrives before any time
       segment gets no running time. A timestamp outside the segment gives GST_CLOCK_TIME_NONE as
       well. */
    if (GST_BUFFER_PTS_IS_VALID(buffer) && sp->segment.format == GST_FORMAT_TIME) {
        running_time = gst_segment_to_running_time(&sp->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    }
    /* GStreamer marks the buffers that depend on others, while AVI marks those that do not, so the
       flag is inverted. Buffers without the delta flag, as raw video and audio normally are,
       become key frames. */
    const uint32_t flags =
        GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 0 : AVIIF_KEYFRAME;
    HRESULT hr;
    if (sink->side_data) {
        guint8 record[KELVRA_SIDE_RECORD_SIZE];
        kelvra_side_record_fill(record, buffer, running_time);
        hr = AVIStreamWriteExt(sp->stream, (int32_t)sp->next_sample, (int32_t)samples, data,
                               (int32_t)size, flags, NULL, NULL, record, KELVRA_SIDE_RECORD_SIZE);
    } else {
        hr = AVIStreamWrite(sp->stream, (int32_t)sp->next_sample, (int32_t)samples, data,
                            (int32_t)size, flags, NULL, NULL);
    }
    if (hr < 0) {
        library_error(sink, "writing a sample", hr);
        ret = GST_FLOW_ERROR;
        goto done;
    }
    sp->next_sample += samples;
    sp->written++;
    sink->buffers_written++;
    /* The chunk is already counted at this point. A failed update or flush still returns an error,
       which makes sink_chain stop the recording. */
    if (!run_intervals(sink, running_time)) ret = GST_FLOW_ERROR;
done:
    if (mapped) gst_buffer_unmap(buffer, &map);
    return ret;
}

/* Runs on the pad's streaming thread and owns the buffer, so every path leads to the unref at the
   end. The lock is held from the format check to the end of the write, which makes writes from
   different pads take turns; it is given up only while waiting. */
static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(parent);
    KelvraSinkPad* sp = gst_pad_get_element_private(pad);
    GstFlowReturn ret = GST_FLOW_OK;
    GstMessage* progress = NULL;

    g_mutex_lock(&sink->lock);
    /* Checked before the wait: this pad itself would keep all_have_format from becoming true. */
    if (!sp->have_format) {
        GST_ELEMENT_ERROR(sink, CORE, NEGOTIATION,
                          ("kelvraavisink: a buffer on %s before its caps", GST_PAD_NAME(pad)), (NULL));
        ret = GST_FLOW_NOT_NEGOTIATED;
        goto out;
    }
    /* The file's stream headers are laid out at the first sample, so the
     * first buffer waits until every pad knows its format (or has ended). */
    while (!sink->started && !sink->flushing && !sink->failed && !all_have_format(sink)) {
        g_cond_wait(&sink->cond, &sink->lock);
    }
    if (sink->flushing) {
        ret = GST_FLOW_FLUSHING;
        goto out;
    }
    /* Of all the waiting threads, the first to get the lock creates the streams; the others then
       find started set. The broadcast after a failure releases threads that are still waiting. */
    if (!sink->failed && !sink->started && !start_streams(sink)) {
        sink->failed = TRUE;
        g_cond_broadcast(&sink->cond);
    }
    if (sink->failed || sink->file == NULL) {
        ret = GST_FLOW_ERROR;
        goto out;
    }
    if (sp->eos || sink->finished) {
        ret = GST_FLOW_EOS;
        goto out;
    }
    if (sp->stream == NULL) {
        GST_ELEMENT_ERROR(sink, STREAM, MUX,
                          ("kelvraavisink: %s got its caps after recording began", GST_PAD_NAME(pad)),
                          (NULL));
        ret = GST_FLOW_ERROR;
        goto out;
    }
    ret = write_buffer(sink, sp, buffer);
    if (ret != GST_FLOW_OK) {
        /* A failure on one pad stops the whole recording, because later buffers on all pads meet
           this flag. */
        sink->failed = TRUE;
    } else if (sink->progress_interval > 0 && sink->buffers_written % sink->progress_interval == 0) {
        /* Built under the lock so that its counts belong together, but posted after the unlock: a
           synchronous bus handler may call back into this element, and the mutex is not recursive. */
        GstStructure* s = gst_structure_new(PROGRESS_MESSAGE, "buffers", G_TYPE_UINT64,
                                            sink->buffers_written, "stream", G_TYPE_UINT, sp->number,
                                            "stream-buffers", G_TYPE_UINT64, sp->written, NULL);
        progress = gst_message_new_element(GST_OBJECT(sink), s);
    }
out:
    g_mutex_unlock(&sink->lock);
    if (progress != NULL) gst_element_post_message(GST_ELEMENT(sink), progress);
    gst_buffer_unref(buffer);
    return ret;
}

/* The format bytes are compared only when the sizes match. Rate and scale are compared as they
   stand, not as a fraction, so 30/1 and 60/2 count as different. */
static gboolean same_format(const KelvraStreamFormat* a, const KelvraStreamFormat* b) {
    return a->format_size == b->format_size && memcmp(a->format, b->format, a->format_size) == 0 &&
           a->info.dwRate == b->info.dwRate && a->info.dwScale == b->info.dwScale;
}

/* Parses the caps outside the lock, then either stores the format or, once recording has begun,
   checks it against the stored one. Repeated equal caps are accepted at any time; before the
   start, newer caps simply replace older ones. */
static gboolean sink_caps(GstKelvraAviSink* sink, KelvraSinkPad* sp, GstCaps* caps) {
    KelvraStreamFormat format;
    gchar* why = NULL;
    if (!kelvra_stream_format_from_caps(caps, &format, &why)) {
        GST_ELEMENT_ERROR(sink, STREAM, FORMAT, ("%s", why), ("caps: %" GST_PTR_FORMAT, caps));
        g_free(why);
        return FALSE;
    }
    gboolean ok = TRUE;
    g_mutex_lock(&sink->lock);
    if (sink->started) {
        if (!sp->have_format || !same_format(&sp->format, &format)) {
            GST_ELEMENT_ERROR(sink, STREAM, MUX,
                              ("kelvraavisink: the caps of %s changed after recording began; a "
                               "stream keeps one format",
                               GST_PAD_NAME(sp->pad)),
                              ("caps: %" GST_PTR_FORMAT, caps));
            ok = FALSE;
        }
    } else {
        sp->format = format;
        sp->have_format = TRUE;
        /* This pad may have been the last one without a format, so buffers waiting in sink_chain
           look again. */
        g_cond_broadcast(&sink->cond);
    }
    g_mutex_unlock(&sink->lock);
    return ok;
}

/* Consumes the event on every path, as an event function must. Event types without a case are
   dropped and reported as handled, since there is nothing downstream to pass them to. */
static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(parent);
    KelvraSinkPad* sp = gst_pad_get_element_private(pad);
    gboolean ok = TRUE;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: {
            GstCaps* caps = NULL;
            gst_event_parse_caps(event, &caps);
            ok = sink_caps(sink, sp, caps);
            break;
        }
        case GST_EVENT_SEGMENT:
            g_mutex_lock(&sink->lock);
            /* Copied under the lock, like all pad state; write_buffer uses it to turn timestamps
               into running time. */
            gst_event_copy_segment(event, &sp->segment);
            g_mutex_unlock(&sink->lock);
            break;
        case GST_EVENT_EOS: {
            gboolean ended = FALSE;
            g_mutex_lock(&sink->lock);
            sp->eos = TRUE;
            /* A pad that ends without ever getting caps no longer holds up the start, so waiting
               buffers must check again. */
            g_cond_broadcast(&sink->cond);
            if (all_ended(sink) && !sink->finished) {
                finish_file(sink);
                ended = TRUE;
            }
            g_mutex_unlock(&sink->lock);
            /* A bin reports end of stream to the application only after its sinks have posted this
               message. It goes out after the file is finished and the lock released, so a handler
               finds the recording closed. */
            if (ended) gst_element_post_message(GST_ELEMENT(sink), gst_message_new_eos(GST_OBJECT(sink)));
            break;
        }
        default:
            break;
    }
    gst_event_unref(event);
    return ok;
}

/* Registers the pad's entry before the pad is added to the element. From then on, a first buffer
   waiting on another pad waits for this pad's format too. */
static GstPad* request_new_pad(GstElement* element, GstPadTemplate* templ, const gchar* name,
                               const GstCaps* caps) {
    (void)caps;
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(element);
    const gboolean video = templ == gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), "video_%u");
    g_mutex_lock(&sink->lock);
    if (sink->started || sink->finished) {
        g_mutex_unlock(&sink->lock);
        GST_ELEMENT_WARNING(sink, STREAM, MUX,
                            ("kelvraavisink: a pad cannot be added after the first buffer: the "
                             "file's stream headers are already written"),
                            ("refused request for %s", name ? name : GST_PAD_TEMPLATE_NAME_TEMPLATE(templ)));
        return NULL;
    }
    guint* next = video ? &sink->next_video : &sink->next_audio;
    guint number = 0;
    if (name != NULL && sscanf(name, video ? "video_%u" : "audio_%u", &number) == 1) {
        /* A pad asked for by name: later automatic names come after it. */
        if (number >= *next) *next = number + 1;
    }
    gchar* pad_name = name != NULL ? g_strdup(name)
                                   : g_strdup_printf(video ? "video_%u" : "audio_%u", (*next)++);
    GstPad* pad = gst_pad_new_from_template(templ, pad_name);
    g_free(pad_name);
    KelvraSinkPad* sp = g_new0(KelvraSinkPad, 1);
    sp->pad = pad;
    gst_segment_init(&sp->segment, GST_FORMAT_UNDEFINED);
    /* Private data and functions are set before the pad is added, because data may arrive as soon
       as it is part of a running element. */
    gst_pad_set_element_private(pad, sp);
    gst_pad_set_chain_function(pad, GST_DEBUG_FUNCPTR(sink_chain));
    gst_pad_set_event_function(pad, GST_DEBUG_FUNCPTR(sink_event));
    g_ptr_array_add(sink->pads, sp);
    g_mutex_unlock(&sink->lock);
    /* Called without the lock, because adding a pad emits a signal whose handlers may call back
       into this element. It fails for a name already in use, and the entry registered above is
       then taken out again. */
    if (!gst_element_add_pad(element, pad)) {
        g_mutex_lock(&sink->lock);
        g_ptr_array_remove(sink->pads, sp);
        g_mutex_unlock(&sink->lock);
        g_free(sp);
        return NULL;
    }
    return pad;
}

/* Before the streams exist, a pad can vanish without trace. Afterwards its entry stays, marked as
   ended, because it still owns a stream that finish_file must release. */
static void release_pad(GstElement* element, GstPad* pad) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(element);
    KelvraSinkPad* sp = gst_pad_get_element_private(pad);
    gboolean ended = FALSE;
    g_mutex_lock(&sink->lock);
    if (sp->stream == NULL && !sink->started) {
        g_ptr_array_remove(sink->pads, sp);
        g_free(sp->scratch);
        g_free(sp);
    } else {
        /* Its stream stays in the file and is released with it. */
        sp->pad = NULL;
        sp->eos = TRUE;
    }
    /* The removed pad may have been the only one still without caps, so waiting buffers check
       again. */
    g_cond_broadcast(&sink->cond);
    /* Releasing the last pad that had not ended counts as the end of the recording: the file is
       finished and end of stream posted, just as after an EOS event. */
    if (sink->file != NULL && sink->started && !sink->finished && sink->pads->len > 0 && all_ended(sink)) {
        finish_file(sink);
        ended = TRUE;
    }
    g_mutex_unlock(&sink->lock);
    gst_pad_set_element_private(pad, NULL);
    gst_element_remove_pad(element, pad);
    if (ended) gst_element_post_message(element, gst_message_new_eos(GST_OBJECT(sink)));
}

/* Creates the file and resets everything that belongs to a single recording, so the element can be
   started again with the same pads. Formats are forgotten too: each pad must get its caps anew.
   The caller holds the lock. */
static gboolean open_file(GstKelvraAviSink* sink) {
    HRESULT hr = AVIFileCreateRandomAccessWriterA(&sink->file, sink->location);
    if (hr < 0) {
        sink->file = NULL;
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE,
                          ("kelvraavisink: cannot create \"%s\": %s (0x%08X)", sink->location,
                           kelvra_result_name(hr), (guint)(guint32)hr),
                          (NULL));
        return FALSE;
    }
    sink->started = sink->flushing = sink->failed = sink->finished = FALSE;
    sink->buffers_written = 0;
    sink->last_flush = sink->last_update = GST_CLOCK_TIME_NONE;
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        sp->have_format = sp->eos = FALSE;
        sp->next_sample = 0;
        sp->written = 0;
        gst_segment_init(&sp->segment, GST_FORMAT_UNDEFINED);
    }
    return TRUE;
}

/* Work needed before data flows comes before the parent's handler, and work that needs the pads
   idle comes after it. The lock is not held across the parent call, since stopping the pads waits
   for streaming threads that may need it. */
static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(element);
    switch (transition) {
        case GST_STATE_CHANGE_NULL_TO_READY:
            if (sink->location == NULL || sink->location[0] == '\0') {
                GST_ELEMENT_ERROR(sink, RESOURCE, NOT_FOUND,
                                  ("kelvraavisink: no file name given (set the location property)"),
                                  (NULL));
                return GST_STATE_CHANGE_FAILURE;
            }
            break;
        case GST_STATE_CHANGE_READY_TO_PAUSED: {
            g_mutex_lock(&sink->lock);
            /* The parent's handler activates the pads, so the file must be open and the pad state
               reset before it runs. */
            const gboolean opened = open_file(sink);
            g_mutex_unlock(&sink->lock);
            if (!opened) return GST_STATE_CHANGE_FAILURE;
            break;
        }
        case GST_STATE_CHANGE_PAUSED_TO_READY:
            g_mutex_lock(&sink->lock);
            /* Wakes the buffers waiting in sink_chain. Otherwise the parent's handler would wait
               for those threads while they wait for caps. */
            sink->flushing = TRUE;
            g_cond_broadcast(&sink->cond);
            g_mutex_unlock(&sink->lock);
            break;
        default:
            break;
    }
    GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_kelvra_avi_sink_parent_class)->change_state(element, transition);
    switch (transition) {
        case GST_STATE_CHANGE_READY_TO_PAUSED:
            if (ret == GST_STATE_CHANGE_FAILURE) {
                g_mutex_lock(&sink->lock);
                /* The pads did not start, so the file opened above is closed again here. */
                finish_file(sink);
                g_mutex_unlock(&sink->lock);
            }
            break;
        case GST_STATE_CHANGE_PAUSED_TO_READY:
            /* The pads are inactive now, so no buffer is being written: a
             * stop without an end of stream finishes the file too. */
            g_mutex_lock(&sink->lock);
            finish_file(sink);
            sink->flushing = FALSE;
            g_mutex_unlock(&sink->lock);
            break;
        default:
            break;
    }
    return ret;
}

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(object);
    g_mutex_lock(&sink->lock);
    switch (id) {
        case PROP_LOCATION:
            /* The name is fixed from open_file to finish_file, so error messages always name the
               file being written. This path unlocks by itself because it leaves before the shared
               unlock; the other properties may change while recording. */
            if (sink->file != NULL) {
                g_mutex_unlock(&sink->lock);
                g_warning("kelvraavisink: the location cannot change while a file is open");
                return;
            }
            g_free(sink->location);
            sink->location = g_value_dup_string(value);
            break;
        case PROP_FLUSH_INTERVAL: sink->flush_interval = g_value_get_uint(value); break;
        case PROP_UPDATE_HEADERS_INTERVAL: sink->update_headers_interval = g_value_get_uint(value); break;
        case PROP_SIDE_DATA: sink->side_data = g_value_get_boolean(value); break;
        case PROP_PROGRESS_INTERVAL: sink->progress_interval = g_value_get_uint(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    g_mutex_unlock(&sink->lock);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(object);
    g_mutex_lock(&sink->lock);
    switch (id) {
        case PROP_LOCATION: g_value_set_string(value, sink->location); break;
        case PROP_FLUSH_INTERVAL: g_value_set_uint(value, sink->flush_interval); break;
        case PROP_UPDATE_HEADERS_INTERVAL: g_value_set_uint(value, sink->update_headers_interval); break;
        case PROP_SIDE_DATA: g_value_set_boolean(value, sink->side_data); break;
        case PROP_PROGRESS_INTERVAL: g_value_set_uint(value, sink->progress_interval); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    g_mutex_unlock(&sink->lock);
}

static void finalize(GObject* object) {
    GstKelvraAviSink* sink = GST_KELVRA_AVI_SINK(object);
    /* Runs without the lock: at finalize nobody else holds a reference, so no other thread can use
       the element. */
    finish_file(sink);
    /* This also frees the entries of pads released during a recording, which release_pad leaves in
       the array. */
    for (guint i = 0; i < sink->pads->len; ++i) {
        KelvraSinkPad* sp = g_ptr_array_index(sink->pads, i);
        g_free(sp->scratch);
        g_free(sp);
    }
    g_ptr_array_free(sink->pads, TRUE);
    g_free(sink->location);
    g_mutex_clear(&sink->lock);
    g_cond_clear(&sink->cond);
    G_OBJECT_CLASS(gst_kelvra_avi_sink_parent_class)->finalize(object);
}

/* Registers the properties, pad templates and virtual functions. The template names must match
   those used in request_new_pad, which looks up "video_%u" to tell the two kinds apart. */
static void gst_kelvra_avi_sink_class_init(GstKelvraAviSinkClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(kelvra_avi_sink_debug, "kelvraavisink", 0, "KelvraAVI2 sink");

    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
    g_object_class_install_property(
        object_class, PROP_LOCATION,
        g_param_spec_string("location", "Location", "The file to record into (created, or cut to 0)",
                            NULL, rw | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_FLUSH_INTERVAL,
        g_param_spec_uint("flush-interval", "Flush interval",
                          "Asks the system to write the file to disk every N seconds of running "
                          "time (0: never; the release does it)",
                          0, G_MAXUINT32 / 1000, DEFAULT_FLUSH_INTERVAL, rw));
    g_object_class_install_property(
        object_class, PROP_UPDATE_HEADERS_INTERVAL,
        g_param_spec_uint("update-headers-interval", "Header update interval",
                          "Brings the file's sizes and counters up to date every N seconds of "
                          "running time (0: only at the end)",
                          0, G_MAXUINT32 / 1000, DEFAULT_UPDATE_HEADERS_INTERVAL, rw));
    g_object_class_install_property(
        object_class, PROP_SIDE_DATA,
        g_param_spec_boolean("side-data", "Side data",
                             "Writes each buffer's times (PTS, duration, running time, reference "
                             "timestamp) in a side chunk after its chunk",
                             DEFAULT_SIDE_DATA, rw));
    g_object_class_install_property(
        object_class, PROP_PROGRESS_INTERVAL,
        g_param_spec_uint("progress-interval", "Progress interval",
                          "Posts a \"" PROGRESS_MESSAGE "\" element message every N buffers "
                          "written (0: none)",
                          0, G_MAXUINT32, DEFAULT_PROGRESS_INTERVAL, rw));

    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_add_static_pad_template(element_class, &audio_template);
    gst_element_class_set_static_metadata(
        element_class, "KelvraAVI2 crash-safe AVI sink", "Sink/File",
        "Records video and audio into an AVI 2.0 file whose index is on disk after every buffer",
        "KelvraAVI2");
    element_class->request_new_pad = GST_DEBUG_FUNCPTR(request_new_pad);
    element_class->release_pad = GST_DEBUG_FUNCPTR(release_pad);
    element_class->change_state = GST_DEBUG_FUNCPTR(change_state);
}

static void gst_kelvra_avi_sink_init(GstKelvraAviSink* sink) {
    g_mutex_init(&sink->lock);
    g_cond_init(&sink->cond);
    sink->pads = g_ptr_array_new();
    sink->flush_interval = DEFAULT_FLUSH_INTERVAL;
    sink->update_headers_interval = DEFAULT_UPDATE_HEADERS_INTERVAL;
    sink->progress_interval = DEFAULT_PROGRESS_INTERVAL;
    sink->side_data = DEFAULT_SIDE_DATA;
    sink->last_flush = sink->last_update = GST_CLOCK_TIME_NONE;
    /* The element derives directly from GstElement, so it must set this flag itself for a bin to
       treat it as a sink and wait for its end-of-stream message. */
    GST_OBJECT_FLAG_SET(sink, GST_ELEMENT_FLAG_SINK);
}
