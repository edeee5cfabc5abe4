// The GIF decoder kit over giflib's record-by-record reader.
#include "lib/gif/animated_gif.h"

#include <gif_lib.h>
#include <string.h>

// giflib sees a short read both at the end of the file and on a device error. The error is
// recorded in bReadFailed, so the callers can tell a finished animation from a failed read.
static int read_func(GifFileType *gif, GifByteType *buf, int len) {
    GIFIMAGE *self = static_cast<GIFIMAGE *>(gif->UserData);
    if (len <= 0) {
        return 0;
    }
    int32_t n = self->pfnRead(&self->file, buf, len);
    if (n < 0) {
        self->bReadFailed = true;
        return 0;
    }
    return n;
}

static GifFileType *reader(GIFIMAGE *self) { return static_cast<GifFileType *>(self->gif); }

// May be called repeatedly: the pointer is cleared, so a second call does nothing.
void GIF_close(GIFIMAGE *self) {
    if (self->gif != nullptr) {
        int err;
        DGifCloseFile(reader(self), &err);
        self->gif = nullptr;
    }
}

// Sets the starting state without closing anything, so a reader that is still open must be closed
// first. pfnRead, pfnSeek, pfnDraw and file are not set here.
void GIF_begin(GIFIMAGE *self, uint8_t ucPaletteType) {
    self->ucPaletteType = ucPaletteType;
    self->iError = GIF_SUCCESS;
    self->gif = nullptr;
    self->iFramesInPass = 0;
    self->bReadFailed = false;
    self->iDisposeWidth = 0;
}

// (Re)starts the reader at the start of the file.
static bool open_reader(GIFIMAGE *self) {
    GIF_close(self);
    // Must come before DGifOpen, which reads the header and the screen description at once.
    self->pfnSeek(&self->file, 0);
    int err = 0;
    GifFileType *gif = DGifOpen(self, read_func, &err);
    if (gif == nullptr) {
        self->iError = GIF_BAD_FILE;
        return false;
    }
    self->gif = gif;
    self->iFramesInPass = 0;
    return true;
}

// Returns 1 with the canvas size set and the reader standing at the first record, where
// GIF_playFrame goes on. On 0 the reason is in iError and the reader is closed.
int GIF_init(GIFIMAGE *self) {
    if (!open_reader(self)) {
        return 0;
    }
    GifFileType *gif = reader(self);
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        self->iError = GIF_BAD_FILE;
        GIF_close(self);
        return 0;
    }
    // Only the width is limited, because images are decoded one line at a time into ucLine.
    if (gif->SWidth > GIF_MAX_WIDTH) {
        self->iError = GIF_TOO_WIDE;
        GIF_close(self);
        return 0;
    }
    self->iCanvasWidth = gif->SWidth;
    self->iCanvasHeight = gif->SHeight;
    return 1;
}

// Collected from the extensions that precede an image and applied to that image. The starting
// value {0, -1, 0} means no delay, no transparent index and no disposal.
typedef struct {
    int delay_ms;
    int transparent; // -1 for none
    int disposal;
} frame_control_t;

// Reads an extension; a graphic control block sets the next frame's delay and transparency.
static bool read_extension(GifFileType *gif, frame_control_t *control) {
    int code;
    GifByteType *block;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    // The first byte of a block is its length, so the fields start at block[1]. The delay is
    // stored low byte first in hundredths of a second: 10 and 0 become 100 ms.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        control->delay_ms = (block[2] | (block[3] << 8)) * 10;
        control->transparent = (block[1] & 1) ? block[4] : -1;
        control->disposal = (block[1] >> 2) & 7;
    }
    // The remaining blocks must be read to the end even when they are not used, or the next record
    // type would be read from the middle of this extension.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

