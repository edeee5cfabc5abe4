// velvane: the host board. The process owns the console, the flash image and the shared page,
// and runs every boot of the firmware as a fresh child process (see zn_board.h for the options).
#include "ports/zephyr-vq/zephyr_main.h"
#include "zn_board.h"

static void firmware_entry(void) { zn_zephyr_main(); }

int main(int argc, char **argv) { return zn_board_main(argc, argv, firmware_entry); }
