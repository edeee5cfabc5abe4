// Auto-reload timing, the start-up safe-mode decision and the status LED, against a simulated
// clock, reset-surviving word, reset cause, BOOT button and LED pin.
#include <gtest/gtest.h>
#include <setjmp.h>

#include <vector>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>

#include "py/state.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

// ---- The simulated board ----
zn_state_ctx_t zn_state_ctx;

// The clock of all these tests. It moves when a test sets it, by 1 ms for each button read and by
// the length of a sleep, so a wait loop that did neither would not end.
static uint64_t now_ms;
static uint32_t saved_word;
static uint32_t reset_cause = RESET_POR;
static int64_t button_down_from = -1; // ms at which BOOT reads pressed (-1: never)
static int64_t button_up_at = -1;     // ms at which it is released again (-1: held)
static int button_reads;
// A copy of saved_word from the first button read, while the window is open: what a reset at that
// moment would have found.
static uint32_t word_at_first_read;
static bool have_delay_setting;
static zn_float_t delay_setting;
static settings_err_t delay_error = SETTINGS_OK;
// led_levels and led_times grow together: entry i of both describes the same change of the line.
static std::vector<int> led_levels;
static std::vector<uint64_t> led_times;
static int wake_count;
static supervisor_run_reason_t last_run_reason;
// The real reset and the endless sleep do not return, so their doubles jump here, with 1 for a
// reset and 2 for idling forever. A test that can reach either one must call setjmp first.
static jmp_buf reset_jump;
static int resets;
static int idled_forever;

uint64_t supervisor_ticks_ms64(void) { return now_ms; }
// Keeps the low 32 bits, so it wraps to 0 at 0x100000000 ms as the tests of the quiet time need.
uint32_t supervisor_ticks_ms32(void) { return static_cast<uint32_t>(now_ms); }
uint32_t port_get_saved_word(void) { return saved_word; }
void port_set_saved_word(uint32_t value) { saved_word = value; }
void port_wake_main_task(void) { wake_count++; }
void supervisor_set_run_reason(supervisor_run_reason_t r) { last_run_reason = r; }
int hwinfo_get_reset_cause(uint32_t *cause) {
    *cause = reset_cause;
    return 0;
}
bool port_boot_button_pressed(void) {
    now_ms += 1; // the pin settles for 1 ms
    if (button_reads++ == 0) {
        word_at_first_read = saved_word;
    }
    // The press time is included and the release time is not: 1300 and 1400 read as pressed from
    // 1300 to 1399.
    int64_t t = static_cast<int64_t>(now_ms);
    return button_down_from >= 0 && t >= button_down_from && (button_up_at < 0 || t < button_up_at);
}
settings_err_t settings_get_float(const char *key, zn_float_t *value) {
    EXPECT_STREQ(key, "VELVANEIO_SAFE_MODE_DELAY");
    // A missing setting is decided first, so delay_error only matters once have_delay_setting is
    // true. In both failure cases the caller's value is left alone.
    if (!have_delay_setting) {
        return SETTINGS_ERR_NOT_FOUND;
    }
    if (delay_error != SETTINGS_OK) {
        return delay_error;
    }
    *value = delay_setting;
    return SETTINGS_OK;
}
int32_t k_sleep(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        idled_forever++;
        longjmp(reset_jump, 2);
    }
    // 31 ticks count as one millisecond and the remainder is dropped, so a sleep of 30 ticks
    // leaves the clock where it is.
    now_ms += static_cast<uint64_t>(timeout.ticks) / 31;
    return 0;
}
void printk(const char *fmt, ...) { (void)fmt; }
void reset_cpu(void) {
    resets++;
    longjmp(reset_jump, 1);
}
void serial_write_compressed(zn_rom_error_text_t) {}
// The LED's line, through the digitalio calls the status LED makes: each change of the driven
// level is logged.
static int led_line_level = -1;
static void led_line_drive(int level) {
    if (level != led_line_level) {
        led_line_level = level;
        led_levels.push_back(level);
        led_times.push_back(now_ms);
    }
}
const zn_obj_type_t digitalio_digitalinout_type = {};
const mcu_pin_obj_t pin_P2_09 = {{nullptr}, nullptr, 9};
digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin) {
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    return DIGITALINOUT_OK;
}
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) { self->pin = nullptr; }
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    EXPECT_EQ(self->pin, &pin_P2_09); // never on a released LED
    EXPECT_EQ(self->direction, DIRECTION_OUTPUT);
    self->value = value;
    led_line_drive(value ? 1 : 0);
}
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self, bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    EXPECT_EQ(drive_mode, DRIVE_MODE_PUSH_PULL);
    // The direction has to be set first, because set_value expects an output pin.
    self->direction = DIRECTION_OUTPUT;
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

