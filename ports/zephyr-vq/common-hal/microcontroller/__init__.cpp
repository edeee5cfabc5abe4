// The port's processor services: identity, reset cause, reset and the next start's mode, and the
// conversion of platform errors into OSError.
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

static constexpr size_t UID_LENGTH = 8;

// No busy-wait on this port: the display buses' pulses get no delay.
void common_hal_mcu_delay_us(uint32_t delay) { (void)delay; }

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset(void) {
    // No cached write of the drive is lost.
    filesystem_flush();
    reset_cpu();
}

uint32_t common_hal_mcu_processor_get_frequency(void) { return 1000000; }
zn_float_t common_hal_mcu_processor_get_temperature(void) { return 0.0f; }
zn_float_t common_hal_mcu_processor_get_voltage(void) { return 3.3f; }

void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    ssize_t len = hwinfo_get_device_id(raw_id, UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", static_cast<int>(len));
        len = 0;
    }
    if (static_cast<size_t>(len) < UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", static_cast<int>(len), static_cast<int>(UID_LENGTH));
        for (size_t i = static_cast<size_t>(len); i < UID_LENGTH; i++) {
            raw_id[i] = 0;
        }
    }
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    uint32_t cause = 0;
    if (hwinfo_get_reset_cause(&cause) != 0) {
        return MCU_RESET_REASON_UNKNOWN;
    }
    // The first flag present decides.
    if (cause & RESET_POR) {
        return MCU_RESET_REASON_POWER_ON;
    }
    if (cause & RESET_SOFTWARE) {
        return MCU_RESET_REASON_SOFTWARE;
    }
    if (cause & RESET_WATCHDOG) {
        return MCU_RESET_REASON_WATCHDOG;
    }
    if (cause & RESET_BROWNOUT) {
        return MCU_RESET_REASON_BROWNOUT;
    }
    if (cause & RESET_PIN) {
        return MCU_RESET_REASON_RESET_PIN;
    }
    return MCU_RESET_REASON_UNKNOWN;
}

// Names of the platform errors that are printed by name.
static const struct {
    int16_t err;
    const char *name;
} zephyr_error_names[] = {
    {-134, "ENOTSUP"}, {-128, "ENOTCONN"},       {-127, "EISCONN"},  {-126, "ENETRESET"},    {-125, "EADDRNOTAVAIL"},
    {-123, "EPROTONOSUPPORT"}, {-122, "EMSGSIZE"}, {-121, "EDESTADDRREQ"}, {-120, "EALREADY"}, {-112, "EADDRINUSE"},
    {-88, "ENOSYS"},   {-22, "EINVAL"},          {-5, "EIO"},
};

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *name = nullptr;
    for (const auto &e : zephyr_error_names) {
        if (e.err == err) {
            name = e.name;
        }
    }
    if (name != nullptr) {
        printk("%s\n", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    zn_raise_OSError(-err);
}
