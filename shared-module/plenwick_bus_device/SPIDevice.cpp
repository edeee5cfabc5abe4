// SPIDevice: bus settings and a chip-select line, over a bus reached through its Python methods.
#include "shared-bindings/plenwick_bus_device/SPIDevice.h"

#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/plenwick_bus_device/bus_call.h"
#include "supervisor/shared/background_callback.h"

// Holds a shared SPI bus for one device between enter and exit. Enter waits for the lock, applies
// this device's settings and then selects it; exit deselects it before giving up the lock. Without
// a chip-select pin set_cs does nothing, so the same path serves both cases.
static void set_cs(plenwick_bus_device_spidevice_obj_t *self, bool value) {
    if (self->chip_select != zn_const_none) {
        common_hal_digitalio_digitalinout_set_value(
            static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(self->chip_select)), value);
    }
}

void common_hal_plenwick_bus_device_spidevice_construct(plenwick_bus_device_spidevice_obj_t *self, zn_obj_t spi,
                                                       zn_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    self->chip_select = cs;
    self->cs_active_value = cs_active_value;
    if (cs != zn_const_none) {
        // Deselected from the start, whichever level selects the device.
        common_hal_digitalio_digitalinout_switch_to_output(static_cast<digitalio_digitalinout_obj_t *>(ZN_OBJ_TO_PTR(cs)),
                                                           !cs_active_value, DRIVE_MODE_PUSH_PULL);
    }
}

zn_obj_t common_hal_plenwick_bus_device_spidevice_enter(plenwick_bus_device_spidevice_obj_t *self) {
    while (!zn_obj_is_true(plenwick_bus_call(self->spi, ZN_QSTR_try_lock, 0, 0, nullptr))) {
        background_callback_run_all();
        // A pending exception such as KeyboardInterrupt leaves the loop here, before the lock is
        // held or the chip select touched.
        zn_handle_pending(ZN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    zn_obj_t kw[8] = {
        ZN_OBJ_NEW_QSTR(ZN_QSTR_baudrate), zn_obj_new_int_from_uint(self->baudrate),
        ZN_OBJ_NEW_QSTR(ZN_QSTR_polarity), ZN_OBJ_NEW_SMALL_INT(self->polarity),
        ZN_OBJ_NEW_QSTR(ZN_QSTR_phase),    ZN_OBJ_NEW_SMALL_INT(self->phase),
        ZN_OBJ_NEW_QSTR(ZN_QSTR_bits),     ZN_OBJ_NEW_SMALL_INT(8),
    };
    plenwick_bus_call(self->spi, ZN_QSTR_configure, 0, 4, kw);
    // Selected only after configure, so the bus settings do not change while the device is
    // listening.
    set_cs(self, self->cs_active_value);
    return self->spi;
}

void common_hal_plenwick_bus_device_spidevice_exit(plenwick_bus_device_spidevice_obj_t *self) {
    set_cs(self, !self->cs_active_value);
    if (self->extra_clocks > 0) {
        byte ff = 0xFF;
        zn_obj_t buffer = zn_obj_new_bytearray(1, &ff);
        // Whole bytes are sent with the device deselected and the lock not yet released, so the
        // clock count rounds up to a multiple of 8: 1 to 8 give one byte, 9 gives two.
        for (unsigned i = 0; i < (self->extra_clocks + 7u) / 8u; i++) {
            plenwick_bus_call(self->spi, ZN_QSTR_write, 1, 0, &buffer);
        }
    }
    plenwick_bus_call(self->spi, ZN_QSTR_unlock, 0, 0, nullptr);
}
