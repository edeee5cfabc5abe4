// The _bleio module table, its exceptions, and __init__, which turns the radio on at import.
#include "shared-bindings/_bleio/__init__.h"

#include <stdarg.h>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/Address.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/_bleio/CharacteristicBuffer.h"
#include "shared-bindings/_bleio/Connection.h"
#include "shared-bindings/_bleio/Descriptor.h"
#include "shared-bindings/_bleio/PacketBuffer.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-module/_bleio/ScanResults.h"
#include "shared-bindings/_bleio/UUID.h"

// In a traceback the class is named with its module.
static void bleio_exception_print(const zn_print_t *print, zn_obj_t o_in, zn_print_kind_t kind) {
    // The subclass bit is masked off first, so the prefix appears whether the exception is printed
    // directly or as part of a subclass print. In other print kinds, such as str(), no prefix is
    // written.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_EXC) {
        zn_print_str(print, "_bleio.");
    }
    zn_obj_exception_print(print, o_in, kind);
}

// The root of the module's exceptions. The other two name it as parent, so a handler for
// BluetoothError also catches RoleError and SecurityError. Each type sets the print slot itself to
// get the module prefix.
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bleio_BluetoothError, ZN_QSTR_BluetoothError, ZN_TYPE_FLAG_NONE, make_new,
                         zn_obj_exception_make_new, print, bleio_exception_print, attr, zn_obj_exception_attr, parent,
                         &zn_type_Exception);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bleio_RoleError, ZN_QSTR_RoleError, ZN_TYPE_FLAG_NONE, make_new,
                         zn_obj_exception_make_new, print, bleio_exception_print, attr, zn_obj_exception_attr, parent,
                         &zn_type_bleio_BluetoothError);
ZN_DEFINE_CONST_OBJ_TYPE(zn_type_bleio_SecurityError, ZN_QSTR_SecurityError, ZN_TYPE_FLAG_NONE, make_new,
                         zn_obj_exception_make_new, print, bleio_exception_print, attr, zn_obj_exception_attr, parent,
                         &zn_type_bleio_BluetoothError);

// Takes a va_list rather than its own variable arguments, so that both public raisers can hand
// theirs over and differ only in the type. It leaves through nlr_raise and never returns to them.
ZN_NORETURN static void raise_vlist(const zn_obj_type_t *type, zn_rom_error_text_t fmt, va_list ap) {
    nlr_raise(zn_obj_new_exception_msg_vlist(type, fmt, ap));
}

void zn_raise_bleio_BluetoothError(zn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    raise_vlist(&zn_type_bleio_BluetoothError, fmt, ap);
}

void zn_raise_bleio_SecurityError(zn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    raise_vlist(&zn_type_bleio_SecurityError, fmt, ap);
}

void bleio_print_named(const zn_print_t *print, const char *name, zn_obj_t uuid, zn_print_kind_t kind,
                       const char *unregistered) {
    // A missing UUID can arrive in two forms, the None object or a null object pointer. Both must
    // be caught here, before the value reaches the object printer below.
    if (uuid == zn_const_none || uuid == ZN_OBJ_NULL) {
        zn_print_str(print, unregistered);
        return;
    }
    zn_printf(print, "%s(", name);
    // The UUID is printed by its own type with the caller's kind. With the name "Service", the
    // result is "Service(", then the UUID's text, then ")".
    zn_obj_print_helper(print, uuid, kind);
    zn_print_str(print, ")");
}

// Present so that the name exists in the module, but every call raises NotImplementedError
// whatever the argument is. The adapter is the fixed object in the table below.
static zn_obj_t bleio_set_adapter(zn_obj_t adapter) {
    (void)adapter;
    zn_raise_NotImplementedError(ZN_ERROR_TEXT("Read-only"));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(bleio_set_adapter_obj, bleio_set_adapter);

// Runs as the module's __init__ entry. The common init call comes before the adapter is enabled,
// so keep the two in this order.
static zn_obj_t bleio___init__(void) {
    common_hal_bleio_init();
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(bleio___init___obj, bleio___init__);

// Adapter is the class, while lower-case adapter is the one shared instance, the same object that
// __init__ enables. A new class or exception must be added here to be reachable from Python.
static const zn_rom_map_elem_t bleio_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR__bleio)},
    {ZN_ROM_QSTR(ZN_QSTR_Adapter), ZN_ROM_PTR(&bleio_adapter_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Address), ZN_ROM_PTR(&bleio_address_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Attribute), ZN_ROM_PTR(&bleio_attribute_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Connection), ZN_ROM_PTR(&bleio_connection_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Characteristic), ZN_ROM_PTR(&bleio_characteristic_type)},
    {ZN_ROM_QSTR(ZN_QSTR_CharacteristicBuffer), ZN_ROM_PTR(&bleio_characteristic_buffer_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Descriptor), ZN_ROM_PTR(&bleio_descriptor_type)},
    {ZN_ROM_QSTR(ZN_QSTR_PacketBuffer), ZN_ROM_PTR(&bleio_packet_buffer_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ScanEntry), ZN_ROM_PTR(&bleio_scanentry_type)},
    {ZN_ROM_QSTR(ZN_QSTR_ScanResults), ZN_ROM_PTR(&bleio_scanresults_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Service), ZN_ROM_PTR(&bleio_service_type)},
    {ZN_ROM_QSTR(ZN_QSTR_UUID), ZN_ROM_PTR(&bleio_uuid_type)},
    {ZN_ROM_QSTR(ZN_QSTR_adapter), ZN_ROM_PTR(&common_hal_bleio_adapter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_set_adapter), ZN_ROM_PTR(&bleio_set_adapter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_BluetoothError), ZN_ROM_PTR(&zn_type_bleio_BluetoothError)},
    {ZN_ROM_QSTR(ZN_QSTR_RoleError), ZN_ROM_PTR(&zn_type_bleio_RoleError)},
    {ZN_ROM_QSTR(ZN_QSTR_SecurityError), ZN_ROM_PTR(&zn_type_bleio_SecurityError)},
    {ZN_ROM_QSTR(ZN_QSTR___init__), ZN_ROM_PTR(&bleio___init___obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_module_globals, bleio_module_globals_table);

// The cast only drops const to fit the field's type. The dictionary is constant data and must not
// be written through this pointer.
const zn_obj_module_t bleio_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&bleio_module_globals)};
