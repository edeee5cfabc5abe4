// The firmware's application entry. On the chip it is Zephyr's `main`; on the host board the
// process's own main belongs to the board, which calls this entry in every firmware process.
#pragma once

#if defined(__linux__)
int zn_zephyr_main(void);
#endif
