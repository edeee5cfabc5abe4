// _bleio.ScanResults (iterable) and _bleio.ScanEntry.
#include "shared-module/_bleio/ScanResults.h"

#include "py/objproperty.h"
#include "py/runtime.h"

// Lets scripts loop over scan results and inspect each entry. ScanResults offers only iteration,
// with each step asking common_hal for the next entry, while ScanEntry offers read-only properties
// and a prefix match on its data. Neither type sets a make_new slot, so scripts receive these
// objects rather than construct them.
static zn_obj_t scanresults_iternext(zn_obj_t self_in) {
    zn_obj_t entry = common_hal_bleio_scanresults_next(static_cast<bleio_scanresults_obj_t *>(ZN_OBJ_TO_PTR(self_in)));
    // None has to be translated, because returning it unchanged would hand the loop a None item
    // and carry on instead of stopping.
    return entry == zn_const_none ? ZN_OBJ_NULL : entry;  // null ends the iteration
}

ZN_DEFINE_CONST_OBJ_TYPE(bleio_scanresults_type, ZN_QSTR_ScanResults, ZN_TYPE_FLAG_ITER_NEXT, iternext,
                         scanresults_iternext);

static bleio_scanentry_obj_t *entry_self(zn_obj_t o) { return static_cast<bleio_scanentry_obj_t *>(ZN_OBJ_TO_PTR(o)); }

static zn_obj_t bleio_scanentry_matches(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_prefixes, ARG_match_all };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_prefixes, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_match_all, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = true}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the entry itself, so parsing starts one place later with one argument fewer.
    zn_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_buffer_info_t info;
    // Any object with a readable buffer will do for prefixes; others raise. The bytes are passed
    // on without their layout being checked here.
    zn_get_buffer_raise(args[ARG_prefixes].u_obj, &info, ZN_BUFFER_READ);
    // match_all is true unless the script passes it, so the choice between the two matching modes
    // defaults to the stricter name.
    return zn_obj_new_bool(common_hal_bleio_scanentry_matches(entry_self(pos_args[0]),
                                                              static_cast<const uint8_t *>(info.buf), info.len,
                                                              args[ARG_match_all].u_bool));
}
ZN_DEFINE_CONST_FUN_OBJ_KW(bleio_scanentry_matches_obj, 1, bleio_scanentry_matches);

// Generates a getter, its function object and a property with no setter or deleter. The expression
// is pasted into the getter's body, so it can use the local self declared there. For rssi the
// property object is named bleio_scanentry_rssi_obj, which is the name the table below must use.
#define SCANENTRY_GETTER(name, expr)                                                                          \
    static zn_obj_t bleio_scanentry_get_##name(zn_obj_t self_in) {                                          \
        bleio_scanentry_obj_t *self = entry_self(self_in);                                                  \
        return expr;                                                                                        \
    }                                                                                                       \
    ZN_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_##name##_obj, bleio_scanentry_get_##name);               \
    static const zn_obj_property_t bleio_scanentry_##name##_obj = {                                         \
        {&zn_type_property}, {ZN_ROM_PTR(&bleio_scanentry_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// address and data are already script objects and are returned as stored; the number and the flags
// need boxing first. A new property needs a line here and an entry in the table.
SCANENTRY_GETTER(address, self->address)
SCANENTRY_GETTER(advertisement_bytes, self->data)
SCANENTRY_GETTER(rssi, ZN_OBJ_NEW_SMALL_INT(self->rssi))
SCANENTRY_GETTER(connectable, zn_obj_new_bool(self->connectable))
SCANENTRY_GETTER(scan_response, zn_obj_new_bool(self->scan_response))

static const zn_rom_map_elem_t bleio_scanentry_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_address), ZN_ROM_PTR(&bleio_scanentry_address_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_advertisement_bytes), ZN_ROM_PTR(&bleio_scanentry_advertisement_bytes_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_rssi), ZN_ROM_PTR(&bleio_scanentry_rssi_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_connectable), ZN_ROM_PTR(&bleio_scanentry_connectable_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_scan_response), ZN_ROM_PTR(&bleio_scanentry_scan_response_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_matches), ZN_ROM_PTR(&bleio_scanentry_matches_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_scanentry_locals_dict, bleio_scanentry_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_scanentry_type, ZN_QSTR_ScanEntry, ZN_TYPE_FLAG_ACCESSORS, locals_dict,
                         &bleio_scanentry_locals_dict);
