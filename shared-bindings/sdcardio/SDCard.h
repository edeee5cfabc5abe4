// sdcardio.SDCard and the entry points through which the VFS reads and writes the card directly.
#pragma once

#include "py/messages.h"
#include "py/obj.h"
#include "shared-module/sdcardio/SDCard.h"

extern const zn_obj_type_t sdcardio_SDCard_type;

// Initialises the card; null on success, else the error text for OSError (the bus not locked in
// time raises OSError(11) itself).
zn_rom_error_text_t common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                                              zn_obj_t cs_pin, int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// Closes an open multi-block write: 0 or a negative errno.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);

// The VFS's native calls: 0 or a negative errno (-116: bus or card not available, -5: card error).
int sdcardio_sdcard_readblocks(zn_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
int sdcardio_sdcard_writeblocks(zn_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
bool sdcardio_sdcard_ioctl(zn_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out);

void sdcardio_init(void);
