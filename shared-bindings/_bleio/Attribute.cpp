// _bleio.Attribute: security modes of characteristics and descriptors.
#include "shared-bindings/_bleio/Attribute.h"

#include "py/runtime.h"

// Checks security modes and publishes them to Python as class constants. The check returns quietly
// for a listed mode and raises for any other value. The switch and the table hold the same seven
// modes, so a new one must be added to both.
void common_hal_bleio_attribute_security_mode_check_valid(bleio_attribute_security_mode_t security_mode) {
    switch (security_mode) {
        case SECURITY_MODE_NO_ACCESS:
        case SECURITY_MODE_OPEN:
        case SECURITY_MODE_ENC_NO_MITM:
        case SECURITY_MODE_ENC_WITH_MITM:
        case SECURITY_MODE_LESC_ENC_WITH_MITM:
        case SECURITY_MODE_SIGNED_NO_MITM:
        case SECURITY_MODE_SIGNED_WITH_MITM:
            return;
    }
    // Reached when no case matched, which can happen because bleio_value_args_check casts plain
    // integers to the enum.
    zn_arg_error_invalid(ZN_QSTR_security_mode);
}

static const zn_rom_map_elem_t bleio_attribute_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_NO_ACCESS), ZN_ROM_INT(SECURITY_MODE_NO_ACCESS)},
    {ZN_ROM_QSTR(ZN_QSTR_OPEN), ZN_ROM_INT(SECURITY_MODE_OPEN)},
    {ZN_ROM_QSTR(ZN_QSTR_ENCRYPT_NO_MITM), ZN_ROM_INT(SECURITY_MODE_ENC_NO_MITM)},
    {ZN_ROM_QSTR(ZN_QSTR_ENCRYPT_WITH_MITM), ZN_ROM_INT(SECURITY_MODE_ENC_WITH_MITM)},
    {ZN_ROM_QSTR(ZN_QSTR_LESC_ENCRYPT_WITH_MITM), ZN_ROM_INT(SECURITY_MODE_LESC_ENC_WITH_MITM)},
    {ZN_ROM_QSTR(ZN_QSTR_SIGNED_NO_MITM), ZN_ROM_INT(SECURITY_MODE_SIGNED_NO_MITM)},
    {ZN_ROM_QSTR(ZN_QSTR_SIGNED_WITH_MITM), ZN_ROM_INT(SECURITY_MODE_SIGNED_WITH_MITM)},
};
static ZN_DEFINE_CONST_DICT(bleio_attribute_locals_dict, bleio_attribute_locals_dict_table);

// There is no make_new slot, so the type serves as a namespace for the constants.
ZN_DEFINE_CONST_OBJ_TYPE(bleio_attribute_type, ZN_QSTR_Attribute, ZN_TYPE_FLAG_NONE, locals_dict,
                         &bleio_attribute_locals_dict);
