// SPI controller driver calls. On the host board the controller (SPIM00) exchanges bytes with the
// simulated devices of platform/devices/spi/ whose chip-select line is low; the driver itself
// drives no chip select.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/kernel.h>

#define SPI_OP_MODE_MASTER 0u
#define SPI_OP_MODE_SLAVE (1u << 0)
#define SPI_MODE_CPOL (1u << 1)
#define SPI_MODE_CPHA (1u << 2)
#define SPI_MODE_LOOP (1u << 3)
#define SPI_TRANSFER_MSB 0u
#define SPI_TRANSFER_LSB (1u << 4)
#define SPI_WORD_SIZE_SHIFT 5u
#define SPI_WORD_SIZE_MASK (0x3Fu << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SET(n) ((n) << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SIZE_GET(op) (((op) & SPI_WORD_SIZE_MASK) >> SPI_WORD_SIZE_SHIFT)

struct spi_cs_control {
    const struct device *gpio_port;  // null: the driver drives no chip select
    uint8_t gpio_pin;
    uint32_t delay;
};

struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
    struct spi_cs_control cs;
    uint16_t word_delay;
};

struct spi_buf {
    void *buf;  // null: send 0x00 (transmit) or drop what is received (receive)
    size_t len;
};

struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

// The board's SPI controller (node spi00).
extern const struct device zn_device_spi00;

// Starts a transfer: the bytes of tx_bufs go out while rx_bufs fill (a shorter set is padded with
// 0x00 out, dropped in). A configuration pointer other than the last one used reconfigures the
// controller. On completion the signal is raised from interrupt context with the result (0).
// Returns 0 when started, -EINVAL for bad arguments or a configuration the controller cannot do.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);
