// The firmware process's end of the board's device channel: one line in, one line out, in order.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zn_devchan.h>

#include "../host_internal.h"

// Answers text commands arriving on a file descriptor, using a detached thread for each started
// channel. The thread gathers bytes into a line, zn_devchan_run_line splits it into words and
// calls the matching handler from the verb table, and the handler builds its answer through
// zn_devchan_printf. The answer and a newline are written before the next line is run, which keeps
// answers in command order. The reply buffer grows on demand and passes to the caller of
// zn_devchan_run_line, who frees it.
struct zn_devchan_reply {
    char *data;
    size_t len;
    size_t cap;
};

namespace {

constexpr int MAX_WORDS = 64;

// Makes room for more bytes plus the terminator. On failure the old buffer and its text stay
// valid.
bool reserve(zn_devchan_reply *r, size_t more) {
    if (r->len + more + 1 <= r->cap) {
        return true;
    }
    // Doubles from 256: an empty reply asked for 600 bytes needs 601 and gets 1024.
    size_t cap = r->cap < 256 ? 256 : r->cap;
    while (cap < r->len + more + 1) {
        cap *= 2;
    }
    char *d = static_cast<char *>(realloc(r->data, cap));
    if (d == nullptr) {
        return false;
    }
    r->data = d;
    r->cap = cap;
    return true;
}

// Line breaks become spaces, since a newline inside an answer would look like its end to the
// reader. Text that cannot be stored is dropped whole.
void append(zn_devchan_reply *r, const char *text, size_t n) {
    if (!reserve(r, n)) {
        return;
    }
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        r->data[r->len++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    r->data[r->len] = 0;
}

const zn_devchan_verb *find_verb(const char *word) {
    for (size_t i = 0; i < zn_devchan_verb_count; i++) {
        if (strcmp(zn_devchan_verbs[i].word, word) == 0) {
            return &zn_devchan_verbs[i];
        }
    }
    return nullptr;
}

// Owns fd and closes it on each way out.
void *channel_thread(void *arg) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    size_t cap = 4096, len = 0;
    char *line = static_cast<char *>(malloc(cap));
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // End of input, a read error or a failed first allocation ends the channel. An unfinished
        // last line is not run.
        if (r <= 0 || line == nullptr) {
            break;
        }
        // One read may bring several lines or part of one; len carries the partial line over to
        // the next read.
        for (ssize_t k = 0; k < r; k++) {
            if (buf[k] != '\n') {
                // Keeps one byte spare for the terminator written when the line ends.
                if (len + 1 >= cap) {
                    char *bigger = static_cast<char *>(realloc(line, cap * 2));
                    if (bigger == nullptr) {
                        continue;  // the line is cut; its answer will say what was wrong
                    }
                    line = bigger;
                    cap *= 2;
                }
                line[len++] = buf[k];
                continue;
            }
            line[len] = 0;
            char *out = nullptr;
            size_t out_len = 0;
            zn_devchan_run_line(line, &out, &out_len);
            bool ok = zn_host_write_all(fd, out, out_len) && zn_host_write_all(fd, "\n", 1);
            free(out);
            len = 0;
            if (!ok) {
                free(line);
                close(fd);
                return nullptr;
            }
        }
    }
    free(line);
    close(fd);
    return nullptr;
}

}  // namespace

void zn_devchan_printf(struct zn_devchan_reply *reply, const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the full length even when it had to cut, so up to 511 characters fit here
    // and longer text is formatted again at its exact size.
    if (static_cast<size_t>(n) < sizeof small) {
        append(reply, small, static_cast<size_t>(n));
        return;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (big == nullptr) {
        return;
    }
    // The first pass used up ap, so it must be started afresh.
    va_start(ap, fmt);
    vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    append(reply, big, static_cast<size_t>(n));
    free(big);
}

// Splits line in place: argv points into it and separators are overwritten with terminators, so
// handlers' words last only as long as the line does.
void zn_devchan_run_line(char *line, char **out, size_t *out_len) {
    char *argv[MAX_WORDS + 1];
    int argc = 0;
    // Words beyond the 64th are ignored. A carriage return counts as a separator, so lines ending
    // in CR LF work too.
    for (char *p = line; *p != 0 && argc < MAX_WORDS;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') {
            p++;
        }
        if (*p == 0) {
            break;
        }
        argv[argc++] = p;
        while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r') {
            p++;
        }
        if (*p != 0) {
            *p++ = 0;
        }
    }
    argv[argc] = nullptr;
    zn_devchan_reply reply = {nullptr, 0, 0};
    const zn_devchan_verb *verb = argc > 0 ? find_verb(argv[0]) : nullptr;
    if (verb == nullptr) {
        zn_devchan_printf(&reply, "error unknown command");
    } else {
        verb->handler(argc, argv, &reply);
        // A handler that succeeds with nothing to report can simply write nothing.
        if (reply.len == 0) {
            zn_devchan_printf(&reply, "ok");
        }
    }
    // Reached when no text could be stored; the caller then gets an empty string, or null with
    // length 0 if this allocation fails as well.
    if (reply.data == nullptr) {
        reply.data = static_cast<char *>(malloc(1));
        if (reply.data != nullptr) {
            reply.data[0] = 0;
        }
    }
    *out = reply.data;
    *out_len = reply.len;
}

void zn_devchan_start(int fd) {
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Handlers run on this stack too, on top of the 4096-byte read buffer.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Once the thread exists it owns fd; if it could not be created, fd is closed here.
    if (pthread_create(&th, &attr, channel_thread, reinterpret_cast<void *>(static_cast<intptr_t>(fd))) != 0) {
        close(fd);
    }
    pthread_attr_destroy(&attr);
}
