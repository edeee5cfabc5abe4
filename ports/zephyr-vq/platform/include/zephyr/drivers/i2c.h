// I2C controller driver calls. On the host board the controller (TWIM21) talks to the simulated
// devices of platform/devices/i2c/, addressed by their 7-bit address.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>

// Message flags: the direction in bit 0, then stop and restart.
#define I2C_MSG_WRITE (0u << 0)
#define I2C_MSG_READ (1u << 0)
#define I2C_MSG_RW_MASK (1u << 0)
#define I2C_MSG_STOP (1u << 1)
#define I2C_MSG_RESTART (1u << 2)
#define I2C_MSG_ADDR_10_BITS (1u << 3)

// The kernel's "not supported" error number, as the driver reports it.
#define ZN_I2C_ENOTSUP 134

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// The board's I2C controller (node i2c21).
extern const struct device zn_device_i2c21;

// Runs the messages as one transaction with the device at addr; stop is added to the last
// message. 0 on success; -EIO when no device acknowledges (or it refuses a byte), -EBUSY when the
// bus is busy, -ZN_I2C_ENOTSUP for a request the controller cannot do, -EINVAL for bad arguments.
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);

static inline int i2c_write(const struct device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {const_cast<uint8_t *>(buf), num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

static inline int i2c_read(const struct device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}
