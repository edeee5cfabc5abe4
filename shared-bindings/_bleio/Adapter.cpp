// _bleio.Adapter: enable, identity, name, advertising, connections and bonds.
#include "shared-bindings/_bleio/Adapter.h"

#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"

// Exposes a Bluetooth adapter object to scripts. The bindings unwrap self, convert and check the
// script's arguments, and hand over to common_hal_bleio_adapter functions, which do the radio
// work; argument errors are raised before that call. Functions are wrapped as function objects,
// some of them are grouped into properties, and the locals dict at the end publishes both under
// their script names. The bindings hold no adapter state themselves. The unwrapping is a plain
// cast, so self must already be a bleio_adapter_obj_t.
static bleio_adapter_obj_t *adapter_self(zn_obj_t o) { return static_cast<bleio_adapter_obj_t *>(ZN_OBJ_TO_PTR(o)); }

// Fills the type's constructor slot so that calling the type from a script fails with a message.
// The arguments are ignored, so a wrong count gives this same error.
static zn_obj_t bleio_adapter_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    (void)type, (void)n_args, (void)n_kw, (void)args;
    zn_raise_NotImplementedError(ZN_ERROR_TEXT("Cannot create a new Adapter; use _bleio.adapter;"));
}

static zn_obj_t bleio_adapter_get_enabled(zn_obj_t self) {
    return zn_obj_new_bool(common_hal_bleio_adapter_get_enabled(adapter_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_enabled_obj, bleio_adapter_get_enabled);
static zn_obj_t bleio_adapter_set_enabled(zn_obj_t self, zn_obj_t value) {
    // The value is judged by truthiness, so it need not be a bool: 0 or None disables the adapter
    // and 1 enables it.
    common_hal_bleio_adapter_set_enabled(adapter_self(self), zn_obj_is_true(value));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_enabled_obj, bleio_adapter_set_enabled);
// The slots are getter, setter and deleter, as in Python's property; ZN_ROM_NONE marks an
// operation that is not offered.
static const zn_obj_property_t bleio_adapter_enabled_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_enabled_obj), ZN_ROM_PTR(&bleio_adapter_set_enabled_obj), ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_get_address(zn_obj_t self) {
    return ZN_OBJ_FROM_PTR(common_hal_bleio_adapter_get_address(adapter_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_address_obj, bleio_adapter_get_address);
static zn_obj_t bleio_adapter_set_address(zn_obj_t self, zn_obj_t value) {
    (void)self, (void)value;
    zn_raise_NotImplementedError(nullptr);
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_address_obj, bleio_adapter_set_address);
static const zn_obj_property_t bleio_adapter_address_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_address_obj), ZN_ROM_PTR(&bleio_adapter_set_address_obj), ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_get_name(zn_obj_t self) { return common_hal_bleio_adapter_get_name(adapter_self(self)); }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_name_obj, bleio_adapter_get_name);
static zn_obj_t bleio_adapter_set_name(zn_obj_t self, zn_obj_t value) {
    // The name goes on as a bare char pointer with no length, so a zero byte inside it cannot be
    // told from its end.
    common_hal_bleio_adapter_set_name(adapter_self(self), zn_obj_str_get_str(value));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_name_obj, bleio_adapter_set_name);
static const zn_obj_property_t bleio_adapter_name_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_name_obj), ZN_ROM_PTR(&bleio_adapter_set_name_obj), ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_start_advertising(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    // These values index args after parsing, so their order must match the rows of allowed_args.
    // Adding or moving a row means changing both.
    enum { ARG_data, ARG_scan_response, ARG_connectable, ARG_anonymous, ARG_timeout, ARG_interval, ARG_tx_power, ARG_directed_to };
    // Only data may be given by position. The default of interval is ZN_OBJ_NULL, not None, so
    // leaving it out selects 0.1 while an explicit None goes on to the float conversion.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_data, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_scan_response, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_connectable, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
        {ZN_QSTR_anonymous, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_timeout, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_interval, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_tx_power, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_directed_to, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
    };
    bleio_adapter_obj_t *self = adapter_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // The table does not describe self, so parsing starts one argument later with a count one
    // lower.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t data;
    zn_get_buffer_raise(args[ARG_data].u_obj, &data, ZN_BUFFER_READ);
    // A length of 0 stands for no scan response, so the HAL gets a valid struct pointer whether or
    // not one was given.
    zn_buffer_info_t scan_response = {nullptr, 0, 0};
    if (args[ARG_scan_response].u_obj != zn_const_none) {
        zn_get_buffer_raise(args[ARG_scan_response].u_obj, &scan_response, ZN_BUFFER_READ);
    }
    zn_float_t interval = args[ARG_interval].u_obj == ZN_OBJ_NULL ? 0.1f : zn_obj_get_float(args[ARG_interval].u_obj);
    // Written as a negated range test so that NaN is rejected too: both comparisons are false for
    // NaN, whereas testing for below or above the limits would let it through.
    if (!(interval >= 0.02f && interval <= 10.24f)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("interval must be in range %s-%s"), "0.02", "10.24");
    }
    // Rejecting negative values here keeps the later cast to uint32_t from turning -1 into
    // 4294967295. A timeout of 0, the default, is accepted.
    zn_int_t timeout = zn_arg_validate_int_min(args[ARG_timeout].u_int, 0, ZN_QSTR_timeout);
    bool connectable = args[ARG_connectable].u_bool;
    // 31 bytes is the most a legacy advertisement carries, so longer data needs an extended one.
    // With 40 bytes of data, a connectable advertisement passes only if the scan response is
    // empty; a non-connectable one passes this check either way.
    if (data.len > 31 && connectable && scan_response.len > 0) {
        zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Cannot have scan responses for extended, connectable advertisements."));
    }
    zn_obj_t directed_to = args[ARG_directed_to].u_obj;
    if (directed_to != zn_const_none) {
        // This comes before the type check, so a non-connectable call with a wrong directed_to
        // type reports the connectable error.
        if (!connectable) {
            zn_raise_bleio_BluetoothError(ZN_ERROR_TEXT("Only connectable advertisements can be directed"));
        }
        // The cast in the HAL call below depends on this check. None skips it and becomes a null
        // pointer there.
        zn_arg_validate_type(directed_to, &bleio_address_type, ZN_QSTR_directed_to);
    }
    common_hal_bleio_adapter_start_advertising(
        self, connectable, args[ARG_anonymous].u_bool, static_cast<uint32_t>(timeout), interval, &data, &scan_response,
        static_cast<int8_t>(args[ARG_tx_power].u_int),
        directed_to == zn_const_none ? nullptr : static_cast<const bleio_address_obj_t *>(ZN_OBJ_TO_PTR(directed_to)));
    return zn_const_none;
}
// The 1 is the minimum positional count and covers self alone. The required data argument is
// enforced by the parser instead, which lets it be passed by keyword.
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_advertising_obj, 1, bleio_adapter_start_advertising);

