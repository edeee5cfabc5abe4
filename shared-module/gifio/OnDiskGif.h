// gifio.OnDiskGif: an animated GIF from a file, played frame by frame into a Bitmap.
#pragma once

#include "lib/gif/animated_gif.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

typedef struct {
    zn_obj_base_t base;
    GIFIMAGE gif;
    zn_obj_t file; // null after deinit
    displayio_bitmap_t *bitmap;
    displayio_palette_t *palette;
    int32_t duration, frame_count, min_delay, max_delay;
    bool own_file; // opened here from a path, so closed by deinit
} gifio_ondiskgif_t;

extern const zn_obj_type_t gifio_ondiskgif_type;

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, zn_obj_t file, bool use_palette, bool own_file);
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self);
bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self);
uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self);
