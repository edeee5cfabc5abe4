// The supervisor: brings the board up in a fixed order, runs boot.py once, then loops for ever
// between the main program, waiting for the user, and the REPL. Every run gets a fresh
// interpreter (start_zn) and is torn down afterwards (cleanup_after_vm).
//
// Functions here run Python code under nlr handlers; their frames hold plain data only.
#include <string.h>
#include <vq_critical_section.h>
#include <zephyr/drivers/hwinfo.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vfs_import.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/supervisor/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// Subsystems that may be absent from a build (pins, buses, displays, Bluetooth, the processor
// module): weak references, called when present.
extern void reset_all_pins(void) __attribute__((weak));
extern void reset_board_buses(void) __attribute__((weak));
extern void supervisor_bluetooth_init(void) __attribute__((weak));
extern void bleio_reset(void) __attribute__((weak));
extern void bleio_user_reset(void) __attribute__((weak));
extern void common_hal_displayio_auto_primary_display(void) __attribute__((weak));
extern void reset_displays(void) __attribute__((weak));
extern void supervisor_display_init(void) __attribute__((weak));
extern uint32_t maybe_refresh_epaperdisplay(void) __attribute__((weak));
extern void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) __attribute__((weak));

// An unresolved weak function has a null address, which is what the test looks at. The do-while
// makes the macro a single statement, so it can stand under an if without braces.
#define CALL_IF_PRESENT(f) \
    do {                   \
        if (f) {           \
            f();           \
        }                  \
    } while (0)

// Terminal escapes: erase the whole line, then move the cursor to its start.
static const char line_clear[] = "\x1b[2K\x1b[0G";
static const char BOARD_ID[] = "nordic_nrf54l15dk";

// Sizes used in safe mode, when a setting is missing or not positive, and when the configured size
// cannot be allocated.
static constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
static constexpr size_t DEFAULT_HEAP_SIZE = 8192;
static constexpr size_t BOOT_OUTPUT_SIZE = 512;
static constexpr size_t UID_LENGTH = 8;

// Result blink codes.
static constexpr uint32_t ALL_GOOD_CYCLE_MS = 400;
// One blink is 100 ms lit and 300 ms dark. Two blinks take 800 ms, and with the pause the pattern
// repeats every 5800 ms.
static constexpr uint32_t BLINK_ON_MS = 100;
static constexpr uint32_t BLINK_PAUSE_MS = 5000;
static constexpr uint32_t EXCEPTION_COLOR = 0x300000;
static constexpr uint32_t SAFE_MODE_COLOR = 0x303000;
static constexpr uint32_t ALL_DONE_COLOR = 0x003000;
static constexpr uint32_t REPL_COLOR = 0x303030;
// A received console byte does not end the idle wait: the wait loop looks at the console at
// least this often, so that a key press is answered promptly.
static constexpr uint32_t CONSOLE_POLL_MS = 50;

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
// The order is the priority: the first name that exists as a file runs and the rest are ignored,
// so code.txt wins over code.py.
static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when none of the names above exists; a hit still runs, followed by a warning.
static const char *const double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                         "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
static const char *const repl_filenames[] = {"repl.py"};

// Outcome of the last file run. Its exception points into that run's heap, so whoever calls
// cleanup_after_vm sets it to ZN_OBJ_NULL afterwards; return_code stays readable.
static pyexec_result_t _exec_result;
// Null while no file or REPL is running. It is borrowed, not copied: it points at a literal or at
// the filename inside next_code_configuration.
static const char *_current_executing_filename;
// Owned by this code and allocated with port_malloc, so it outlives the run that raised. Null when
// there is no text to show.
char *prev_traceback_string;
static bool _vm_is_running;
// The two blocks of the current run, allocated by start_zn and freed by cleanup_after_vm.
static void *_heap;
static void *_pystack;

bool vm_is_running(void) { return _vm_is_running; }

// ---- One run's interpreter ----

