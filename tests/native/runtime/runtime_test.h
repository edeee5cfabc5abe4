// Shared set-up of the runtime tests: a fresh interpreter per test on a static heap and Python
// stack, output capture, and helpers that run code under an nlr handler.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/state.h"

namespace rt_test {

extern std::string g_out;
extern const zn_print_t capture;

std::string print_as(zn_obj_t o, zn_print_kind_t kind = PRINT_REPR);

// Result of running a body: the value it produced or the exception it raised.
struct outcome {
    zn_obj_t value;
    zn_obj_t exc;
};

// Runs f(ctx) under a handler. No C++ object with a destructor lives in the frames a jump crosses.
outcome run(zn_obj_t (*f)(void *), void *ctx);

// The exception as "Type: message" (PRINT_EXC), or "" when nothing was raised.
std::string exc_text(const outcome &r);

// Binary and unary operations run under a handler.
outcome binop(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs);
outcome unop(zn_unary_op_t op, zn_obj_t arg);
outcome call(zn_obj_t fun, size_t n_args, size_t n_kw, const zn_obj_t *args);

inline zn_obj_t I(zn_int_t v) { return ZN_OBJ_NEW_SMALL_INT(v); }
inline zn_obj_t Q(qstr q) { return ZN_OBJ_NEW_QSTR(q); }
zn_obj_t S(const char *text); // an interned str of any text

class RuntimeCore : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace rt_test
