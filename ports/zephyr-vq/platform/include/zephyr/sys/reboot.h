// Reboot of the board. On the host board the firmware's process ends with a status that tells
// the board to start the next boot with reset cause SOFTWARE, keeping the reset-surviving word.
#pragma once

enum {
    SYS_REBOOT_WARM = 0,
    SYS_REBOOT_COLD = 1,
};

[[noreturn]] void sys_reboot(int type);
