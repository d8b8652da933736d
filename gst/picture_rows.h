/* Raw video frames in their stored form: packed RGB turned bottom-up into
 * B, G, R order with padded rows, YUV planes packed without the buffer's
 * stride padding. */
#ifndef KELVRA_GST_PICTURE_ROWS_H
#define KELVRA_GST_PICTURE_ROWS_H

#include "stream_format.h"

/* Writes the stored form of `buffer` (a frame laid out as `format->video`
 * says, its video meta honoured) into `out`, which holds
 * `format->stored_size` bytes. FALSE when the buffer cannot be mapped as
 * such a frame. */
gboolean kelvra_picture_store(const KelvraStreamFormat* format, GstBuffer* buffer, guint8* out);

#endif
