// plenwick_bus_device.spi_device.SPIDevice: the Python face.
#include "shared-bindings/plenwick_bus_device/SPIDevice.h"

#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Joins an SPI bus, an optional chip select and the bus settings, so that a with block starts with
// the bus locked, configured and the device selected. There are no transfer methods: entering
// returns the bus object, and the block's code transfers on that. Leaving deselects the device and
// releases the bus. Because the settings are applied on entry and not at construction, devices
// with different settings can share one bus.
static zn_obj_t spidevice_make_new(const zn_obj_type_t *type, size_t n_args, size_t n_kw, const zn_obj_t *all_args) {
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const zn_arg_t allowed_args[] = {
        {ZN_QSTR_spi, ZN_ARG_OBJ | ZN_ARG_REQUIRED, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_chip_select, ZN_ARG_OBJ, {.u_obj = ZN_ROM_NONE}},
        {ZN_QSTR_cs_active_value, ZN_ARG_BOOL | ZN_ARG_KW_ONLY, {.u_bool = false}},
        {ZN_QSTR_baudrate, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 100000}},
        {ZN_QSTR_polarity, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_phase, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
        {ZN_QSTR_extra_clocks, ZN_ARG_INT | ZN_ARG_KW_ONLY, {.u_int = 0}},
    };
    zn_arg_val_t args[ZN_ARRAY_SIZE(allowed_args)];
    zn_arg_parse_all_kw_array(n_args, n_kw, all_args, ZN_ARRAY_SIZE(allowed_args), allowed_args, args);
    zn_obj_t cs = args[ARG_chip_select].u_obj;
    // None is let through first, as it means the device has no chip select. The test comes before
    // allocation and construct, so a wrong type raises before a pin is changed.
    if (cs != zn_const_none && !zn_obj_is_type(cs, &digitalio_digitalinout_type)) {
        zn_raise_TypeError_varg(ZN_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZN_QSTR_chip_select,
                                ZN_QSTR_DigitalInOut, ZN_QSTR_None, zn_obj_get_type_qstr(cs));
    }
    plenwick_bus_device_spidevice_obj_t *self = zn_obj_malloc<plenwick_bus_device_spidevice_obj_t>(type);
    // With cs_active_value left at False the active level is low, so construct leaves the chip
    // select pin high.
    common_hal_plenwick_bus_device_spidevice_construct(
        self, args[ARG_spi].u_obj, cs, args[ARG_cs_active_value].u_bool, static_cast<uint32_t>(args[ARG_baudrate].u_int),
        static_cast<uint8_t>(args[ARG_polarity].u_int), static_cast<uint8_t>(args[ARG_phase].u_int),
        static_cast<uint8_t>(args[ARG_extra_clocks].u_int));
    return ZN_OBJ_FROM_PTR(self);
}

static plenwick_bus_device_spidevice_obj_t *native(zn_obj_t self_in) {
    return static_cast<plenwick_bus_device_spidevice_obj_t *>(ZN_OBJ_TO_PTR(self_in));
}

// Passes on the object returned by the native enter, which is the bus, so "with device as spi"
// binds something that can transfer; I2CDevice binds itself instead.
static zn_obj_t spidevice_enter(zn_obj_t self_in) { return common_hal_plenwick_bus_device_spidevice_enter(native(self_in)); }
static ZN_DEFINE_CONST_FUN_OBJ_1(spidevice_enter_obj, spidevice_enter);

// Takes self and three exception values and ignores the latter, so the device is deselected and
// the bus unlocked after an error too; None lets that error propagate.
static zn_obj_t spidevice_exit(size_t n_args, const zn_obj_t *args) {
    common_hal_plenwick_bus_device_spidevice_exit(native(args[0]));
    return zn_const_none;
}
static ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice_exit_obj, 4, 4, spidevice_exit);

static const zn_rom_map_elem_t spidevice_locals_dict_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___enter__), ZN_ROM_PTR(&spidevice_enter_obj)},
    {ZN_ROM_QSTR(ZN_QSTR___exit__), ZN_ROM_PTR(&spidevice_exit_obj)},
};
static ZN_DEFINE_CONST_DICT(spidevice_locals_dict, spidevice_locals_dict_table);

ZN_DEFINE_CONST_OBJ_TYPE(plenwick_bus_device_spidevice_type, ZN_QSTR_SPIDevice, ZN_TYPE_FLAG_NONE,
                         make_new, spidevice_make_new,
                         locals_dict, &spidevice_locals_dict);

static const zn_rom_map_elem_t spi_device_module_globals_table[] = {
    {ZN_ROM_QSTR(ZN_QSTR___name__), ZN_ROM_QSTR(ZN_QSTR_plenwick_bus_device_dot_spi_device)},
    {ZN_ROM_QSTR(ZN_QSTR_SPIDevice), ZN_ROM_PTR(&plenwick_bus_device_spidevice_type)},
};
static ZN_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);

const zn_obj_module_t plenwick_bus_device_spi_device_module = {
    {&zn_type_module}, const_cast<zn_obj_dict_t *>(&spi_device_module_globals)};
