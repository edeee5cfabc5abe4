// The GPIO driver over the simulated GPIO block: levels by configuration (push-pull, open drain,
// input with and without pulls, outside drive), the inversion masks, edge callbacks on the
// interrupt thread, the output log and the test-channel verb.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#include <string>

#include <zn_devchan.h>

namespace {

// Runs one test-channel command and returns its reply as a string.
std::string ask(const char *cmd) {
    // A private copy, because the channel takes a writable line.
    std::string line = cmd;
    char *out = nullptr;
    size_t len = 0;
    zn_devchan_run_line(line.data(), &out, &len);
    // Copied by length before the reply buffer is released; the caller of zn_devchan_run_line has
    // to free that buffer.
    std::string reply(out, len);
    free(out);
    return reply;
}

const struct device *const p0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));
const struct device *const p1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));
const struct device *const p2 = DEVICE_DT_GET(DT_NODELABEL(gpio2));

int raw(const struct device *port, gpio_pin_t pin) { return gpio_pin_get_raw(port, pin); }

TEST(Gpio, LevelsFollowConfigurationLatchPullAndOutsideDrive) {
    // Input: floating reads 0, pulls decide, an outside drive wins over the pull.
    ASSERT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT), 0);
    EXPECT_EQ(raw(p0, 1), 0);
    ASSERT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT | GPIO_PULL_UP), 0);
    EXPECT_EQ(raw(p0, 1), 1);
    EXPECT_EQ(ask("gpio drive P0_01 low"), "ok");
    EXPECT_EQ(raw(p0, 1), 0);
    EXPECT_EQ(ask("gpio get P0_01"), "ok 0 input pull-up driven-low");
    EXPECT_EQ(ask("gpio drive P0_01 release"), "ok");
    ASSERT_EQ(gpio_pin_configure(p0, 1, GPIO_INPUT | GPIO_PULL_DOWN), 0);
    EXPECT_EQ(raw(p0, 1), 0);
    EXPECT_EQ(ask("gpio drive P0_01 high"), "ok");
    EXPECT_EQ(raw(p0, 1), 1);
    // Drives are released after use, so they do not carry over into later checks of the line.
    EXPECT_EQ(ask("gpio drive P0_01 release"), "ok");

    // Push-pull output: the latch, kept across reconfiguration unless an initial level is given.
    ASSERT_EQ(gpio_port_set_bits_raw(p0, 1u << 2), 0);
    ASSERT_EQ(gpio_pin_configure(p0, 2, GPIO_OUTPUT), 0);
    // GPIO_OUTPUT names no initial level, so the line shows the latch that was set to 1
    // beforehand.
    EXPECT_EQ(raw(p0, 2), 1);
    EXPECT_EQ(ask("gpio drive P0_02 low"), "ok");  // the chip still wins
    EXPECT_EQ(raw(p0, 2), 1);
    EXPECT_EQ(ask("gpio drive P0_02 release"), "ok");
    ASSERT_EQ(gpio_pin_configure(p0, 2, GPIO_OUTPUT_LOW), 0);
    EXPECT_EQ(raw(p0, 2), 0);
    EXPECT_EQ(ask("gpio get P0_02"), "ok 0 output");

    // Open drain: 0 when the latch is 0; else the outside drive, else the pull.
    ASSERT_EQ(gpio_pin_configure(p0, 3, GPIO_OUTPUT_LOW | GPIO_OPEN_DRAIN | GPIO_PULL_UP), 0);
    EXPECT_EQ(raw(p0, 3), 0);
    // A latch of 1 only lets go of an open-drain line; it is the pull-up that makes it read 1.
    ASSERT_EQ(gpio_pin_set_raw(p0, 3, 1), 0);
    EXPECT_EQ(raw(p0, 3), 1);
    EXPECT_EQ(ask("gpio drive P0_03 low"), "ok");
    EXPECT_EQ(raw(p0, 3), 0);
    EXPECT_EQ(ask("gpio get P0_03"), "ok 0 open-drain pull-up driven-low");
    EXPECT_EQ(ask("gpio drive P0_03 release"), "ok");
    // No initial level is given, so the latch is still 1 from above and only the pull is gone.
    ASSERT_EQ(gpio_pin_configure(p0, 3, GPIO_OUTPUT | GPIO_OPEN_DRAIN), 0);
    EXPECT_EQ(raw(p0, 3), 0);  // released and no pull: floating

    EXPECT_EQ(ask("gpio get P0_06"), "ok 0 disconnected");
}

