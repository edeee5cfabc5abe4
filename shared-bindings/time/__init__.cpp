// time: monotonic, sleep, struct_time, localtime, mktime, time, monotonic_ns.
#include "shared-bindings/time/__init__.h"

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// The first second that the conversions accept: 2000-01-01 00:00:00.
static constexpr int64_t FIRST_SECOND = 946684800;

// ---- struct_time: a constant named-tuple class of nine fields ----

typedef struct _struct_time_type_t {
    // Must stay the first member: the address of the whole struct is used as a type pointer in the
    // module table.
    zn_obj_type_t base;
    size_t n_fields;
    // Names are in tuple order, so tm_year belongs to item 0 and tm_isdst to item 8.
    qstr fields[9];
} struct_time_type_t;
// The borrowed named-tuple functions read this struct through their own layout. If the offsets
// differed, they would take field names from the wrong place.
static_assert(offsetof(struct_time_type_t, fields) == offsetof(zn_obj_namedtuple_type_t, fields), "named-tuple layout");

// Declared early because the constant type object stores its address before the body appears.
static zn_obj_t struct_time_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args);

// constinit makes the build fail if this object would need run-time initialisation. Construction
// is its own; printing, attributes, operators and iteration are borrowed from the named tuple and
// tuple code, with tuple as the parent type.
static constinit const struct_time_type_t struct_time_type_obj = {
    zn_type_detail::make(ZN_QSTR_struct_time, ZN_TYPE_FLAG_EQ_ANY_TYPE ZN_TYPE_PAIRS(
        make_new, struct_time_make_new, print, namedtuple_print, unary_op, zn_obj_tuple_unary_op, binary_op, zn_obj_tuple_binary_op,
        attr, namedtuple_attr, subscr, zn_obj_tuple_subscr, iter, zn_obj_tuple_getiter, parent, &zn_type_tuple)),
    9,
    {ZN_QSTR_tm_year, ZN_QSTR_tm_mon, ZN_QSTR_tm_mday, ZN_QSTR_tm_hour, ZN_QSTR_tm_min, ZN_QSTR_tm_sec, ZN_QSTR_tm_wday,
     ZN_QSTR_tm_yday, ZN_QSTR_tm_isdst},
};

// Takes one sequence of nine items, not nine separate arguments, and spreads it into the
// named-tuple constructor. Just the count is checked here, not the ranges of the items.
static zn_obj_t struct_time_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    zn_obj_t *items;
    zn_obj_get_array(args[0], &len, &items);
    if (len != 9) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q length must be %d"), ZN_QSTR_value, 9);
    }
    return namedtuple_make_new(type, 9, 0, items);
}

static zn_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    // Weekday and year day from the six fields converted there and back.
    timeutils_struct_time_t again;
    timeutils_seconds_since_1970_to_struct_time(
        timeutils_seconds_since_1970(tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec), &again);
    // The first six fields come straight from tm, while weekday and year day come from the
    // recomputed copy. The final -1 is Python's value for an unknown daylight-saving state.
    zn_obj_t items[9] = {
        zn_obj_new_int(tm->tm_year), zn_obj_new_int(tm->tm_mon),    zn_obj_new_int(tm->tm_mday),
        zn_obj_new_int(tm->tm_hour), zn_obj_new_int(tm->tm_min),    zn_obj_new_int(tm->tm_sec),
        zn_obj_new_int(again.tm_wday), zn_obj_new_int(again.tm_yday), zn_obj_new_int(-1),
    };
    return namedtuple_make_new(&struct_time_type_obj.base, 9, 0, items);
}

// ---- Functions ----

static zn_obj_t time_monotonic(void) {
    // 1500 ms gives 1.5. A float has a fixed number of significant bits, so the steps grow coarser
    // as uptime increases; monotonic_ns returns an integer and avoids this.
    return zn_obj_new_float(static_cast<zn_float_t>(common_hal_time_monotonic_ms()) / 1000.0f);
}
static ZN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static zn_obj_t time_monotonic_ns(void) { return zn_obj_new_int_from_ull(common_hal_time_monotonic_ns()); }
static ZN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static zn_obj_t time_sleep(zn_obj_t seconds_o) {
    // Adding 0.5 before the later truncation rounds to the nearest millisecond: 0.0016 s becomes
    // 2.1 and sleeps 2 ms, 0.0014 s becomes 1.9 and sleeps 1 ms.
    zn_float_t ms = zn_obj_get_float(seconds_o) * 1000.0f + 0.5f;
    // Truncation toward zero: anything above -1 ms sleeps 0 ms; NaN is refused with the negatives.
    if (!(ms > -1.0f)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("%q must be >= %d"), ZN_QSTR_seconds, 0);
    }
    // Very long sleeps, infinity included, are capped, because casting a float that does not fit
    // in uint32_t is undefined. Values between -1 and 0 are raised to 0 first.
    uint32_t whole = ms >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(ms < 0.0f ? 0.0f : ms);
    common_hal_time_delay_ms(whole);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// Marked as not returning, so callers such as time_time need no return statement after it.
