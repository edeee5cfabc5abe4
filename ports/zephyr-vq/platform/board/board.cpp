// The board process: console endpoint, flash files, the shared page, and one firmware child
// process per boot. The board side uses no kernel service (no threads before a fork): it is one
// poll loop that moves console bytes between the endpoint and the running child.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zephyr/device.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>
#include <zn_board.h>
#include <zn_devchan.h>
#include <zn_radio.h>
#include <zn_host.h>

#include "../host_internal.h"

namespace {

// ---- Shared page ----

struct zn_board_shared local_page = {ZN_BOARD_SHARED_MAGIC, 0, RESET_POR, {}, {}, 1, 0, {}};
// Null until zn_board_main maps it; until then zn_board_shared_page() hands out local_page. The
// mapping is shared and made before the first fork, so what one boot writes (reset word, LED log,
// pin states) is still there for the board and for the next boot.
struct zn_board_shared *shared_page;
bool in_child;

// A reset releases every line the chip drives: a lit status LED goes dark as the boot starts.
void led_dark_at_reset() {
    // Runs in the board between two boots, when no firmware process exists, so plain accesses are
    // enough.
    struct zn_board_shared *sp = shared_page;
    uint32_t count = sp->led_count;
    uint32_t cap = sizeof sp->led / sizeof sp->led[0];
    // The log is a ring and led_count counts all changes ever made: with 10 places and a count of
    // 12, the last change is at index 1 and the new entry goes to index 2. Nothing is added when
    // the LED is already dark, so the log holds real changes.
    if (count > 0 && sp->led[(count - 1) % cap].level != 0) {
        sp->led[count % cap].uptime_ms = 0;
        sp->led[count % cap].level = 0;
        sp->led_count = count + 1;
    }
}

// The radio socket (the simulated controller's remote devices) and the Bluetooth settings file.
int radio_listen_fd = -1;
// The flash path with ".bt" added, so each flash image has its own bonds and identity.
char bt_settings_path[4096];

// ---- Options and endpoint ----

enum class Endpoint { Stdio, Pty, Socket };

// A null rram_path means the flash path with ".rram" added. The endpoint is set by the last of
// --pty and --socket on the command line.
struct Options {
    const char *flash_path = "flash.img";
    const char *rram_path = nullptr;
    const char *socket_path = nullptr;
    const char *control_path = nullptr;
    const char *radio_path = nullptr;
    Endpoint endpoint = Endpoint::Stdio;
    bool pace = false;
    bool printk_stderr = false;
};

struct termios saved_termios;
bool termios_saved;

// Called both directly and through atexit; clearing the flag makes the second call do nothing.
void restore_terminal() {
    if (termios_saved) {
        tcsetattr(0, TCSAFLUSH, &saved_termios);
        termios_saved = false;
    }
}

// Signals become bytes in this pipe, so that the poll loop handles them like any other input. Both
// ends are non-blocking: the handler must never wait on a full pipe.
int sig_pipe[2] = {-1, -1};

void on_signal(int sig) {
    // The handler can interrupt code that is about to test errno, so the value is put back after
    // the write.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t r = write(sig_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Listens on a UNIX socket at path. The socket is bound under a temporary name and renamed into
// place once it listens, so a client that sees the path never finds it refusing connections.
int listen_unix(const char *path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Room for ".new" and the final zero: with a 108-byte sun_path, the longest path accepted has
    // 102 characters.
    if (strlen(path) + 5 >= sizeof addr.sun_path) {
        fprintf(stderr, "board: socket path too long: %s\n", path);
        return -1;
    }
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s.new", path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // A run that was killed can leave its temporary name behind, and bind fails on a name that
    // exists.
    unlink(addr.sun_path);
    // The rename also replaces a socket file left at the final path by an earlier run.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        rename(addr.sun_path, path) != 0) {
        fprintf(stderr, "board: cannot listen on %s: %s\n", path, strerror(errno));
        unlink(addr.sun_path);
        close(fd);
        return -1;
    }
    set_nonblock(fd);
    return fd;
}

// A byte queue between two descriptors.
struct Buffer {
    static constexpr size_t CAP = 65536;
    uint8_t data[CAP];
    size_t len = 0;
    size_t space() const { return CAP - len; }
    // Needs n <= len. The rest moves to the front, so data[0] is always the oldest byte and free
    // space is one piece at the end.
    void consume(size_t n) {
        memmove(data, data + n, len - n);
        len -= n;
    }
};

Buffer to_child;    // endpoint -> firmware
Buffer from_child;  // firmware -> endpoint

// Reads into the buffer; returns false at end of file or on a hard error.
bool fill(Buffer &b, int fd) {
    // A read of zero bytes would return 0 and look like end of file, so a full buffer is reported
    // as still open.
    if (b.space() == 0) {
        return true;
    }
    ssize_t r = read(fd, b.data + b.len, b.space());
    if (r > 0) {
        b.len += static_cast<size_t>(r);
        return true;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    return false;
}

// Writes from the buffer (at most 4096 bytes, so a descriptor that poll found writable does not
// block for long); returns false when the far end is gone.
bool drain(Buffer &b, int fd) {
    if (b.len == 0) {
        return true;
    }
    size_t n = b.len < 4096 ? b.len : 4096;
    ssize_t r = write(fd, b.data, n);
    if (r > 0) {
        b.consume(static_cast<size_t>(r));
        return true;
    }
    return r < 0 && (errno == EAGAIN || errno == EINTR);
}

enum class Next { None, Reset, Power, Quit };

// The control socket's clients. A slot is free when its fd is negative, and line holds what has
// arrived of a command whose newline is still to come.
struct Control {
    static constexpr int MAX_CLIENTS = 4;
    static constexpr size_t LINE_MAX = 65536;
    int listen_fd = -1;
    int fd[MAX_CLIENTS] = {-1, -1, -1, -1};
    // A firmware answer can arrive after its client has left and another has taken the slot. Slot
    // and serial together name one client: the answer is delivered only if both still match.
    unsigned serial[MAX_CLIENTS] = {};  // changes when a client slot is closed
    char line[MAX_CLIENTS][LINE_MAX];
    size_t len[MAX_CLIENTS] = {};
};

// Writes all of n bytes to a non-blocking descriptor, waiting at most about five seconds for room.
bool write_fully(int fd, const char *p, size_t n) {
    // The limit is 500 waits of 10 ms for the whole call; progress does not start the count again.
    // The board's loop stands still meanwhile, so a client that does not read can hold it up only
    // for that long.
    for (int waits = 0; n > 0;) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN) && waits++ < 500) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

void reply_n(int fd, const char *text, size_t n) { write_fully(fd, text, n); }

void reply(int fd, const char *text) { reply_n(fd, text, strlen(text)); }

// ---- The device channel: lines the board does not know go to the running firmware ----

struct DeviceChannel {
    static constexpr int MAX_PENDING = 64;
    int fd = -1;  // the board's end of this boot's channel
    struct Waiting {
        int slot;
        unsigned serial;
    } pending[MAX_PENDING];
    int head = 0, count = 0;
    // Grows when needed and is kept from boot to boot; only in_len is reset.
    char *in = nullptr;  // answers read so far
    size_t in_len = 0, in_cap = 0;
    bool ending = false;  // the boot is being ended: new lines wait for the next one
    struct Deferred {
        int slot;
        unsigned serial;
        char *line;
    } deferred[MAX_PENDING];
    int deferred_count = 0;
};

DeviceChannel devchan;

// The entry is removed even if its client has gone. Otherwise this answer would stay owed and
// every later one would reach the wrong client.
void devchan_answer_next(Control &c, const char *text, size_t n) {
    if (devchan.count == 0) {
        return;
    }
    DeviceChannel::Waiting w = devchan.pending[devchan.head];
    devchan.head = (devchan.head + 1) % DeviceChannel::MAX_PENDING;
    devchan.count--;
    if (c.fd[w.slot] >= 0 && c.serial[w.slot] == w.serial) {
        reply_n(c.fd[w.slot], text, n);
        reply_n(c.fd[w.slot], "\n", 1);
    }
}

// Sends one line to the firmware; its answer goes back to the client in slot i. A line that
// arrives while a reset is under way goes to the firmware of the next boot.
void devchan_forward(Control &c, int i, const char *cmd) {
    // A deferred line gets no reply yet; its answer comes from the next boot. When the list is
    // full or the copy fails, the line is handled as if no reset were under way.
    if (devchan.ending && devchan.deferred_count < DeviceChannel::MAX_PENDING) {
        char *copy = strdup(cmd);
        if (copy != nullptr) {
            devchan.deferred[devchan.deferred_count++] = {i, c.serial[i], copy};
            return;
        }
    }
    if (devchan.fd < 0) {
        reply(c.fd[i], "error firmware not running\n");
        return;
    }
    if (devchan.count == DeviceChannel::MAX_PENDING) {
        reply(c.fd[i], "error busy\n");
        return;
    }
    // The line, then its end; the firmware's channel thread reads continuously.
    bool ok = write_fully(devchan.fd, cmd, strlen(cmd)) && write_fully(devchan.fd, "\n", 1);
    if (!ok) {
        reply(c.fd[i], "error firmware not running\n");
        return;
    }
    // Queued only after the whole line is written, so a failed write leaves no entry waiting for
    // an answer. With head 62 and count 3, the tail is 65 % 64 = 1.
    int tail = (devchan.head + devchan.count) % DeviceChannel::MAX_PENDING;
    devchan.pending[tail] = {i, c.serial[i]};
    devchan.count++;
}

// Reads the firmware's answers and hands each complete line to the client that waits for it.
void devchan_read(Control &c) {
    char buf[65536];
    ssize_t r = read(devchan.fd, buf, sizeof buf);
    if (r <= 0) {
        return;  // the end of the channel is seen with the end of the boot
    }
    if (devchan.in_len + static_cast<size_t>(r) > devchan.in_cap) {
        // The capacity starts at 65536 and doubles: 60000 bytes held plus 10000 new ones give
        // 131072.
        size_t cap = devchan.in_cap < 65536 ? 65536 : devchan.in_cap;
        while (cap < devchan.in_len + static_cast<size_t>(r)) {
            cap *= 2;
        }
        char *bigger = static_cast<char *>(realloc(devchan.in, cap));
        if (bigger == nullptr) {
            return;
        }
        devchan.in = bigger;
        devchan.in_cap = cap;
    }
    memcpy(devchan.in + devchan.in_len, buf, static_cast<size_t>(r));
    devchan.in_len += static_cast<size_t>(r);
    // One read may hold several answers or only part of one. Each complete line is handed on
    // without its newline, and the unfinished rest moves to the front to be joined by the next
    // read.
    size_t start = 0;
    for (size_t k = 0; k < devchan.in_len; k++) {
        if (devchan.in[k] == '\n') {
            devchan_answer_next(c, devchan.in + start, k - start);
            start = k + 1;
        }
    }
    memmove(devchan.in, devchan.in + start, devchan.in_len - start);
    devchan.in_len -= start;
}

// A new boot has started: the lines that waited for it are sent.
void devchan_open(Control &c, int fd) {
    devchan.fd = fd;
    // Cleared before the waiting lines are sent, since devchan_forward would otherwise defer them
    // again.
    devchan.ending = false;
    set_nonblock(fd);
    int n = devchan.deferred_count;
    devchan.deferred_count = 0;
    for (int k = 0; k < n; k++) {
        DeviceChannel::Deferred d = devchan.deferred[k];
        // A client that left during the reset gets nothing sent on its behalf, but its copied line
        // is still freed.
        if (c.fd[d.slot] >= 0 && c.serial[d.slot] == d.serial) {
            devchan_forward(c, d.slot, d.line);
        }
        free(d.line);
    }
}

// The boot has ended: every client still waiting is told.
void devchan_close(Control &c) {
    if (devchan.fd >= 0) {
        close(devchan.fd);
        devchan.fd = -1;
    }
    // Half an answer from the ended boot must not become the start of the next boot's first
    // answer.
    devchan.in_len = 0;
    // Deferred lines are not touched here: they belong to the next boot and are sent by
    // devchan_open.
    while (devchan.count > 0) {
        static const char gone[] = "error firmware not running";
        devchan_answer_next(c, gone, sizeof gone - 1);
    }
}

// Answers what the board knows from the shared page and forwards the rest. For reset, power and
// quit it only returns the action: the "ok" means the request was accepted, and the poll loop then
// ends the firmware.
Next control_command(Control &c, int i, const char *cmd) {
    int fd = c.fd[i];
    char out[64 * 24 + 64];
    struct zn_board_shared *sp = shared_page;
    if (strcmp(cmd, "reset") == 0) {
        reply(fd, "ok\n");
        return Next::Reset;
    }
    if (strcmp(cmd, "power") == 0) {
        reply(fd, "ok\n");
        return Next::Power;
    }
    if (strcmp(cmd, "quit") == 0) {
        reply(fd, "ok\n");
        return Next::Quit;
    }
    if (strcmp(cmd, "button 0") == 0 || strcmp(cmd, "button 1") == 0) {
        // The BOOT button: held = its line driven low from outside, released = let go. A running
        // firmware's GPIO block takes it (so an edge interrupt sees it); otherwise the page does.
        bool held = cmd[7] == '0';
        if (devchan.fd >= 0 && !devchan.ending) {
            devchan_forward(c, i, held ? "gpio drive P1_13 low" : "gpio drive P1_13 release");
            return Next::None;
        }
        // Without a firmware to take the line, the state is kept in the shared page, so a button
        // held across a reset is seen by the next boot. A level of -1 lets the line go.
        zn_board_gpio_drive(ZN_BOARD_BOOT_PORT, ZN_BOARD_BOOT_LINE, held ? 0 : -1);
        reply(fd, "ok\n");
        return Next::None;
    }
    if (strcmp(cmd, "word") == 0) {
        snprintf(out, sizeof out, "ok %08x\n", __atomic_load_n(&sp->reset_word, __ATOMIC_ACQUIRE));
    } else if (strcmp(cmd, "cause") == 0) {
        snprintf(out, sizeof out, "ok %u\n", __atomic_load_n(&sp->reset_cause, __ATOMIC_ACQUIRE));
    } else if (strcmp(cmd, "boots") == 0) {
        snprintf(out, sizeof out, "ok %u\n", __atomic_load_n(&sp->boot_count, __ATOMIC_ACQUIRE));
    } else if (strcmp(cmd, "led") == 0) {
        // The most recent changes, oldest first: "ok N ms:level ...".
        uint32_t count = __atomic_load_n(&sp->led_count, __ATOMIC_ACQUIRE);
        uint32_t cap = sizeof sp->led / sizeof sp->led[0];
        // Once the ring has wrapped, only the last cap changes exist: with cap 10 and a count of
        // 12, the list starts at change 2, stored at index 2.
        uint32_t first = count > cap ? count - cap : 0;
        size_t pos = static_cast<size_t>(snprintf(out, sizeof out, "ok %u", count));
        // An entry takes at most 22 characters (a space, two numbers of up to 10 digits and a
        // colon), so stopping 24 bytes before the end keeps room for it and for the newline.
        for (uint32_t i = first; i < count && pos < sizeof out - 24; i++) {
            pos += static_cast<size_t>(snprintf(out + pos, sizeof out - pos, " %u:%u", sp->led[i % cap].uptime_ms,
                                                sp->led[i % cap].level));
        }
        snprintf(out + pos, sizeof out - pos, "\n");
    } else {
        devchan_forward(c, i, cmd);
        return Next::None;
    }
    reply(fd, out);
    return Next::None;
}

// Reads the control clients' lines; returns the first board action asked for.
Next control_read(Control &c, int i) {
    char buf[256];
    ssize_t r = read(c.fd[i], buf, sizeof buf);
    if (r <= 0) {
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            return Next::None;
        }
        close(c.fd[i]);
        c.fd[i] = -1;
        c.len[i] = 0;
        // Answers still owed to this client no longer match and are dropped when they arrive.
        c.serial[i]++;
        return Next::None;
    }
    Next next = Next::None;
    for (ssize_t k = 0; k < r; k++) {
        char ch = buf[k];
        if (ch == '\n') {
            c.line[i][c.len[i]] = 0;
            // Lines ended by carriage return and newline are accepted too.
            if (c.len[i] > 0 && c.line[i][c.len[i] - 1] == '\r') {
                c.line[i][c.len[i] - 1] = 0;
            }
            Next n = control_command(c, i, c.line[i]);
            // The remaining lines of this read are still handled after an action was asked for, so
            // each gets its reply.
            if (next == Next::None) {
                next = n;
            }
            c.len[i] = 0;
        } else if (c.len[i] < sizeof c.line[i] - 1) {
            c.line[i][c.len[i]++] = ch;
        }
    }
    return next;
}

