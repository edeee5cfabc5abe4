// The warnings module: warn and simplefilter.
#include "shared-bindings/warnings/__init__.h"

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Gives Python code warn and simplefilter. Both turn their Python arguments into C values, reject
// bad ones, and pass the rest to the common_hal functions, which do the reporting and keep the
// filter. The category defaults to Warning when the caller gives none.
static zn_obj_t warnings_warn(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_message, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
        {ZN_QSTR_category, ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_PTR(&zn_type_Warning)}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t category = args[ARG_category].u_obj;
    // The first test must come first: only a type object can be checked for its bases, and the
    // cast to zn_obj_type_t further down depends on it too.
    if (!zn_obj_is_type(category, &zn_type_type) || !zn_obj_is_subclass_fast(category, ZN_OBJ_FROM_PTR(&zn_type_Warning))) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be a subclass of %q"), static_cast<qstr>(ZN_QSTR_category),
                                static_cast<qstr>(ZN_QSTR_Warning));
    }
    const char *message = zn_obj_str_get_str(args[ARG_message].u_obj);
    common_hal_warnings_warn(message, static_cast<const zn_obj_type_t *>(ZN_OBJ_TO_PTR(category)));
    return zn_const_none;
}
// The minimum of 0 positional arguments lets message be passed by keyword; the parser still
// insists on it through its required flag.
static ZN_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

static zn_obj_t warnings_simplefilter(zn_obj_t action_in) {
    const char *action = zn_obj_str_get_str(action_in);
    // The names a program can select. As WARNINGS_DEFAULT is not among them, simplefilter cannot
    // go back to it once another action is set.
    static const struct {
        const char *name;
        warnings_action_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    for (const auto &a : actions) {
        // The match is exact and case-sensitive, so "Error" is not found and ends in the
        // ValueError after the loop.
        if (strcmp(action, a.name) == 0) {
            common_hal_warnings_simplefilter(a.action);
            return zn_const_none;
        }
    }
    zn_raise_ValueError(nullptr);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const zn_rom_map_elem_t warnings_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_warnings)},
    {ZN_ROM_QSTR(ZN_QSTR_simplefilter), ZN_ROM_PTR(&warnings_simplefilter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_warn), ZN_ROM_PTR(&warnings_warn_obj)},
};
static ZN_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

const zn_obj_module_t warnings_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&warnings_module_globals)};
