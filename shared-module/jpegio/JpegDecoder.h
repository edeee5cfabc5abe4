// jpegio.JpegDecoder: baseline JPEG images from a file, stream or buffer into a Bitmap.
#pragma once

#include "lib/jpeg/tjpgd.h"
#include "py/obj.h"
#include "shared-module/bitmaptools/__init__.h"
#include "shared-module/displayio/Bitmap.h"

typedef struct {
    zn_obj_base_t base;
    JDEC decoder;
    zn_obj_t data_obj; // the source, null when none is open
    size_t buffer_pos; // read position in a buffer source
    bool is_file; // the source is a stream, else a buffer
    bool own_file; // the stream was opened here from a path
    zn_obj_t pending; // an exception the input raised while the kit ran, raised once it returned
    int stream_error;
    displayio_bitmap_t *dest;
    uint16_t x, y;
    bitmaptools_rect_t lim;
    uint32_t skip_source_index, skip_dest_index;
    bool skip_source_index_none, skip_dest_index_none;
    uint8_t scale;
} jpegio_jpegdecoder_obj_t;

extern const zn_obj_type_t jpegio_jpegdecoder_type;

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self);
// Opens the source (a stream or a buffer object) and returns the full-size image's width and height.
void common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_obj_t *self, zn_obj_t source, bool is_file, bool own_file,
                                        int *width, int *height);
void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale, int16_t x,
                                          int16_t y, bitmaptools_rect_t lim, uint32_t skip_source_index,
                                          bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);
// Frees the kit's state (the finaliser's work).
void common_hal_jpegio_jpegdecoder_release(jpegio_jpegdecoder_obj_t *self);
