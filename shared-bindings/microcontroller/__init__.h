// The microcontroller module: the processor, reset and the next start's mode, the critical
// section, and the port services that convert platform errors and give secure random bytes.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

typedef enum {
    MCU_RESET_REASON_POWER_ON = 0,
    MCU_RESET_REASON_BROWNOUT = 1,
    MCU_RESET_REASON_SOFTWARE = 2,
    MCU_RESET_REASON_DEEP_SLEEP_ALARM = 3,
    MCU_RESET_REASON_RESET_PIN = 4,
    MCU_RESET_REASON_WATCHDOG = 5,
    MCU_RESET_REASON_UNKNOWN = 6,
    MCU_RESET_REASON_RESCUE_DEBUG = 7,
} mcu_reset_reason_t;

typedef enum {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
} mcu_runmode_t;

typedef struct _mcu_processor_obj_t {
    zn_obj_base_t base;
} mcu_processor_obj_t;

extern const zn_obj_module_t microcontroller_module;
extern const zn_obj_type_t mcu_processor_type;
extern const zn_obj_type_t mcu_reset_reason_type;
extern const zn_obj_type_t mcu_runmode_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

void common_hal_mcu_delay_us(uint32_t delay);
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
[[noreturn]] void common_hal_mcu_reset(void);

uint32_t common_hal_mcu_processor_get_frequency(void);
zn_float_t common_hal_mcu_processor_get_temperature(void);
zn_float_t common_hal_mcu_processor_get_voltage(void);
// Fills 8 bytes (missing bytes are zero).
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);

// Raises OSError(-err) for a negative platform error (after naming it on the console); 0 returns.
void raise_zephyr_error(int err);
