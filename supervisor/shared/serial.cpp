// The console multiplexer and the interpreter's console primitives: bytes in, bytes out, the
// LF to CR LF conversion and the capture of start-up output.
#include "supervisor/shared/serial.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/serial.h"
#include "supervisor/shared/translate/translate.h"

volatile int zn_interrupt_char = -1;
vstr_t *boot_output = nullptr;

static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static bool _serial_console_early_inited;

// The display terminal, when displays are in this build.
extern void supervisor_terminal_write(const char *text, size_t length) __attribute__((weak));

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
    port_serial_early_init();
}

void serial_init(void) { port_serial_init(); }

bool serial_connected(void) { return port_serial_connected(); }

uint32_t serial_bytes_available(void) { return ble_serial_available() + port_serial_bytes_available(); }

char serial_read(void) {
    if (ble_serial_available() > 0) {
        return ble_serial_read_char();
    }
    if (port_serial_bytes_available() > 0) {
        return port_serial_read();
    }
    return static_cast<char>(0xff);
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t length_sent = length;
    if (!_serial_display_write_disabled && supervisor_terminal_write) {
        supervisor_terminal_write(text, length);
    }
    if (!_serial_console_write_disabled) {
        ble_serial_write(text, length);
        port_serial_write_substring(text, length);
    }
    return length_sent;
}

void serial_write(const char *text) { serial_write_substring(text, static_cast<uint32_t>(strlen(text))); }

bool serial_console_write_disable(bool disabled) {
    bool now = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return now;
}

bool serial_display_write_disable(bool disabled) {
    bool now = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return now;
}

void zn_hal_set_interrupt_char(int c) { zn_interrupt_char = c; }

void zn_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        // Keep room for the truncation notice and its terminator, so the capture never exceeds
        // 512 bytes.
        zn_rom_error_text_t notice = ZN_ERROR_TEXT("[truncated due to length]");
        size_t notice_size = decompress_length(notice);
        size_t max = 512 - notice_size;
        size_t have = boot_output->len;
        if (have > max || len > max - have) {
            if (have < max) {
                vstr_add_strn(boot_output, str, max - have);
            }
            char buf[64];
            if (notice_size <= sizeof(buf)) {
                vstr_add_str(boot_output, decompress(notice, buf));
            }
            vstr_add_str(boot_output, "\n");
            boot_output = nullptr;
        } else {
            vstr_add_strn(boot_output, str, len);
        }
    }
    serial_write_substring(str, static_cast<uint32_t>(len));
}

void zn_hal_stdout_tx_str(const char *str) { zn_hal_stdout_tx_strn(str, strlen(str)); }

void zn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    // Every LF not directly preceded by a CR within this call goes out as CR LF.
    const char *last = str;
    const char *top = str + len;
    for (const char *s = str; s < top; s++) {
        if (*s == '\n' && (s == str || s[-1] != '\r')) {
            if (s > last) {
                zn_hal_stdout_tx_strn(last, static_cast<size_t>(s - last));
            }
            zn_hal_stdout_tx_strn("\r\n", 2);
            last = s + 1;
        }
    }
    if (top > last) {
        zn_hal_stdout_tx_strn(last, static_cast<size_t>(top - last));
    }
}

int zn_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() != 0) {
            return static_cast<unsigned char>(serial_read());
        }
        // Nothing waits: idle for one tick (the receive interrupt does not wake the idle wait),
        // so that waiting for a key does not keep the processor busy.
        port_interrupt_after_ticks(1);
        port_idle_until_interrupt();
    }
}

uintptr_t zn_hal_stdio_poll(uintptr_t poll_flags) {
    uintptr_t ret = 0;
    if ((poll_flags & ZN_STREAM_POLL_RD) && serial_bytes_available() > 0) {
        ret |= ZN_STREAM_POLL_RD;
    }
    return ret;
}
