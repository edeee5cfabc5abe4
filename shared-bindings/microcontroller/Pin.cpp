// microcontroller.Pin: no constructor and no attributes; pins compare by identity.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// The key of the first entry of the table whose value is the pin, or 0.
static qstr find_in_table(const zn_obj_dict_t *dict, const mcu_pin_obj_t *pin) {
    const zn_map_t *map = &dict->map;
    // The scan runs in table order, so when two entries hold the same pin, the earlier key is the
    // name it gets.
    for (size_t i = 0; i < map->used; i++) {
        if (map->table[i].value == ZN_OBJ_FROM_PTR(pin)) {
            return zn_obj_str_get_qstr(map->table[i].key);
        }
    }
    return 0;
}

void get_pin_name(const mcu_pin_obj_t *self, qstr *package, qstr *module, qstr *name) {
    *package = 0;
    *module = ZN_QSTR_board;
    *name = find_in_table(&board_module_globals, self);
    // A board name wins and leaves package at 0, which the print function takes as the sign for
    // the two-part form.
    if (*name != 0) {
        return;
    }
    *package = ZN_QSTR_microcontroller;
    *module = ZN_QSTR_pin;
    *name = find_in_table(&mcu_pin_globals, self);
}

void shared_bindings_microcontroller_pin_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    (void)kind;
    qstr package, module, name;
    get_pin_name(static_cast<const mcu_pin_obj_t *>(ZN_OBJ_TO_PTR(self_in)), &package, &module, &name);
    // A pin that the board table holds as LED prints as board.LED; one found only in the pin
    // module prints as microcontroller.pin and its key.
    if (package != 0) {
        zn_printf(print, "%q.%q.%q", package, module, name);
    } else {
        zn_printf(print, "%q.%q", module, name);
    }
}

ZN_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, ZN_QSTR_Pin, ZN_TYPE_FLAG_NONE, print, shared_bindings_microcontroller_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(zn_obj_t obj, qstr arg_name) {
    return static_cast<const mcu_pin_obj_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(obj, &mcu_pin_type, arg_name)));
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    // The null and None tests come first, so the port is only asked about a real pin object.
    if (pin != nullptr && ZN_OBJ_FROM_PTR(pin) != zn_const_none && !common_hal_mcu_pin_is_free(pin)) {
        qstr package, module, name;
        get_pin_name(pin, &package, &module, &name);
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q in use"), name);
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(zn_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    // This raises for a busy pin, so the return is reached only with a free one; nothing here
    // claims the pin.
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(zn_obj_t obj, qstr arg_name) {
    // None has to be handled before the type check, which would refuse it.
    if (obj == zn_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
