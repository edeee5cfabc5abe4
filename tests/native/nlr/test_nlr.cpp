// Non-local return: push/jump across frames, nesting, jump callbacks and their order, the
// Python stack's top across jumps and the machine-stack depth check.
#include <gtest/gtest.h>

#include <vector>

#include "core_fakes.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

#pragma GCC diagnostic ignored "-Winfinite-recursion"

namespace {

std::vector<int> trace;

ZN_NOINLINE void raise_at_depth(int depth, void *val) {
    volatile int guard = depth;
    if (depth == 0) {
        nlr_jump(val);
    }
    raise_at_depth(depth - 1, val);
    trace.push_back(static_cast<int>(guard)); // never reached: the jump does not return through here
}

class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&zn_state_ctx, 0, sizeof(zn_state_ctx));
        trace.clear();
        fake_reset_raise();
    }
    void TearDown() override {
        EXPECT_EQ(ZN_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(ZN_STATE_THREAD(nlr_jump_callback_top), nullptr);
    }
};

TEST_F(Nlr, JumpFromSeveralFramesDownResumesAtThePush) {
    static int token;
    nlr_buf_t nlr;
    volatile int resumed = 0;
    // Callee-saved state survives: values in locals computed before the push.
    volatile int before = 12345;
    if (nlr_push(&nlr) == 0) {
        EXPECT_EQ(ZN_STATE_THREAD(nlr_top), &nlr);
        raise_at_depth(5, &token);
        FAIL() << "the jump returned";
    } else {
        resumed = 1;
        EXPECT_EQ(nlr.ret_val, &token);
        EXPECT_EQ(ZN_STATE_THREAD(nlr_top), nullptr) << "the handler is unlinked by the jump";
    }
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(before, 12345);
    EXPECT_TRUE(trace.empty()) << "frames in between do not continue";
}

TEST_F(Nlr, NestedHandlers) {
    static int inner_val, outer_val;
    nlr_buf_t outer;
    volatile int stage = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            raise_at_depth(2, &inner_val);
        } else {
            EXPECT_EQ(inner.ret_val, &inner_val);
            EXPECT_EQ(ZN_STATE_THREAD(nlr_top), &outer);
            stage = 1;
            raise_at_depth(3, &outer_val); // a second jump from the inner handler's code
        }
        FAIL();
    } else {
        EXPECT_EQ(stage, 1);
        EXPECT_EQ(outer.ret_val, &outer_val);
    }
    // A push that is popped normally leaves no handler behind.
    nlr_buf_t again;
    if (nlr_push(&again) == 0) {
        nlr_pop();
    }
}

struct cb_node_t {
    nlr_jump_callback_node_t node;
    int id;
};
void record_cb(void *ctx) {
    trace.push_back(reinterpret_cast<cb_node_t *>(ctx)->id);
}

ZN_NOINLINE void with_callbacks_then_raise(int depth, void *val) {
    cb_node_t c;
    c.id = depth;
    nlr_push_jump_callback(&c.node, record_cb);
    if (depth == 0) {
        nlr_jump(val);
    }
    with_callbacks_then_raise(depth - 1, val);
    nlr_pop_jump_callback(false);
}

// The handler lives in this frame, below the frame that registered the outside callback.
ZN_NOINLINE void handler_frame(nlr_jump_callback_node_t *outside) {
    static int token;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        with_callbacks_then_raise(3, &token);
    } else {
        EXPECT_EQ(trace, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(ZN_STATE_THREAD(nlr_jump_callback_top), outside);
    }
}

TEST_F(Nlr, JumpCallbacksBetweenRaiseAndHandlerRunNewestFirstOnce) {
    cb_node_t outside;
    outside.id = 100;
    nlr_push_jump_callback(&outside.node, record_cb); // registered outside the handler's frame
    handler_frame(&outside.node);
    EXPECT_EQ(trace, (std::vector<int>{0, 1, 2, 3}));
    nlr_pop_jump_callback(true); // its owner runs it on the normal way out
    EXPECT_EQ(trace, (std::vector<int>{0, 1, 2, 3, 100}));
}

