// Running code and the REPL loops on the console.
//
// The functions here push exception handlers (nlr), so their frames hold plain data only.
#include "shared/runtime/pyexec.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

// Raw paste: the host may send this many bytes before it waits for the next 0x01.
static constexpr uint16_t RAW_PASTE_WINDOW = 128;

static void tx(const char *s) { zn_hal_stdout_tx_str(s); }
static void tx_byte(char c) { zn_hal_stdout_tx_strn(&c, 1); }

// Printing under a handler of its own: an exception raised while printing (say by a __str__, or
// for want of memory) does not escape from code that already handles one; a short line with the
// object's type name stands in for what could not be printed.
void pyexec_print_protected(zn_obj_t obj, bool as_exception) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (as_exception) {
            zn_obj_print_exception(&zn_plat_print, obj);
        } else {
            zn_obj_print_helper(&zn_plat_print, obj, PRINT_STR);
            zn_print_str(&zn_plat_print, "\n");
        }
        nlr_pop();
    } else {
        zn_printf(&zn_plat_print, "\n<%s>\n", zn_obj_get_type_str(obj));
    }
}

// SystemExit's part of the exit code: None 0, an int its value, anything else printed and 1.
// Only the low eight bits are kept, so an exit value never reads as a reload request.
int pyexec_system_exit_value(zn_obj_t exc) {
    zn_obj_t val = zn_obj_exception_get_value(exc);
    if (val == zn_const_none) {
        return 0;
    }
    zn_int_t v;
    if (zn_obj_is_small_int(val)) {
        v = ZN_OBJ_SMALL_INT_VALUE(val);
    } else if (zn_obj_is_bool(val)) {
        v = val == zn_const_true;
    } else if (zn_obj_is_type(val, &zn_type_int)) {
        v = zn_obj_int_get_truncated(val);
    } else {
        pyexec_print_protected(val, false);
        return 1;
    }
    return static_cast<int>(static_cast<zn_uint_t>(v) & 0xff);
}

int parse_compile_execute(const void *source, zn_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_lexer_t *lex;
        if (exec_flags & EXEC_SOURCE_VSTR) {
            const vstr_t *vstr = static_cast<const vstr_t *>(source);
            lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_stdin_gt_, vstr->buf, vstr->len, 0);
        } else if (exec_flags & EXEC_SOURCE_READER) {
            lex = zn_lexer_new(ZN_QSTR__lt_stdin_gt_, *static_cast<const zn_reader_t *>(source));
        } else {
            lex = zn_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
        }
        qstr source_name = lex->source_name;
        if (input_kind == ZN_PARSE_FILE_INPUT) {
            zn_store_global(ZN_QSTR___file__, ZN_OBJ_NEW_QSTR(source_name));
        }
        zn_parse_tree_t parse_tree = zn_parse(lex, input_kind);
        zn_obj_t module_fun = zn_compile(&parse_tree, source_name, (exec_flags & EXEC_IS_REPL) != 0);
        if (input_kind == ZN_PARSE_FILE_INPUT) {
            gc_collect();
        }
        if (!(exec_flags & EXEC_NO_INTERRUPT)) {
            zn_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        zn_call_function_0(module_fun);
        zn_hal_set_interrupt_char(-1);
        // A Ctrl-C that came in at the very end is raised now.
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        ret = 0;
        if (exec_flags & EXEC_PRINT_EOF) {
            tx_byte(0x04);
        }
    } else {
        zn_hal_set_interrupt_char(-1);
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_SOURCE_READER) {
            const zn_reader_t *reader = static_cast<const zn_reader_t *>(source);
            reader->close(reader->data);
        }
        if (exec_flags & EXEC_PRINT_EOF) {
            tx_byte(0x04);
        }
        zn_obj_t exc = static_cast<zn_obj_t>(nlr.ret_val);
        if (zn_obj_exception_match(exc, ZN_OBJ_FROM_PTR(&zn_type_SystemExit))) {
            ret = PYEXEC_EXIT_FORCED | pyexec_system_exit_value(exc);
        } else if (exc == ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_reload_exception))) {
            ret = PYEXEC_EXIT_RELOAD;
        } else {
            pyexec_print_protected(exc, true);
            ret = zn_obj_exception_match(exc, ZN_OBJ_FROM_PTR(&zn_type_KeyboardInterrupt))
                      ? PYEXEC_EXIT_KEYBOARD_INTERRUPT
                      : PYEXEC_EXIT_EXCEPTION;
        }
        if (result != nullptr) {
            result->exception = exc;
            result->exception_line = -1;
            result->exception_filename[0] = '\0';
            if (zn_obj_is_exception_instance(exc)) {
                size_t n;
                size_t *values;
                zn_obj_exception_get_traceback(exc, &n, &values);
                if (n >= 3) {
                    // The first entry: (file, line, block).
                    result->exception_line = static_cast<int>(values[1]);
                    size_t name_len;
                    const byte *name = qstr_data(values[0], &name_len);
                    if (name_len > sizeof(result->exception_filename) - 1) {
                        name_len = sizeof(result->exception_filename) - 1;
                    }
                    memcpy(result->exception_filename, name, name_len);
                    result->exception_filename[name_len] = '\0';
                }
            }
        }
    }
    if (result != nullptr) {
        result->return_code = ret;
        if (ret == 0) {
            result->exception = ZN_OBJ_NULL;
            result->exception_line = -1;
            result->exception_filename[0] = '\0';
        }
    }
    if (exec_flags & EXEC_PRINT_EOF) {
        tx_byte(0x04);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, ZN_PARSE_FILE_INPUT, EXEC_SOURCE_FILE, result);
}

