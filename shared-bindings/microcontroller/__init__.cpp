// microcontroller: cpu, delay_us, the critical section, on_next_reset, reset, and the classes.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/enum.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// ---- RunMode: four members without a value, told apart by identity ----

typedef struct _mcu_runmode_obj_t {
    // The base holds just the type pointer. With no value to compare, a member's address is its
    // whole identity.
    zn_obj_base_t base;
} mcu_runmode_obj_t;

// Each member is its own constant object and so has its own address. A new member also needs a
// branch in mcu_runmode_print, a row in the locals table and a branch in mcu_on_next_reset;
// without the print branch it would show as NORMAL.
static const mcu_runmode_obj_t mcu_runmode_uf2_obj = {{&mcu_runmode_type}};
static const mcu_runmode_obj_t mcu_runmode_normal_obj = {{&mcu_runmode_type}};
static const mcu_runmode_obj_t mcu_runmode_safe_mode_obj = {{&mcu_runmode_type}};
static const mcu_runmode_obj_t mcu_runmode_bootloader_obj = {{&mcu_runmode_type}};

static void mcu_runmode_print(const zn_print_t *print, zn_obj_t self, zn_print_kind_t kind) {
    (void)kind;
    // The three explicit tests leave NORMAL as the fallback, so it is the one member that is not
    // compared here.
    qstr name = self == ZN_OBJ_FROM_PTR(&mcu_runmode_uf2_obj)          ? ZN_QSTR_UF2
                : self == ZN_OBJ_FROM_PTR(&mcu_runmode_safe_mode_obj)  ? ZN_QSTR_SAFE_MODE
                : self == ZN_OBJ_FROM_PTR(&mcu_runmode_bootloader_obj) ? ZN_QSTR_BOOTLOADER
                                                                       : ZN_QSTR_NORMAL;
    // The casts give the variadic call arguments of type qstr, the same type as name, instead of
    // bare enum constants.
    zn_printf(print, "%q.%q.%q", static_cast<qstr>(ZN_QSTR_microcontroller), static_cast<qstr>(ZN_QSTR_RunMode), name);
}

// These rows make the members attributes of the class, so a script that reads RunMode.UF2 gets the
// very object that mcu_on_next_reset compares with.
static const zn_rom_map_elem_t mcu_runmode_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_UF2), ZN_ROM_PTR(&mcu_runmode_uf2_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_NORMAL), ZN_ROM_PTR(&mcu_runmode_normal_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_SAFE_MODE), ZN_ROM_PTR(&mcu_runmode_safe_mode_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_BOOTLOADER), ZN_ROM_PTR(&mcu_runmode_bootloader_obj)},
};
static ZN_DEFINE_CONST_DICT(mcu_runmode_locals_dict, mcu_runmode_locals_table);

ZN_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, ZN_QSTR_RunMode, ZN_TYPE_FLAG_NONE, print, mcu_runmode_print, locals_dict,
                         &mcu_runmode_locals_dict);

// ---- ResetReason ----

static const vq_enum_obj_t mcu_reset_reason_POWER_ON_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_POWER_ON, ZN_QSTR_POWER_ON};
// Each constant ties a number from mcu_reset_reason_t to the name that scripts see. The number is
// what the port reports, so the two must stay paired.
static const vq_enum_obj_t mcu_reset_reason_BROWNOUT_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_BROWNOUT, ZN_QSTR_BROWNOUT};
static const vq_enum_obj_t mcu_reset_reason_SOFTWARE_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_SOFTWARE, ZN_QSTR_SOFTWARE};
static const vq_enum_obj_t mcu_reset_reason_DEEP_SLEEP_ALARM_obj = {
    {&mcu_reset_reason_type}, MCU_RESET_REASON_DEEP_SLEEP_ALARM, ZN_QSTR_DEEP_SLEEP_ALARM};
static const vq_enum_obj_t mcu_reset_reason_RESET_PIN_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_RESET_PIN, ZN_QSTR_RESET_PIN};
static const vq_enum_obj_t mcu_reset_reason_WATCHDOG_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_WATCHDOG, ZN_QSTR_WATCHDOG};
static const vq_enum_obj_t mcu_reset_reason_UNKNOWN_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_UNKNOWN, ZN_QSTR_UNKNOWN};
static const vq_enum_obj_t mcu_reset_reason_RESCUE_DEBUG_obj = {
    {&mcu_reset_reason_type}, MCU_RESET_REASON_RESCUE_DEBUG, ZN_QSTR_RESCUE_DEBUG};

