// The DigitalInOut protocol that display buses and the SD card use to turn a Pin argument into a
// private DigitalInOut: where the object lives, ownership, the errors, and the line it drives.
#include <zephyr/drivers/gpio.h>
#include <zn_host.h>

#include "runtime_test.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port.h"

using namespace rt_test;

namespace {

// Bundles the arguments because run() hands its callback a single context pointer. owns doubles as
// the result slot: from_pin passes its address on, so a test can read it after the call, even when
// the call raised.
struct Request {
    zn_obj_t obj;
    bool allow_none;
    bool port_heap;
    bool owns;
};

zn_obj_t from_pin(void *ctx) {
    Request *r = static_cast<Request *>(ctx);
    return digitalinout_protocol_from_pin(r->obj, ZN_QSTR_pin, r->allow_none, r->port_heap, &r->owns);
}

const struct device *const gpio1 = DEVICE_DT_GET(DT_NODELABEL(gpio1));

TEST_F(RuntimeCore, DigitalInOutProtocolMakesAnOwnedObjectOnEitherHeap) {
    for (bool port_heap : {false, true}) {
        // owns starts false here, so the true expected below can only have been written by the
        // call.
        Request req = {ZN_OBJ_FROM_PTR(&pin_P1_10), false, port_heap, false};
        outcome r = run(from_pin, &req);
        ASSERT_EQ(r.exc, ZN_OBJ_NULL) << exc_text(r);
        EXPECT_TRUE(req.owns);
        EXPECT_TRUE(zn_obj_is_type(r.value, &digitalio_digitalinout_type));
        void *ptr = ZN_OBJ_TO_PTR(r.value);
        // The two heap checks are complementary: with port_heap false the object must be on the
        // collected heap and outside the port arena, and with true the reverse.
        EXPECT_EQ(gc_ptr_on_heap(ptr), !port_heap);
        EXPECT_EQ(zn_host_arena_contains(ptr), port_heap);
        auto *dio = static_cast<digitalio_digitalinout_obj_t *>(ptr);
        EXPECT_EQ(dio->pin, &pin_P1_10);
        EXPECT_EQ(common_hal_digitalio_digitalinout_get_direction(dio), DIRECTION_INPUT);
        // The line follows, at physical levels (LED1's inverted bit is cleared).
        digitalinout_switch_to_output(r.value, true, DRIVE_MODE_PUSH_PULL);
        EXPECT_EQ(gpio_pin_get_raw(gpio1, 10), 1);
        EXPECT_EQ(digitalinout_set_value(r.value, false), 0);
        EXPECT_EQ(gpio_pin_get_raw(gpio1, 10), 0);
        digitalinout_switch_to_output(r.value, true, DRIVE_MODE_OPEN_DRAIN);
        EXPECT_EQ(gpio_pin_get_raw(gpio1, 10), 0);  // released, no pull
        // Deinit ends the use of the pin but leaves the memory in place, which is why dio can
        // still be queried on the next line. Freeing has to come last.
        digitalinout_deinit(r.value);
        EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(dio));
        velvaneio_free_obj(r.value);
    }
}

TEST_F(RuntimeCore, DigitalInOutProtocolNoneAndWrongObjects) {
    // owns starts true, the opposite of the expected result, so the check proves that the None
    // path writes it too.
    Request none_ok = {zn_const_none, true, false, true};
    outcome r = run(from_pin, &none_ok);
    EXPECT_EQ(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(r.value, zn_const_none);
    EXPECT_FALSE(none_ok.owns);

    Request pin = {ZN_OBJ_FROM_PTR(&pin_P2_07), false, false, false};
    // Makes a valid DigitalInOut to feed back in below: the protocol wants a pin, and an existing
    // DigitalInOut is refused even with allow_none set, since that flag lets through None alone.
    zn_obj_t dio = run(from_pin, &pin).value;
    const struct {
        zn_obj_t obj;
        bool allow_none;
        const char *text;
    } bad[] = {
        {zn_const_none, false, "TypeError: 'NoneType' object does not support 'DigitalInOut'"},
        {dio, true, "TypeError: 'DigitalInOut' object does not support 'DigitalInOut'"},
        {I(5), false, "TypeError: 'int' object does not support 'DigitalInOut'"},
    };
    for (const auto &b : bad) {
        // owns is preset to true again, so each failing case must clear it before raising.
        Request req = {b.obj, b.allow_none, false, true};
        EXPECT_EQ(exc_text(run(from_pin, &req)), b.text);
        EXPECT_FALSE(req.owns);
    }
}

}  // namespace
