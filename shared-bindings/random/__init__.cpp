// The random module's Python face: argument checks and the module table.
#include "shared-bindings/random/__init__.h"

#include "py/objrange.h"
#include "py/runtime.h"

// Checks and converts Python arguments, then calls the shared generator, whose state is common to
// all callers, so seeding here affects later draws everywhere. randint and choice have no drawing
// code of their own: both turn their input into a half-open range and use the same randrange
// function as the Python randrange.
ZN_NORETURN static void random_raise_value_error(void) { nlr_raise(zn_obj_new_exception(&zn_type_ValueError)); }

static zn_obj_t random_seed(zn_obj_t seed_in) {
    // The truncating conversion keeps the low bits of a large integer instead of raising an
    // overflow error.
    shared_modules_random_seed(static_cast<zn_uint_t>(zn_obj_get_int_truncated(seed_in)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static zn_obj_t random_getrandbits(zn_obj_t n_in) {
    zn_int_t n = zn_obj_get_int(n_in);
    // The unsigned cast turns a negative n into a huge value, so one comparison rejects both -1
    // and 33 while 0 to 32 pass.
    if (static_cast<zn_uint_t>(n) > 32) {
        random_raise_value_error();
    }
    // Thirty-two random bits can exceed the signed range, so the result is built as unsigned.
    return zn_obj_new_int_from_uint(shared_modules_random_getrandbits(static_cast<uint8_t>(n)));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

static zn_obj_t random_randrange(size_t n_args, const zn_obj_t *args) {
    zn_int_t start, stop, step;
    zn_range_args(n_args, args, ZN_QSTR_randrange, &start, &stop, &step);
    // This test suits the default step of 1. With three arguments the direction depends on the
    // step: randrange(10, 0, -2) is valid although start is above stop, so empty ranges are left
    // to the shared function to reject.
    if (n_args < 3 && start >= stop) {
        zn_raise_ValueError(ZN_ERROR_TEXT("stop not reachable from start"));
    }
    return zn_obj_new_int(shared_modules_random_randrange(start, stop, step));
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static zn_obj_t random_randint(zn_obj_t a_in, zn_obj_t b_in) {
    zn_int_t a = zn_obj_get_int(a_in);
    zn_int_t b = zn_obj_get_int(b_in);
    // Python's upper bound is inclusive, so b + 1 is passed below: randint(1, 6) draws from 1 up
    // to but excluding 7. INT32_MAX is refused because adding 1 would overflow a 32-bit integer.
    if (a > b || b == INT32_MAX) {
        random_raise_value_error();
    }
    return zn_obj_new_int(shared_modules_random_randrange(a, b + 1, 1));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static zn_obj_t random_choice(zn_obj_t seq) {
    zn_int_t len = zn_obj_get_int(zn_obj_len(seq));
    // Checked here so that an empty sequence gives IndexError, not the ValueError of an empty
    // range.
    if (len == 0) {
        zn_raise_IndexError(ZN_ERROR_TEXT("empty sequence"));
    }
    zn_int_t i = shared_modules_random_randrange(0, len, 1);
    // The sentinel as the value argument makes this a read of seq[i], not a store.
    return zn_obj_subscr(seq, ZN_OBJ_NEW_SMALL_INT(i), ZN_OBJ_SENTINEL);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static zn_obj_t random_random(void) { return zn_obj_new_float(shared_modules_random_random()); }
static ZN_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static zn_obj_t random_uniform(zn_obj_t a_in, zn_obj_t b_in) {
    return zn_obj_new_float(shared_modules_random_uniform(zn_obj_get_float(a_in), zn_obj_get_float(b_in)));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const zn_rom_map_elem_t random_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_random)},
    {ZN_ROM_QSTR(ZN_QSTR_seed), ZN_ROM_PTR(&random_seed_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_getrandbits), ZN_ROM_PTR(&random_getrandbits_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_randrange), ZN_ROM_PTR(&random_randrange_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_randint), ZN_ROM_PTR(&random_randint_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_choice), ZN_ROM_PTR(&random_choice_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_random), ZN_ROM_PTR(&random_random_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uniform), ZN_ROM_PTR(&random_uniform_obj)},
};
static ZN_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

const zn_obj_module_t random_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&random_module_globals)};
