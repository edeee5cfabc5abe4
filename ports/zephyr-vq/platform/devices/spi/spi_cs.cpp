// The chip-select lines of the simulated SPI devices are lines of the simulated GPIO block.
#include "../gpio/gpio_model.h"
#include "spi_model.h"

int zn_spi_cs_level(int port, int line) {
    if (port < 0 || static_cast<unsigned>(port) >= ZN_GPIO_PORTS || line < 0 || line >= zn_gpio_line_count[port]) {
        return -1;
    }
    return (zn_gpio_model_read(static_cast<unsigned>(port)) >> line) & 1;
}
