// Shared set-up of the object-model tests: a fresh interpreter on a private heap, output capture,
// and running code under an nlr handler to see what it raised.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace objmodel {

inline std::string &out_buffer() {
    static std::string s;
    return s;
}
inline void capture_strn(void *, const char *s, size_t n) { out_buffer().append(s, n); }
inline const zn_print_t capture_print = {nullptr, capture_strn};

inline std::string print_as(zn_obj_t o, zn_print_kind_t kind) {
    out_buffer().clear();
    zn_obj_print_helper(&capture_print, o, kind);
    return out_buffer();
}

// Runs fn(ctx) under a handler; returns the raised exception or null. The frames the jump
// crosses (fn's) hold no object with a destructor.
template <typename Ctx>
zn_obj_t raised_by(void (*fn)(Ctx *), Ctx *ctx) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(ctx);
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}

// The exception's type and its message as str() prints it.
struct raised_t {
    const zn_obj_type_t *type;
    std::string text;
};
inline raised_t describe(zn_obj_t exc) {
    if (exc == ZN_OBJ_NULL) {
        return {nullptr, "<nothing raised>"};
    }
    raised_t r{zn_obj_get_type(exc), ""};
    r.text = print_as(exc, PRINT_STR);
    return r;
}

alignas(16) inline char heap_area[2 * 1024 * 1024];

class Interp : public ::testing::Test {
protected:
    void SetUp() override {
        zn_stack_ctrl_init();
        zn_stack_set_limit(256 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        zn_init();
    }
    void TearDown() override {
        while (gc_is_locked()) {
            gc_unlock();
        }
        zn_deinit();
        gc_deinit();
    }
};

} // namespace objmodel

#define EXPECT_RAISES(exc_obj, exc_type, message)                      \
    do {                                                               \
        objmodel::raised_t r_ = objmodel::describe(exc_obj);           \
        EXPECT_EQ(r_.type, (exc_type)) << "raised: " << r_.text;       \
        EXPECT_EQ(r_.text, std::string(message));                      \
    } while (0)
