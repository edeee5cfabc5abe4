// gifio.OnDiskGif: the GIF decoder kit reads the file through the stream protocol and draws
// each decoded line into the canvas Bitmap.
#include "shared-module/gifio/OnDiskGif.h"

#include "py/runtime.h"
#include "py/stream.h"

// The kit never reads the file's final byte (the trailer): it knows the end by then.
static int32_t GIFReadFile(GIFFILE *file, uint8_t *buf, int32_t n) {
    int32_t remaining = file->iSize - file->iPos;
    // With 10 bytes left and 20 asked for, 9 are read.
    if (remaining < n) {
        n = remaining - 1;
    }
    // With one byte or none left, n is now 0 or -1; the kit is told 0 bytes, which is distinct
    // from the -1 of a failed read.
    if (n <= 0) {
        return 0;
    }
    int err = 0;
    zn_obj_t stream = static_cast<zn_obj_t>(file->fHandle);
    zn_uint_t got = zn_get_stream(stream)->read(stream, buf, static_cast<zn_uint_t>(n), &err);
    if (got == ZN_STREAM_ERROR) {
        // Reported to the kit, which stops; OSError EIO is raised once the kit has returned.
        return -1;
    }
    // Advances by what the stream delivered, which may be less than was asked for.
    file->iPos += static_cast<int32_t>(got);
    return static_cast<int32_t>(got);
}

// The position is the one the stream reports, since GIFReadFile works out the bytes left from
// iPos.
static int32_t GIFSeekFile(GIFFILE *file, int32_t position) {
    int err = 0;
    zn_obj_t stream = static_cast<zn_obj_t>(file->fHandle);
    zn_int_t pos = zn_stream_seek(stream, position, 0, &err);
    file->iPos = pos < 0 ? 0 : static_cast<int32_t>(pos);
    return file->iPos;
}

// The kit calls this with one decoded line at a time while GIF_playFrame runs. pUser is the object
// next_frame passed in, and whether that object has a palette decides between storing 8-bit
// indexes and storing 16-bit colours.
static void GIFDraw(GIFDRAW *draw) {
    gifio_ondiskgif_t *self = static_cast<gifio_ondiskgif_t *>(draw->pUser);
    displayio_bitmap_t *bitmap = self->bitmap;
    int y = draw->iY + draw->y;
    if (y >= bitmap->height) {
        return;
    }
    int width = draw->iWidth;
    // Cuts the line at the right edge: a 20-pixel line at iX 90 of a 100-pixel bitmap keeps 10. If
    // iX lies beyond the edge, the width turns negative and the loops below draw nothing.
    if (draw->iX + width > bitmap->width) {
        width = bitmap->width - draw->iX;
    }
    if (self->palette != nullptr) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint8_t *c = draw->pPalette24 + 3 * i;
            common_hal_displayio_palette_set_color(self->palette, i, (c[0] << 16) | (c[1] << 8) | c[2]);
            // Undoes the transparency an earlier frame may have given this entry, before the
            // current frame's transparent index is marked.
            common_hal_displayio_palette_make_opaque(self->palette, i);
        }
        if (draw->ucHasTransparency) {
            common_hal_displayio_palette_make_transparent(self->palette, draw->ucTransparent);
        }
        uint8_t *row = reinterpret_cast<uint8_t *>(bitmap->data + static_cast<size_t>(y) * bitmap->stride);
        for (int x = 0; x < width; x++) {
            // Transparent pixels are stored as well in this mode; the palette entry is what makes
            // them see-through.
            row[draw->iX + x] = draw->pPixels[x];
        }
        return;
    }
    // The row offset is added before the cast, so stride counts elements of the bitmap's data and
    // not pixels.
    uint16_t *row = reinterpret_cast<uint16_t *>(bitmap->data + static_cast<size_t>(y) * bitmap->stride);
    for (int x = 0; x < width; x++) {
        uint8_t index = draw->pPixels[x];
        if (draw->ucHasTransparency && index == draw->ucTransparent) {
            // Skipping the pixel lets what earlier frames drew there show through.
            continue;
        }
        row[draw->iX + x] = draw->pPalette[index];
    }
}

