// Log lines on the kernel's console print.
#include <stdio.h>
#include <zephyr/logging/log.h>

// Formats into a fixed buffer, cutting longer text short, and prints one line tagged with the
// level's name, or "log" for a level outside the table.
void zn_log(int level, const char *module, const char *fmt, ...) {
    static const char *const names[] = {"none", "err", "wrn", "inf", "dbg"};
    const char *name = level >= 0 && level <= LOG_LEVEL_DBG ? names[level] : "log";
    char text[ZN_PRINTK_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    printk("<%s> %s: %s\n", name, module, text);
}