void usage() {
    fprintf(stderr,
            "usage: [--flash PATH] [--rram PATH] [--pty | --socket PATH] [--control PATH] [--pace] "
            "[--printk-stderr] [--radio PATH]\n");
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // An option that needs a value but stands last matches no branch and ends in the error
        // below.
        bool has_value = i + 1 < argc;
        if (strcmp(a, "--flash") == 0 && has_value) {
            o.flash_path = argv[++i];
        } else if (strcmp(a, "--rram") == 0 && has_value) {
            o.rram_path = argv[++i];
        } else if (strcmp(a, "--socket") == 0 && has_value) {
            o.socket_path = argv[++i];
            o.endpoint = Endpoint::Socket;
        } else if (strcmp(a, "--control") == 0 && has_value) {
            o.control_path = argv[++i];
        } else if (strcmp(a, "--radio") == 0 && has_value) {
            o.radio_path = argv[++i];
        } else if (strcmp(a, "--pty") == 0) {
            o.endpoint = Endpoint::Pty;
        } else if (strcmp(a, "--pace") == 0) {
            o.pace = true;
        } else if (strcmp(a, "--printk-stderr") == 0) {
            o.printk_stderr = true;
        } else {
            fprintf(stderr, "board: unknown or incomplete option: %s\n", a);
            return false;
        }
    }
    const char *env = getenv("VELVANE_PACE");
    // The environment can only switch pacing on; any other value leaves the command line's choice.
    if (env != nullptr && strcmp(env, "1") == 0) {
        o.pace = true;
    }
    return true;
}