// Runs right after the kit calls that may read, before their results are looked at, so a failing
// stream is reported as OSError and not as an invalid file. The flag is cleared first so the same
// failure is not raised twice.
static void raise_read_error(gifio_ondiskgif_t *self) {
    if (self->gif.bReadFailed) {
        self->gif.bReadFailed = false;
        GIF_close(&self->gif);
        zn_raise_OSError(5); // EIO
    }
}

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, zn_obj_t file, bool use_palette, bool own_file) {
    self->file = file;
    self->own_file = own_file;
    // The palette format has to suit GIFDraw, which reads 3-byte entries from pPalette24 in
    // palette mode and ready 16-bit colours from pPalette otherwise.
    GIF_begin(&self->gif, use_palette ? GIF_PALETTE_RGB888 : GIF_PALETTE_RGB565_BE);
    self->gif.pfnRead = GIFReadFile;
    self->gif.pfnSeek = GIFSeekFile;
    self->gif.pfnDraw = GIFDraw;
    self->gif.file.fHandle = file;
    int err = 0;
    zn_int_t size = zn_stream_seek(file, 0, 2, &err);
    // The size comes from seeking to the end. A failed seek counts as an empty file, and anything
    // past 2147483647 is capped to fit the kit's 32-bit field.
    self->gif.file.iSize = size < 0 ? 0 : (size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size));
    zn_stream_seek(file, 0, 0, &err);
    // Set by hand because the seeks above went straight to the stream and not through GIFSeekFile.
    self->gif.file.iPos = 0;
    int ok = GIF_init(&self->gif);
    raise_read_error(self);
    if (ok != 1) {
        // Raising leaves the caller without a usable object, so a file opened here is closed
        // first.
        common_hal_gifio_ondiskgif_deinit(self);
        if (self->gif.iError == GIF_TOO_WIDE) {
            zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be <= %d"), ZN_QSTR_width, GIF_MAX_WIDTH);
        }
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_file);
    }
    // Null is what tells GIFDraw to write 16-bit colours.
    self->palette = nullptr;
    if (use_palette) {
        self->palette = zn_obj_malloc<displayio_palette_t>(&displayio_palette_type);
        // All 256 entries are needed, since GIFDraw fills every one and an 8-bit pixel can name
        // any of them.
        common_hal_displayio_palette_construct(self->palette, 256, false);
    }
    self->bitmap = zn_obj_malloc<displayio_bitmap_t>(&displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(self->bitmap, static_cast<uint32_t>(self->gif.iCanvasWidth),
                                          static_cast<uint32_t>(self->gif.iCanvasHeight), use_palette ? 8 : 16);
    GIFINFO info;
    GIF_getInfo(&self->gif, &info);
    raise_read_error(self);
    self->duration = info.iDuration;
    self->frame_count = info.iFrameCount;
    self->min_delay = info.iMinDelay;
    self->max_delay = info.iMaxDelay;
}

bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self) { return self->file == ZN_OBJ_NULL; }

void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self) {
    GIF_close(&self->gif);
    zn_obj_t file = self->file;
    // Cleared ahead of the close, so the object already reads as deinited should closing raise.
    self->file = ZN_OBJ_NULL;
    // A file the program handed in is its own to close; one opened here from a path is not
    // left holding its lock.
    if (self->own_file && file != ZN_OBJ_NULL) {
        self->own_file = false;
        zn_stream_close(file);
    }
    self->bitmap = nullptr;
    self->palette = nullptr;
}

uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self) {
    int delay = 0;
    // Passing self here is how GIFDraw finds the bitmap and palette.
    int result = GIF_playFrame(&self->gif, &delay, self);
    raise_read_error(self);
    if (result < 0) {
        // A damaged frame: what was drawn of it stays, and the animation starts again at the
        // next call.
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_file);
    }
    // GIFDraw writes to the bitmap's memory directly, so the change has to be announced here; the
    // area covers the full canvas, whatever part the frame touched.
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->bitmap->width), static_cast<int16_t>(self->bitmap->height),
                              nullptr};
    displayio_bitmap_set_dirty_area(self->bitmap, &whole);
    return static_cast<uint32_t>(delay);
}
