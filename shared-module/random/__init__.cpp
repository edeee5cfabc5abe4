// The generator behind random: Yasmarang (32-bit output, about 2^64 state), seeded from the
// secure random source on first use, or from the millisecond clock when that fails.
#include "shared-bindings/random/__init__.h"

#include <bit>

#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/tick.h"

// The time module's clock, when it is built in; the supervisor's tick otherwise.
uint64_t common_hal_time_monotonic_ms(void) __attribute__((weak));
// Weak like the clock above: an undefined weak function has a null address, so its address is
// tested before the call.
bool common_hal_os_urandom(uint8_t *buffer, uint32_t length) __attribute__((weak));

// These four words are the whole generator state. A seed goes into the pad only; the others start
// from fixed values.
static uint32_t yasmarang_pad;
static uint32_t yasmarang_n = 69;
static uint32_t yasmarang_d = 233;
static uint8_t yasmarang_dat;
static bool yasmarang_seeded;

// The flag is shared with shared_modules_random_seed, so an explicit seed is not overwritten by
// the first draw.
static void yasmarang_seed_once(void) {
    if (yasmarang_seeded) {
        return;
    }
    yasmarang_seeded = true;
    uint8_t b[4];
    if (common_hal_os_urandom && common_hal_os_urandom(b, 4)) {
        yasmarang_pad = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    } else {
        uint64_t ms = common_hal_time_monotonic_ms ? common_hal_time_monotonic_ms() : supervisor_ticks_ms64();
        yasmarang_pad = static_cast<uint32_t>(ms);
    }
}

static uint32_t yasmarang(void) {
    yasmarang_seed_once();
    // Each step uses the values just updated above it, so reordering these lines changes the
    // sequence for a given seed.
    yasmarang_pad = std::rotl(yasmarang_pad + yasmarang_dat + yasmarang_d * yasmarang_n, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= std::rotr(yasmarang_pad, 1);
    yasmarang_dat = static_cast<uint8_t>(yasmarang_dat ^ (yasmarang_pad & 0xff) ^ (yasmarang_d >> 8) ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (static_cast<uint32_t>(yasmarang_dat) << 1);
}

// Resets all four words, not only the pad, so equal seeds replay equal sequences whatever was
// drawn before.
void shared_modules_random_seed(zn_uint_t seed) {
    yasmarang_pad = static_cast<uint32_t>(seed);
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
    yasmarang_seeded = true;
}

zn_uint_t shared_modules_random_getrandbits(uint8_t n) {
    // Zero bits must return early, because a 32-bit shift by 32 is undefined. For n = 3 the shift
    // is 29 and the mask 7.
    if (n == 0) {
        return 0;
    }
    return yasmarang() & (0xffffffffu >> (32 - n));
}

zn_int_t shared_modules_random_randrange(zn_int_t start, zn_int_t stop, zn_int_t step) {
    // Computed in 64 bits: the span of two machine ints may not fit one.
    int64_t span = static_cast<int64_t>(stop) - start;
    int64_t count;
    // Rounds the count up: 0 to 10 by 3 gives 12 / 3 = 4 values, and 10 to 0 by -3 gives -12 / -3
    // = 4.
    if (step > 0) {
        count = (span + step - 1) / step;
    } else if (step == -1) {
        count = -(span + step + 1);
    } else {
        count = (span + step + 1) / step;
    }
    if (count <= 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("invalid step"));
    }
    uint32_t n = static_cast<uint32_t>(count);
    // Draws are masked and rejected rather than reduced modulo n, which would favour low results.
    // For n = 10 the mask is 15, and 10 to 15 are drawn again.
    uint32_t mask = 1;
    while (mask < n) {
        mask = mask << 1 | 1;
    }
    uint32_t k;
    do {
        k = yasmarang() & mask;
    } while (k >= n);
    return static_cast<zn_int_t>(start + static_cast<int64_t>(step) * k);
}

zn_float_t shared_modules_random_random(void) {
    // Puts 23 random bits under the exponent of 1.0, giving a float from 1 up to but excluding 2;
    // subtracting 1 makes that 0 up to but excluding 1.
    uint32_t bits = (yasmarang() & 0x7fffffu) | 0x3f800000u;
    return std::bit_cast<float>(bits) - 1.0f;
}

zn_float_t shared_modules_random_uniform(zn_float_t a, zn_float_t b) { return a + (b - a) * shared_modules_random_random(); }
