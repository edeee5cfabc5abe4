// zn-run: the host build's test tool. Runs one Python program in a fresh interpreter, as CPython's
// command line does: `zn-run FILE.py [ARG ...]` or `zn-run -c SOURCE`. The program's output goes
// to standard output (the console UART of the host board); an uncaught exception prints its
// traceback and the exit status is 1; SystemExit gives its value as the status.
//
// As on the board, the drive on the external flash is mounted at "/" (created with its first
// files when the flash holds none) and sys.path is ["", "/", "/lib"]. The flash is fresh
// erased memory for each run unless `--flash PATH` names a file to use and keep; `--no-drive` runs
// without a drive.
// `zn-run` alone runs the REPL (friendly and raw) on the console, standard input and output in raw
// mode when they are a terminal, until Ctrl-D at an empty prompt (status 0) or a SystemExit
// (status: its value).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "zn_host.h"
#include <zephyr/device.h>

// The sizes a program run starts with on the board (settings.toml defaults).
static constexpr size_t PYSTACK_SIZE = 2048;
static constexpr size_t HEAP_START_SIZE = 8192;
// Machine stack kept free below the interpreter's own limit check.
static constexpr size_t STACK_MARGIN = 2048;

struct run_request {
    const char *path;   // the program file, or null with source
    const char *source; // -c text
    bool repl;          // neither: the REPL on the console
    int argc;           // sys.argv
    char **argv;
    bool drive;         // a flash file is attached: mount the drive
    int status;
};

// Mounts the drive as the firmware's start-up does (the flash layer's diagnostics are kept off
// the program's output) and puts "/" and "/lib" on sys.path.
static bool mount_drive(void) {
    int devnull = open("/dev/null", O_WRONLY);
    zn_host_printk_set_fd(devnull);
    bool ok = filesystem_init(true, false);
    if (ok) {
        // A new drive was just written: put it on the flash and hand the page cache back, so the
        // program starts with the whole port heap, as it does on the board after the first flush.
        filesystem_flush();
    }
    zn_host_printk_set_fd(-1);
    if (devnull >= 0) {
        close(devnull);
    }
    if (!ok) {
        return false;
    }
    zn_obj_t path = ZN_STATE_VM(sys_mutable)[0];
    zn_obj_list_append(path, ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_));
    zn_obj_list_append(path, ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_lib));
    return true;
}

// Reads a whole host file into a heap buffer (the host tool's own file access; the board reads
// its programs through the drive).
static char *read_host_file(const char *path, size_t *len) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char *buf = static_cast<char *>(m_malloc(size + 1));
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[got] = '\0';
    *len = got;
    return buf;
}

static void run_program(run_request *req) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // sys.argv: the program's name and its arguments.
        zn_obj_t argv = ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_sys_argv_obj));
        for (int i = 0; i < req->argc; i++) {
            zn_obj_list_append(argv, zn_obj_new_str_from_cstr(req->argv[i]));
        }
        zn_lexer_t *lex;
        if (req->source != nullptr) {
            lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, req->source, strlen(req->source), 0);
        } else {
            size_t len;
            char *text = read_host_file(req->path, &len);
            if (text == nullptr) {
                fprintf(stderr, "zn-run: can't open file '%s'\n", req->path);
                req->status = 2;
                nlr_pop();
                return;
            }
            lex = zn_lexer_new_from_str_len(qstr_from_str(req->path), text, len, len + 1);
            zn_store_global(ZN_QSTR___file__, ZN_OBJ_NEW_QSTR(lex->source_name));
        }
        zn_parse_compile_execute(lex, ZN_PARSE_FILE_INPUT, &ZN_STATE_VM(dict_main), &ZN_STATE_VM(dict_main));
        nlr_pop();
        req->status = 0;
        return;
    }
    zn_obj_t exc = static_cast<zn_obj_t>(nlr.ret_val);
    if (zn_obj_exception_match(exc, ZN_OBJ_FROM_PTR(&zn_type_SystemExit))) {
        req->status = pyexec_system_exit_value(exc);
        return;
    }
    pyexec_print_protected(exc, true);
    req->status = 1;
}

