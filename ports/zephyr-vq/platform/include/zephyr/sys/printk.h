// Formatted diagnostics on the console UART: usable from any thread or interrupt handler and
// without the heap (the text is formatted into a fixed buffer on the caller's stack and written
// in one piece; longer texts are cut at ZN_PRINTK_MAX bytes).
#pragma once

#include <stdarg.h>

enum { ZN_PRINTK_MAX = 256 };

void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