static void *_allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t *size) {
    *size = default_size;
    // In safe mode the settings are not consulted at all, so an unsuitable size cannot get in the
    // way there.
    if (safe_mode == SAFE_MODE_NONE) {
        int32_t configured;
        if (settings_get_int(key, &configured) == SETTINGS_OK && configured > 0) {
            *size = static_cast<size_t>(configured);
        }
    }
    void *block = port_malloc(*size, false);
    // A configured size that does not fit falls back to the default. *size is corrected with it,
    // because the caller computes the end of the block from it.
    if (block == nullptr && *size != default_size) {
        *size = default_size;
        block = port_malloc(*size, false);
    }
    if (block == nullptr) {
        // Even the default did not fit, and no interpreter can run without this block. run_boot_py
        // recognises this safe mode and starts none.
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

// Each call must be matched by cleanup_after_vm before the next one, since _pystack and _heap are
// overwritten here. Inside, the order is fixed: both memory areas come first, then zn_init, and
// only then can objects such as the path list be created.
void start_zn(safe_mode_t safe_mode) {
    supervisor_workflow_reset();

    // The interpreter's C stack bounds: the main thread's stack less a margin for the
    // supervisor's own frames below the limit check.
    zn_stack_ctrl_init();
    uintptr_t top = port_stack_get_top();
    zn_stack_set_top(reinterpret_cast<void *>(top));
    // The limit is a size and not an address: a stack of 8192 bytes gives 7168.
    zn_stack_set_limit(top - port_stack_get_limit() - 1024);

    filesystem_flush();
    readline_init0();

    size_t pystack_size;
    _pystack = _allocate_memory(safe_mode, "VELVANEIO_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, &pystack_size);
    zn_pystack_init(_pystack, static_cast<byte *>(_pystack) + pystack_size);

    size_t heap_size;
    _heap = _allocate_memory(safe_mode, "VELVANEIO_HEAP_START_SIZE", DEFAULT_HEAP_SIZE, &heap_size);
    gc_init(_heap, static_cast<byte *>(_heap) + heap_size);

    zn_init();

    // nlr_push returns 0 when the handler is armed and comes back with a non-zero value if
    // something below raises. nlr_pop belongs only to the path that did not raise.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // sys.path = ['', '/', '/lib'], sys.argv = [].
        zn_obj_t path = zn_obj_new_list(0, nullptr);
        zn_obj_list_append(path, ZN_OBJ_NEW_QSTR(ZN_QSTR_));
        zn_obj_list_append(path, zn_obj_new_str("/", 1));
        zn_obj_list_append(path, zn_obj_new_str("/lib", 4));
        ZN_STATE_VM(sys_mutable)[0] = path;
        zn_obj_list_init(&ZN_STATE_VM(zn_sys_argv_obj), 0);
        common_hal_os_chdir("/");
        nlr_pop();
    } else {
        // Only a drive failure can get here; the run then starts wherever the VFS is.
        zn_obj_print_exception(&zn_plat_print, static_cast<zn_obj_t>(nlr.ret_val));
    }
    _vm_is_running = true;
}

// A print target that only counts, and one that fills a fixed buffer.
static void count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *static_cast<size_t *>(data) += len;
}

// Target of fixed_text_strn. len never exceeds cap, and text beyond cap is dropped without an
// error.
struct fixed_text {
    char *buf;
    size_t len;
    size_t cap;
};

static void fixed_text_strn(void *data, const char *str, size_t len) {
    fixed_text *t = static_cast<fixed_text *>(data);
    // With cap 10 and len 8, a string of 5 characters adds 2; later calls then add nothing.
    size_t room = t->cap - t->len;
    size_t n = len < room ? len : room;
    memcpy(t->buf + t->len, str, n);
    t->len += n;
}

// Keeps the exception's text (with traceback) on the port heap for get_previous_traceback.
// The block being filled is static: printing can raise, and the handler then frees it.
static char *traceback_text_in_progress;

// Prints the exception twice: once to count its characters, then into a block of exactly that size
// plus a terminator. It needs the run's heap intact, so cleanup_after_vm calls it before the
// teardown.
static void keep_traceback_text(zn_obj_t exception) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        size_t n = 0;
        zn_print_t counter = {&n, count_strn};
        zn_obj_print_exception(&counter, exception);
        traceback_text_in_progress = static_cast<char *>(port_malloc(n + 1, false));
        if (traceback_text_in_progress != nullptr) {
            // The capacity is n and not n + 1, which keeps the last byte for the terminator even
            // if the second printing came out longer than the first.
            fixed_text t = {traceback_text_in_progress, 0, n};
            zn_print_t filler = {&t, fixed_text_strn};
            zn_obj_print_exception(&filler, exception);
            traceback_text_in_progress[t.len] = '\0';
            // Ownership passes to prev_traceback_string. Clearing the working pointer right after
            // keeps the handler from freeing a text that is in use.
            prev_traceback_string = traceback_text_in_progress;
            traceback_text_in_progress = nullptr;
        }
        nlr_pop();
    } else {
        // Printing the exception raised: no text is kept.
        port_free(traceback_text_in_progress);
        traceback_text_in_progress = nullptr;
    }
}

