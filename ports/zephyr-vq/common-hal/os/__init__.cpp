// The port's secure random source for os.urandom, the random module's seed and the FAT volume
// serial number: the platform's cryptographically secure generator.
#include <zephyr/random/random.h>

#include "shared-bindings/os/__init__.h"

bool common_hal_os_urandom(uint8_t *buffer, uint32_t length) { return sys_csrand_get(buffer, length) == 0; }
