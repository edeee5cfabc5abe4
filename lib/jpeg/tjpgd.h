// The JPEG decoder kit: baseline JPEG decoded into blocks of 16-bit RGB565 pixels handed to an
// output callback, with input through a callback. A thin layer over libjpeg-turbo (Debian's
// 32-bit libjpeg62-turbo): libjpeg's error exit returns to the kit's own jump point, which frees
// the library's state before the result code goes back to the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum {
    JDR_OK = 0, // succeeded
    JDR_INTR, // interrupted by the output function
    JDR_INP, // device error or wrong termination of the input stream
    JDR_MEM1, // insufficient memory pool for the image
    JDR_MEM2, // insufficient stream input buffer
    JDR_PAR, // parameter error
    JDR_FMT1, // data format error (may be broken data)
    JDR_FMT2, // right format but not supported
    JDR_FMT3, // not supported JPEG standard (progressive)
} JRESULT;

typedef struct {
    uint16_t left, right, top, bottom; // inclusive corners in the (scaled) image
} JRECT;

typedef struct JDEC JDEC;
// Reads n bytes into buf (or skips n bytes when buf is null); returns the count done.
typedef size_t (*jd_infunc_t)(JDEC *jd, uint8_t *buf, size_t n);
// Takes one block of RGB565 pixels (row by row, each row padded to a whole 32-bit word);
// returns 0 to stop the decoding.
typedef int (*jd_outfunc_t)(JDEC *jd, void *bitmap, JRECT *rect);

struct JDEC {
    uint16_t width, height; // the full-size image
    void *device; // the caller's data
    jd_infunc_t infunc;
    void *state; // the library's decoder state, null when none is held
};

JRESULT jd_prepare(JDEC *jd, jd_infunc_t infunc, void *pool, size_t sz_pool, void *dev);
// Decodes the prepared image scaled down by 2^scale (0 to 3); always frees the decoder state.
JRESULT jd_decomp(JDEC *jd, jd_outfunc_t outfunc, uint8_t scale);
// Frees a prepared image's decoder state without decoding it.
void jd_release(JDEC *jd);