// A callback that raises during a jump starts a new jump to the same handler; the older
// callbacks still run then.
struct raising_node_t {
    nlr_jump_callback_node_t node;
    void *val;
};
void raising_cb(void *ctx) {
    trace.push_back(-1);
    nlr_jump(reinterpret_cast<raising_node_t *>(ctx)->val);
}
ZN_NOINLINE void older_then_raising(void *first, void *second) {
    cb_node_t older;
    older.id = 7;
    nlr_push_jump_callback(&older.node, record_cb);
    raising_node_t r;
    r.val = second;
    nlr_push_jump_callback(&r.node, raising_cb);
    nlr_jump(first);
}

TEST_F(Nlr, CallbackThatRaisesRedirectsTheJump) {
    static int first, second;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        older_then_raising(&first, &second);
    } else {
        EXPECT_EQ(nlr.ret_val, &second);
        EXPECT_EQ(trace, (std::vector<int>{-1, 7}));
    }
}

alignas(8) uint8_t pystack_mem[256];

TEST_F(Nlr, PythonStackAllocationAndRestoreByJump) {
    zn_pystack_init(pystack_mem, pystack_mem + sizeof(pystack_mem));
    uint8_t *a = static_cast<uint8_t *>(zn_pystack_alloc(1));
    EXPECT_EQ(a, pystack_mem);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), pystack_mem + 8) << "1 byte takes 8";
    uint8_t *mark = ZN_STATE_THREAD(pystack_cur);
    static int token;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_pystack_alloc(40);
        zn_pystack_alloc(16);
        nlr_jump(&token);
    } else {
        EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), mark) << "the jump restores the top at the push";
    }
    // Exactly the remaining bytes succeed; one more raises "pystack exhausted" and takes nothing.
    size_t remaining = static_cast<size_t>(pystack_mem + sizeof(pystack_mem) - ZN_STATE_THREAD(pystack_cur));
    void *b = zn_pystack_alloc(remaining);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), pystack_mem + sizeof(pystack_mem));
    zn_pystack_free(b);
    uint8_t *before = ZN_STATE_THREAD(pystack_cur);
    EXPECT_TRUE(raises([&] { zn_pystack_alloc(remaining + 1); }));
    EXPECT_EQ(fake_last_raise.type, &zn_type_RuntimeError);
    EXPECT_EQ(fake_last_raise.obj, ZN_OBJ_NEW_QSTR(ZN_QSTR_pystack_space_exhausted));
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), before);
    EXPECT_TRUE(raises([&] { zn_pystack_alloc(SIZE_MAX - 3); })) << "a size that wraps when rounded";
    zn_pystack_free(a);
    EXPECT_EQ(ZN_STATE_THREAD(pystack_cur), pystack_mem);
}

ZN_NOINLINE int recurse(int n) {
    volatile char pad[64];
    pad[0] = static_cast<char>(n);
    zn_cstack_check();
    return recurse(n + 1) + pad[0];
}

TEST_F(Nlr, RunawayRecursionRaisesBeforeTheStackRunsOut) {
    char here;
    zn_stack_set_top(&here);
    zn_stack_set_limit(64 * 1024);
    EXPECT_LT(zn_stack_usage(), 1024u);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        recurse(0);
        FAIL();
    } else {
        EXPECT_EQ(fake_last_raise.type, &zn_type_RuntimeError);
    }
}

TEST_F(Nlr, JumpWithoutHandlerResetsIntoSafeMode) {
    static int token;
    EXPECT_EXIT(nlr_jump(&token), ::testing::ExitedWithCode(70 + SAFE_MODE_NLR_JUMP_FAIL), "safe mode 7");
}

} // namespace