// All eight values of mcu_reset_reason_t have a row here. A new reason needs an enum value, a
// constant object and a row, or scripts cannot reach it as an attribute of ResetReason.
static const zn_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_POWER_ON), ZN_ROM_PTR(&mcu_reset_reason_POWER_ON_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_BROWNOUT), ZN_ROM_PTR(&mcu_reset_reason_BROWNOUT_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_SOFTWARE), ZN_ROM_PTR(&mcu_reset_reason_SOFTWARE_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_DEEP_SLEEP_ALARM), ZN_ROM_PTR(&mcu_reset_reason_DEEP_SLEEP_ALARM_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_RESET_PIN), ZN_ROM_PTR(&mcu_reset_reason_RESET_PIN_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_WATCHDOG), ZN_ROM_PTR(&mcu_reset_reason_WATCHDOG_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_UNKNOWN), ZN_ROM_PTR(&mcu_reset_reason_UNKNOWN_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_RESCUE_DEBUG), ZN_ROM_PTR(&mcu_reset_reason_RESCUE_DEBUG_obj)},
};
static ZN_DEFINE_CONST_DICT(mcu_reset_reason_locals_dict, mcu_reset_reason_locals_table);

static void mcu_reset_reason_print(const zn_print_t *print, zn_obj_t self_in, zn_print_kind_t kind) {
    // The enum object holds its type, value and name but not its module, so the module name is
    // passed in here.
    vq_enum_obj_print_helper(ZN_QSTR_microcontroller, print, self_in, kind);
}

ZN_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, ZN_QSTR_ResetReason, ZN_TYPE_FLAG_NONE, print, mcu_reset_reason_print,
                         locals_dict, &mcu_reset_reason_locals_dict);

// ---- Processor: one constant object with read-only properties ----

const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};

// A float, or None for NaN.
static zn_obj_t float_or_none(zn_float_t f) { return f != f ? zn_const_none : zn_obj_new_float(f); }

// The getters ignore self: there is one processor object, it has no state, and the port functions
// take no object.
static zn_obj_t mcu_processor_get_frequency(zn_obj_t self) {
    (void)self;
    // The port returns a uint32_t, and the unsigned constructor keeps a value with the top bit set
    // from turning negative.
    return zn_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_frequency_obj, mcu_processor_get_frequency);

static zn_obj_t mcu_processor_get_temperature(zn_obj_t self) {
    (void)self;
    // A port that gives NaN makes this property read as None. The helper detects NaN by its being
    // unequal to itself, so the test depends on the compiler keeping IEEE comparison rules.
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_temperature_obj, mcu_processor_get_temperature);

static zn_obj_t mcu_processor_get_voltage(zn_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_voltage_obj, mcu_processor_get_voltage);

static zn_obj_t mcu_processor_get_uid(zn_obj_t self) {
    (void)self;
    // The port function gets a bare pointer and no length, and it fills 8 bytes, so this array
    // must not be made shorter.
    uint8_t raw_id[8];
    common_hal_mcu_processor_get_uid(raw_id);
    // Here raw_id is still an array and not a pointer, so sizeof gives 8, the full length of the
    // id.
    return zn_obj_new_bytearray(sizeof raw_id, raw_id);
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_uid_obj, mcu_processor_get_uid);

static zn_obj_t mcu_processor_get_reset_reason(zn_obj_t self) {
    (void)self;
    // Turns the port's number into the matching constant member: 5, for example, is
    // MCU_RESET_REASON_WATCHDOG and gives ResetReason.WATCHDOG.
    return vq_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_reset_reason_obj, mcu_processor_get_reset_reason);

// The three slots of a property are getter, setter and deleter; None in the last two makes it
// read-only. The name is pasted into mcu_processor_get_<name>_obj, so that function object must be
// defined before the macro is used.
#define MCU_PROCESSOR_PROPERTY(name)                                   \
    static const zn_obj_property_t mcu_processor_##name##_obj = {      \
        {&zn_type_property}, {ZN_ROM_PTR(&mcu_processor_get_##name##_obj), ZN_ROM_NONE, ZN_ROM_NONE}}

MCU_PROCESSOR_PROPERTY(frequency);
MCU_PROCESSOR_PROPERTY(temperature);
MCU_PROCESSOR_PROPERTY(voltage);
MCU_PROCESSOR_PROPERTY(uid);
MCU_PROCESSOR_PROPERTY(reset_reason);

// The rows point at the property objects, not at the getter function objects, so a script reads
// cpu.frequency without calling it.
static const zn_rom_map_elem_t mcu_processor_locals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR_frequency), ZN_ROM_PTR(&mcu_processor_frequency_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_temperature), ZN_ROM_PTR(&mcu_processor_temperature_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_voltage), ZN_ROM_PTR(&mcu_processor_voltage_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_uid), ZN_ROM_PTR(&mcu_processor_uid_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reset_reason), ZN_ROM_PTR(&mcu_processor_reset_reason_obj)},
};
static ZN_DEFINE_CONST_DICT(mcu_processor_locals_dict, mcu_processor_locals_table);

