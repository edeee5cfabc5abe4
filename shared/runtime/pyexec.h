// Running Python source (a text buffer, a file or the console) and the two REPL loops on the
// console: the friendly REPL for people and the raw REPL (with raw paste) for host tools.
#pragma once

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

typedef enum {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// Which REPL the main loop offers; survives program runs and soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

typedef struct _pyexec_result_t {
    int return_code;
    zn_obj_t exception;        // the uncaught exception, or null
    int exception_line;        // of the innermost traceback entry, -1 when none
    char exception_filename[33];
} pyexec_result_t;

// Exit codes.
#define PYEXEC_EXIT_FORCED (0x100)            // SystemExit (OR its value) or Ctrl-D in a REPL
#define PYEXEC_EXIT_NO_ERROR_RELOAD (0x400)   // tested by the main loop, never produced here
#define PYEXEC_EXIT_RELOAD (0x800)            // the reload request ended the run
#define PYEXEC_EXIT_EXCEPTION (1)
#define PYEXEC_EXIT_KEYBOARD_INTERRUPT (0x82)

// Exec flags.
#define EXEC_PRINT_EOF (0x01)      // 0x04 after the run and at the very end (raw-REPL framing)
#define EXEC_IS_REPL (0x04)        // compile as interactive input
#define EXEC_SOURCE_VSTR (0x10)    // source is a vstr_t
#define EXEC_SOURCE_FILE (0x20)    // source is a NUL-terminated file name
#define EXEC_SOURCE_READER (0x40)  // source is a zn_reader_t
#define EXEC_NO_INTERRUPT (0x80)   // do not arm Ctrl-C while running

// The banner of the friendly REPL.
#define PYEXEC_BANNER "Plenwick Velvane 10.4.0-alpha.2 on 2026-09-16; nRF54L15 DK with nrf54l05"

int parse_compile_execute(const void *source, zn_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result);
int pyexec_file(const char *filename, pyexec_result_t *result);
// SystemExit's part of the exit code (0..255), read without raising; a value that is not an int
// is printed.
int pyexec_system_exit_value(zn_obj_t exc);
// Prints obj (as an uncaught exception with its traceback, or as str) under a handler of its own.
void pyexec_print_protected(zn_obj_t obj, bool as_exception);
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

// The console as a byte source for raw paste, with its flow-control window.
typedef struct _zn_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
} zn_reader_stdin_t;

int zn_reader_stdin_readbyte(void *data);
void zn_reader_stdin_close(void *data);