// Mounts whose records live on the collected heap die with it. Their open files are closed and
// their devices synced first, while the run's objects (an SD card) still work.
static void unmount_heap_mounts(void) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_vfs_mount_t *vfs = ZN_STATE_VM(vfs_mount_table);
        while (vfs != nullptr) {
            // Records outside the collected heap stay mounted from one run to the next.
            if (gc_ptr_on_heap(vfs)) {
                fat_vfs_finish_files(vfs->obj);
                zn_vfs_umount(vfs->obj);
                // The record just unmounted must not be followed to its next entry, so the walk
                // starts again from the head of the table.
                vfs = ZN_STATE_VM(vfs_mount_table);
            } else {
                vfs = vfs->next;
            }
        }
        nlr_pop();
    } else {
        // An unmount that fails still drops the heap entries from the table.
        zn_vfs_mount_t **link = &ZN_STATE_VM(vfs_mount_table);
        // link points at the pointer that leads to the current record, so the first entry is
        // removed in the same way as a later one. It advances only when the entry is kept.
        while (*link != nullptr) {
            if (gc_ptr_on_heap(*link)) {
                *link = (*link)->next;
            } else {
                link = &(*link)->next;
            }
        }
    }
}

// Ends the run begun by start_zn. Work that needs live Python objects comes first: printing the
// traceback, unmounting, resetting displays and buses. The heap goes only after that.
void cleanup_after_vm(zn_obj_t exception) {
    // A program may end inside microcontroller.disable_interrupts(): leave the section first.
    vq_critical_section_end_of_run();
    reset_port_early();

    // ZN_OBJ_SENTINEL leaves the kept traceback as it is. Any other value discards it, and a real
    // exception then puts its own text in its place; ZN_OBJ_NULL and the reload exception leave
    // none.
    if (exception != ZN_OBJ_SENTINEL) {
        port_free(prev_traceback_string);
        prev_traceback_string = nullptr;
        if (exception != ZN_OBJ_NULL && exception != ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_reload_exception))) {
            keep_traceback_text(exception);
        }
    }

    unmount_heap_mounts();
    CALL_IF_PRESENT(reset_displays);
    CALL_IF_PRESENT(bleio_user_reset);
    CALL_IF_PRESENT(reset_board_buses);
    reset_port();
    reset_board();
    filesystem_flush();

    _vm_is_running = false;

    // The run may have made a mount current that has just been removed. The last remaining entry
    // becomes the current one, or null when the table is empty.
    zn_vfs_mount_t *last = ZN_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    ZN_STATE_VM(vfs_cur) = last;

    background_callback_reset();
    qstr_reset();
    // From here on no object of the run may be touched, including the exception passed in.
    gc_deinit();
    port_gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    CALL_IF_PRESENT(reset_all_pins);
    supervisor_workflow_reset();
}

// ---- Running files ----