// Puts the doubles back and also resets the safe mode and LED brightness, which the code under
// test keeps between tests. The clock starts at 1000, the base for absolute times such as a press
// at 1300.
static void reset_board_state() {
    now_ms = 1000;
    saved_word = 0;
    reset_cause = RESET_POR;
    button_down_from = button_up_at = -1;
    button_reads = 0;
    word_at_first_read = 0;
    have_delay_setting = false;
    delay_error = SETTINGS_OK;
    led_levels.clear();
    led_times.clear();
    resets = idled_forever = 0;
    set_safe_mode(SAFE_MODE_NONE);
    set_status_brightness(255);
}

// ---- Auto-reload ----

class AutoReload : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_board_state();
        ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;
        // Clears all eight low suspend bits, and the enable after it forgets an earlier trigger,
        // so each test starts with nothing pending. wake_count is cleared last to leave out calls
        // made by the set-up.
        autoreload_resume(0xff);
        autoreload_enable();
        wake_count = 0;
    }
};

TEST_F(AutoReload, FirstTriggerPendsReloadAndLaterTriggersRestartQuietTime) {
    now_ms = 5000;
    autoreload_trigger();
    EXPECT_EQ(ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_FROM_PTR(&ZN_STATE_VM(zn_reload_exception)));
    EXPECT_EQ(last_run_reason, RUN_REASON_AUTO_RELOAD);
    EXPECT_EQ(wake_count, 1);
    EXPECT_TRUE(autoreload_pending());
    // A second write 500 ms later restarts the 750 ms quiet time without a second request.
    ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;
    now_ms = 5500;
    autoreload_trigger();
    // The exception was cleared by hand above, so null here shows that the second trigger asked
    // for nothing new.
    EXPECT_EQ(ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_NULL);
    EXPECT_EQ(wake_count, 1);
    now_ms = 5500 + 750;
    EXPECT_FALSE(autoreload_ready()); // not after the first write's deadline, nor at exactly 750
    now_ms = 5500 + 751;
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(AutoReload, QuietTimeAcrossCounterWrap) {
    now_ms = 0xFFFFFF00ull; // 256 ms before the 32-bit counter wraps
    autoreload_trigger();
    now_ms = 0x100000000ull + 400; // 656 ms later
    EXPECT_FALSE(autoreload_ready());
    // In 32 bits the clock now reads 495. Unsigned subtraction of 0xFFFFFF00 gives 495 + 256 =
    // 751, so the wrap does not disturb the interval.
    now_ms = 0x100000000ull + 495; // 751 ms later
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(AutoReload, TriggerAtTimeZeroStillCounts) {
    now_ms = 0x100000000ull; // the 32-bit counter reads 0
    // The trigger is recorded at time 0, which must still differ from having no trigger at all.
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
}

TEST_F(AutoReload, DisabledSuspendedAndReplRules) {
    struct {
        const char *what;
        bool enabled;
        uint32_t suspend;
    } cases[] = {
        {"disabled", false, 0},
        {"REPL running", true, AUTORELOAD_SUSPEND_REPL},
        {"file transfer in progress", true, AUTORELOAD_SUSPEND_BLE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the disable or suspend of the row before, so each row is tested alone.
        autoreload_enable();
        autoreload_resume(0xff);
        if (!c.enabled) {
            autoreload_disable();
        }
        // For the disabled row this passes no bits, so the refusal rests on autoreload_disable
        // alone.
        autoreload_suspend(c.suspend);
        ZN_STATE_THREAD(zn_pending_exception) = ZN_OBJ_NULL;
        autoreload_trigger();
        EXPECT_FALSE(autoreload_pending());
        EXPECT_EQ(ZN_STATE_THREAD(zn_pending_exception), ZN_OBJ_NULL);
    }
}

TEST_F(AutoReload, NeverReadyWhileReplRunsEvenWithEarlierTrigger) {
    autoreload_trigger();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    // Ten seconds is far beyond the quiet time, so the suspension is the one thing that holds the
    // reload back. The trigger survives it and counts again after the resume.
    now_ms += 10000;
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(AutoReload, EnableForgetsTriggerDisableKeepsIt) {
    autoreload_trigger();
    autoreload_disable();
    EXPECT_TRUE(autoreload_pending());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
}

// ---- Safe mode at start-up ----

class SafeModeStart : public ::testing::Test {
  protected:
    void SetUp() override { reset_board_state(); }
};

TEST_F(SafeModeStart, ArmedWordIsConsumedWithoutWindow) {
    safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    // The word is 0xad0000af with the reason in bits 8 to 15; here the reason is 0x0a.
    EXPECT_EQ(saved_word, 0xad000aafu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_PROGRAMMATIC);
    // Reading the request clears the reason but leaves the marker, so the same safe mode is not
    // entered again at the next start.
    EXPECT_EQ(saved_word, 0xad0000afu);
    EXPECT_EQ(button_reads, 0);
    // The bare marker is not armed: the next start runs the window and comes up normally.
    set_safe_mode(SAFE_MODE_NONE);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_GT(button_reads, 0);
    EXPECT_EQ(saved_word, 0xad0000afu);
}

TEST_F(SafeModeStart, OtherWordFormatsAreNotSafeModeRequests) {
    // The second word ends in 0xae and the third starts with 0xac, so each misses the marker by
    // one byte. The other two match neither end of it.
    uint32_t words[] = {0xBB0001BBu, 0xad0011aeu, 0xac0011afu, 0x12345678u};
    for (uint32_t w : words) {
        SCOPED_TRACE(w);
        saved_word = w;
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        EXPECT_EQ(saved_word, w); // restored after the window
    }
}

TEST_F(SafeModeStart, WindowArmsUserDuringItAndRestoresAfter) {
    saved_word = 0xBB0001BBu;
    uint64_t start = now_ms;
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    // While the window ran, a reset would have found the word armed with USER.
    EXPECT_EQ(word_at_first_read, 0xad0011afu);
    // The default window is one second. The margin of 10 ms allows for the steps in which the
    // simulated clock moves.
    EXPECT_GE(now_ms - start, 1000u);
    EXPECT_LT(now_ms - start, 1010u);
    EXPECT_EQ(saved_word, 0xBB0001BBu);
    // The LED blinked at 4 Hz: four lit phases in one second, off at the end.
    int ons = 0;
    for (int l : led_levels) {
        // Lit is logged as 1 and dark as 0, so the sum is the number of times the LED was switched
        // on.
        ons += l;
    }
    // At 4 Hz a period is 250 ms, so 1000 ms holds four; a fifth is accepted if it starts right at
    // the end.
    EXPECT_GE(ons, 4);
    EXPECT_LE(ons, 5);
    ASSERT_FALSE(led_levels.empty());
    EXPECT_EQ(led_levels.back(), 0);
}

TEST_F(SafeModeStart, ButtonDuringWindowGivesUserAfterOneMoreSecond) {
    // The clock starts at 1000, so the press comes 300 ms into the window. The button is released
    // again after 100 ms, so the press has to be remembered.
    button_down_from = 1300;
    button_up_at = 1400;
    uint64_t start = now_ms;
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_USER);
    // Seen at about 300 ms, then one more second of steady yellow.
    EXPECT_GE(now_ms - start, 1300u);
    EXPECT_LT(now_ms - start, 1320u);
    // The word was armed while the window ran and must be put back even when the result is USER.
    EXPECT_EQ(saved_word, 0u);
    // Steady after the press: no change of the LED between the press and the end.
    size_t last_on = 0;
    for (size_t i = 0; i < led_levels.size(); i++) {
        if (led_levels[i] == 1) {
            last_on = i;
        }
    }
    // The last switch-on happens no later than the read that sees the press, and the final change,
    // the switch-off, comes at least 1000 ms after 1300.
    EXPECT_LE(led_times[last_on], 1301u);
    EXPECT_GE(led_times.back(), 2300u);
}

TEST_F(SafeModeStart, WindowSkippedAfterBrownoutOrWatchdog) {
    uint32_t causes[] = {RESET_BROWNOUT, RESET_WATCHDOG};
    for (uint32_t c : causes) {
        SCOPED_TRACE(c);
        reset_cause = c;
        saved_word = 0x11;
        // With no release time set, BOOT reads as held down, so an open window would end in
        // SAFE_MODE_USER.
        button_down_from = 0;
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        EXPECT_EQ(button_reads, 0);
        EXPECT_EQ(saved_word, 0x11u);
    }
    // Software reset (warm reboot) with the watchdog flag also set: software comes first.
    reset_cause = RESET_SOFTWARE | RESET_WATCHDOG;
    // The button is still held from the loop above, so USER shows that the window did run this
    // time.
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_USER);
}

TEST_F(SafeModeStart, WindowLengthFromSettings) {
    // A missing, negative, NaN or unreadable setting falls back to 1000 ms. Zero is a valid length
    // and means no window at all, so the button is not even read.
    struct {
        bool present;
        settings_err_t err;
        zn_float_t seconds;
        uint64_t expect_ms;
    } cases[] = {
        {false, SETTINGS_OK, 0, 1000},
        {true, SETTINGS_OK, 0.0f, 0},
        {true, SETTINGS_OK, 0.25f, 250},
        {true, SETTINGS_OK, 2.5f, 2500},
        {true, SETTINGS_OK, -1.0f, 1000},
        {true, SETTINGS_OK, __builtin_nanf(""), 1000},
        {true, SETTINGS_ERR_BAD_VALUE, 5.0f, 1000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        // Must come before the settings below, because it clears have_delay_setting and
        // delay_error.
        reset_board_state();
        have_delay_setting = c.present;
        delay_error = c.err;
        delay_setting = c.seconds;
        uint64_t start = now_ms;
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        uint64_t took = now_ms - start;
        EXPECT_GE(took, c.expect_ms);
        EXPECT_LE(took, c.expect_ms + 2);
        if (c.expect_ms == 0) {
            EXPECT_EQ(button_reads, 0);
        }
    }
}

TEST_F(SafeModeStart, ResetIntoSafeModeArmsWordOrStopsWhenAlreadyInOne) {
    // In these rows a start in normal mode or after a brownout reboots into the new reason. From
    // USER, a brownout still reboots, while the heap failure stops the board.
    struct {
        safe_mode_t current;
        safe_mode_t reason;
        bool reboots;
    } cases[] = {
        {SAFE_MODE_NONE, SAFE_MODE_NO_HEAP, true},
        {SAFE_MODE_BROWNOUT, SAFE_MODE_NLR_JUMP_FAIL, true},
        {SAFE_MODE_USER, SAFE_MODE_BROWNOUT, true},
        {SAFE_MODE_USER, SAFE_MODE_NO_HEAP, false},
        {SAFE_MODE_NO_VELVANEIO, SAFE_MODE_GC_ALLOC_OUTSIDE_VM, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        reset_board_state();
        set_safe_mode(c.current);
        // Returns 0 at first, then again with 1 from reset_cpu or 2 from the endless sleep. c is
        // not changed in between, so it can still be read after the jump.
        int how = setjmp(reset_jump);
        if (how == 0) {
            reset_into_safe_mode(c.reason);
        }
        if (c.reboots) {
            EXPECT_EQ(how, 1);
            EXPECT_EQ(saved_word, 0xad0000afu | (static_cast<uint32_t>(c.reason) << 8));
        } else {
            EXPECT_EQ(how, 2);
            // The word stays unarmed when the board stops, so the reason is not saved for the next
            // start.
            EXPECT_EQ(saved_word, 0u);
        }
    }
}

// ---- Status LED ----

TEST(StatusLed, BrightnessScalesEachChannel) {
    EXPECT_EQ(color_brightness(0x303030, 255), 0x303030u);
    EXPECT_EQ(color_brightness(0x300000, 1), 0u);
    // Each channel is multiplied by the level and divided by 255, dropping the fraction: 0xFF
    // gives 128 (0x80), 0x80 gives 16384 / 255 = 64 (0x40), and 1 gives 0.
    EXPECT_EQ(color_brightness(0xFF8001, 128), 0x804000u);
    EXPECT_EQ(color_brightness(0x123456, 0), 0u);
}

TEST(StatusLed, PinFollowsScaledColour) {
    reset_board_state();
    status_led_init();
    // Makes the LED dark before the log is cleared, so the next colour causes exactly one logged
    // change.
    new_status_color(0);
    led_levels.clear();
    new_status_color(0x300000);
    new_status_color(0x300000); // same colour: no pin write
    EXPECT_EQ(led_levels, (std::vector<int>{1}));
    set_status_brightness(1); // 0x30 * 1 / 255 is 0: dark
    new_status_color(0x003000);
    EXPECT_EQ(led_levels.back(), 0);
    set_status_brightness(255);
    // The colour set at low brightness is applied again at the new level, without another call to
    // new_status_color.
    EXPECT_EQ(led_levels.back(), 1);
    set_status_brightness(0);
    new_status_color(0xffffff);
    EXPECT_EQ(led_levels.back(), 0);
    status_led_deinit();
    set_status_brightness(255);
    size_t n = led_levels.size();
    // The colour is still remembered while the pin is released, which is what the init below
    // relies on.
    new_status_color(0x300000); // released pin: nothing driven
    EXPECT_EQ(led_levels.size(), n);
    status_led_init(); // re-applies the remembered colour
    EXPECT_EQ(led_levels.back(), 1);
    // Releasing the LED leaves its line as it was (pins are not reset on this port); a colour
    // asked for afterwards does not touch it.
    n = led_levels.size();
    status_led_deinit();
    new_status_color(0);
    EXPECT_EQ(led_levels.size(), n);
    status_led_init();
    // The line was still lit after the release, so only the remembered colour 0 can have turned it
    // off here.
    EXPECT_EQ(led_levels.back(), 0);
}
