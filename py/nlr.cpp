// Non-local return for the host board's 32-bit x86: nlr_push saves the return address, the
// callee-saved registers (ebp, ebx, edi, esi) and the stack pointer; nlr_jump restores them and
// resumes at the push with the result 1.
//
// Every frame between a jump and its handler is abandoned without running destructors, so such
// frames hold plain data only; their cleanup is a jump callback (nlr_push_jump_callback).
#include "py/nlr.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

// regs layout (private to this file): 0 return address, 1 ebp, 2 esp after return, 3 ebx,
// 4 edi, 5 esi.
#if defined(__i386__)
// Offsets of the handler chain and the Python-stack top in the interpreter state, written into
// the assembly below as numbers; checked against the real layout after it.
#define NLR_STATE_TOP_OFFSET 32
#define NLR_STATE_PYSTACK_OFFSET 16
#define NLR_STR2(x) #x
#define NLR_STR(x) NLR_STR2(x)
asm(".text\n"
    ".globl nlr_push\n"
    ".type nlr_push, @function\n"
    "nlr_push:\n"
    "    movl 4(%esp), %edx\n"   // buf
    "    movl (%esp), %eax\n"    // return address
    "    movl %eax, 8(%edx)\n"   // regs[0]
    "    movl %ebp, 12(%edx)\n"  // regs[1]
    "    leal 4(%esp), %eax\n"   // the caller's stack pointer once nlr_push has returned
    "    movl %eax, 16(%edx)\n"  // regs[2]
    "    movl %ebx, 20(%edx)\n"  // regs[3]
    "    movl %edi, 24(%edx)\n"  // regs[4]
    "    movl %esi, 28(%edx)\n"  // regs[5]
    // Linked in as the innermost handler, remembering the Python-stack top.
    "    movl zn_state_ctx+" NLR_STR(NLR_STATE_TOP_OFFSET) ", %eax\n"
    "    movl %eax, 0(%edx)\n"   // prev
    "    movl zn_state_ctx+" NLR_STR(NLR_STATE_PYSTACK_OFFSET) ", %eax\n"
    "    movl %eax, 72(%edx)\n"  // pystack
    "    movl %edx, zn_state_ctx+" NLR_STR(NLR_STATE_TOP_OFFSET) "\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    ".size nlr_push, .-nlr_push\n");
static_assert(__builtin_offsetof(nlr_buf_t, prev) == 0 && __builtin_offsetof(nlr_buf_t, regs) == 8 &&
                  __builtin_offsetof(nlr_buf_t, pystack) == 72,
              "nlr_push's buffer offsets");
static_assert(__builtin_offsetof(zn_state_ctx_t, thread.nlr_top) == NLR_STATE_TOP_OFFSET &&
                  __builtin_offsetof(zn_state_ctx_t, thread.pystack_cur) == NLR_STATE_PYSTACK_OFFSET,
              "nlr_push's interpreter-state offsets");
#else
#error "nlr_push/nlr_jump are written for 32-bit x86 only"
#endif

void nlr_pop(void) {
    ZN_STATE_THREAD(nlr_top) = ZN_STATE_THREAD(nlr_top)->prev;
}

// Runs, newest first, every callback whose node lies deeper in the machine stack than the
// handler (the stack grows downwards). Each node is unlinked before its function runs, so a
// callback that raises starts a new jump to the same handler, which runs the older ones.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *node;
    while ((node = ZN_STATE_THREAD(nlr_jump_callback_top)) != nullptr &&
           reinterpret_cast<uintptr_t>(node) < reinterpret_cast<uintptr_t>(nlr)) {
        ZN_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = ZN_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    // A callback may have jumped itself; reaching here, top is still the innermost handler.
    ZN_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(top->pystack);
    ZN_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // The frames jumped over are gone: their guard zones are cleared, as a longjmp does.
    __asan_handle_no_return();
#endif
    asm volatile(
        "movl 12(%0), %%ebp\n"
        "movl 20(%0), %%ebx\n"
        "movl 24(%0), %%edi\n"
        "movl 28(%0), %%esi\n"
        "movl 16(%0), %%esp\n"
        "movl $1, %%eax\n"
        "jmp *8(%0)\n"
        :
        : "d"(top)
        : "memory");
    __builtin_unreachable();
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = ZN_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    ZN_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = ZN_STATE_THREAD(nlr_jump_callback_top);
    ZN_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}