static void load_palette(GIFIMAGE *self, const ColorMapObject *map) {
    // Indices beyond the colour map, or a missing map, give black instead of colours left from the
    // frame before.
    memset(self->usPalette, 0, sizeof(self->usPalette));
    memset(self->ucPalette24, 0, sizeof(self->ucPalette24));
    if (map == nullptr || map->Colors == nullptr) {
        return;
    }
    int n = map->ColorCount < 256 ? map->ColorCount : 256;
    for (int i = 0; i < n; i++) {
        const GifColorType &c = map->Colors[i];
        uint16_t v = static_cast<uint16_t>(((c.Red & 0xF8) << 8) | ((c.Green & 0xFC) << 3) | (c.Blue >> 3));
        // The 16-bit entries are stored with their bytes swapped. Pure red gives v = 0xF800, which
        // is stored as 0x00F8.
        self->usPalette[i] = static_cast<uint16_t>((v >> 8) | (v << 8));
        self->ucPalette24[3 * i] = c.Red;
        self->ucPalette24[3 * i + 1] = c.Green;
        self->ucPalette24[3 * i + 2] = c.Blue;
    }
}

// Restores the last frame's rectangle to the background when it asked for that: lines of the
// fill index, drawn with the palette that frame used.
static void dispose_previous(GIFIMAGE *self, GIFDRAW *draw) {
    if (self->iDisposeWidth == 0) {
        return;
    }
    // The line is filled once and handed out for each row, so the draw callback must not change
    // it.
    memset(self->ucLine, self->ucDisposeIndex, static_cast<size_t>(self->iDisposeWidth));
    draw->iX = self->iDisposeX;
    draw->iY = self->iDisposeY;
    draw->iWidth = self->iDisposeWidth;
    draw->iHeight = self->iDisposeHeight;
    // The fill index may be the transparent one, and with transparency on the old pixels would
    // stay in place.
    draw->ucHasTransparency = false;
    for (int y = 0; y < self->iDisposeHeight; y++) {
        draw->y = y;
        self->pfnDraw(draw);
    }
    self->iDisposeWidth = 0;
}

// Decodes the image whose descriptor comes next, line by line into the draw callback.
static bool decode_image(GIFIMAGE *self, const frame_control_t *control, void *pUser) {
    GifFileType *gif = reader(self);
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return false;
    }
    const GifImageDesc &d = gif->Image;
    // The width limit protects ucLine, which receives whole lines.
    if (d.Width <= 0 || d.Height <= 0 || d.Width > GIF_MAX_WIDTH || d.Left < 0 || d.Top < 0) {
        self->iError = GIF_BAD_FILE;
        return false;
    }
    GIFDRAW draw;
    draw.pPixels = self->ucLine;
    draw.pPalette = self->usPalette;
    draw.pPalette24 = self->ucPalette24;
    draw.pUser = pUser;
    // Must run before load_palette replaces the old colours and before the first line is decoded,
    // since it uses the same line buffer.
    dispose_previous(self, &draw);
    load_palette(self, d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap);
    draw.iX = d.Left;
    draw.iY = d.Top;
    draw.iWidth = d.Width;
    draw.iHeight = d.Height;
    draw.ucHasTransparency = control->transparent >= 0;
    draw.ucTransparent = static_cast<uint8_t>(control->transparent < 0 ? 0 : control->transparent);
    // Interlaced images come in four passes: every 8th line from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
        int start = d.Interlace ? starts[pass] : 0, step = d.Interlace ? steps[pass] : 1;
        // Interlaced lines arrive out of order, so the callback must place each by y. For a height
        // of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (int y = start; y < d.Height; y += step) {
            if (DGifGetLine(gif, self->ucLine, d.Width) == GIF_ERROR) {
                return false;
            }
            draw.y = y;
            self->pfnDraw(&draw);
        }
    }
    // Only recorded here and carried out when the next image starts, so the frame stays visible
    // for its delay. Other disposal values leave the picture as it is.
    if (control->disposal == 2) {
        // Filled with the transparent index when the frame has one, else the background colour.
        self->iDisposeX = d.Left;
        self->iDisposeY = d.Top;
        self->iDisposeWidth = d.Width;
        self->iDisposeHeight = d.Height;
        self->ucDisposeIndex = static_cast<uint8_t>(control->transparent >= 0 ? control->transparent : gif->SBackGroundColor);
    }
    return true;
}

