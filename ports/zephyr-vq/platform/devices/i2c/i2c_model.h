// The simulated devices on the board's I2C bus (driver-facing side).
#pragma once

#include <stdint.h>
#include <zephyr/drivers/i2c.h>

// One transaction from the controller: 0 or the driver's negative error (see i2c.h).
int zn_i2c_model_transfer(struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