TEST(Gpio, LinesPortsAndFlagsAreChecked) {
    EXPECT_EQ(gpio_pin_configure(p0, 7, GPIO_INPUT), -EINVAL);   // P0 has lines 0-6
    EXPECT_EQ(gpio_pin_configure(p1, 17, GPIO_INPUT), -EINVAL);  // P1 0-16
    EXPECT_EQ(gpio_pin_configure(p2, 11, GPIO_INPUT), -EINVAL);  // P2 0-10
    EXPECT_EQ(gpio_pin_configure(p2, 10, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(p2, 10, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    EXPECT_EQ(gpio_pin_get_raw(p1, 40), -EINVAL);
    gpio_port_value_t v;
    // The UART is a valid device but not a GPIO port, which gives -ENODEV and not -EINVAL.
    EXPECT_EQ(gpio_port_get_raw(DEVICE_DT_GET(DT_NODELABEL(uart20)), &v), -ENODEV);
    EXPECT_TRUE(device_is_ready(p1));
    EXPECT_EQ(device_get_binding("gpio@50400"), p2);
    // rfind with position 0 tests for a prefix: it returns 0 only if the reply starts with
    // "error".
    EXPECT_EQ(ask("gpio get P0_07").rfind("error", 0), 0u);
    EXPECT_EQ(ask("gpio get P3_00").rfind("error", 0), 0u);
    EXPECT_EQ(ask("gpio drive P1_01 sideways").rfind("error", 0), 0u);
    EXPECT_EQ(ask("gpio frobnicate").rfind("error", 0), 0u);
}

TEST(Gpio, InvertedLinesAreSetForButtonsAndLedsUntilCleared) {
    auto *data = static_cast<struct gpio_driver_data *>(p1->data);
    EXPECT_EQ(data->invert, (1u << 8) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 14));
    EXPECT_EQ(static_cast<struct gpio_driver_data *>(p0->data)->invert, 1u << 4);
    EXPECT_EQ(static_cast<struct gpio_driver_data *>(p2->data)->invert, (1u << 7) | (1u << 9));
    // A logical write to an inverted LED line drives it low; raw writes ignore the mask.
    ASSERT_EQ(gpio_pin_configure(p1, 14, GPIO_OUTPUT_LOW), 0);
    // Logical 1 on an inverted line is 1 xor 1 = 0 on the wire; the logical read below inverts it
    // back to 1.
    ASSERT_EQ(gpio_pin_set(p1, 14, 1), 0);
    EXPECT_EQ(raw(p1, 14), 0);
    EXPECT_EQ(gpio_pin_get(p1, 14), 1);
    ASSERT_EQ(gpio_pin_set_raw(p1, 14, 1), 0);
    EXPECT_EQ(gpio_pin_get(p1, 14), 0);
    __atomic_fetch_and(&data->invert, ~(1u << 14), __ATOMIC_ACQ_REL);
    ASSERT_EQ(gpio_pin_set(p1, 14, 0), 0);
    EXPECT_EQ(raw(p1, 14), 0);
    EXPECT_EQ(gpio_pin_get(p1, 14), 0);
    // Puts the bit back, since the mask belongs to the shared device and outlives this test.
    __atomic_fetch_or(&data->invert, 1u << 14, __ATOMIC_ACQ_REL);
}

struct EdgeSeen {
    // Must stay the first member: on_edge gets a pointer to it and casts that back to the whole
    // EdgeSeen.
    struct gpio_callback cb;
    int calls;
    gpio_port_pins_t pins;
    bool in_isr;
};

void on_edge(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    EdgeSeen *e = reinterpret_cast<EdgeSeen *>(cb);
    EXPECT_EQ(port, p1);
    e->in_isr = k_is_in_isr();
    // Collects lines over several calls until the test clears it.
    e->pins |= pins;
    // Counted last, with release order, so a test that sees the new count also sees in_isr and
    // pins of that call.
    __atomic_add_fetch(&e->calls, 1, __ATOMIC_ACQ_REL);
}

// Waits until at least n calls have been made, for up to 2000 sleeps of 1 ms. More than n also
// passes, so the exact total is checked at the end of the test.
bool wait_calls(EdgeSeen &e, int n) {
    for (int i = 0; i < 2000 && __atomic_load_n(&e.calls, __ATOMIC_ACQUIRE) < n; i++) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return __atomic_load_n(&e.calls, __ATOMIC_ACQUIRE) >= n;
}

TEST(Gpio, EdgeCallbacksRunInInterruptContextForTheEnabledEdges) {
    // Static, so that a failed ASSERT that returns early does not leave the driver with a pointer
    // into a dead stack frame.
    static EdgeSeen e = {};
    gpio_init_callback(&e.cb, on_edge, (1u << 5) | (1u << 6));
    ASSERT_EQ(gpio_add_callback(p1, &e.cb), 0);
    // The pull-up makes the line rest at 1, so driving it low from outside is a falling edge.
    ASSERT_EQ(gpio_pin_configure(p1, 5, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 5, GPIO_INT_EDGE_FALLING), 0);
    EXPECT_EQ(ask("gpio get P1_05"), "ok 1 input pull-up edge-falling");
    EXPECT_EQ(ask("gpio drive P1_05 low"), "ok");
    ASSERT_TRUE(wait_calls(e, 1));
    EXPECT_TRUE(e.in_isr);
    EXPECT_EQ(e.pins, 1u << 5);
    // A rising edge is not enabled: nothing more.
    EXPECT_EQ(ask("gpio drive P1_05 release"), "ok");
    EXPECT_EQ(ask("gpio drive P1_05 low"), "ok");
    ASSERT_TRUE(wait_calls(e, 2));
    // Both edges on another line, driven by the chip's own output (a wire looped back).
    ASSERT_EQ(gpio_pin_configure(p1, 6, GPIO_OUTPUT_LOW), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 6, GPIO_INT_EDGE_BOTH), 0);
    e.pins = 0;
    ASSERT_EQ(gpio_pin_set_raw(p1, 6, 1), 0);
    ASSERT_TRUE(wait_calls(e, 3));
    ASSERT_EQ(gpio_pin_set_raw(p1, 6, 0), 0);
    ASSERT_TRUE(wait_calls(e, 4));
    EXPECT_EQ(e.pins, 1u << 6);
    // Disabled, then removed: no more calls.
    ASSERT_EQ(gpio_pin_interrupt_configure(p1, 6, GPIO_INT_DISABLE), 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, 6, 1), 0);
    ASSERT_EQ(gpio_remove_callback(p1, &e.cb), 0);
    // The callback is already gone, and removing it twice is reported as an error.
    EXPECT_EQ(gpio_remove_callback(p1, &e.cb), -EINVAL);
    EXPECT_EQ(ask("gpio drive P1_05 release"), "ok");
    EXPECT_EQ(ask("gpio drive P1_05 low"), "ok");
    struct timespec ts = {0, 50000000};
    nanosleep(&ts, nullptr);
    EXPECT_EQ(__atomic_load_n(&e.calls, __ATOMIC_ACQUIRE), 4);
    EXPECT_EQ(ask("gpio drive P1_05 release"), "ok");
}

