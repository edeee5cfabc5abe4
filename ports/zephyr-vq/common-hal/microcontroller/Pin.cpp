// The chip's GPIO lines as constant objects, and the microcontroller.pin module that lists them.
#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"

#include "py/objmodule.h"
#include "shared-bindings/microcontroller/Pin.h"

ZN_MCU_PIN_OBJECTS

static const zn_rom_map_elem_t mcu_pin_globals_table[] = {ZN_MCU_PIN_ROWS};
ZN_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);

const zn_obj_module_t mcu_pin_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&mcu_pin_globals)};

// Nothing is claimed on this port: every line is always free.
void reset_all_pins(void) {}
void claim_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void common_hal_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}
