// I2CDevice: a fixed address on a bus reached through its Python methods.
#include "shared-bindings/plenwick_bus_device/I2CDevice.h"

#include "py/runtime.h"
#include "shared-module/plenwick_bus_device/bus_call.h"
#include "supervisor/shared/background_callback.h"

// Guards a shared I2C bus by calling the try_lock and unlock methods of the given bus object, and
// checks that a device answers at the stored address. Construction only stores its arguments; the
// probe takes the lock, asks the bus and releases it.
void common_hal_plenwick_bus_device_i2cdevice_construct(plenwick_bus_device_i2cdevice_obj_t *self, zn_obj_t i2c,
                                                       uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_plenwick_bus_device_i2cdevice_lock(plenwick_bus_device_i2cdevice_obj_t *self) {
    while (!zn_obj_is_true(plenwick_bus_call(self->i2c, ZN_QSTR_try_lock, 0, 0, nullptr))) {
        // Background tasks run between attempts, so waiting for another holder does not stall
        // them.
        background_callback_run_all();
        if (zn_hal_is_interrupted()) {
            return;  // without the lock: the pending KeyboardInterrupt follows at the VM's next check
        }
    }
}

void common_hal_plenwick_bus_device_i2cdevice_unlock(plenwick_bus_device_i2cdevice_obj_t *self) {
    plenwick_bus_call(self->i2c, ZN_QSTR_unlock, 0, 0, nullptr);
}

void common_hal_plenwick_bus_device_i2cdevice_probe_for_device(plenwick_bus_device_i2cdevice_obj_t *self) {
    common_hal_plenwick_bus_device_i2cdevice_lock(self);
    zn_obj_t addr = ZN_OBJ_NEW_SMALL_INT(self->device_address);
    zn_obj_t found = plenwick_bus_call(self->i2c, ZN_QSTR_probe, 1, 0, &addr);
    // Released before the result is judged, so a missing device raises with the bus already free
    // for others.
    common_hal_plenwick_bus_device_i2cdevice_unlock(self);
    if (!zn_obj_is_true(found)) {
        zn_raise_ValueError_varg(ZN_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}
