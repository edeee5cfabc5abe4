// The simulated GPIO block behind the GPIO driver: three ports of lines with a configuration,
// an output latch, pulls, edge detection and lines driven from outside (through the test
// channel, kept in the board's shared page so that they outlive a reset).
//
// Level of a line: a push-pull output drives its latch; an open-drain output drives 0 when its
// latch is 0, else the line is what drives it from outside, else its pull; an input (or a
// disconnected line) reads what drives it from outside, else its pull, else 0 (floating).
#pragma once

#include <stdint.h>

constexpr unsigned ZN_GPIO_PORTS = 3;
extern const uint8_t zn_gpio_line_count[ZN_GPIO_PORTS];

// The driver's side; flags are those of zephyr/drivers/gpio.h. Each returns 0 or a negative
// errno value.
int zn_gpio_model_configure(unsigned port, unsigned line, uint32_t flags);
int zn_gpio_model_interrupt(unsigned port, unsigned line, uint32_t flags);
// Physical levels of every line of the port.
uint32_t zn_gpio_model_read(unsigned port);
// Sets, then clears, bits of the output latch.
void zn_gpio_model_write(unsigned port, uint32_t set, uint32_t clear);

// Drives a line from outside as a device's output would: 1 high, 0 low, -1 released (as the
// test channel's "gpio drive" does; kept in the board's shared page).
void zn_gpio_model_drive(unsigned port, unsigned line, int level);

// A device model that follows what the chip drives on a port (a chip select it must see go high
// between transfers): called after every write of the port's output latch, outside the model's
// lock, with the port's levels. False when no watcher slot is left.
typedef void (*zn_gpio_watch_fn)(void *ctx, unsigned port, uint32_t levels);
bool zn_gpio_model_watch(unsigned port, zn_gpio_watch_fn fn, void *ctx);

// Called by the model on the interrupt thread, in interrupt context, with the lines of the port
// that saw an enabled edge (the driver's callback dispatch).
void zn_gpio_driver_edges(unsigned port, uint32_t pins);