// Reads records until one image has been drawn, then returns 1 with its delay; the caller does the
// waiting. Repeats without end, and returns -1 with iError set on failure.
int GIF_playFrame(GIFIMAGE *self, int *delay_ms, void *pUser) {
    frame_control_t control = {0, -1, 0};
    *delay_ms = 0;
    if (self->gif == nullptr && !open_reader(self)) {
        return -1;
    }
    for (;;) {
        GifRecordType type;
        bool ok = DGifGetRecordType(reader(self), &type) != GIF_ERROR;
        // Tested before the end of the animation, because a read error also makes
        // DGifGetRecordType fail and would otherwise restart playback.
        if (self->bReadFailed) {
            break;
        }
        if (!ok || type == TERMINATE_RECORD_TYPE) {
            // The end of the animation (its trailer, or a file that stops after whole frames):
            // play on from the first frame, unless no frame was found at all.
            if (self->iFramesInPass == 0 || !open_reader(self)) {
                break;
            }
            // Extensions after the last image must not affect the first frame of the next pass.
            control = {0, -1, 0};
            continue;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!read_extension(reader(self), &control) || self->bReadFailed) {
                break;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (!decode_image(self, &control, pUser) || self->bReadFailed) {
                break;
            }
            // Only frames decoded to the end are counted. A count of zero at the end of the file
            // stops the loop from reopening it forever.
            self->iFramesInPass++;
            *delay_ms = control.delay_ms;
            return 1;
        } else {
            break;
        }
    }
    // A more exact reason set by decode_image or open_reader is kept.
    if (self->iError == GIF_SUCCESS) {
        self->iError = GIF_DECODE_ERROR;
    }
    GIF_close(self);
    return -1;
}

// Skips an image's data without decoding it.
static bool skip_image(GifFileType *gif) {
    int code_size;
    GifByteType *block;
    if (DGifGetImageDesc(gif) == GIF_ERROR || DGifGetCode(gif, &code_size, &block) == GIF_ERROR) {
        return false;
    }
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

// Walks the whole file to count frames and add up their delays, so it takes time on long files. It
// also moves the reader: playback afterwards starts at the first frame.
int GIF_getInfo(GIFIMAGE *self, GIFINFO *info) {
    info->iFrameCount = 0;
    info->iDuration = 0;
    info->iMaxDelay = 0;
    info->iMinDelay = 0;
    if (!open_reader(self)) {
        return 0;
    }
    frame_control_t control = {0, -1, 0};
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(reader(self), &type) == GIF_ERROR || self->bReadFailed || type == TERMINATE_RECORD_TYPE) {
            break;
        }
        bool ok = true;
        if (type == EXTENSION_RECORD_TYPE) {
            ok = read_extension(reader(self), &control);
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            ok = skip_image(reader(self));
            if (ok) {
                int32_t delay = control.delay_ms;
                // The first frame sets the minimum, as the initial 0 would otherwise never be
                // beaten. Delays of 100 and 50 give minimum 50, maximum 100 and duration 150.
                info->iMinDelay = info->iFrameCount == 0 || delay < info->iMinDelay ? delay : info->iMinDelay;
                info->iMaxDelay = delay > info->iMaxDelay ? delay : info->iMaxDelay;
                info->iDuration += delay;
                info->iFrameCount++;
                control = {0, -1, 0};
            }
        } else {
            ok = false;
        }
        // Damaged data ends the count but is not a failure by itself: the frames found so far are
        // reported.
        if (!ok || self->bReadFailed) {
            break;
        }
    }
    // Saved before the reader is reopened, so the result reflects errors during the count.
    // open_reader stands first in the return expression so that the file is rewound even after a
    // failed read.
    bool failed = self->bReadFailed;
    return open_reader(self) && !failed ? 1 : 0;
}
