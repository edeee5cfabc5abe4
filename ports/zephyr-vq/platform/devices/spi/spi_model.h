// The simulated devices on the board's SPI bus (driver-facing side, and the interface through
// which device models such as the SD card join the bus).
#pragma once

#include <stddef.h>
#include <stdint.h>

// A device on the bus. exchange is called with the bytes of a transfer clocked while the device's
// chip select is low: it ANDs the bytes it drives on MISO into miso (open-drain style, so several
// selected devices combine); idle_clocks for bytes clocked while it is high. Both run with the bus
// lock held, on the thread that started the transfer.
struct zn_spi_peer {
    void *ctx;
    void (*exchange)(void *ctx, const uint8_t *mosi, uint8_t *miso, size_t n, uint32_t frequency);
    void (*idle_clocks)(void *ctx, size_t nbytes);
};

// Chip select of a device: a GPIO line (port, line), or ZN_SPI_CS_NONE for a device that is
// always selected.
constexpr int ZN_SPI_CS_NONE = -1;

// Puts the device on the bus (replacing one with the same ctx); false when the bus is full.
bool zn_spi_model_attach(const struct zn_spi_peer *peer, const char *kind, int port, int line);
void zn_spi_model_detach(const void *ctx);

// One transfer of len bytes: tx null sends 0x00, rx null drops what is received. MISO is the AND
// of the selected devices' answers, 0xFF when none is selected.
void zn_spi_model_transfer(uint32_t frequency, uint16_t operation, bool reconfigured, const uint8_t *tx, uint8_t *rx,
                           size_t len);

// The level of a GPIO line (0 or 1), or -1 for a line the board does not have (spi_cs.cpp).
int zn_spi_cs_level(int port, int line);
