/*
 * Builds and tears down an interpreter around each test and turns raised exceptions into ordinary
 * return values. The operation helpers pack their operands into a context struct and pass it to
 * run, whose handler catches a raise. Text helpers print through capture into the shared g_out,
 * which print_as empties first, so each result is a copy of the latest print.
 */
#include "runtime_test.h"

namespace rt_test {

namespace {
alignas(16) char heap[128 * 1024];
alignas(8) uint8_t pystack[4096];
} // namespace

std::string g_out;
static void capture_strn(void *, const char *s, size_t n) { g_out.append(s, n); }
const zn_print_t capture = {nullptr, capture_strn};

std::string print_as(zn_obj_t o, zn_print_kind_t kind) {
    g_out.clear();
    zn_obj_print_helper(&capture, o, kind);
    return g_out;
}

// A raise inside f lands back in nlr_push, which then returns non-zero with the exception in
// ret_val. The handler is popped only on the normal path, since the jump has already removed it.
outcome run(zn_obj_t (*f)(void *), void *ctx) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_t v = f(ctx);
        nlr_pop();
        return {v, ZN_OBJ_NULL};
    }
    return {ZN_OBJ_NULL, static_cast<zn_obj_t>(nlr.ret_val)};
}

std::string exc_text(const outcome &r) {
    if (r.exc == ZN_OBJ_NULL) {
        return "";
    }
    return print_as(r.exc, PRINT_EXC);
}

namespace {
// Lambdas without captures convert to the plain function pointer run takes, so the operands travel
// through these structs.
struct binop_ctx {
    zn_binary_op_t op;
    zn_obj_t lhs, rhs;
};
struct unop_ctx {
    zn_unary_op_t op;
    zn_obj_t arg;
};
struct call_ctx {
    zn_obj_t fun;
    size_t n_args, n_kw;
    const zn_obj_t *args;
};
} // namespace

outcome binop(zn_binary_op_t op, zn_obj_t lhs, zn_obj_t rhs) {
    binop_ctx c{op, lhs, rhs};
    return run([](void *p) {
        binop_ctx *c = static_cast<binop_ctx *>(p);
        return zn_binary_op(c->op, c->lhs, c->rhs);
    }, &c);
}

outcome unop(zn_unary_op_t op, zn_obj_t arg) {
    unop_ctx c{op, arg};
    return run([](void *p) {
        unop_ctx *c = static_cast<unop_ctx *>(p);
        return zn_unary_op(c->op, c->arg);
    }, &c);
}

outcome call(zn_obj_t fun, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    call_ctx c{fun, n_args, n_kw, args};
    return run([](void *p) {
        call_ctx *c = static_cast<call_ctx *>(p);
        return zn_call_function_n_kw(c->fun, c->n_args, c->n_kw, c->args);
    }, &c);
}

// Interning gives equal texts the same word, so tests can compare results of S with ==.
zn_obj_t S(const char *text) { return ZN_OBJ_NEW_QSTR(qstr_from_str(text)); }

// The stack limit, Python stack and heap must be ready before zn_init, which already creates
// objects such as the sys.path list.
void RuntimeCore::SetUp() {
    zn_stack_ctrl_init();
    zn_stack_set_limit(256 * 1024);
    zn_pystack_init(pystack, pystack + sizeof(pystack));
    gc_init(heap, heap + sizeof(heap));
    zn_init();
}

// The interpreter goes first, while the heap its objects live in still exists.
void RuntimeCore::TearDown() {
    zn_deinit();
    gc_deinit();
}

} // namespace rt_test
