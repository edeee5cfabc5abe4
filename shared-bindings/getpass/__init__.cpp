// The getpass module: getpass(prompt=None, stream=None).
#include "shared-bindings/getpass/__init__.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// Parses an optional prompt and output stream and passes them to the shared function that reads
// the line. A prompt of None falls back to the default text, and a stream of None becomes a null
// printer, which selects the console.
static zn_obj_t getpass_getpass(size_t n_args, const zn_obj_t *pos_args, zn_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_prompt, ZN_ARG_OBJ, {.u_rom_obj = zn_const_none}},
        {ZN_QSTR_stream, ZN_ARG_OBJ, {.u_rom_obj = zn_const_none}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all(n_args, pos_args, kw_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *prompt = "Password: ";
    if (args[ARG_prompt].u_obj != zn_const_none) {
        prompt = zn_obj_str_get_str(args[ARG_prompt].u_obj);
    }
    // Declared outside the if block because print may point to it and it must still exist during
    // the final call.
    zn_print_t stream_print;
    const zn_print_t *print = nullptr;
    if (args[ARG_stream].u_obj != zn_const_none) {
        // Raises for an object that isn't a writable stream, before the adaptor is set up to write
        // to it.
        zn_get_stream_raise(args[ARG_stream].u_obj, ZN_STREAM_OP_WRITE);
        stream_print = {ZN_OBJ_TO_PTR(args[ARG_stream].u_obj), zn_stream_write_adaptor};
        print = &stream_print;
    }
    return shared_module_getpass_getpass(prompt, print);
}
static ZN_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const zn_rom_map_elem_t getpass_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_getpass)},
    {ZN_ROM_QSTR(ZN_QSTR_getpass), ZN_ROM_PTR(&getpass_getpass_obj)},
};
static ZN_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

const zn_obj_module_t getpass_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&getpass_module_globals)};
