// The board's I2C controller (TWIM21): message lists go to the simulated bus; the transfer
// blocks the caller until it completes.
#include <errno.h>
#include <zephyr/drivers/i2c.h>

#include "../devices/i2c/i2c_model.h"

namespace {
constexpr char i2c_api_tag = 'i';
}

const struct device zn_device_i2c21 = {"i2c@c7000", &i2c_api_tag, nullptr, 0};

int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (dev != &zn_device_i2c21 || msgs == nullptr || num_msgs == 0 || addr > 0x7f) {
        return -EINVAL;
    }
    for (uint8_t i = 0; i < num_msgs; i++) {
        if ((msgs[i].flags & I2C_MSG_ADDR_10_BITS) != 0) {
            return -ZN_I2C_ENOTSUP;
        }
        if (msgs[i].len != 0 && msgs[i].buf == nullptr) {
            return -EINVAL;
        }
    }
    msgs[num_msgs - 1].flags |= I2C_MSG_STOP;
    return zn_i2c_model_transfer(msgs, num_msgs, addr);
}
