// Helpers shared by the simulated devices: a bounded text trace of what a device saw, and the
// parsing of numbers and hex byte strings in test-channel commands.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zn_devchan.h>

// Space-separated entries; once the cap is reached further entries are dropped and the trace
// reports that it was cut. Not locked: the device's own lock guards it.
struct zn_trace {
    char *data;
    size_t len;
    size_t cap;
    bool cut;
};

void zn_trace_add(struct zn_trace *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends n bytes as hex digit pairs to the last entry.
void zn_trace_hex(struct zn_trace *t, const uint8_t *p, size_t n);
// Appends text to the last entry.
void zn_trace_text(struct zn_trace *t, const char *text);
void zn_trace_clear(struct zn_trace *t);
// "ok [cut] entry entry ..."
void zn_trace_reply(const struct zn_trace *t, struct zn_devchan_reply *reply);

// A number in C notation (0x.. hex, else decimal); false when the text is not one or is out of
// [min, max].
bool zn_devchan_number(const char *text, long min, long max, long *out);
// Hex digit pairs (no separators) into out; the count, or -1 for bad text or more than max bytes.
long zn_devchan_hex(const char *text, uint8_t *out, size_t max);
// A pin named "P<port>_<line>" (as the board's pin names): port and line, or false.
bool zn_devchan_pin(const char *text, int *port, int *line);
