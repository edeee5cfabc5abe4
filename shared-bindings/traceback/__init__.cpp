// The traceback module: print_exception and format_exception over the exception printer. The
// exception's cause, context and traceback are changed only while it is printed.
#include "shared-bindings/traceback/__init__.h"

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"

// Both Python functions run through one routine that parses the arguments, checks them, chooses an
// output and prints. print_exception passes no target, so the file argument or the platform output
// is used; format_exception passes a printer that collects text and returns it as a one-item list.
// The argument and stream checks come before the exception object is touched. Its cause, context
// and traceback are then replaced for the print and put back afterwards, on failure as well as
// success.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain, ARG_COUNT };
// print_exception(exc, value, tb, limit, file, chain); format_exception has no file argument.
static const zn_arg_t print_exception_allowed_args[] = {
    {ZN_QSTR_exc, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_value, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_tb, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_limit, ZN_ARG_OBJ, {.u_rom_obj = zn_const_none}},
    {ZN_QSTR_file, ZN_ARG_OBJ, {.u_rom_obj = zn_const_none}},
    {ZN_QSTR_chain, ZN_ARG_BOOL, {.u_bool = true}},
};
// The first four rows must stay in the order of the enum. Without a file row, chain lands at index
// 4, the place of ARG_file, and the shared routine moves it.
static const zn_arg_t format_exception_allowed_args[] = {
    {ZN_QSTR_exc, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_value, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_tb, ZN_ARG_OBJ, {.u_obj = ZN_OBJ_NULL}},
    {ZN_QSTR_limit, ZN_ARG_OBJ, {.u_rom_obj = zn_const_none}},
    {ZN_QSTR_chain, ZN_ARG_BOOL, {.u_bool = true}},
};

// Parses the arguments and prints to target, or to the file argument when target is null.
static void traceback_exception_common(const zn_print_t *target, size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    zn_arg_val_t args[ARG_COUNT];
    if (target == nullptr) {
        zn_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, print_exception_allowed_args, args);
    } else {
        zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(format_exception_allowed_args), format_exception_allowed_args, args);
        // Must run before the next line, which overwrites the slot that chain is copied from.
        args[ARG_chain] = args[ARG_file]; // parsed into the fifth slot
        args[ARG_file].u_obj = zn_const_none;
    }

    zn_obj_t value = args[ARG_value].u_obj;
    zn_obj_t tb = args[ARG_tb].u_obj;
    bool tb_given = tb != ZN_OBJ_NULL;
    // True when exactly one of the two was given. An explicit None for tb counts as given, because
    // absence is marked by null.
    if ((value == ZN_OBJ_NULL) != !tb_given) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Supply both or neither of %q and %q"), static_cast<qstr>(ZN_QSTR_value),
                                 static_cast<qstr>(ZN_QSTR_tb));
    }
    // In the one-argument form exc is the exception itself; when value is given, exc is not used.
    if (value == ZN_OBJ_NULL) {
        value = args[ARG_exc].u_obj;
    }
    if (!zn_obj_is_exception_instance(value)) {
        zn_raise_TypeError(ZN_ERROR_TEXT("invalid exception"));
    }
    // No limit (None) is 0 for the printer; a limit of 0 given here drops a supplied traceback.
    zn_int_t limit = 0;
    bool drop_tb = false;
    if (args[ARG_limit].u_obj != zn_const_none) {
        limit = zn_obj_get_int(args[ARG_limit].u_obj);
        drop_tb = limit == 0;
    }
    zn_obj_traceback_t *new_tb = nullptr;
    // new_tb stays null when tb is None or the limit is 0, and in those cases the type check is
    // skipped too.
    if (tb_given && tb != zn_const_none && !drop_tb) {
        new_tb = static_cast<zn_obj_traceback_t *>(ZN_OBJ_TO_PTR(zn_arg_validate_type(tb, &zn_type_traceback, ZN_QSTR_tb)));
    }
    // Declared at function level because target may point to it until printing ends.
    zn_print_t file_print;
    if (target == nullptr) {
        target = &zn_plat_print;
        if (args[ARG_file].u_obj != zn_const_none) {
            // Raises here if the object cannot be written to, while the exception is still
            // unchanged.
            zn_get_stream_raise(args[ARG_file].u_obj, ZN_STREAM_OP_WRITE);
            file_print = {ZN_OBJ_TO_PTR(args[ARG_file].u_obj), zn_stream_write_adaptor};
            target = &file_print;
        }
    }

    // An instance of a Python subclass wraps a native exception, and the fields to be swapped live
    // in that native part.
    zn_obj_exception_t *exc = zn_obj_exception_get_native(value);
    // Saved before nlr_push and not modified after it, so the values are still reliable when a
    // raise jumps back.
    zn_obj_exception_t *saved_cause = exc->cause;
    zn_obj_exception_t *saved_context = exc->context;
    zn_obj_traceback_t *saved_tb = exc->traceback;
    // Clearing both links keeps the printer from following the chain to earlier exceptions.
    if (!args[ARG_chain].u_bool) {
        exc->cause = nullptr;
        exc->context = nullptr;
    }
    // Without a tb argument the exception keeps its own traceback for the print.
    if (tb_given) {
        exc->traceback = new_tb; // null: printed without a traceback
    }
    // The fields are put back also when printing raises (a stream that fails).
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up, and returns a second time with a nonzero
    // value if printing raises.
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        zn_obj_print_exception_with_limit(target, value, limit);
        // Just for the normal path: a raise has already removed the handler.
        nlr_pop();
    }
    exc->cause = saved_cause;
    exc->context = saved_context;
    exc->traceback = saved_tb;
    if (raised) {
        // Passes the original error on, after the fields have been restored.
        nlr_jump(nlr.ret_val);
    }
}

static zn_obj_t traceback_print_exception(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    traceback_exception_common(nullptr, n_args, pos_args, kw_args);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

// The text grows in a vstr that starts at 64 bytes. The list holds the whole output as one string,
// not one item per line.
static zn_obj_t traceback_format_exception(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    vstr_t vstr;
    zn_print_t print;
    vstr_init_print(&vstr, 64, &print);
    traceback_exception_common(&print, n_args, pos_args, kw_args);
    zn_obj_t text = zn_obj_new_str_from_vstr(&vstr);
    return zn_obj_new_list(1, &text);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const zn_rom_map_elem_t traceback_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_traceback)},
    {ZN_ROM_QSTR(ZN_QSTR_format_exception), ZN_ROM_PTR(&traceback_format_exception_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_print_exception), ZN_ROM_PTR(&traceback_print_exception_obj)},
};
static ZN_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

const zn_obj_module_t traceback_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&traceback_module_globals)};