TEST(Gpio, LogRecordsWhatTheChipDrivesWithTimes) {
    // Taken first to show that the line has no records yet, so those found later come from the
    // steps below.
    std::string before = ask("gpio log P1_11");
    ASSERT_EQ(gpio_pin_configure(p1, 11, GPIO_OUTPUT_HIGH), 0);
    ASSERT_EQ(gpio_pin_set_raw(p1, 11, 1), 0);  // no change: not logged
    ASSERT_EQ(gpio_pin_set_raw(p1, 11, 0), 0);
    // The chip stops driving the line here, which is logged as z.
    ASSERT_EQ(gpio_pin_configure(p1, 11, GPIO_INPUT), 0);
    std::string log = ask("gpio log P1_11");
    EXPECT_EQ(before.find("P1_11"), std::string::npos) << before;
    // "ok COUNT ms:P1_11:1 ms:P1_11:0 ms:P1_11:z"
    size_t a = log.find(":P1_11:1"), b = log.find(":P1_11:0"), c = log.find(":P1_11:z");
    // The positions of the three records give their order: a before b before c means 1, then 0,
    // then released.
    EXPECT_NE(a, std::string::npos) << log;
    EXPECT_LT(a, b) << log;
    EXPECT_LT(b, c) << log;
    // Searching on from just after the z record finds no fourth one, so the write that changed
    // nothing left no trace after it.
    EXPECT_EQ(log.find(":P1_11:", c + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("P1_12"), std::string::npos) << log;
}

}  // namespace
