// gifio.GifWriter: animated GIF89a files from 16-bit colour or 8-bit grey frames.
#pragma once

#include "py/obj.h"
#include "py/stream.h"

typedef struct {
    zn_obj_base_t base;
    zn_obj_t file; // null after deinit
    const zn_stream_p_t *file_proto;
    int colorspace;
    int width, height;
    int error; // the first errno the stream reported
    uint8_t *data;
    size_t cur, size;
    bool own_file, byteswap, dither;
} gifio_gifwriter_t;

extern const zn_obj_type_t gifio_gifwriter_type;

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, zn_obj_t file, int width, int height, int colorspace,
                                             bool loop, bool dither, bool own_file);
void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const zn_buffer_info_t *buf, uint16_t delay);
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self);