// Everything the board owns, closed in a child before the firmware starts.
struct BoardFds {
    int ep_in = -1, ep_out = -1;  // the console endpoint (stdio, pty master or socket client)
    int pty_slave_hold = -1;      // keeps the pty open while no client has it
    int listen_fd = -1;
    Control control;
};

void close_board_fds(BoardFds &b) {
    close(sig_pipe[0]);
    close(sig_pipe[1]);
    // Descriptors 0 to 2 stay open, as the firmware process may still print to standard error. A
    // pty or socket uses one descriptor for both directions, which is closed once.
    if (b.ep_in > 2) close(b.ep_in);
    if (b.ep_out > 2 && b.ep_out != b.ep_in) close(b.ep_out);
    if (b.pty_slave_hold >= 0) close(b.pty_slave_hold);
    if (b.listen_fd >= 0) close(b.listen_fd);
    if (b.control.listen_fd >= 0) close(b.control.listen_fd);
    for (int fd : b.control.fd) {
        if (fd >= 0) close(fd);
    }
}

// The board's handler is installed for these before the first fork, and each child undoes it for
// the same list.
const int handled_signals[] = {SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Turns the forked process into one boot of the firmware. It never returns into the board's loop:
// every path ends in _exit, which skips the atexit handler inherited from the board, so a child
// does not reset the user's terminal.
[[noreturn]] void run_child(BoardFds &fds, int console_fd, int devchan_fd, const Options &o, void (*entry)(void)) {
    for (int s : handled_signals) {
        // This comes before the pipe is closed, because the inherited handler would write to a
        // closed or reused descriptor. Keyboard signals reach the whole foreground process group,
        // so the child ignores SIGINT and SIGQUIT and leaves it to the board to end it.
        signal(s, (s == SIGINT || s == SIGQUIT) ? SIG_IGN : SIG_DFL);
    }
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_board_fds(fds);
    // Set before the kernel boots: the radio socket and the settings path are handed out only when
    // this is true.
    in_child = true;
    zn_host_kernel_boot();
    zn_host_console_set_pacing(o.pace);
    zn_host_printk_set_fd(o.printk_stderr ? 2 : -1);
    zn_host_console_set_fds(console_fd, console_fd);
    // Started before the firmware's entry, so the lines that devchan_open sends find a reader.
    zn_devchan_start(devchan_fd);
    int r = zn_host_run_interpreter_thread([](void *e) { reinterpret_cast<void (*)(void)>(e)(); },
                                           reinterpret_cast<void *>(entry));
    if (r != 0) {
        printk("board: cannot start the main thread (%d)\n", r);
        _exit(ZN_BOARD_EXIT_FATAL);
    }
    _exit(0);
}

// Flushes what the firmware wrote before the board ends (for at most about two seconds).
void final_flush(BoardFds &fds) {
    // 200 rounds of 10 ms. Each round writes at most 4096 bytes, so a full buffer of 65536 needs
    // at least 16 of them.
    for (int i = 0; i < 200 && from_child.len > 0 && fds.ep_out >= 0; i++) {
        struct pollfd p = {fds.ep_out, POLLOUT, 0};
        if (poll(&p, 1, 10) > 0 && !drain(from_child, fds.ep_out)) {
            break;
        }
    }
}

int setup_endpoint(const Options &o, BoardFds &fds) {
    if (o.endpoint == Endpoint::Pty) {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            fprintf(stderr, "board: cannot open a pseudo-terminal: %s\n", strerror(errno));
            return -1;
        }
        const char *name = ptsname(m);
        // While the board itself holds the slave open, reads on the master do not fail when the
        // last client closes it, so clients can come and go.
        int s = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (s < 0) {
            fprintf(stderr, "board: cannot open the pseudo-terminal's slave\n");
            return -1;
        }
        struct termios t;
        if (tcgetattr(s, &t) == 0) {
            // Without raw mode the terminal layer would echo the firmware's output back as input
            // and change line ends.
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        set_nonblock(m);
        fds.ep_in = fds.ep_out = m;
        fds.pty_slave_hold = s;
        printf("%s\n", name);
        // Standard output is fully buffered when it is a pipe, and whoever started the board waits
        // for this name.
        fflush(stdout);
        return 0;
    }
    if (o.endpoint == Endpoint::Socket) {
        // Only listens: ep_in and ep_out stay -1 until the poll loop accepts a client.
        fds.listen_fd = listen_unix(o.socket_path);
        return fds.listen_fd >= 0 ? 0 : -1;
    }
    fds.ep_in = 0;
    fds.ep_out = 1;
    if (isatty(0) && tcgetattr(0, &saved_termios) == 0) {
        struct termios t = saved_termios;
        // Raw mode passes Ctrl-C and Ctrl-Z on to the firmware as plain bytes. It also clears
        // ISIG, which is set again below for the quit key alone.
        cfmakeraw(&t);
        // Only Ctrl-\ keeps its signal: the way out of the board.
        t.c_lflag |= ISIG;
        t.c_cc[VINTR] = _POSIX_VDISABLE;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = 0x1c;
        termios_saved = true;
        atexit(restore_terminal);
        tcsetattr(0, TCSAFLUSH, &t);
    }
    return 0;
}

}  // namespace

