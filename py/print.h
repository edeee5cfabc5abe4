// Print targets and the printf engine of the runtime.
#pragma once

#include "py/misc.h"

// Declares the callback type and target record through which formatted output leaves the runtime,
// with the flag bits that the field, integer and float printers share; text reaches the callback
// as a pointer and a length, not as a terminated string.
typedef void (*zn_print_strn_t)(void *data, const char *str, size_t len);

typedef struct zn_print_t {
    // Handed back unchanged as the first argument of print_strn.
    void *data;
    zn_print_strn_t print_strn;
} zn_print_t;

#define ZN_PRINT_FLAG_LEFT_ADJUST (0x001)
#define ZN_PRINT_FLAG_SHOW_SIGN (0x002)
#define ZN_PRINT_FLAG_SPACE_SIGN (0x004)
#define ZN_PRINT_FLAG_SHOW_PREFIX (0x008)
// Padding goes between the sign and the digits.
#define ZN_PRINT_FLAG_PAD_AFTER_SIGN (0x010)
#define ZN_PRINT_FLAG_CENTER_ADJUST (0x020)
#define ZN_PRINT_FLAG_ADD_PERCENT (0x040)
// Without this flag an octal prefix is a bare '0'.
#define ZN_PRINT_FLAG_SHOW_OCTAL_LETTER (0x080)
#define ZN_PRINT_FLAG_FORCE_POINT (0x100)
#define ZN_PRINT_FLAG_SEP_SHIFT (9) // bits 9-16: digit-group separator character, 0 for none

// The console (through the cooked standard output of the port) and sys.stdout.
extern const zn_print_t zn_plat_print;
extern const zn_print_t zn_sys_stdout_print;

int zn_print_str(const zn_print_t *print, const char *str);
int zn_print_strn(const zn_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width);
int zn_print_float(const zn_print_t *print, zn_float_t f, char fmt, unsigned int flags, char fill, int width, int prec);
int zn_print_zn_int(const zn_print_t *print, void *x, unsigned int base, int base_char, unsigned int flags, char fill, int width, int prec);

int zn_printf(const zn_print_t *print, const char *fmt, ...);
int zn_vprintf(const zn_print_t *print, const char *fmt, va_list args);

struct compressed_string;
// Arguments are as for zn_printf; only the format string is stored compressed.
int zn_cprintf(const zn_print_t *print, const struct compressed_string *compressed_fmt, ...);
int zn_vcprintf(const zn_print_t *print, const struct compressed_string *compressed_fmt, va_list args);
