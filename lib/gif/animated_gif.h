// The GIF decoder kit: frames of an animated GIF decoded line by line through a draw callback,
// with file access through read and seek callbacks. A thin layer over giflib's low-level
// reader (Debian's 32-bit library).
#pragma once

#include <stdint.h>

#define GIF_PALETTE_RGB565_BE 1 // 16-bit entries, bytes in big-endian order
#define GIF_PALETTE_RGB888 2

// Error codes of GIFIMAGE.iError.
enum {
    GIF_SUCCESS = 0,
    GIF_DECODE_ERROR,
    GIF_TOO_WIDE,
    GIF_INVALID_PARAMETER,
    GIF_BAD_FILE,
    GIF_EMPTY_FRAME,
};

#define GIF_MAX_WIDTH 320

typedef struct {
    void *fHandle;
    int32_t iPos;
    int32_t iSize;
} GIFFILE;

typedef struct {
    int iX, iY; // the frame's corner on the canvas
    int y; // the line within the frame
    int iWidth, iHeight; // the frame's size
    uint8_t *pPixels; // iWidth palette indices
    uint16_t *pPalette; // 256 RGB565 entries (GIF_PALETTE_RGB565_BE)
    uint8_t *pPalette24; // 256 RGB888 entries (GIF_PALETTE_RGB888)
    uint8_t ucTransparent;
    bool ucHasTransparency;
    void *pUser;
} GIFDRAW;

typedef struct {
    int32_t iFrameCount;
    int32_t iDuration; // milliseconds
    int32_t iMaxDelay;
    int32_t iMinDelay;
} GIFINFO;

typedef int32_t (*GIF_READ_CALLBACK)(GIFFILE *file, uint8_t *buf, int32_t len);
typedef int32_t (*GIF_SEEK_CALLBACK)(GIFFILE *file, int32_t position);
typedef void (*GIF_DRAW_CALLBACK)(GIFDRAW *draw);

typedef struct {
    GIFFILE file;
    GIF_READ_CALLBACK pfnRead;
    GIF_SEEK_CALLBACK pfnSeek;
    GIF_DRAW_CALLBACK pfnDraw;
    int iError;
    int iCanvasWidth, iCanvasHeight;
    uint8_t ucPaletteType;
    bool bReadFailed; // the read callback reported a stream error
    int iFramesInPass;
    // A frame to be restored to the background (disposal 2) before the next one is drawn: its
    // rectangle and the index it is filled with; iDisposeWidth 0 when none.
    int iDisposeX, iDisposeY, iDisposeWidth, iDisposeHeight;
    uint8_t ucDisposeIndex;
    void *gif; // giflib's reader state (its own allocation), null when closed
    uint16_t usPalette[256];
    uint8_t ucPalette24[768];
    uint8_t ucLine[GIF_MAX_WIDTH];
} GIFIMAGE;

void GIF_begin(GIFIMAGE *pGIF, uint8_t ucPaletteType);
// 1 when the header and screen descriptor are sound; 0 otherwise, with iError set.
int GIF_init(GIFIMAGE *pGIF);
// Plays the next frame (after the last one, the first again); its delay in milliseconds goes to
// *delay_ms. 1 on success, a negative number on an error (iError set).
int GIF_playFrame(GIFIMAGE *pGIF, int *delay_ms, void *pUser);
// Frame count, total and extreme delays over the whole file; then starts again at the first frame.
int GIF_getInfo(GIFIMAGE *pGIF, GIFINFO *pInfo);
// Frees the reader state.
void GIF_close(GIFIMAGE *pGIF);
