// The simulated devices' side of the board's test channel (host board only; test tooling).
//
// The board's control socket forwards every line whose first word the board does not know itself
// to the running firmware process. There a channel thread splits the line into words and calls
// the device registered under the first word, which answers with one line beginning "ok" or
// "error ". Handlers run on the channel thread: a device guards its state with its own lock and
// runs firmware callbacks on the interrupt thread, never on this one.
#pragma once

#include <stddef.h>

struct zn_devchan_reply;
typedef void (*zn_devchan_handler_t)(int argc, char **argv, struct zn_devchan_reply *reply);

struct zn_devchan_verb {
    const char *word;
    zn_devchan_handler_t handler;
};

// Every device's verb (devices/devchan_table.cpp).
extern const struct zn_devchan_verb zn_devchan_verbs[];
extern const size_t zn_devchan_verb_count;

// Appends to the reply (a newline in the text is sent as a space). A handler that writes nothing
// answers "ok".
void zn_devchan_printf(struct zn_devchan_reply *reply, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Answers the lines read from fd on a thread of its own (the firmware process's end of the
// board's device channel).
void zn_devchan_start(int fd);

// Runs one command line as the channel thread does; the answer (without a newline) goes into out,
// which the caller frees with free(). For native tests and the thread itself.
void zn_devchan_run_line(char *line, char **out, size_t *out_len);
