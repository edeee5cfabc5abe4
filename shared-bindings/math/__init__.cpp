// The math module. Every argument goes through the float conversion (ints and floats), every
// result comes from the single-precision C library, and only sqrt and log check their domain.
#include "shared-bindings/math/__init__.h"

#include <bit>
#include <float.h>
#include <math.h>

#include "py/runtime.h"

// The object word of a constant float (two low mantissa bits dropped, as the word stores it).
static constexpr uintptr_t math_float_word(float f) {
    // Clears the two low bits, puts the tag value 2 there and shifts the exponent range by
    // subtracting 0x7f800000 modulo 2^32. Pi has the bits 0x40490fdb, which become 0x40490fda with
    // the tag and 0xc0c90fda as the word. The tag is what tells a float from the other kinds of
    // object word.
    return ((std::bit_cast<uint32_t>(f) & ~3u) + 2u - 0x7f800000u);
}
// Lets the constant table hold floats without an allocation. It must match the encoding that
// zn_obj_new_float produces, or e and pi would be read as other values.
#define MATH_ROM_FLOAT(f) (reinterpret_cast<zn_obj_t>(math_float_word(f)))

// Never returns, so the callers need no return after it and can rely on the domain being valid
// from there on.
ZN_NORETURN static void math_error(void) { zn_raise_ValueError(ZN_ERROR_TEXT("math domain error")); }

// One-argument float functions straight from the C library.
#define MATH_FUN_1(py_name, c_name)                                                  \
    static zn_obj_t math_##py_name(zn_obj_t x_in) {                                  \
        return zn_obj_new_float(c_name(zn_obj_get_float(x_in)));                     \
    }                                                                                \
    static ZN_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// Two-argument float functions.
#define MATH_FUN_2(py_name, c_name)                                                  \
    static zn_obj_t math_##py_name(zn_obj_t x_in, zn_obj_t y_in) {                   \
        return zn_obj_new_float(c_name(zn_obj_get_float(x_in), zn_obj_get_float(y_in))); \
    }                                                                                \
    static ZN_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// Rounding to an int (NaN and infinities refused by the int conversion).
#define MATH_FUN_1_TO_INT(py_name, c_name)                                           \
    static zn_obj_t math_##py_name(zn_obj_t x_in) {                                  \
        return zn_obj_new_int_from_float(c_name(zn_obj_get_float(x_in)));            \
    }                                                                                \
    static ZN_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

// Overflow is no error here: exp(1000) gives infinity, as expf does.
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
// acos and asin outside -1 to 1 give NaN from the C library and raise nothing.
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
MATH_FUN_1(fabs, fabsf);
// Follows powf: a negative base with a fractional exponent gives NaN, and 0 to a negative power
// gives infinity.
MATH_FUN_2(pow, powf);
MATH_FUN_2(atan2, atan2f);
// The result takes the sign of the first argument, so fmod(-7, 3) is -1, while Python's -7 % 3 is
// 2.
MATH_FUN_2(fmod, fmodf);
MATH_FUN_2(copysign, copysignf);
// The three differ for negative numbers: -1.5 gives -1 with ceil, -2 with floor and -1 with trunc.
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_1_TO_INT(floor, floorf);
MATH_FUN_1_TO_INT(trunc, truncf);