ZN_NORETURN static void raise_no_rtc(void) { zn_raise_RuntimeError(ZN_ERROR_TEXT("RTC is not supported on this board")); }

static zn_obj_t time_time(void) { raise_no_rtc(); }
static ZN_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// An int (or a float, truncated as int() does) as a 64-bit value; false when it does not fit.
static bool seconds_value(zn_obj_t obj, int64_t *out) {
    if (zn_obj_is_float(obj)) {
        // Done first, so the resulting integer object, small or large, follows the same path as an
        // int argument.
        obj = zn_obj_new_int_from_float(zn_obj_get_float(obj));
    }
    if (zn_obj_is_small_int(obj)) {
        *out = ZN_OBJ_SMALL_INT_VALUE(obj);
        return true;
    }
    // A wrong type raises TypeError here; a false result is kept for integers that are too large.
    if (!zn_obj_is_int(obj)) {
        zn_raise_TypeError_int_conversion(obj);
    }
    uint8_t buf[8];
    if (!zn_obj_int_to_bytes(obj, sizeof buf, buf, false, true, false)) {
        return false;
    }
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        // The buffer holds the lowest byte first, so reading starts at the top. Bytes 00 CA 9A 3B
        // followed by zeros build up 0x3B, 0x3B9A, 0x3B9ACA and then 0x3B9ACA00, which is
        // 1000000000. The unsigned type keeps the shifts well defined for negative inputs.
        v = v << 8 | buf[i];
    }
    *out = static_cast<int64_t>(v);
    return true;
}

static zn_obj_t time_localtime(size_t n_args, const zn_obj_t *args) {
    // With no argument or None the current time is wanted, which needs a clock, so this raises.
    if (n_args == 0 || args[0] == zn_const_none) {
        raise_no_rtc();
    }
    int64_t secs;
    // The order matters: secs is set only when seconds_value returns true. The bounds also make
    // the later cast to uint32_t exact; 946684799 is refused and 946684800 is the first second
    // accepted.
    if (!seconds_value(args[0], &secs) || secs < FIRST_SECOND || secs > static_cast<int64_t>(UINT32_MAX)) {
        zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(static_cast<uint32_t>(secs), &tm);
    return struct_time_from_tm(&tm);
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static zn_obj_t time_mktime(zn_obj_t t) {
    // A struct_time is let through first; any other value must pass the tuple check.
    if (!zn_obj_is_type(t, &struct_time_type_obj.base)) {
        zn_arg_validate_type(t, &zn_type_tuple, ZN_QSTR_value);
    }
    size_t len;
    zn_obj_t *items;
    zn_obj_tuple_get(t, &len, &items);
    // All nine items are required, although just the first six are used below.
    if (len != 9) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9, static_cast<int>(len));
    }
    zn_int_t year = zn_obj_get_int(items[0]);
    // Matches the lower limit of localtime, whose first accepted second is the start of 2000.
    if (year < 2000) {
        zn_raise_msg_varg(&zn_type_OverflowError, ZN_ERROR_TEXT("%q out of range"), ZN_QSTR_tm_year);
    }
    int32_t f[5];
    for (size_t i = 0; i < 5; i++) {
        // Items 1 to 5 are month, day, hour, minute and second. Weekday, year day and the
        // daylight-saving flag are ignored.
        f[i] = static_cast<int32_t>(zn_obj_get_int(items[i + 1]));
    }
    return zn_obj_new_int_from_uint(timeutils_mktime_1970(static_cast<int32_t>(year), f[0], f[1], f[2], f[3], f[4]));
}
static ZN_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const zn_rom_map_elem_t time_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_time)},
    {ZN_ROM_QSTR(ZN_QSTR_monotonic), ZN_ROM_PTR(&time_monotonic_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_sleep), ZN_ROM_PTR(&time_sleep_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_struct_time), ZN_ROM_PTR(&struct_time_type_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_localtime), ZN_ROM_PTR(&time_localtime_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_mktime), ZN_ROM_PTR(&time_mktime_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_time), ZN_ROM_PTR(&time_time_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_monotonic_ns), ZN_ROM_PTR(&time_monotonic_ns_obj)},
};
static ZN_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

// Needs no extern line of its own, because the header's declaration already gives it external
// linkage.
const zn_obj_module_t time_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&time_module_globals)};