// ---- Raw paste: the console as a byte source with flow control ----

int zn_reader_stdin_readbyte(void *data) {
    zn_reader_stdin_t *reader = static_cast<zn_reader_stdin_t *>(data);
    if (reader->eof) {
        return ZN_READER_EOF;
    }
    int c = zn_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        tx_byte(0x04);
        if (c == CHAR_CTRL_C) {
            zn_obj_exception_t *kbd = &ZN_STATE_VM(zn_kbd_exception);
            zn_obj_exception_clear_traceback(ZN_OBJ_FROM_PTR(kbd));
            nlr_raise(ZN_OBJ_FROM_PTR(kbd));
        }
        return ZN_READER_EOF;
    }
    if (--reader->window_remain == 0) {
        // The host may send the next window.
        tx_byte(0x01);
        reader->window_remain = reader->window_max;
    }
    return c;
}

void zn_reader_stdin_close(void *data) {
    zn_reader_stdin_t *reader = static_cast<zn_reader_stdin_t *>(data);
    if (!reader->eof) {
        // Ended early (an input error): tell the host, and swallow the rest of its data.
        reader->eof = true;
        tx_byte(0x04);
        for (;;) {
            int c = zn_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
                break;
            }
        }
    }
}

// ---- Console input under a handler ----

// One console byte; false when an exception (one pended by a background task, say) was raised
// while waiting: it is cleared, and printed when print is set.
static bool console_byte(int *c, bool print) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *c = zn_hal_stdin_rx_chr();
        nlr_pop();
        return true;
    }
    zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    if (print) {
        tx("\r\n");
        pyexec_print_protected(static_cast<zn_obj_t>(nlr.ret_val), true);
    }
    return false;
}

// readline under the REPL's handler: an exception raised while reading is printed with its
// traceback, and the line read so far goes on as if Enter had been pressed (an empty one starts
// the next input).
static int readline_protected(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, prompt);
        nlr_pop();
        return ret;
    }
    zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    tx("\r\n");
    pyexec_print_protected(static_cast<zn_obj_t>(nlr.ret_val), true);
    return 0;
}

