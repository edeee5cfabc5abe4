// The simulated devices on the board's I2C bus (driver-facing side).
#pragma once

#include <stdint.h>
#include <zephyr/drivers/i2c.h>

// One transaction from the controller: 0 or the driver's negative error (see i2c.h).
int zn_i2c_model_transfer(struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);

// A device model with its own behaviour (such as a display panel) at a 7-bit address: it gets
// every transaction addressed to it, with the bus lock held, and returns 0 or a negative error.
struct zn_i2c_peer {
    void *ctx;
    int (*transfer)(void *ctx, struct i2c_msg *msgs, uint8_t num_msgs);
};
// Puts the device at addr (replacing one there); false when the bus is full.
bool zn_i2c_model_attach_peer(uint16_t addr, const struct zn_i2c_peer *peer);
void zn_i2c_model_detach_peer(uint16_t addr);