static zn_obj_t bleio_adapter_stop_advertising(zn_obj_t self) {
    common_hal_bleio_adapter_stop_advertising(adapter_self(self));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_advertising_obj, bleio_adapter_stop_advertising);

static zn_obj_t bleio_adapter_get_advertising(zn_obj_t self) {
    return zn_obj_new_bool(common_hal_bleio_adapter_get_advertising(adapter_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_advertising_obj, bleio_adapter_get_advertising);
// Having no setter makes this property read-only; connected and connections are built the same
// way.
static const zn_obj_property_t bleio_adapter_advertising_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_advertising_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_connect(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_address, ARG_timeout };
    // timeout is required and keyword-only, so a caller has to choose and name a limit; no default
    // stands in for it.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_address, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_timeout, ZN_ARG_OBJ | ZN_ARG_KW_ONLY | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
    };
    bleio_adapter_obj_t *self = adapter_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Must come before the cast to bleio_address_obj_t below, which does not look at the object's
    // type.
    zn_arg_validate_type(args[ARG_address].u_obj, &bleio_address_type, ZN_QSTR_address);
    zn_float_t timeout = zn_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0, ZN_QSTR_timeout);
    // The result goes back to the script exactly as the HAL returned it.
    return common_hal_bleio_adapter_connect(
        self, static_cast<bleio_address_obj_t *>(ZN_OBJ_TO_PTR(args[ARG_address].u_obj)), timeout);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_connect_obj, 1, bleio_adapter_connect);

static zn_obj_t bleio_adapter_get_connected(zn_obj_t self) {
    return zn_obj_new_bool(common_hal_bleio_adapter_get_connected(adapter_self(self)));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connected_obj, bleio_adapter_get_connected);
static const zn_obj_property_t bleio_adapter_connected_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_connected_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_get_connections(zn_obj_t self) {
    return common_hal_bleio_adapter_get_connections(adapter_self(self));
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connections_obj, bleio_adapter_get_connections);
static const zn_obj_property_t bleio_adapter_connections_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_adapter_get_connections_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_adapter_erase_bonding(zn_obj_t self) {
    common_hal_bleio_adapter_erase_bonding(adapter_self(self));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_erase_bonding_obj, bleio_adapter_erase_bonding);