// The REPL loop on the console until Ctrl-D at an empty prompt or a SystemExit. A reload request
// starts the REPL again.
static void run_repl(run_request *req) {
    readline_init0();
    for (;;) {
        int ret = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
        if (ret & PYEXEC_EXIT_FORCED) {
            req->status = ret & 0xff;
            return;
        }
    }
}

static void interpreter_main(void *arg) {
    run_request *req = static_cast<run_request *>(arg);
    zn_host_kernel_boot();
    serial_early_init();

    zn_stack_ctrl_init();
    zn_stack_set_limit(ZN_HOST_MAIN_STACK_SIZE - STACK_MARGIN - ZN_HOST_STACK_EXTRA_MARGIN);
    void *pystack = port_malloc(PYSTACK_SIZE, false);
    void *heap = port_malloc(HEAP_START_SIZE, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "zn-run: no memory for the interpreter\n");
        req->status = 2;
        return;
    }
    zn_pystack_init(pystack, static_cast<byte *>(pystack) + PYSTACK_SIZE);
    gc_init(heap, static_cast<byte *>(heap) + HEAP_START_SIZE);
    zn_init();
    if (req->drive && !mount_drive()) {
        fprintf(stderr, "zn-run: can't mount the drive\n");
    }
    if (req->repl) {
        run_repl(req);
    } else {
        zn_hal_set_interrupt_char(3);
        run_program(req);
        zn_hal_set_interrupt_char(-1);
    }
    if (filesystem_present()) {
        // Whatever the program wrote reaches the flash file.
        filesystem_flush();
    }
    gc_sweep_all();
    zn_deinit();
}

static int usage(void) {
    fprintf(stderr, "usage: zn-run [--flash PATH | --no-drive] FILE.py [ARG ...]\n"
                    "       zn-run [--flash PATH | --no-drive] -c SOURCE\n"
                    "       zn-run [--flash PATH | --no-drive]   (the REPL)\n");
    return 2;
}

// A terminal on standard input is put in raw mode for the REPL (every key reaches the console as
// a byte, Ctrl-C included) and restored at the end.
static struct termios saved_termios;
static bool termios_saved;

static void restore_terminal(void) {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    }
}

static void raw_terminal(void) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
        return;
    }
    termios_saved = true;
    struct termios raw = saved_termios;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

// Attaches the external flash: the named file, or fresh erased memory that no file keeps.
static bool attach_flash(const char *flash_path) {
    const struct device *flash = DEVICE_DT_GET(DT_NODELABEL(mx25r64));
    if (flash_path != nullptr) {
        return zn_host_flash_open(flash, flash_path) == 0;
    }
    return zn_host_flash_open_erased(flash) == 0;
}

int main(int argc, char **argv) {
    run_request req = {};
    const char *flash_path = nullptr;
    bool drive = true;
    while (argc >= 2) {
        if (argc >= 3 && strcmp(argv[1], "--flash") == 0) {
            flash_path = argv[2];
            argc -= 2;
            argv += 2;
        } else if (strcmp(argv[1], "--no-drive") == 0) {
            drive = false;
            argc -= 1;
            argv += 1;
        } else {
            break;
        }
    }
    if (argc >= 3 && strcmp(argv[1], "-c") == 0) {
        req.source = argv[2];
        static char dash_c[] = "-c";
        argv[2] = dash_c;
        req.argc = argc - 2;
        req.argv = argv + 2;
    } else if (argc >= 2 && argv[1][0] != '-') {
        req.path = argv[1];
        req.argc = argc - 1;
        req.argv = argv + 1;
    } else if (argc == 1) {
        req.repl = true;
        static char name[] = "";
        static char *repl_argv[] = {name};
        req.argc = 0;
        req.argv = repl_argv;
        raw_terminal();
    } else {
        return usage();
    }
    if (drive && !attach_flash(flash_path)) {
        fprintf(stderr, "zn-run: can't open the flash file\n");
        return 2;
    }
    req.drive = drive;
    // The console UART is this process's standard input and output.
    zn_host_console_set_fds(STDIN_FILENO, STDOUT_FILENO);
    if (zn_host_run_interpreter_thread(interpreter_main, &req) != 0) {
        fprintf(stderr, "zn-run: can't start the interpreter thread\n");
        restore_terminal();
        return 2;
    }
    restore_terminal();
    return req.status;
}