static zn_obj_t math_sqrt(zn_obj_t x_in) {
    zn_float_t x = zn_obj_get_float(x_in);
    // NaN fails this comparison and passes through as NaN; so does -0.0, for which sqrtf returns
    // -0.0.
    if (x < 0.0f) {
        math_error();
    }
    return zn_obj_new_float(sqrtf(x));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static zn_obj_t math_log(size_t n_args, const zn_obj_t *args) {
    zn_float_t x = zn_obj_get_float(args[0]);
    // Zero is refused as well, where logf would return minus infinity. NaN is let through and
    // stays NaN.
    if (x <= 0.0f) {
        math_error();
    }
    zn_float_t l = logf(x);
    if (n_args == 2) {
        zn_float_t base = zn_obj_get_float(args[1]);
        // A base of 1 has the logarithm 0 and would make the division below divide by zero. Bases
        // between 0 and 1 are valid and have a negative logarithm.
        if (base <= 0.0f || base == 1.0f) {
            math_error();
        }
        // Change of base: log(8, 2) is about 2.079 / 0.693, which is 3 up to single-precision
        // rounding.
        l /= logf(base);
    }
    return zn_obj_new_float(l);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

static zn_obj_t math_ldexp(zn_obj_t x_in, zn_obj_t exp_in) {
    // The exponent goes through the float conversion too, then toward zero to an int.
    zn_float_t e = zn_obj_get_float(exp_in);
    // Converting a float outside the int range is undefined in C++, so the ends are clamped first.
    // 2147483647.0f rounds up to 2^31, and the next smaller float, 2147483520, fits. NaN fails
    // both comparisons, is caught by e != e and becomes 0, which leaves x unscaled. An exponent of
    // 2.9 becomes 2, so ldexp(1.5, 2.9) is 6.0.
    int n = e >= 2147483647.0f ? INT32_MAX : e <= -2147483648.0f ? INT32_MIN : e != e ? 0 : static_cast<int>(e);
    return zn_obj_new_float(ldexpf(zn_obj_get_float(x_in), n));
}
static ZN_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static zn_obj_t math_frexp(zn_obj_t x_in) {
    int e = 0;
    zn_float_t m = frexpf(zn_obj_get_float(x_in), &e);
    zn_obj_t items[2] = {zn_obj_new_float(m), zn_obj_new_int(e)};
    return zn_obj_new_tuple(2, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// The fraction comes first in the tuple and both parts keep the sign of x: -2.5 gives (-0.5,
// -2.0).
static zn_obj_t math_modf(zn_obj_t x_in) {
    zn_float_t ipart;
    zn_float_t fpart = modff(zn_obj_get_float(x_in), &ipart);
    zn_obj_t items[2] = {zn_obj_new_float(fpart), zn_obj_new_float(ipart)};
    return zn_obj_new_tuple(2, items);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// NaN compares false with everything, so this one comparison excludes both NaN and the infinities.
static zn_obj_t math_isfinite(zn_obj_t x_in) { return zn_obj_new_bool(fabsf(zn_obj_get_float(x_in)) <= FLT_MAX); }
static ZN_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

// Not simply the opposite of isfinite: NaN makes both of them false.
static zn_obj_t math_isinf(zn_obj_t x_in) { return zn_obj_new_bool(fabsf(zn_obj_get_float(x_in)) > FLT_MAX); }
static ZN_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static zn_obj_t math_isnan(zn_obj_t x_in) {
    zn_float_t x = zn_obj_get_float(x_in);
    // NaN is the only float that differs from itself. The test depends on IEEE comparison and
    // would break under compiler options that assume NaN never occurs.
    return zn_obj_new_bool(x != x);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

// The factor is pi / 180 in single precision, so 180 gives about 3.14159.
static zn_obj_t math_radians(zn_obj_t x_in) { return zn_obj_new_float(zn_obj_get_float(x_in) * 0.017453292f); }
static ZN_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

// The factor is 180 / pi, the inverse of the one in radians; a round trip can differ in the last
// digits because both are rounded.
static zn_obj_t math_degrees(zn_obj_t x_in) { return zn_obj_new_float(zn_obj_get_float(x_in) * 57.295776f); }
static ZN_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

static const zn_rom_map_elem_t math_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_math)},
    {ZN_ROM_QSTR(ZN_QSTR_e), MATH_ROM_FLOAT(2.71828182845904523536f)},
    {ZN_ROM_QSTR(ZN_QSTR_pi), MATH_ROM_FLOAT(3.14159265358979323846f)},
    {ZN_ROM_QSTR(ZN_QSTR_sqrt), ZN_ROM_PTR(&math_sqrt_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_pow), ZN_ROM_PTR(&math_pow_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_exp), ZN_ROM_PTR(&math_exp_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_log), ZN_ROM_PTR(&math_log_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_cos), ZN_ROM_PTR(&math_cos_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sin), ZN_ROM_PTR(&math_sin_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_tan), ZN_ROM_PTR(&math_tan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_acos), ZN_ROM_PTR(&math_acos_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_asin), ZN_ROM_PTR(&math_asin_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_atan), ZN_ROM_PTR(&math_atan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_atan2), ZN_ROM_PTR(&math_atan2_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ceil), ZN_ROM_PTR(&math_ceil_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_copysign), ZN_ROM_PTR(&math_copysign_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fabs), ZN_ROM_PTR(&math_fabs_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_floor), ZN_ROM_PTR(&math_floor_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_fmod), ZN_ROM_PTR(&math_fmod_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_frexp), ZN_ROM_PTR(&math_frexp_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_ldexp), ZN_ROM_PTR(&math_ldexp_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_modf), ZN_ROM_PTR(&math_modf_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isfinite), ZN_ROM_PTR(&math_isfinite_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isinf), ZN_ROM_PTR(&math_isinf_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_isnan), ZN_ROM_PTR(&math_isnan_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_trunc), ZN_ROM_PTR(&math_trunc_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_radians), ZN_ROM_PTR(&math_radians_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_degrees), ZN_ROM_PTR(&math_degrees_obj)},
};
static ZN_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

const zn_obj_module_t math_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&math_module_globals)};
