// The sys module: version, platform, standard streams, the import path and module registry, exit.
#include "py/builtin.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Most of sys is built from constant objects gathered in one constant globals table. The argv and
// modules entries hold the addresses of objects inside the interpreter state, so the table stays
// fixed while their contents change. A script can also assign sys.path, which a constant table
// cannot take, so zn_module_sys_attr handles it separately.
static ZN_DEFINE_ROM_OBJ_TUPLE(zn_sys_version_info_obj, ZN_ROM_INT(3), ZN_ROM_INT(4), ZN_ROM_INT(0));
static ZN_DEFINE_ROM_OBJ_TUPLE(zn_sys_impl_version_obj, ZN_ROM_INT(10), ZN_ROM_INT(4), ZN_ROM_INT(0), ZN_ROM_QSTR(ZN_QSTR_));

// sys.implementation: an attribute tuple (its items, then the hidden field-name array).
static const qstr impl_fields[] = {ZN_QSTR_name, ZN_QSTR_version, ZN_QSTR__machine, ZN_QSTR__zny};
// The length is 4 although there are five slots: the last holds impl_fields and is not counted as
// an item. A new field needs its name in impl_fields, its value before that pointer, and both the
// length and the array size raised.
static const struct {
    zn_obj_base_t base;
    size_t len;
    zn_obj_t items[5];
} zn_sys_implementation_obj = {
    {&zn_type_attrtuple},
    4,
    {ZN_ROM_QSTR(ZN_QSTR_velvane), ZN_ROM_PTR(&zn_sys_impl_version_obj),
     ZN_ROM_QSTR(ZN_QSTR_nRF54L15_space_DK_space_with_space_nrf54l05), ZN_ROM_INT(774), ZN_ROM_PTR(impl_fields)},
};

// sys.maxsize as a constant big int.
static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
// Digits are 16 bits wide, lowest first: 0x7fff * 65536 + 0xffff = 2147483647, the largest signed
// 32-bit value. The digits are marked fixed, so the integer engine neither frees nor regrows this
// constant array.
static const zn_obj_int_t zn_sys_maxsize_obj = {{&zn_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(maxsize_dig)}};

// Ends by raising SystemExit and never returns a value. Without an argument the exception carries
// none; otherwise the given object is passed on as it is.
static zn_obj_t zn_sys_exit(size_t n_args, const zn_obj_t *args) {
    if (n_args == 0) {
        zn_raise_msg(&zn_type_SystemExit, nullptr);
    }
    zn_raise_type_arg(&zn_type_SystemExit, args[0]);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_sys_exit_obj, 0, 1, zn_sys_exit);

static const zn_rom_map_elem_t zn_module_sys_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_sys)},
    {ZN_ROM_QSTR(ZN_QSTR_argv), ZN_ROM_PTR(&zn_state_ctx.vm.zn_sys_argv_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_version), ZN_ROM_QSTR(ZN_QSTR_3_dot_4_dot_0_semicolon__space_Velvane_space_10_dot_4_dot_0_dash_alpha_dot_2_space_on_space_2026_dash_09_dash_16)},
    {ZN_ROM_QSTR(ZN_QSTR_version_info), ZN_ROM_PTR(&zn_sys_version_info_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_implementation), ZN_ROM_PTR(&zn_sys_implementation_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_platform), ZN_ROM_QSTR(ZN_QSTR_Zephyr)},
    {ZN_ROM_QSTR(ZN_QSTR_byteorder), ZN_ROM_QSTR(ZN_QSTR_little)},
    {ZN_ROM_QSTR(ZN_QSTR_maxsize), ZN_ROM_PTR(&zn_sys_maxsize_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_exit), ZN_ROM_PTR(&zn_sys_exit_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stdin), ZN_ROM_PTR(&zn_sys_stdin_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stdout), ZN_ROM_PTR(&zn_sys_stdout_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_stderr), ZN_ROM_PTR(&zn_sys_stderr_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_modules), ZN_ROM_PTR(&zn_state_ctx.vm.zn_loaded_modules_dict)},
};
static ZN_DEFINE_CONST_DICT(zn_module_sys_globals, zn_module_sys_globals_table);

// sys.path lives in the interpreter state: reads and assignments go to that slot.
static const uint16_t sys_mutable_keys[] = {ZN_QSTR_path, ZN_QSTR_NULL};

// The key list and the sys_mutable slots are handed over as a pair, so another assignable name
// needs both a key before the ZN_QSTR_NULL terminator and a slot in the state.
void zn_module_sys_attr(zn_obj_t self_in, qstr attr, zn_obj_t *dest) {
    (void)self_in;
    zn_module_generic_attr(attr, dest, sys_mutable_keys, ZN_STATE_VM(sys_mutable));
}

const zn_obj_module_t zn_module_sys = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&zn_module_sys_globals)};