struct zn_board_shared *zn_board_shared_page(void) { return shared_page != nullptr ? shared_page : &local_page; }

bool zn_board_is_child(void) { return in_child; }

// The board keeps the socket open but never accepts on it; only a firmware process gets the
// descriptor.
int zn_host_radio_listen_fd(void) { return in_child ? radio_listen_fd : -1; }

const char *zn_host_bt_settings_path(void) { return in_child ? bt_settings_path : nullptr; }

uint32_t *zn_board_reset_word(void) { return &zn_board_shared_page()->reset_word; }

uint32_t zn_board_reset_cause(void) { return __atomic_load_n(&zn_board_shared_page()->reset_cause, __ATOMIC_ACQUIRE); }

void zn_board_gpio_drive(unsigned port, unsigned line, int level) {
    struct zn_board_shared *sp = zn_board_shared_page();
    // The limits match the page's arrays and the 32-bit masks; a shift by 32 or more is undefined
    // in C++.
    if (port >= 3 || line >= 32) {
        return;
    }
    uint32_t bit = 1u << line;
    // Letting go clears only the driven bit. The old level stays in gpio_high, where it means
    // nothing until the line is driven again.
    if (level < 0) {
        __atomic_fetch_and(&sp->gpio_driven[port], ~bit, __ATOMIC_ACQ_REL);
        return;
    }
    if (level) {
        __atomic_fetch_or(&sp->gpio_high[port], bit, __ATOMIC_ACQ_REL);
    } else {
        __atomic_fetch_and(&sp->gpio_high[port], ~bit, __ATOMIC_ACQ_REL);
    }
    __atomic_fetch_or(&sp->gpio_driven[port], bit, __ATOMIC_ACQ_REL);
}