static bool maybe_run_list(const char *const *filenames, size_t n) {
    // Cleared before the search, so that finding no file reads as a clean end: code 0 and no
    // exception.
    _exec_result.return_code = 0;
    _exec_result.exception = ZN_OBJ_NULL;
    _exec_result.exception_line = 0;
    _exec_result.exception_filename[0] = '\0';

    const char *name = nullptr;
    for (size_t i = 0; i < n && name == nullptr; i++) {
        if (zn_vfs_import_stat(filenames[i]) == ZN_IMPORT_STAT_FILE) {
            name = filenames[i];
        }
    }
    // False means that no file was found. A program that failed still returns true, with its
    // outcome in _exec_result.
    if (name == nullptr) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = name;
    // The line clear goes straight to the transports (not into boot_out.txt).
    serial_write(line_clear);
    zn_hal_stdout_tx_str(name);
    zn_hal_stdout_tx_str(" output:\r\n");
    supervisor_status_bar_update();

    pyexec_file(name, &_exec_result);

    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

static void print_uid(void) {
    uint8_t uid[UID_LENGTH] = {};
    if (common_hal_mcu_processor_get_uid) {
        common_hal_mcu_processor_get_uid(uid);
    } else {
        // Without the processor module: the platform's device identifier, which is what the
        // processor module reports on this port.
        ssize_t got = hwinfo_get_device_id(uid, sizeof uid);
        // On failure the identifier prints as sixteen zeros. One shorter than eight bytes keeps
        // zeros at its end.
        if (got < 0) {
            memset(uid, 0, sizeof uid);
        }
    }
    zn_printf(&zn_plat_print, "UID:");
    for (size_t i = 0; i < UID_LENGTH; i++) {
        zn_printf(&zn_plat_print, "%02X", uid[i]);
    }
    zn_printf(&zn_plat_print, "\n");
}

// True when /boot_out.txt holds exactly the captured text.
static bool boot_out_unchanged(fs_user_mount_t *vfs, const char *text, size_t len) {
    // Static to keep its 513 bytes off the stack. The extra byte is what lets a longer file be
    // noticed.
    static char previous[BOOT_OUTPUT_SIZE + 1];
    FIL fp;
    // A file that is missing or cannot be opened counts as changed, so it gets written.
    if (f_open(&vfs->fatfs, &fp, "/boot_out.txt", FA_READ) != FR_OK) {
        return false;
    }
    UINT got = 0;
    // Asks for one byte more than was captured: with 100 bytes captured and a file of 120, got is
    // 101 and the texts differ, even when the first 100 bytes match.
    FRESULT res = f_read(&fp, previous, static_cast<UINT>(len + 1), &got);
    f_close(&fp);
    return res == FR_OK && got == len && memcmp(previous, text, len) == 0;
}

static void run_boot_py(safe_mode_t safe_mode) {
    // Returns before start_zn, so there is no run to clean up either.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    // Without a mounted drive, or in safe mode, the interpreter is still started and torn down,
    // but no file runs and boot_out.txt is left alone.
    bool ok = filesystem_present() && safe_mode == SAFE_MODE_NONE && ZN_STATE_VM(vfs_mount_table) != nullptr;

    start_zn(safe_mode);

    if (ok) {
        static char boot_text[BOOT_OUTPUT_SIZE];
        vstr_t boot_vstr;
        vstr_init_fixed_buf(&boot_vstr, sizeof boot_text, boot_text);
        fs_user_mount_t *vfs = filesystem_velvaneio();

        supervisor_status_bar_suspend();
        boot_output = &boot_vstr;
        // Stays lifted through boot.py and the writing of boot_out.txt, and is put back at the end
        // of this block.
        filesystem_set_ignore_write_protection(vfs, true);

        zn_printf(&zn_plat_print, "%s\nBoard ID:%s\n", PYEXEC_BANNER, BOARD_ID);
        print_uid();
        port_boot_info();
        maybe_run_list(boot_py_filenames, ZN_ARRAY_SIZE(boot_py_filenames));

        // boot_vstr is a local variable, so capturing has to stop before it goes out of scope.
        // What is printed later is not part of the file.
        boot_output = nullptr;
        supervisor_status_bar_resume();

        // boot_text has no terminator: the comparison and the write below both go by len, which is
        // at most 512.
        size_t len = boot_vstr.len < sizeof boot_text ? boot_vstr.len : sizeof boot_text;
        if (!boot_out_unchanged(vfs, boot_text, len)) {
            // Written only when it changed, to spare the flash.
            zn_hal_delay_ms(1000);
            FIL fp;
            if (f_open(&vfs->fatfs, &fp, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
                UINT written = 0;
                f_write(&fp, boot_text, static_cast<UINT>(len), &written);
                f_close(&fp);
                filesystem_flush();
            }
        }
        filesystem_set_ignore_write_protection(vfs, false);
    }

    // The text of an exception in boot.py is kept here, until the cleanup of the next program
    // replaces or clears it.
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = ZN_OBJ_NULL;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
        return;
    }
    // The type lookup reads the exception object, so it must still be alive. Once the callers of
    // cleanup_after_vm have cleared the field, the status becomes Done.
    if (_exec_result.return_code == PYEXEC_EXIT_EXCEPTION && _exec_result.exception_line > 0 &&
        _exec_result.exception != ZN_OBJ_NULL) {
        zn_print_t print = {nullptr, [](void *, const char *str, size_t len) {
                                serial_write_substring(str, static_cast<uint32_t>(len));
                            }};
        zn_printf(&print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  zn_obj_get_type_qstr(_exec_result.exception));
        return;
    }
    serial_write("Done");
}

// Runs the user's program once, then waits for a reload or a key unless the outcome already
// decides what follows. True asks the main loop for another soft reboot into the program; false
// leads to the REPL. In safe mode only the waiting part happens.
static bool run_code_py(safe_mode_t safe_mode) {
    // Collects as option bits what happened during this call. At the end next_code_configuration
    // is kept only if its own options share a bit with it.
    uint8_t next_code_stickiness_situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool skip_wait = false;
    bool result = false;
    bool found_main = false;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    // With a reload already pending, running the program now would be wasted: the wait loop below
    // picks the request up once it is ready.
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_zn(SAFE_MODE_NONE);

        supervisor_next_code_info_t *next = next_code_configuration;
        if (next != nullptr) {
            // Marks the configuration as used. If the program sets one while it runs, that one
            // carries the flag again and so survives this call.
            next->options &= static_cast<uint8_t>(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
            // An empty filename means that only the options count, and the default names are
            // searched.
            if (next->filename[0] != '\0') {
                if (next->working_directory != nullptr) {
                    // A working directory removed since it was set is not entered: the
                    // program then runs in "/".
                    nlr_buf_t nlr;
                    if (nlr_push(&nlr) == 0) {
                        common_hal_os_chdir(next->working_directory);
                        nlr_pop();
                    }
                }
                const char *const next_list[] = {next->filename};
                found_main = maybe_run_list(next_list, 1);
                if (!found_main) {
                    serial_write(next->filename);
                    serial_write_compressed(ZN_ERROR_TEXT(" not found.\r\n"));
                }
            }
        }
        if (!found_main) {
            found_main = maybe_run_list(supported_filenames, ZN_ARRAY_SIZE(supported_filenames));
            if (!found_main) {
                found_main = maybe_run_list(double_extension_filenames, ZN_ARRAY_SIZE(double_extension_filenames));
                if (found_main) {
                    serial_write_compressed(ZN_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
                }
            }
        }

        int rc = _exec_result.return_code;
        if ((rc & PYEXEC_EXIT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(ZN_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(ZN_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = ZN_OBJ_NULL;

        // Taken from the global again and not from next, because the program may have set another
        // configuration while it ran.
        uint8_t options = next_code_configuration != nullptr ? next_code_configuration->options : 0;
        bool again;
        // A reload the program asked for runs again at once. One caused by auto-reload goes
        // through the wait loop first, which holds the restart until autoreload_ready.
        if (rc & PYEXEC_EXIT_RELOAD) {
            again = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
        } else if (rc != 0) {
            // An error exit repeats the program only if the configuration asks for it, and the
            // exit code can veto that with PYEXEC_EXIT_NO_ERROR_RELOAD.
            again = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) && !(rc & PYEXEC_EXIT_NO_ERROR_RELOAD);
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
        } else {
            again = options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
        }
        if (rc & PYEXEC_EXIT_FORCED) {
            // SystemExit and Ctrl-D go straight to the REPL.
            skip_wait = true;
            result = false;
        } else {
            skip_wait = again;
            result = again;
        }
    }

    // The result blink code.
    int rc = _exec_result.return_code;
    uint32_t color;
    uint32_t blinks;
    // The whole code is compared, so an exit code with further bits set falls to the cases below.
    // An exception takes precedence over the safe mode colour.
    if (rc == PYEXEC_EXIT_EXCEPTION) {
        color = EXCEPTION_COLOR;
        blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = SAFE_MODE_COLOR;
        blinks = 3;
    } else {
        color = ALL_DONE_COLOR;
        blinks = 1;
    }

    if (!skip_wait) {
        status_led_init();
        new_status_color(0);
        uint32_t start = supervisor_ticks_ms32();
        bool printed_press_any_key = false;
        // 1 makes the first pass call the refresh function; its result then tells how long to wait
        // until the next call. 0 means there is nothing left to refresh, or no such display in the
        // build.
        uint32_t epaper_delay = maybe_refresh_epaperdisplay ? 1 : 0;
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                // Cleared before returning: a request still pending would make the next
                // run_code_py skip the program.
                autoreload_reset();
                result = true;
                break;
            }
            bool connected = serial_connected();
            // While a reload is pending, keys are left unread, so that typing cannot divert the
            // restart into the REPL.
            if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
                // The key is consumed here, so the REPL does not receive it as input.
                char c = serial_read();
                if (c == 0x04) { // Ctrl-D
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                    result = true;
                } else {
                    result = false;
                }
                break;
            }
            if (!connected) {
                // The notices repeat after each reconnection.
                printed_press_any_key = false;
            }
            if (!printed_press_any_key && connected && !autoreload_pending()) {
                serial_write(line_clear);
                if (autoreload_is_enabled()) {
                    serial_write_compressed(ZN_ERROR_TEXT(
                        "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
                } else {
                    serial_write_compressed(ZN_ERROR_TEXT("Auto-reload is off.\r\n"));
                }
                if (safe_mode != SAFE_MODE_NONE) {
                    serial_write_compressed(ZN_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
                    print_safe_mode_message(safe_mode);
                }
                serial_write("\r\n");
                serial_write_compressed(ZN_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
                if (safe_mode != SAFE_MODE_NONE) {
                    reset_port();
                }
                printed_press_any_key = true;
            }
            if (epaper_delay != 0 && !autoreload_pending()) {
                epaper_delay = maybe_refresh_epaperdisplay();
            }

            uint32_t now = supervisor_ticks_ms32();
            // Unsigned subtraction stays right when the counter wraps: start 0xFFFFFFF0 and now
            // 0x10 give 32 ms.
            uint32_t elapsed = now - start;
            uint32_t blink_time = ALL_GOOD_CYCLE_MS * blinks;
            uint32_t delay;
            // For an exception blink_time is 800. At 450 ms r is 50, so the LED is lit with 50 ms
            // to go; at 900 ms it is dark and the delay is 4900 ms.
            if (elapsed < blink_time) {
                uint32_t r = elapsed % ALL_GOOD_CYCLE_MS;
                if (r < BLINK_ON_MS) {
                    new_status_color(color);
                    delay = BLINK_ON_MS - r;
                } else {
                    new_status_color(0);
                    delay = ALL_GOOD_CYCLE_MS - r;
                }
            } else if (elapsed < blink_time + BLINK_PAUSE_MS) {
                new_status_color(0);
                delay = blink_time + BLINK_PAUSE_MS - elapsed;
            } else {
                // The pattern is over: the next pass starts it again at once, without sleeping.
                start = now;
                continue;
            }
            // The sleep is cut to whichever comes first, the next LED change or the next display
            // refresh.
            if (epaper_delay != 0 && delay > epaper_delay) {
                delay = epaper_delay;
            }
            if (connected && delay > CONSOLE_POLL_MS) {
                delay = CONSOLE_POLL_MS;
            }
            // 50 ms becomes (51200 + 999) / 1000 = 52 ticks, where the exact value is 51.2.
            if (delay != 0) {
                // Milliseconds to ticks of 1/1024 s (rounded up, so the wait is never short).
                port_interrupt_after_ticks(static_cast<uint32_t>((static_cast<uint64_t>(delay) * 1024 + 999) / 1000));
                // An interrupt may end the sleep early. That does no harm, because the next pass
                // works out colour and delay from the clock again.
                port_idle_until_interrupt();
            }
        }
    }

    CALL_IF_PRESENT(bleio_reset);
    // A configuration with only STICKY_ON_SUCCESS is kept after a clean run and freed after an
    // uncaught exception, when the default names apply again.
    if (next_code_configuration != nullptr && (next_code_configuration->options & next_code_stickiness_situation) == 0) {
        supervisor_free_next_code_configuration();
    }
    new_status_color(0);
    status_led_deinit();
    return result;
}

// ---- Start-up and the main loop ----

int velvane_main(void) {
    safe_mode_t safe_mode = port_init();

    CALL_IF_PRESENT(reset_all_pins);
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_write(line_clear);
    stack_init();
    supervisor_status_bar_init();
    CALL_IF_PRESENT(supervisor_display_init);

    // A drive that cannot be set up does not stop the start: the board goes on in safe mode, and
    // this reason replaces one that port_init reported.
    if (!filesystem_init(safe_mode == SAFE_MODE_NONE, false)) {
        safe_mode = SAFE_MODE_NO_VELVANEIO;
    }
    // The user's chance to ask for safe mode is offered only if it is not already active. After
    // this step safe_mode no longer changes, and every later run is started with it.
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    } else {
        set_safe_mode(safe_mode);
    }

    CALL_IF_PRESENT(supervisor_bluetooth_init);
    reset_port();
    reset_board();
    board_init();
    CALL_IF_PRESENT(common_hal_displayio_auto_primary_display);
    serial_write(line_clear);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }

    // Python may write the drive (there is no USB host to protect it from).
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);

    run_boot_py(safe_mode);
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // Makes the first pass enter the program loop, as if a REPL session had just been left.
    int exit_code = PYEXEC_EXIT_FORCED;
    bool first_run = true;
    for (;;) {
        // A REPL that ends with neither bit set is followed by a new REPL, without running the
        // program in between.
        if (exit_code & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) {
            // Soft reboots into the program for as long as it asks to run again; the raw REPL
            // skips the program.
            for (;;) {
                if (!first_run) {
                    serial_write_compressed(ZN_ERROR_TEXT("soft reboot\r\n"));
                }
                first_run = false;
                // The raw REPL test comes first, so that in this mode run_code_py is not called at
                // all.
                if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL || !run_code_py(safe_mode)) {
                    break;
                }
            }
        }

        // The REPL.
        filesystem_flush();
        // run_code_py has torn down its own interpreter, so the REPL gets a new one and sees none
        // of the program's variables.
        start_zn(safe_mode);
        // Saving a file must not interrupt a REPL session. The matching resume comes after the
        // cleanup below.
        autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
        if (safe_mode == SAFE_MODE_NONE) {
            // Runs in the interpreter that the REPL then uses. Its exit code is not looked at: the
            // REPL follows whatever happened.
            maybe_run_list(repl_filenames, ZN_ARRAY_SIZE(repl_filenames));
        }
        status_led_init();
        new_status_color(REPL_COLOR);
        status_led_deinit();

        if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
            // Host tools talk to the raw REPL, and status bar updates would mix with its replies.
            supervisor_status_bar_suspend();
            exit_code = pyexec_raw_repl();
            supervisor_status_bar_resume();
        } else {
            _current_executing_filename = "REPL";
            supervisor_status_bar_update();
            exit_code = pyexec_friendly_repl();
            _current_executing_filename = nullptr;
            supervisor_status_bar_update();
        }

        // The sentinel keeps the traceback of the last program, so that a REPL session in between
        // does not lose it.
        cleanup_after_vm(ZN_OBJ_SENTINEL);
        // An exception of repl.py died with the heap: the status bar must not look at it.
        _exec_result.exception = ZN_OBJ_NULL;
        CALL_IF_PRESENT(bleio_reset);
        new_status_color(0);
        autoreload_resume(AUTORELOAD_SUSPEND_REPL);
        // The next program start counts as coming from the REPL, unless a later event sets another
        // reason.
        supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    }
}
