// I2C on the kernel's driver: each transfer is one i2c_transfer call that blocks until done.
#include <errno.h>
#include <zephyr/drivers/i2c.h>

#include "ports/zephyr-vq/common-hal/busio/bus_lock.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/I2C.h"

// Driver errors as the bus reports them: not supported, busy, anything else an I/O error.
static int i2c_result(int rc) {
    if (rc == 0) {
        return 0;
    }
    if (rc == -ZN_I2C_ENOTSUP) {
        return -95;
    }
    return rc == -EBUSY ? -EBUSY : -EIO;
}

busio_i2c_obj_t *common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    return self;
}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) { return false; }
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {}
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self) {}
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self) {}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) { return busio_bus_try_lock(&self->mutex, &self->has_lock); }
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) { busio_bus_unlock(&self->mutex, &self->has_lock); }

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    struct i2c_msg msg = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, addr) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    struct i2c_msg msg = {const_cast<uint8_t *>(data), static_cast<uint32_t>(len), I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_result(i2c_transfer(self->i2c_device, &msg, 1, addr));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    if (len == 0) {
        return 0;
    }
    struct i2c_msg msg = {data, static_cast<uint32_t>(len), I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_result(i2c_transfer(self->i2c_device, &msg, 1, addr));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len) {
    struct i2c_msg msgs[2] = {
        {out_data, static_cast<uint32_t>(out_len), I2C_MSG_WRITE},
        {in_data, static_cast<uint32_t>(in_len), I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return i2c_result(i2c_transfer(self->i2c_device, msgs, 2, addr));
}

// The board's default I2C bus (board.I2C()) over TWIM21, built on the board module's first call.
// Defined here, beside the bus it builds, so that the board module's weak reference finds it.
static busio_i2c_obj_t i2c_i2c21_obj;

zn_obj_t board_construct_default_i2c(void) {
    return ZN_OBJ_FROM_PTR(common_hal_busio_i2c_construct_from_device(&i2c_i2c21_obj, DEVICE_DT_GET(DT_NODELABEL(i2c21))));
}

void board_release_default_i2c(void) { common_hal_busio_i2c_unlock(&i2c_i2c21_obj); }