uint32_t zn_board_boot_count(void) { return __atomic_load_n(&zn_board_shared_page()->boot_count, __ATOMIC_ACQUIRE); }

void zn_board_led_log(int level) {
    struct zn_board_shared *sp = zn_board_shared_page();
    // The atomic add gives each caller its own index, so two threads that log at once do not write
    // the same entry.
    uint32_t i = __atomic_fetch_add(&sp->led_count, 1u, __ATOMIC_ACQ_REL);
    uint32_t cap = sizeof sp->led / sizeof sp->led[0];
    sp->led[i % cap].uptime_ms = static_cast<uint32_t>(k_uptime_get());
    sp->led[i % cap].level = level ? 1u : 0u;
}

// A reboot is just the end of this process with a special status; the board's loop reads it and
// forks the next boot. Nothing of the process survives but the files and the shared page.
void sys_reboot(int type) {
    _exit(type == SYS_REBOOT_COLD ? ZN_BOARD_EXIT_COLD : ZN_BOARD_EXIT_WARM);
}

void k_panic(void) {
    printk("kernel panic\n");
    _exit(ZN_BOARD_EXIT_FATAL);
}

void k_oops(void) {
    printk("kernel oops\n");
    _exit(ZN_BOARD_EXIT_FATAL);
}

// Sets up the shared page, files, signals and endpoints once, then runs one firmware process per
// pass of the outer loop. The inner loop moves bytes until that process is gone and its output is
// read; the requested action or the exit status then decides between another boot and the end.
int zn_board_main(int argc, char **argv, void (*firmware_entry)(void)) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    void *page = mmap(nullptr, sizeof(struct zn_board_shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        fprintf(stderr, "board: cannot map the shared page\n");
        return 1;
    }
    shared_page = static_cast<struct zn_board_shared *>(page);
    *shared_page = local_page;
    // Each pass of the boot loop adds one before the fork, so the first boot reads 1.
    shared_page->boot_count = 0;

    char rram_default[4096];
    const char *rram_path = o.rram_path;
    if (rram_path == nullptr) {
        snprintf(rram_default, sizeof rram_default, "%s.rram", o.flash_path);
        rram_path = rram_default;
    }
    int r = zn_host_flash_open(&zn_device_mx25r64, o.flash_path);
    if (r != 0) {
        fprintf(stderr, "board: cannot use the flash file %s: %s\n", o.flash_path, strerror(-r));
        return 1;
    }
    r = zn_host_flash_open(&zn_device_rram, rram_path);
    if (r != 0) {
        fprintf(stderr, "board: cannot use the internal memory file %s: %s\n", rram_path, strerror(-r));
        return 1;
    }

    snprintf(bt_settings_path, sizeof bt_settings_path, "%s.bt", o.flash_path);
    if (o.radio_path != nullptr) {
        // Listens for the whole life of the board: each boot's firmware accepts on it.
        radio_listen_fd = listen_unix(o.radio_path);
        if (radio_listen_fd < 0) {
            return 1;
        }
    }

    if (pipe2(sig_pipe, O_CLOEXEC) != 0) {
        return 1;
    }
    set_nonblock(sig_pipe[0]);
    set_nonblock(sig_pipe[1]);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : handled_signals) {
        sigaction(s, &sa, nullptr);
    }
    // Writing to a client that has gone then returns an error, which drain and write_fully handle,
    // instead of ending the board.
    signal(SIGPIPE, SIG_IGN);

    static BoardFds fds;  // the control lines are large: not on the stack
    if (setup_endpoint(o, fds) != 0) {
        return 1;
    }
    if (o.control_path != nullptr) {
        fds.control.listen_fd = listen_unix(o.control_path);
        if (fds.control.listen_fd < 0) {
            restore_terminal();
            return 1;
        }
    }

    // The first boot counts as a power-on; later passes set the cause from what ended the boot
    // before.
    uint32_t cause = RESET_POR;
    bool ep_in_open = true;
    int exit_status = 0;
    for (;;) {
        // ---- One boot ----
        shared_page->reset_cause = cause;
        shared_page->boot_count++;
        led_dark_at_reset();
        // Input the ended boot never took is dropped. from_child is kept, so the last output of
        // that boot still reaches the console.
        to_child.len = 0;
        int sv[2], dv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            exit_status = 1;
            break;
        }
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dv) != 0) {
            close(sv[0]);
            close(sv[1]);
            exit_status = 1;
            break;
        }
        // Taken before the fork, as the child compares it with its parent's pid.
        pid_t board_pid = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            exit_status = 1;
            break;
        }
        if (pid == 0) {
            // The firmware ends with its board, even a killed one, so that no two processes
            // ever write one flash image; a board gone before this line is seen by its pid.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != board_pid) {
                _exit(1);
            }
            close(sv[0]);
            close(dv[0]);
            // The child's end stays open across exec-less start-up; drop close-on-exec anyway.
            fcntl(sv[1], F_SETFD, 0);
            run_child(fds, sv[1], dv[1], o, firmware_entry);
        }
        // The board must give up its copies of the child's ends, or it would never see end of file
        // when the firmware dies.
        close(sv[1]);
        close(dv[1]);
        devchan_open(fds.control, dv[0]);
        int child_fd = sv[0];
        set_nonblock(child_fd);
        bool child_eof = false;
        bool reaped = false;
        int status = 0;
        Next next = Next::None;
        bool killed = false;

        // Both are needed: the exit status says what comes next, and output written just before
        // the end is still in the socket after the process is gone.
        while (!(reaped && child_eof)) {
            struct pollfd p[16];
            int n = 0;
            p[n++] = {sig_pipe[0], POLLIN, 0};
            int i_child = -1, i_in = -1, i_out = -1, i_listen = -1, i_ctl = -1, i_cli0 = -1, i_dev = -1;
            if (!child_eof) {
                i_child = n;
                // Asking for input only while there is room makes a fast firmware wait for a slow
                // console instead of losing bytes. Asking for output only when bytes are queued
                // keeps poll from returning at once every time.
                p[n++] = {child_fd, static_cast<short>((from_child.space() > 0 ? POLLIN : 0) |
                                                       (to_child.len > 0 ? POLLOUT : 0)), 0};
            }
            if (fds.ep_in >= 0 && ep_in_open && to_child.space() > 0) {
                i_in = n;
                p[n++] = {fds.ep_in, POLLIN, 0};
            }
            if (fds.ep_out >= 0 && from_child.len > 0) {
                i_out = n;
                p[n++] = {fds.ep_out, POLLOUT, 0};
            }
            if (fds.listen_fd >= 0) {
                i_listen = n;
                p[n++] = {fds.listen_fd, POLLIN, 0};
            }
            if (fds.control.listen_fd >= 0) {
                i_ctl = n;
                p[n++] = {fds.control.listen_fd, POLLIN, 0};
            }
            // All slots get an entry, free ones too, so client c is always at i_cli0 + c.
            i_cli0 = n;
            for (int c = 0; c < Control::MAX_CLIENTS; c++) {
                p[n++] = {fds.control.fd[c], POLLIN, 0};  // negative descriptors are skipped
            }
            if (devchan.fd >= 0) {
                i_dev = n;
                p[n++] = {devchan.fd, POLLIN, 0};
            }
            if (poll(p, static_cast<nfds_t>(n), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (p[0].revents & POLLIN) {
                unsigned char sigs[32];
                ssize_t k = read(sig_pipe[0], sigs, sizeof sigs);
                for (ssize_t j = 0; j < k; j++) {
                    int s = sigs[j];
                    // The first reset or power request wins, and a quit replaces either. SIGCHLD
                    // needs no branch: its byte only wakes the loop for the waitpid below.
                    if (s == SIGUSR1 && next == Next::None) {
                        next = Next::Reset;
                    } else if (s == SIGUSR2 && next == Next::None) {
                        next = Next::Power;
                    } else if (s == SIGTERM || s == SIGINT || s == SIGHUP || s == SIGQUIT) {
                        next = Next::Quit;
                    }
                }
            }
            if (!reaped) {
                // Asked in every round without waiting, so a lost or merged SIGCHLD byte cannot
                // hide the end of the child.
                pid_t w = waitpid(pid, &status, WNOHANG);
                if (w == pid) {
                    reaped = true;
                }
            }
            if (i_child >= 0 && (p[i_child].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!fill(from_child, child_fd)) {
                    child_eof = true;
                }
            }
            if (i_child >= 0 && !child_eof && (p[i_child].revents & POLLOUT)) {
                drain(to_child, child_fd);
            }
            if (i_in >= 0 && (p[i_in].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!fill(to_child, fds.ep_in)) {
                    if (o.endpoint == Endpoint::Socket) {
                        close(fds.ep_in);
                        fds.ep_in = fds.ep_out = -1;
                    } else {
                        ep_in_open = false;  // standard input ended: the line stays quiet
                    }
                }
            }
            if (i_out >= 0 && (p[i_out].revents & (POLLOUT | POLLERR | POLLHUP))) {
                if (!drain(from_child, fds.ep_out)) {
                    from_child.len = 0;  // nobody listens: the bytes are lost
                    if (o.endpoint == Endpoint::Socket) {
                        close(fds.ep_out);
                        fds.ep_in = fds.ep_out = -1;
                    }
                }
            }
            if (o.endpoint == Endpoint::Socket && fds.ep_out < 0) {
                from_child.len = 0;  // no client: output is lost, as on an unconnected line
            }
            // Accepted after the old client's events are handled, so those results are never
            // applied to the new descriptor.
            if (i_listen >= 0 && (p[i_listen].revents & POLLIN)) {
                int c = accept4(fds.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    if (fds.ep_in >= 0) {
                        close(fds.ep_in);  // a new client replaces the old one
                    }
                    fds.ep_in = fds.ep_out = c;
                }
            }
            if (i_ctl >= 0 && (p[i_ctl].revents & POLLIN)) {
                int c = accept4(fds.control.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    bool placed = false;
                    // A client placed here is not read in this round: its slot was polled with a
                    // negative descriptor, for which poll reports no events.
                    for (int k = 0; k < Control::MAX_CLIENTS && !placed; k++) {
                        if (fds.control.fd[k] < 0) {
                            fds.control.fd[k] = c;
                            fds.control.len[k] = 0;
                            placed = true;
                        }
                    }
                    if (!placed) {
                        reply(c, "error busy\n");
                        close(c);
                    }
                }
            }
            if (i_dev >= 0 && (p[i_dev].revents & (POLLIN | POLLHUP | POLLERR))) {
                devchan_read(fds.control);
            }
            for (int c = 0; c < Control::MAX_CLIENTS; c++) {
                if (fds.control.fd[c] >= 0 && (p[i_cli0 + c].revents & (POLLIN | POLLHUP | POLLERR))) {
                    Next nx = control_read(fds.control, c);
                    // As with the signals, a quit overrides a pending reset or power request, and
                    // those do not override each other.
                    if (nx == Next::Quit || (nx != Next::None && next == Next::None)) {
                        next = nx;
                    }
                }
            }
            // SIGKILL gives the firmware no chance to clean up, as with a real reset line. Once
            // the child is reaped its pid may belong to another process, so it must not be
            // signalled then.
            if (next != Next::None && !reaped && !killed) {
                kill(pid, SIGKILL);
                killed = true;
            }
            // A quit is left out because no boot follows it: a line deferred then would never be
            // answered.
            devchan.ending = (next != Next::None && next != Next::Quit) || reaped || child_eof;
        }
        close(child_fd);
        devchan_close(fds.control);

        // ---- What the next boot is ----
        if (next == Next::Quit) {
            exit_status = 0;
            break;
        }
        // Requests are tested before the exit status, because a child killed by the board would
        // otherwise be reported as a crash. A pin reset keeps the reset word.
        if (next == Next::Reset) {
            cause = RESET_PIN;
            continue;
        }
        if (next == Next::Power) {
            cause = RESET_POR;
            // The word lasts through resets but not through a loss of power.
            shared_page->reset_word = 0;
            continue;
        }
        if (WIFEXITED(status)) {
            int code = WEXITSTATUS(status);
            // Both kinds of reboot start the next boot with the same cause. Any other status ends
            // the board, which passes it on as its own.
            if (code == ZN_BOARD_EXIT_WARM || code == ZN_BOARD_EXIT_COLD) {
                cause = RESET_SOFTWARE;
                continue;
            }
            exit_status = code;
            if (code != 0) {
                fprintf(stderr, "board: firmware halted (status %d)\n", code);
            }
        } else if (WIFSIGNALED(status)) {
            fprintf(stderr, "board: firmware crashed (signal %d)\n", WTERMSIG(status));
            // The shell's convention: a segmentation fault, signal 11, gives 139.
            exit_status = 128 + WTERMSIG(status);
        } else {
            exit_status = 1;
        }
        break;
    }

    // The last output is written while the terminal is still raw, as the firmware expects; the
    // user's settings come back after it.
    final_flush(fds);
    restore_terminal();
    if (o.socket_path != nullptr) {
        unlink(o.socket_path);
    }
    if (o.control_path != nullptr) {
        unlink(o.control_path);
    }
    zn_host_flash_close(&zn_device_mx25r64);
    zn_host_flash_close(&zn_device_rram);
    return exit_status;
}