// The accessors flag goes with the properties in the locals dict; RunMode and ResetReason hold
// plain constants there and do without it. No make_new slot is given, so scripts cannot construct
// a Processor and use the cpu object instead.
ZN_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, ZN_QSTR_Processor, ZN_TYPE_FLAG_ACCESSORS, locals_dict, &mcu_processor_locals_dict);

// ---- Module functions ----

static zn_obj_t mcu_delay_us(zn_obj_t delay) {
    // The argument is converted before the port is called, so an object that is no integer raises
    // without any wait.
    common_hal_mcu_delay_us(static_cast<uint32_t>(zn_obj_get_int(delay)));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

static zn_obj_t mcu_disable_interrupts(void) {
    // Nothing in this module counts or remembers these calls, so what nested calls do is decided
    // by the port alone. A script has to pair each call with enable_interrupts itself.
    common_hal_mcu_disable_interrupts();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static zn_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static zn_obj_t mcu_on_next_reset(zn_obj_t run_mode) {
    // The variable starts without a value. Each branch below either sets it or raises, and a new
    // branch must do the same.
    mcu_runmode_t mode;
    // Members carry no number, so they are matched by address and translated to the C enum that
    // the port takes.
    if (run_mode == ZN_OBJ_FROM_PTR(&mcu_runmode_uf2_obj)) {
        mode = RUNMODE_UF2;
    } else if (run_mode == ZN_OBJ_FROM_PTR(&mcu_runmode_normal_obj)) {
        mode = RUNMODE_NORMAL;
    } else if (run_mode == ZN_OBJ_FROM_PTR(&mcu_runmode_safe_mode_obj)) {
        mode = RUNMODE_SAFE_MODE;
    } else if (run_mode == ZN_OBJ_FROM_PTR(&mcu_runmode_bootloader_obj)) {
        mode = RUNMODE_BOOTLOADER;
    } else {
        // Any other object ends here, including None and plain integers such as 0, even though
        // RUNMODE_UF2 is 0 in C. The raise comes before the port call, so a bad argument changes
        // nothing.
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("Invalid %q"), ZN_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset(mode);
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// No return value is needed, because common_hal_mcu_reset is declared noreturn and control never
// comes back to the script.
static zn_obj_t mcu_reset(void) { common_hal_mcu_reset(); }
static ZN_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// The nvm and watchdog rows hold None, so reading them gives None instead of an AttributeError.
// Pin is the class, while pin is the module of constant pin objects.
static const zn_rom_map_elem_t microcontroller_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_microcontroller)},
    {ZN_ROM_QSTR(ZN_QSTR_cpu), ZN_ROM_PTR(&common_hal_mcu_processor_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_delay_us), ZN_ROM_PTR(&mcu_delay_us_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_disable_interrupts), ZN_ROM_PTR(&mcu_disable_interrupts_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_enable_interrupts), ZN_ROM_PTR(&mcu_enable_interrupts_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_on_next_reset), ZN_ROM_PTR(&mcu_on_next_reset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_reset), ZN_ROM_PTR(&mcu_reset_obj)},
    {ZN_ROM_QSTR(ZN_QSTR_nvm), ZN_ROM_NONE},
    {ZN_ROM_QSTR(ZN_QSTR_watchdog), ZN_ROM_NONE},
    {ZN_ROM_QSTR(ZN_QSTR_ResetReason), ZN_ROM_PTR(&mcu_reset_reason_type)},
    {ZN_ROM_QSTR(ZN_QSTR_RunMode), ZN_ROM_PTR(&mcu_runmode_type)},
    {ZN_ROM_QSTR(ZN_QSTR_Pin), ZN_ROM_PTR(&mcu_pin_type)},
    {ZN_ROM_QSTR(ZN_QSTR_pin), ZN_ROM_PTR(&mcu_pin_module)},
    {ZN_ROM_QSTR(ZN_QSTR_Processor), ZN_ROM_PTR(&mcu_processor_type)},
};
static ZN_DEFINE_CONST_DICT(microcontroller_module_globals, microcontroller_module_globals_table);

// The cast only fits the constant table to the module's non-const pointer field. The dict is still
// constant and must not be written through it.
const zn_obj_module_t microcontroller_module = {{&zn_type_module}, const_cast<zn_obj_dict_t *>(&microcontroller_module_globals)};
