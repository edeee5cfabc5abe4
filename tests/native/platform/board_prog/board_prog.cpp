// A firmware stand-in for the board tests: `zn_board_prog SCENARIO [board options]`.
// Each scenario prints what it observes on the console, so the test reads it from the board.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vq_critical_section.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>
#include <zn_board.h>
#include <zn_host.h>

static const char *scenario = "";

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...) {
    char buf[200];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(uart20));
    for (int i = 0; i < n && i < static_cast<int>(sizeof buf) - 1; i++) {
        uart_poll_out(uart, static_cast<unsigned char>(buf[i]));
    }
}

static uint32_t cause() {
    uint32_t c = 0;
    hwinfo_get_reset_cause(&c);
    return c;
}

// Boot 1 stores a word and reboots warm; boot 2 reports what it finds and powers off.
static void reboot_scenario() {
    uint32_t *word = zn_board_reset_word();
    say("boot %u cause %u word %08x\n", zn_board_boot_count(), cause(), *word);
    if (zn_board_boot_count() == 1) {
        *word = 0x12345678u;
        sys_reboot(SYS_REBOOT_WARM);
    }
}

// Reports each boot, then waits for the test to reset or power-cycle the board.
static void wait_scenario() {
    uint32_t *word = zn_board_reset_word();
    // The new word is in place before the boot is announced, so a test that asks for it then
    // never sees the old one.
    uint32_t found = *word;
    *word = 0xabcd0000u + zn_board_boot_count();
    say("boot %u cause %u word %08x\n", zn_board_boot_count(), cause(), found);
    for (;;) {
        k_sleep(K_MSEC(1000));
    }
}

static struct k_msgq rx_q;
static char rx_buf[64];

static void rx_cb(const struct device *dev, void *) {
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) {
        k_msgq_put(&rx_q, &c, K_NO_WAIT);
    }
}

// Echoes console bytes in upper case until it receives 'q'.
static void echo_scenario() {
    const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(uart20));
    k_msgq_init(&rx_q, rx_buf, 1, sizeof rx_buf);
    uart_irq_callback_user_data_set(uart, rx_cb, nullptr);
    uart_irq_rx_enable(uart);
    say("ready\n");
    for (;;) {
        uint8_t c;
        if (k_msgq_get(&rx_q, &c, K_FOREVER) != 0) {
            continue;
        }
        if (c == 'q') {
            say("bye\n");
            return;
        }
        uart_poll_out(uart, static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
}

// Boot 1 writes the flash and reboots; boot 2 reads it back.
static void flash_scenario() {
    const struct device *f = DEVICE_DT_GET(DT_NODELABEL(mx25r64));
    uint8_t data[4] = {0xde, 0xad, 0xbe, 0xef};
    if (zn_board_boot_count() == 1) {
        flash_erase(f, 0x10000, 4096);
        flash_write(f, 0x10000, data, sizeof data);
        sys_reboot(SYS_REBOOT_WARM);
    }
    uint8_t back[4] = {};
    flash_read(f, 0x10000, back, sizeof back);
    say("flash %02x%02x%02x%02x\n", back[0], back[1], back[2], back[3]);
}

static void stack_scenario() {
    k_tid_t t = k_current_get();
    int local = 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(&local);
    say("stack size %u inside %d\n", static_cast<unsigned>(t->stack_info.size),
        a >= t->stack_info.start && a < t->stack_info.start + t->stack_info.size ? 1 : 0);
}

static void entry() {
    if (strcmp(scenario, "reboot") == 0) {
        reboot_scenario();
    } else if (strcmp(scenario, "wait") == 0) {
        wait_scenario();
    } else if (strcmp(scenario, "echo") == 0) {
        echo_scenario();
    } else if (strcmp(scenario, "flash") == 0) {
        flash_scenario();
    } else if (strcmp(scenario, "stack") == 0) {
        stack_scenario();
    } else if (strcmp(scenario, "halt") == 0) {
        say("halting\n");
        exit(3);
    } else if (strcmp(scenario, "crash") == 0) {
        raise(SIGSEGV);
    } else if (strcmp(scenario, "unbalanced") == 0) {
        common_hal_mcu_enable_interrupts();
    } else if (strcmp(scenario, "printk") == 0) {
        printk("printk %d from the board\n", 42);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: zn_board_prog SCENARIO [board options]\n");
        return 2;
    }
    scenario = argv[1];
    return zn_board_main(argc - 1, argv + 1, entry);
}
