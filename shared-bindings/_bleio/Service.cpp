// _bleio.Service.
#include "shared-bindings/_bleio/Service.h"

#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/_bleio/UUID.h"

// Lets scripts create a GATT service, look at its properties and shut it down. Construction checks
// the UUID, allocates the object with a finaliser and passes it to common_hal; the properties then
// read the object's fields directly. Shutdown has two routes to the same function, an explicit
// deinit call and the garbage collector through __del__.
static bleio_service_obj_t *service_self(zn_obj_t o) { return static_cast<bleio_service_obj_t *>(ZN_OBJ_TO_PTR(o)); }

static zn_obj_t bleio_service_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_uuid, ARG_secondary };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_uuid, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_secondary, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Only a UUID object is accepted, so an int or string must be wrapped in UUID by the script.
    // Checking before the allocation means a wrong type leaves no half-built service behind.
    zn_obj_t uuid = zn_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, ZN_QSTR_uuid);
    // The finaliser variant is needed for the collector to call __del__. With a plain allocation,
    // a service dropped by the script would be freed without its deinit being run.
    bleio_service_obj_t *self = zn_obj_malloc_with_finaliser<bleio_service_obj_t>(type);
    common_hal_bleio_service_construct(self, uuid, args[ARG_secondary].u_bool);
    return ZN_OBJ_FROM_PTR(self);
}

static zn_obj_t bleio_service_get_characteristics(zn_obj_t self) {
    zn_obj_t list = service_self(self)->characteristic_list;
    size_t len;
    zn_obj_t *items;
    // Yields a pointer to the list's items and their count, with no change to the list.
    zn_obj_list_get(list, &len, &items);
    // Each read builds a new tuple, so a script cannot add or remove characteristics through it,
    // and a tuple kept from earlier does not show characteristics added later. An empty list gives
    // an empty tuple.
    return zn_obj_new_tuple(len, items);
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_characteristics_obj, bleio_service_get_characteristics);
static const zn_obj_property_t bleio_service_characteristics_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_service_get_characteristics_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_service_get_uuid(zn_obj_t self) { return service_self(self)->uuid; }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_uuid_obj, bleio_service_get_uuid);
static const zn_obj_property_t bleio_service_uuid_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_service_get_uuid_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// The flag is a plain C bool in the struct, so it is converted to a script True or False on each
// read.
static zn_obj_t bleio_service_get_remote(zn_obj_t self) { return zn_obj_new_bool(service_self(self)->is_remote); }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_remote_obj, bleio_service_get_remote);
static const zn_obj_property_t bleio_service_remote_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_service_get_remote_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

static zn_obj_t bleio_service_get_secondary(zn_obj_t self) { return zn_obj_new_bool(service_self(self)->is_secondary); }
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_secondary_obj, bleio_service_get_secondary);
static const zn_obj_property_t bleio_service_secondary_obj = {
    {&zn_type_property}, {ZN_ROM_PTR(&bleio_service_get_secondary_obj), ZN_ROM_NONE, ZN_ROM_NONE}};

// Also serves as __del__, so it can run twice on one object: once from the script and again when
// the object is collected. There is no check for that here; the call goes straight to common_hal.
static zn_obj_t bleio_service_deinit(zn_obj_t self) {
    common_hal_bleio_service_deinit(service_self(self));
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(bleio_service_deinit_obj, bleio_service_deinit);

static void bleio_service_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    bleio_print_named(print, "Service", service_self(self_in)->uuid, kind, "<Service with unregistered UUID>");
}

// deinit and __del__ share one function object, which keeps explicit and automatic cleanup
// identical. Removing the __del__ entry would leave the finaliser with nothing to call.
static const zn_rom_map_elem_t bleio_service_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_characteristics), ZN_ROM_PTR(&bleio_service_characteristics_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uuid), ZN_ROM_PTR(&bleio_service_uuid_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_remote), ZN_ROM_PTR(&bleio_service_remote_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_secondary), ZN_ROM_PTR(&bleio_service_secondary_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_deinit), ZN_ROM_PTR(&bleio_service_deinit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___del__), ZN_ROM_PTR(&bleio_service_deinit_obj)},
};
static ZN_DEFINE_CONST_DICT(bleio_service_locals_dict, bleio_service_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(bleio_service_type, ZN_QSTR_Service, ZN_TYPE_FLAG_ACCESSORS, make_new, bleio_service_make_new,
                         print, bleio_service_print, locals_dict, &bleio_service_locals_dict);
