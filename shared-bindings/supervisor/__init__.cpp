// The supervisor module: run reason, reload control, next-code selection, the previous
// traceback, settings.toml values, the millisecond counter and the status bar.
#include "shared-bindings/supervisor/__init__.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "shared-bindings/util.h"
#include "shared-module/supervisor/StatusBar.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/settings.h"

// The display terminal, when displays are in this build.
extern void supervisor_stop_terminal(void) __attribute__((weak));
// Also null when undefined, so supervisor_reset_terminal tests it separately from the stop
// function.
extern void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) __attribute__((weak));

static zn_obj_t supervisor_reload(void) {
    common_hal_supervisor_reload();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// A str (or bytes) or None; None gives NULL.
static const char *str_or_none(zn_obj_t obj, qstr arg_name) {
    if (obj == zn_const_none) {
        return nullptr;
    }
    // The type is checked before the data is read, and the error names the argument. A filename of
    // 5 gives a TypeError that mentions filename and int.
    if (!zn_obj_is_str_or_bytes(obj)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, ZN_QSTR_str,
                                ZN_QSTR_None, zn_obj_get_type_qstr(obj));
    }
    size_t len;
    const char *data = zn_obj_str_get_data(obj, &len);
    // strlen stops at the first zero byte. For "a\0b" the stored length is 3 but strlen gives 1,
    // so the name is refused.
    if (strlen(data) != len) {
        // An embedded NUL would cut the name short: refuse it rather than look up another file.
        zn_arg_error_invalid(arg_name);
    }
    // No copy is made here; the pointer leads to the Python object's own data, so that object must
    // stay alive while the pointer is in use.
    return data;
}

static zn_obj_t supervisor_set_next_code_file(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error, ARG_sticky_on_success,
           ARG_sticky_on_error, ARG_sticky_on_reload };
    // filename has to be passed but may be None. The five flags start out false and can only be
    // given by keyword, which keeps calls with several of them readable.
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_filename, ZN_ARG_REQUIRED | ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_working_directory, ZN_ARG_KW_ONLY | ZN_ARG_OBJ, {.u_rom_obj = ZN_ROM_NONE}},
        {ZN_QSTR_reload_on_success, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_reload_on_error, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_sticky_on_success, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_sticky_on_error, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
        {ZN_QSTR_sticky_on_reload, ZN_ARG_KW_ONLY | ZN_ARG_BOOL, {.u_bool = false}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);

    // Both strings are checked before anything is stored, so a bad argument leaves the earlier
    // selection as it was.
    const char *filename = str_or_none(args[ARG_filename].u_obj, ZN_QSTR_filename);
    const char *working_directory = str_or_none(args[ARG_working_directory].u_obj, ZN_QSTR_working_directory);
    // Code below can count on a non-null filename. working_directory, in contrast, stays null when
    // it is not given, and that skips its check.
    if (filename == nullptr) {
        filename = "";
    }
    if (!path_exists(filename)) {
        zn_raise_ValueError(ZN_ERROR_TEXT("File not found"));
    }
    // A directory is tested only when one was given. The failure is a ValueError that names the
    // argument, unlike the plain "File not found" above.
    if (working_directory != nullptr && !path_exists(working_directory)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_working_directory);
    }
    // Five booleans in a row go by position, and the compiler would not notice two being swapped.
    // They must stay in the order success, error, then sticky success, error, reload.
    common_hal_supervisor_set_next_code_file(filename, working_directory, args[ARG_reload_on_success].u_bool,
                                             args[ARG_reload_on_error].u_bool, args[ARG_sticky_on_success].u_bool,
                                             args[ARG_sticky_on_error].u_bool, args[ARG_sticky_on_reload].u_bool);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

static zn_obj_t supervisor_ticks_ms(void) { return common_hal_supervisor_ticks_ms(); }
static ZN_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static zn_obj_t supervisor_get_previous_traceback(void) { return common_hal_supervisor_get_previous_traceback(); }
static ZN_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks up one key and sorts the outcome into three cases: the value found, the default for
// something absent, or an exception for any other error.
static zn_obj_t supervisor_get_setting(size_t n_args, const zn_obj_t *args) {
    const char *key = zn_obj_str_get_str(args[0]);
    // With a single argument the default is None, so a missing key then reads as None instead of
    // raising.
    zn_obj_t default_value = n_args > 1 ? args[1] : zn_const_none;
    zn_obj_t value = zn_const_none;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // A settings file that cannot be opened and a key that is not in it are treated alike, so a
    // script cannot tell them apart by the result.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return default_value;
    }
    // Other error codes raise even when a default was passed, so a setting that is present but
    // unusable is not hidden behind the default.
    zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_value);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

static zn_obj_t supervisor_reset_terminal(zn_obj_t x_pixels, zn_obj_t y_pixels) {
    // Both sizes are converted before the terminal is stopped. An argument that is not an integer
    // raises while the old terminal is still running.
    zn_int_t w = zn_obj_get_int(x_pixels);
    zn_int_t h = zn_obj_get_int(y_pixels);
    // The old terminal is stopped before a new one is started with the new pixel size. In a build
    // without displays both steps are skipped and the call just returns None.
    if (supervisor_stop_terminal) {
        supervisor_stop_terminal();
    }
    if (supervisor_start_terminal) {
        supervisor_start_terminal(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    }
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// Accepts any arguments and ignores them, so a call fails with NotImplementedError whatever it
// passes, not with a complaint about its arguments.
static zn_obj_t supervisor_set_usb_identification(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    (void)n_args;
    (void)pos_args;
    (void)kw_args;
    zn_raise_NotImplementedError(nullptr);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// runtime and status_bar are bound to ready-made objects, while RunReason is bound to a type.
// SafeModeReason is present but None, so looking up the name works although it has no members.
static const zn_rom_map_elem_t supervisor_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_supervisor)},
    {ZN_ROM_QSTR(ZN_QSTR_runtime), ZN_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reload), ZN_ROM_PTR(&supervisor_reload_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_RunReason), ZN_ROM_PTR(&supervisor_run_reason_type)},
    {ZN_ROM_QSTR(ZN_QSTR_SafeModeReason), ZN_ROM_NONE},
    {ZN_ROM_QSTR(ZN_QSTR_set_next_code_file), ZN_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ticks_ms), ZN_ROM_PTR(&supervisor_ticks_ms_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get_previous_traceback), ZN_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_get_setting), ZN_ROM_PTR(&supervisor_get_setting_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reset_terminal), ZN_ROM_PTR(&supervisor_reset_terminal_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_set_usb_identification), ZN_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_status_bar), ZN_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static ZN_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

// The cast drops const only to suit the field's type. The dict is constant data and must not be
// modified through it.
const zn_obj_module_t supervisor_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&supervisor_module_globals)};
