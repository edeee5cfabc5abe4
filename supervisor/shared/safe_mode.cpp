// Safe mode: the reason this boot runs without boot.py and the main program, taken from the
// reset-surviving word, the drive, or the BOOT button during a short window after reset.
#include "supervisor/shared/safe_mode.h"

#include <math.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include "py/messages.h"
#include "py/print.h"
#include "supervisor/port.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

// Safe-mode format of the reset-surviving word: marker bytes 0xAD (bits 24-31) and 0xAF
// (bits 0-7), the reason in bits 8-15.
static constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xad0000afu;
static constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xff0000ffu;

static constexpr uint32_t SAFE_MODE_WINDOW_BLINK_MS = 250;
static constexpr uint32_t SAFE_MODE_WINDOW_LIT_MS = 125;
static constexpr uint32_t SAFE_MODE_DEFAULT_WINDOW_MS = 1000;
static constexpr uint32_t SAFE_MODE_COLOR = 0x303000; // yellow

static safe_mode_t _safe_mode;

safe_mode_t get_safe_mode(void) { return _safe_mode; }

void set_safe_mode(safe_mode_t safe_mode) { _safe_mode = safe_mode; }

// Resets after which the window is skipped: a power dip or the watchdog is never taken for a
// button press. (The rescue-debug reset does not occur on this port.)
static bool reset_skips_window(void) {
    uint32_t cause = 0;
    if (hwinfo_get_reset_cause(&cause) != 0) {
        return false;
    }
    // The first flag present decides, in the order power-on, software, watchdog, brownout.
    if (cause & (RESET_POR | RESET_SOFTWARE)) {
        return false;
    }
    return (cause & (RESET_WATCHDOG | RESET_BROWNOUT)) != 0;
}

// The window length from settings.toml: seconds, saturating at 2^32 - 1 ms; a negative value,
// NaN or anything above 2^32 seconds gives the default.
static uint32_t safe_mode_window_ms(void) {
    zn_float_t seconds;
    if (settings_get_float("VELVANEIO_SAFE_MODE_DELAY", &seconds) != SETTINGS_OK) {
        return SAFE_MODE_DEFAULT_WINDOW_MS;
    }
    if (!(seconds >= 0.0f) || seconds > 4294967296.0f) {
        return SAFE_MODE_DEFAULT_WINDOW_MS;
    }
    zn_float_t ms = seconds * 1000.0f;
    if (ms >= 4294967295.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(ms);
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason = static_cast<safe_mode_t>((reset_state >> 8) & 0xff);
    if ((reset_state & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        // Consumed by this boot: the word is left as the bare marker.
        port_set_saved_word(SAFE_MODE_DATA_GUARD);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    if (reset_skips_window()) {
        return SAFE_MODE_NONE;
    }
    // A reset pressed during the window starts the next boot in USER safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();

    uint32_t window = safe_mode_window_ms();
    uint64_t start = supervisor_ticks_ms64();
    bool boot_in_safe_mode = false;
    for (;;) {
        uint64_t now = supervisor_ticks_ms64();
        uint64_t elapsed = now - start;
        if (elapsed >= window) {
            break;
        }
        if (!boot_in_safe_mode) {
            new_status_color((elapsed % SAFE_MODE_WINDOW_BLINK_MS) < SAFE_MODE_WINDOW_LIT_MS ? SAFE_MODE_COLOR : 0);
            if (port_boot_button_pressed()) {
                // Seen once: steady yellow for one more second.
                boot_in_safe_mode = true;
                start = supervisor_ticks_ms64();
                window = SAFE_MODE_DEFAULT_WINDOW_MS;
                new_status_color(SAFE_MODE_COLOR);
            }
        } else {
            k_msleep(5);
        }
    }
    new_status_color(0);
    status_led_deinit();
    port_set_saved_word(reset_state);
    return boot_in_safe_mode ? SAFE_MODE_USER : SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(reason) << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Rebooting again could loop: report and stop here.
        printk("Already in safe mode\n");
        printk("Reason: %d\n", static_cast<int>(reason));
        printk("Current safe mode: %d\n", static_cast<int>(_safe_mode));
        for (;;) {
            k_sleep(K_FOREVER);
        }
    }
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(ZN_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    zn_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = ZN_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_VELVANEIO:
            message = ZN_ERROR_TEXT("VELVANEIO drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = ZN_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = ZN_ERROR_TEXT("Stack overflow. Increase stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = ZN_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = ZN_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = ZN_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = ZN_ERROR_TEXT("You pressed the BOOT button at start up");
            break;
        case SAFE_MODE_WATCHDOG:
            message = ZN_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
    } else {
        // Everything else is a crash of the core.
        serial_write_compressed(ZN_ERROR_TEXT("Velvane core code crashed hard. Whoops!\r\n"));
        switch (reason) {
            case SAFE_MODE_FLASH_WRITE_FAIL:
                message = ZN_ERROR_TEXT("Failed to write internal flash.");
                break;
            case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
                message = ZN_ERROR_TEXT("Heap allocation when VM not running.");
                break;
            case SAFE_MODE_HARD_FAULT:
                message = ZN_ERROR_TEXT("Hard fault: memory access or instruction error.");
                break;
            case SAFE_MODE_INTERRUPT_ERROR:
                message = ZN_ERROR_TEXT("Interrupt error.");
                break;
            case SAFE_MODE_NLR_JUMP_FAIL:
                message = ZN_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
                break;
            case SAFE_MODE_NO_HEAP:
                message = ZN_ERROR_TEXT("Unable to allocate to the heap.");
                break;
            case SAFE_MODE_SDK_FATAL_ERROR:
                message = ZN_ERROR_TEXT("Third-party firmware fatal error.");
                break;
            default:
                message = ZN_ERROR_TEXT("Unknown reason.");
                break;
        }
        serial_write_compressed(message);
        serial_write_compressed(ZN_ERROR_TEXT(
            "\r\nPlease file an issue with your program at https://github.com/plenwick/velvane/issues."));
    }
    serial_write_compressed(ZN_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