// Checks run in the order timeout, interval, window, prefixes, buffer_size, so a call with several
// bad values reports the first of these. The scan starts only after all of them pass, and the
// HAL's return value is what the script receives.
static zn_obj_t bleio_adapter_start_scan(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_prefixes, ARG_buffer_size, ARG_extended, ARG_timeout, ARG_interval, ARG_window, ARG_minimum_rssi,
           ARG_active };
    // Every option is keyword-only and has a default, so a scan can be started with no arguments.
    // As before, the rows must keep the order of the enum.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_prefixes, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_buffer_size, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 512}},
        {ZN_QSTR_extended, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_timeout, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_interval, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_window, ZN_ARG_OBJ | ZN_ARG_KW_ONLY, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_minimum_rssi, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = -80}},
        {ZN_QSTR_active, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
    };
    bleio_adapter_obj_t *self = adapter_self(pos_args[0]);
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // An omitted timeout and an explicit 0 both reach the HAL as 0.
    zn_float_t timeout = 0;
    if (args[ARG_timeout].u_obj != zn_const_none) {
        timeout = zn_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0, ZN_QSTR_timeout);
    }
    zn_float_t interval = args[ARG_interval].u_obj == zn_const_none ? 0.1f : zn_obj_get_float(args[ARG_interval].u_obj);
    // The negated test rejects NaN as well. 40.959373f and 40.959375 round to the same
    // single-precision number, so at that precision the upper limit matches the message.
    if (!(interval >= 0.0025f && interval <= 40.959373f)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("interval must be in range %s-%s"), "0.0025", "40.959375");
    }
    // Zero is exempt because it is the value used for no timeout given. With interval 0.1, a
    // timeout of 0.05 raises and 0.5 passes.
    if (timeout != 0 && timeout < interval) {
        zn_raise_ValueError(ZN_ERROR_TEXT("non-zero timeout must be >= interval"));
    }
    // The default window is a fixed 0.1 and does not follow interval. An interval of 0.2 works by
    // itself, while one of 0.05 also needs a window no larger than 0.05.
    zn_float_t window = args[ARG_window].u_obj == zn_const_none ? 0.1f : zn_obj_get_float(args[ARG_window].u_obj);
    if (window > interval) {
        zn_raise_ValueError(ZN_ERROR_TEXT("window must be <= interval"));
    }
    // Without prefixes the HAL receives a null pointer and length 0.
    zn_buffer_info_t prefixes = {nullptr, 0, 0};
    if (args[ARG_prefixes].u_obj != zn_const_none) {
        zn_get_buffer_raise(args[ARG_prefixes].u_obj, &prefixes, ZN_BUFFER_READ);
        // The bytes are not copied here: the HAL gets the raw pointer and length, and the pointer
        // must lie in the garbage-collected heap. An empty buffer skips the test, having no bytes
        // to read.
        if (prefixes.len > 0 && !gc_ptr_on_heap(prefixes.buf)) {
            zn_raise_ValueError(ZN_ERROR_TEXT("Prefix buffer must be on the heap"));
        }
    }
    // At least 1 is required, so 0 raises instead of starting a scan with no buffer space.
    zn_int_t buffer_size = zn_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, ZN_QSTR_buffer_size);
    return common_hal_bleio_adapter_start_scan(self, static_cast<uint8_t *>(prefixes.buf), prefixes.len,
                                               args[ARG_extended].u_bool, buffer_size, timeout, interval, window,
                                               args[ARG_minimum_rssi].u_int, args[ARG_active].u_bool);
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_scan_obj, 1, bleio_adapter_start_scan);

static zn_obj_t bleio_adapter_stop_scan(zn_obj_t self) {
    common_hal_bleio_adapter_stop_scan(adapter_self(self));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_scan_obj, bleio_adapter_stop_scan);

// A binding is reachable from scripts only through its row here, so a new one needs both its
// object and an entry. Methods appear as function objects and attributes as property objects.
static const zn_rom_map_elem_t bleio_adapter_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_start_scan), ZN_ROM_PTR(&bleio_adapter_start_scan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stop_scan), ZN_ROM_PTR(&bleio_adapter_stop_scan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_enabled), ZN_ROM_PTR(&bleio_adapter_enabled_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_address), ZN_ROM_PTR(&bleio_adapter_address_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_name), ZN_ROM_PTR(&bleio_adapter_name_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_start_advertising), ZN_ROM_PTR(&bleio_adapter_start_advertising_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stop_advertising), ZN_ROM_PTR(&bleio_adapter_stop_advertising_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_advertising), ZN_ROM_PTR(&bleio_adapter_advertising_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connect), ZN_ROM_PTR(&bleio_adapter_connect_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connected), ZN_ROM_PTR(&bleio_adapter_connected_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connections), ZN_ROM_PTR(&bleio_adapter_connections_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_erase_bonding), ZN_ROM_PTR(&bleio_adapter_erase_bonding_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_adapter_locals_dict, bleio_adapter_locals_dict_table);

// ZN_TYPE_FLAG_ACCESSORS goes with the property objects in the locals dict. The constructor slot
// holds the function that raises, so scripts cannot create instances through this type.
ZN_DEFINE_CONST_OBJ_TYPE(bleio_adapter_type, ZN_QSTR_Adapter, ZN_TYPE_FLAG_ACCESSORS, make_new, bleio_adapter_make_new,
                         locals_dict, &bleio_adapter_locals_dict);
