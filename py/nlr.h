// Non-local return: how exceptions propagate through native code.
//
// A function that can handle an exception pushes a handler (nlr_push returns 0); raising
// (nlr_jump) resumes at the innermost handler as if nlr_push returned a second time (1), with
// the exception in ret_val. Frames between the raise and the handler are abandoned without
// running destructors: such frames must hold only plain data. Cleanup they need is registered
// as a jump callback, which the jump runs on its way out.
#pragma once

#include "py/misc.h"

#define NLR_REG_COUNT 16

typedef struct _nlr_buf_t nlr_buf_t;
struct _nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the exception object
    void *regs[NLR_REG_COUNT];
    void *pystack;
};

typedef void (*nlr_jump_callback_fun_t)(void *ctx);
typedef struct _nlr_jump_callback_node_t nlr_jump_callback_node_t;
struct _nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// nlr_push saves the context; it must be a macro-free returns-twice function.
extern "C" __attribute__((returns_twice)) unsigned int nlr_push(nlr_buf_t *buf);
void nlr_pop(void);
ZN_NORETURN void nlr_jump(void *val);
ZN_NORETURN void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);
