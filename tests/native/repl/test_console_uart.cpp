// The UART object on the host board's console UART, fed through a pipe as a host would type.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zn_host.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "shared-bindings/busio/UART.h"

extern volatile int zn_interrupt_char;
extern std::atomic<int> g_keyboard_interrupts;
extern std::atomic<int> g_main_task_wakes;

namespace {

// One console for the whole program (the driver keeps its receive thread).
int g_tx[2];
busio_uart_obj_t console;
byte console_buf[256];
busio_uart_obj_t board_uart;
byte board_buf[128];
const struct device *dev;

void type(const std::string &bytes) { ASSERT_EQ(write(g_tx[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }

// Waits until the queue holds n bytes (or a second passes without change).
uint32_t wait_available(busio_uart_obj_t *u, uint32_t n) {
    for (int i = 0; i < 2000; i++) {
        uint32_t have = common_hal_busio_uart_rx_characters_available(u);
        if (have >= n) {
            return have;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return common_hal_busio_uart_rx_characters_available(u);
}

std::string read_all(busio_uart_obj_t *u) {
    std::string s;
    int err;
    while (common_hal_busio_uart_rx_characters_available(u) > 0) {
        uint8_t c;
        if (common_hal_busio_uart_read(u, &c, 1, &err) != 1) {
            break;
        }
        s += static_cast<char>(c);
    }
    return s;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

class ConsoleUart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(pipe(g_tx), 0);
        int sink = dup(STDERR_FILENO);
        zn_host_console_set_fds(g_tx[0], sink);
        dev = device_get_binding("uart@c6000");
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(common_hal_busio_uart_construct_from_device(&console, dev, sizeof(console_buf), console_buf), &console);
    }
    void SetUp() override {
        zn_interrupt_char = -1;
        read_all(&console);
    }
};

TEST_F(ConsoleUart, BytesArriveInOrder) {
    type("hello\x03world");
    EXPECT_EQ(wait_available(&console, 11), 11u);
    // 0x03 is an ordinary byte while no program runs.
    EXPECT_EQ(read_all(&console), "hello\x03world");
    EXPECT_EQ(g_keyboard_interrupts.load(), 0);
}

TEST_F(ConsoleUart, HoldsAFullRawPasteWindowAndMore) {
    // Two flow-control windows' worth, nobody reading meanwhile: nothing is lost.
    std::string data;
    for (int i = 0; i < 256; i++) {
        data += static_cast<char>('A' + i % 26);
    }
    type(data);
    EXPECT_EQ(wait_available(&console, 256), 256u);
    EXPECT_EQ(read_all(&console), data);
}

TEST_F(ConsoleUart, OverflowPausesUntilARead) {
    type(std::string(256, 'a'));
    ASSERT_EQ(wait_available(&console, 256), 256u);
    // Full: these are dropped, and so is everything after them until a read.
    type("bc");
    settle();
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&console), 256u);
    int err;
    uint8_t c;
    ASSERT_EQ(common_hal_busio_uart_read(&console, &c, 1, &err), 1u);
    type("d");
    settle();
    std::string rest = read_all(&console);
    EXPECT_EQ(rest, std::string(255, 'a') + "d");
}

TEST_F(ConsoleUart, InterruptCharacterEmptiesQueueAndSchedules) {
    type("typed ahead");
    ASSERT_EQ(wait_available(&console, 11), 11u);
    int before = g_keyboard_interrupts.load();
    int wakes = g_main_task_wakes.load();
    zn_interrupt_char = 3;
    type("\x03" "x");
    for (int i = 0; i < 2000 && !(g_keyboard_interrupts.load() == before + 1 &&
                                   common_hal_busio_uart_rx_characters_available(&console) == 1); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g_keyboard_interrupts.load(), before + 1);
    EXPECT_EQ(g_main_task_wakes.load(), wakes + 1);  // a sleeping program notices at once
    EXPECT_EQ(read_all(&console), "x");
}

TEST_F(ConsoleUart, SecondClaimSharesTheConsole) {
    // board.UART() over the same UART gets the console's object back; the console keeps its input.
    busio_uart_obj_t *got = common_hal_busio_uart_construct_from_device(&board_uart, dev, sizeof(board_buf), board_buf);
    EXPECT_EQ(got, &console);
    type("after");
    EXPECT_EQ(wait_available(&console, 5), 5u);
    EXPECT_EQ(read_all(&console), "after");
    // Constructing the console again is harmless.
    EXPECT_EQ(common_hal_busio_uart_construct_from_device(&console, dev, sizeof(console_buf), console_buf), &console);
}

TEST_F(ConsoleUart, WriteSendsEveryByte) {
    int err;
    const uint8_t text[] = {'o', 'k', 0, '\n'};
    EXPECT_EQ(common_hal_busio_uart_write(&console, text, sizeof(text), &err), sizeof(text));
}

}  // namespace