// ---- Raw REPL ----

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    tx("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        vstr_reset(&line);
        tx(">");
        for (;;) {
            int c;
            if (!console_byte(&c, false)) {
                continue;
            }
            if (c == CHAR_CTRL_A) {
                if (line.len == 2 && line.buf[0] == CHAR_CTRL_E && line.buf[1] == 'A') {
                    // Raw paste: "R", 0x01 (accepted), the window size (little-endian), 0x01.
                    static const char accept[] = {'R', 0x01, static_cast<char>(RAW_PASTE_WINDOW & 0xff),
                                                  static_cast<char>(RAW_PASTE_WINDOW >> 8), 0x01};
                    zn_hal_stdout_tx_strn(accept, sizeof(accept));
                    zn_reader_stdin_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
                    zn_reader_t reader = {&state, zn_reader_stdin_readbyte, zn_reader_stdin_close};
                    int ret = parse_compile_execute(&reader, ZN_PARSE_FILE_INPUT, EXEC_SOURCE_READER | EXEC_PRINT_EOF,
                                                    nullptr);
                    if (ret & PYEXEC_EXIT_FORCED) {
                        vstr_clear(&line);
                        return ret;
                    }
                    break;
                }
                if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                    // A raw-paste request this REPL does not know: refused.
                    static const char refuse[] = {'R', 0x00};
                    zn_hal_stdout_tx_strn(refuse, sizeof(refuse));
                    break;
                }
                tx("raw REPL; CTRL-B to exit\r\n");
                break;
            } else if (c == CHAR_CTRL_B) {
                tx("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            } else if (c == CHAR_CTRL_C) {
                vstr_reset(&line);
            } else if (c == CHAR_CTRL_D) {
                tx("OK");
                if (line.len == 0) {
                    tx("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_EXIT_FORCED;
                }
                int ret = parse_compile_execute(&line, ZN_PARSE_FILE_INPUT, EXEC_SOURCE_VSTR | EXEC_PRINT_EOF, nullptr);
                if (ret & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) {
                    vstr_clear(&line);
                    return ret;
                }
                break;
            } else {
                vstr_add_byte(&line, static_cast<byte>(c));
            }
        }
    }
}

// ---- Friendly REPL ----

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);

    for (;;) {
        // The banner (again after Ctrl-B).
        tx("\r\n");
        tx(PYEXEC_BANNER);
        tx("\r\n");

        bool show_banner = false;
        while (!show_banner) {
            if (ZN_STATE_THREAD(gc_lock_depth) != 0) {
                ZN_STATE_THREAD(gc_lock_depth) = 0;
            }
            vstr_reset(&line);
            int ret = readline_protected(&line, ">>> ");
            bool run = false;
            zn_parse_input_kind_t input_kind = ZN_PARSE_SINGLE_INPUT;

            if (ret == CHAR_CTRL_A) {
                tx("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            } else if (ret == CHAR_CTRL_B) {
                tx("\r\n");
                show_banner = true;
            } else if (ret == CHAR_CTRL_C) {
                tx("\r\n");
            } else if (ret == CHAR_CTRL_D) {
                tx("\r\n");
                vstr_clear(&line);
                return PYEXEC_EXIT_FORCED;
            } else if (ret == CHAR_CTRL_E) {
                tx("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
                vstr_reset(&line);
                for (;;) {
                    int c;
                    if (!console_byte(&c, true)) {
                        break; // abandoned
                    }
                    if (c == CHAR_CTRL_C) {
                        tx("\r\n");
                        break;
                    }
                    if (c == CHAR_CTRL_D) {
                        tx("\r\n");
                        run = true;
                        input_kind = ZN_PARSE_FILE_INPUT;
                        break;
                    }
                    vstr_add_byte(&line, static_cast<byte>(c));
                    if (c == '\r') {
                        tx("\r\n=== ");
                    } else {
                        tx_byte(static_cast<char>(c));
                    }
                }
            } else if (line.len > 0) {
                run = true;
                while (zn_repl_continue_with_input(vstr_null_terminated_str(&line))) {
                    vstr_add_byte(&line, '\n');
                    ret = readline_protected(&line, "... ");
                    if (ret == CHAR_CTRL_C) {
                        tx("\r\n");
                        run = false;
                        break;
                    }
                    if (ret == CHAR_CTRL_D) {
                        break;
                    }
                }
            }

            if (run) {
                ret = parse_compile_execute(&line, input_kind, EXEC_SOURCE_VSTR | EXEC_IS_REPL, nullptr);
                if (ret & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) {
                    vstr_clear(&line);
                    return ret;
                }
            }
        }
    }
}
