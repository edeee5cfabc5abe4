// Helpers shared by the simulated devices (see device_trace.h).
#include "device_trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Builds each device's trace as one growing, terminated string of at most 8 MiB, and parses the
// arguments of channel commands. The append functions reserve space first; a failed reservation
// sets cut, which then blocks further appends until zn_trace_clear. The parsers report bad text
// through their return value and leave the error message to the caller.
constexpr size_t TRACE_CAP = 8u << 20;

bool reserve(zn_trace *t, size_t more) {
    if (t->len + more + 1 <= t->cap) {
        return true;
    }
    if (t->len + more + 1 > TRACE_CAP) {
        t->cut = true;
        return false;
    }
    // Doubling from 4096 lands exactly on TRACE_CAP after 11 steps, so the buffer never outgrows
    // the limit.
    size_t cap = t->cap < 4096 ? 4096 : t->cap;
    while (cap < t->len + more + 1) {
        cap *= 2;
    }
    char *d = static_cast<char *>(realloc(t->data, cap));
    if (d == nullptr) {
        t->cut = true;
        return false;
    }
    t->data = d;
    t->cap = cap;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void zn_trace_add(zn_trace *t, const char *fmt, ...) {
    char entry[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(entry, sizeof entry, fmt, ap);
    va_end(ap);
    if (n < 0 || t->cut) {
        return;
    }
    // An entry longer than 255 characters is shortened to that, since vsnprintf returns the uncut
    // length.
    size_t len = static_cast<size_t>(n) < sizeof entry ? static_cast<size_t>(n) : sizeof entry - 1;
    // The extra byte is for the separating space; reserve adds the terminator itself.
    if (!reserve(t, len + 1)) {
        return;
    }
    if (t->len != 0) {
        t->data[t->len++] = ' ';
    }
    memcpy(t->data + t->len, entry, len);
    t->len += len;
    t->data[t->len] = 0;
}

void zn_trace_hex(zn_trace *t, const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // All or nothing: bytes that do not fit are left out together, never half a dump.
    if (t->cut || !reserve(t, 2 * n)) {
        return;
    }
    for (size_t i = 0; i < n; i++) {
        t->data[t->len++] = digits[p[i] >> 4];
        t->data[t->len++] = digits[p[i] & 15];
    }
    t->data[t->len] = 0;
}

void zn_trace_text(zn_trace *t, const char *text) {
    size_t n = strlen(text);
    if (t->cut || !reserve(t, n)) {
        return;
    }
    memcpy(t->data + t->len, text, n + 1);
    t->len += n;
}

// Keeps the buffer for reuse and lets a cut trace record again.
void zn_trace_clear(zn_trace *t) {
    t->len = 0;
    t->cut = false;
    if (t->data != nullptr) {
        t->data[0] = 0;
    }
}

void zn_trace_reply(const zn_trace *t, zn_devchan_reply *reply) {
    // data may still be null while len is 0, so an empty string is passed instead.
    zn_devchan_printf(reply, "ok%s%s%s", t->cut ? " cut" : "", t->len != 0 ? " " : "", t->len != 0 ? t->data : "");
}

bool zn_devchan_number(const char *text, long min, long max, long *out) {
    if (text == nullptr || *text == 0) {
        return false;
    }
    char *end = nullptr;
    // Base 0 takes the notation from the prefix: "0x10" gives 16, and a leading 0 means octal, so
    // "010" gives 8.
    long v = strtol(text, &end, 0);
    // The whole text must be used up, so "12x" is refused.
    if (*end != 0 || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// On bad digits out may already hold the pairs before them; use it only when the result is not -1.
long zn_devchan_hex(const char *text, uint8_t *out, size_t max) {
    size_t n = strlen(text);
    if (n % 2 != 0 || n / 2 > max) {
        return -1;
    }
    for (size_t i = 0; i < n / 2; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return -1;
        }
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return static_cast<long>(n / 2);
}

bool zn_devchan_pin(const char *text, int *port, int *line) {
    if (text == nullptr || text[0] != 'P' || text[1] < '0' || text[1] > '9' || text[2] != '_') {
        return false;
    }
    char *end = nullptr;
    long l = strtol(text + 3, &end, 10);
    // strtol would accept a sign or leading spaces, so the first character must be a digit.
    if (text[3] < '0' || text[3] > '9' || *end != 0 || l > 31) {
        return false;
    }
    *port = text[1] - '0';
    *line = static_cast<int>(l);
    return true;
}
