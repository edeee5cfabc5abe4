// The chip's GPIO lines as constant objects, and the microcontroller.pin module that lists them.
#include "ports/zephyr-vq/common-hal/microcontroller/Pin.h"

#include "py/objmodule.h"
#include "shared-bindings/microcontroller/Pin.h"

#define PIN(port, line) {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(gpio##port)), line}

const mcu_pin_obj_t pin_P0_00 = PIN(0, 0);
const mcu_pin_obj_t pin_P0_01 = PIN(0, 1);
const mcu_pin_obj_t pin_P0_02 = PIN(0, 2);
const mcu_pin_obj_t pin_P0_03 = PIN(0, 3);
const mcu_pin_obj_t pin_P0_04 = PIN(0, 4);
const mcu_pin_obj_t pin_P0_05 = PIN(0, 5);
const mcu_pin_obj_t pin_P0_06 = PIN(0, 6);
const mcu_pin_obj_t pin_P1_00 = PIN(1, 0);
const mcu_pin_obj_t pin_P1_01 = PIN(1, 1);
const mcu_pin_obj_t pin_P1_02 = PIN(1, 2);
const mcu_pin_obj_t pin_P1_03 = PIN(1, 3);
const mcu_pin_obj_t pin_P1_04 = PIN(1, 4);
const mcu_pin_obj_t pin_P1_05 = PIN(1, 5);
const mcu_pin_obj_t pin_P1_06 = PIN(1, 6);
const mcu_pin_obj_t pin_P1_07 = PIN(1, 7);
const mcu_pin_obj_t pin_P1_08 = PIN(1, 8);
const mcu_pin_obj_t pin_P1_09 = PIN(1, 9);
const mcu_pin_obj_t pin_P1_10 = PIN(1, 10);
const mcu_pin_obj_t pin_P1_11 = PIN(1, 11);
const mcu_pin_obj_t pin_P1_12 = PIN(1, 12);
const mcu_pin_obj_t pin_P1_13 = PIN(1, 13);
const mcu_pin_obj_t pin_P1_14 = PIN(1, 14);
const mcu_pin_obj_t pin_P1_15 = PIN(1, 15);
const mcu_pin_obj_t pin_P1_16 = PIN(1, 16);
const mcu_pin_obj_t pin_P2_00 = PIN(2, 0);
const mcu_pin_obj_t pin_P2_01 = PIN(2, 1);
const mcu_pin_obj_t pin_P2_02 = PIN(2, 2);
const mcu_pin_obj_t pin_P2_03 = PIN(2, 3);
const mcu_pin_obj_t pin_P2_04 = PIN(2, 4);
const mcu_pin_obj_t pin_P2_05 = PIN(2, 5);
const mcu_pin_obj_t pin_P2_06 = PIN(2, 6);
const mcu_pin_obj_t pin_P2_07 = PIN(2, 7);
const mcu_pin_obj_t pin_P2_08 = PIN(2, 8);
const mcu_pin_obj_t pin_P2_09 = PIN(2, 9);
const mcu_pin_obj_t pin_P2_10 = PIN(2, 10);

static const zn_rom_map_elem_t mcu_pin_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_P0_00), ZN_ROM_PTR(&pin_P0_00)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_01), ZN_ROM_PTR(&pin_P0_01)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_02), ZN_ROM_PTR(&pin_P0_02)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_03), ZN_ROM_PTR(&pin_P0_03)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_04), ZN_ROM_PTR(&pin_P0_04)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_05), ZN_ROM_PTR(&pin_P0_05)},
    {ZN_ROM_QSTR(ZN_QSTR_P0_06), ZN_ROM_PTR(&pin_P0_06)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_00), ZN_ROM_PTR(&pin_P1_00)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_01), ZN_ROM_PTR(&pin_P1_01)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_02), ZN_ROM_PTR(&pin_P1_02)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_03), ZN_ROM_PTR(&pin_P1_03)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_04), ZN_ROM_PTR(&pin_P1_04)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_05), ZN_ROM_PTR(&pin_P1_05)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_06), ZN_ROM_PTR(&pin_P1_06)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_07), ZN_ROM_PTR(&pin_P1_07)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_08), ZN_ROM_PTR(&pin_P1_08)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_09), ZN_ROM_PTR(&pin_P1_09)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_10), ZN_ROM_PTR(&pin_P1_10)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_11), ZN_ROM_PTR(&pin_P1_11)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_12), ZN_ROM_PTR(&pin_P1_12)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_13), ZN_ROM_PTR(&pin_P1_13)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_14), ZN_ROM_PTR(&pin_P1_14)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_15), ZN_ROM_PTR(&pin_P1_15)},
    {ZN_ROM_QSTR(ZN_QSTR_P1_16), ZN_ROM_PTR(&pin_P1_16)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_00), ZN_ROM_PTR(&pin_P2_00)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_01), ZN_ROM_PTR(&pin_P2_01)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_02), ZN_ROM_PTR(&pin_P2_02)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_03), ZN_ROM_PTR(&pin_P2_03)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_04), ZN_ROM_PTR(&pin_P2_04)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_05), ZN_ROM_PTR(&pin_P2_05)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_06), ZN_ROM_PTR(&pin_P2_06)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_07), ZN_ROM_PTR(&pin_P2_07)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_08), ZN_ROM_PTR(&pin_P2_08)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_09), ZN_ROM_PTR(&pin_P2_09)},
    {ZN_ROM_QSTR(ZN_QSTR_P2_10), ZN_ROM_PTR(&pin_P2_10)},
};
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
