// Threads: priorities, names, stack information, created threads, and the board's main thread
// on a stack of exactly the chip's size.
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <zn_host.h>

#include "kernel_internal.h"

using namespace zn_kernel;

k_tid_t k_current_get(void) { return self(); }

void k_thread_priority_set(k_tid_t thread, int prio) {
    pthread_mutex_lock(&lock);
    thread->prio = prio;
    pthread_mutex_unlock(&lock);
}

int k_thread_priority_get(k_tid_t thread) {
    pthread_mutex_lock(&lock);
    int p = thread->prio;
    pthread_mutex_unlock(&lock);
    return p;
}

int k_thread_name_set(k_tid_t thread, const char *name) {
    if (thread == nullptr) {
        thread = self();
    }
    thread->name = name;
    return 0;
}

namespace {

constexpr uint8_t STACK_FILL = 0xAA;

// The board's main thread: its record, its stack mapping and the function it runs.
struct k_thread main_thread;
bool main_running;
void (*main_fn)(void *);
void *main_arg;
#if !ZN_HOST_ASAN
uint8_t *main_stack_map;  // guard page, then the stack
size_t main_stack_map_size;
ucontext_t main_return_ctx;
ucontext_t main_ctx;

void main_trampoline() {
    main_fn(main_arg);
}

void *main_host_thread(void *) {
    set_self(&main_thread);
    swapcontext(&main_return_ctx, &main_ctx);
    return nullptr;
}

// An overflow of the main stack faults on the guard page; say so before the board reports it.
char segv_altstack[16384];

void segv_handler(int sig, siginfo_t *info, void *) {
    uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
    uintptr_t g = reinterpret_cast<uintptr_t>(main_stack_map);
    if (main_stack_map != nullptr && a >= g && a < g + static_cast<uintptr_t>(getpagesize())) {
        static const char msg[] = "main thread stack overflow\n";
        ssize_t r = write(2, msg, sizeof msg - 1);
        (void)r;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

#endif

void *created_thread(void *arg) {
    struct k_thread *t = static_cast<struct k_thread *>(arg);
    set_self(t);
    if (t->delay.ticks != 0) {
        k_sleep(t->delay);
    }
    t->entry(t->p1, t->p2, t->p3);
    return nullptr;
}

// Runs body on a host thread with a stack of stack_size bytes as the board's main thread, and
// waits for it to end; 0, or the error of pthread_create.
int run_main_host_thread(size_t stack_size, void *(*body)(void *)) {
    main_running = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t th;
    int r = pthread_create(&th, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    if (r == 0) {
        main_thread.host_thread = static_cast<unsigned long>(th);
        pthread_join(th, nullptr);
    }
    main_running = false;
    return r;
}

}  // namespace

int k_thread_stack_space_get(const struct k_thread *thread, size_t *unused_ptr) {
    if (thread != &main_thread || !main_running || ZN_HOST_ASAN) {
        return -ENOTSUP;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(thread->stack_info.start);
    size_t n = 0;
    while (n < thread->stack_info.size && p[n] == STACK_FILL) {
        n++;
    }
    *unused_ptr = n;
    return 0;
}

#if ZN_HOST_ASAN
// The sanitizer build runs the main thread on a plain host thread (the sanitizer does not follow
// a switch of stacks): its stack_info runs from the stack's bottom up to where fn starts.
int zn_host_run_interpreter_thread(void (*fn)(void *), void *arg) {
    if (main_running) {
        return -EBUSY;
    }
    main_thread = {};
    main_thread.name = "main";
    main_fn = fn;
    main_arg = arg;
    int r = run_main_host_thread(ZN_HOST_MAIN_STACK_SIZE + 64 * 1024, [](void *) -> void * {
        set_self(&main_thread);
        pthread_attr_t a;
        void *lo = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            pthread_attr_getstack(&a, &lo, &size);
            pthread_attr_destroy(&a);
        }
        uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 256;
        main_thread.stack_info.start = reinterpret_cast<uintptr_t>(lo);
        main_thread.stack_info.size = here - reinterpret_cast<uintptr_t>(lo);
        main_fn(main_arg);
        return nullptr;
    });
    return r == 0 ? 0 : -r;
}
#else
int zn_host_run_interpreter_thread(void (*fn)(void *), void *arg) {
    if (main_running) {
        return -EBUSY;
    }
    size_t page = static_cast<size_t>(getpagesize());
    main_stack_map_size = page + ZN_HOST_MAIN_STACK_SIZE;
    void *m = mmap(nullptr, main_stack_map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return -ENOMEM;
    }
    main_stack_map = static_cast<uint8_t *>(m);
    mprotect(main_stack_map, page, PROT_NONE);
    uint8_t *stack = main_stack_map + page;
    memset(stack, STACK_FILL, ZN_HOST_MAIN_STACK_SIZE);

    main_thread.stack_info.start = reinterpret_cast<uintptr_t>(stack);
    main_thread.stack_info.size = ZN_HOST_MAIN_STACK_SIZE;
    main_thread.stack_info.delta = 0;
    main_thread.name = "main";
    main_thread.prio = 0;
    main_fn = fn;
    main_arg = arg;

    getcontext(&main_ctx);
    main_ctx.uc_stack.ss_sp = stack;
    main_ctx.uc_stack.ss_size = ZN_HOST_MAIN_STACK_SIZE;
    main_ctx.uc_link = &main_return_ctx;
    makecontext(&main_ctx, main_trampoline, 0);

    struct sigaction sa = {};
    sa.sa_sigaction = segv_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_segv;
    sigaction(SIGSEGV, &sa, &old_segv);

    int r = run_main_host_thread(64 * 1024, [](void *a) -> void * {
        // The fault handler needs a stack of its own when the main stack is the one that ran out.
        stack_t ss = {};
        ss.ss_sp = segv_altstack;
        ss.ss_size = sizeof segv_altstack;
        sigaltstack(&ss, nullptr);
        return main_host_thread(a);
    });
    sigaction(SIGSEGV, &old_segv, nullptr);
    munmap(main_stack_map, main_stack_map_size);
    main_stack_map = nullptr;
    return r == 0 ? 0 : -r;
}

#endif

k_tid_t k_thread_create(struct k_thread *new_thread, k_thread_stack_t *, size_t, k_thread_entry_t entry, void *p1,
                        void *p2, void *p3, int prio, uint32_t, k_timeout_t delay) {
    *new_thread = {};
    new_thread->entry = entry;
    new_thread->p1 = p1;
    new_thread->p2 = p2;
    new_thread->p3 = p3;
    new_thread->prio = prio;
    new_thread->delay = delay;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    int r = pthread_create(&th, &attr, created_thread, new_thread);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printk("thread: cannot create a thread (%d)\n", r);
        return nullptr;
    }
    new_thread->host_thread = static_cast<unsigned long>(th);
    new_thread->started = true;
    return new_thread;
}

int k_thread_join(struct k_thread *thread, k_timeout_t timeout) {
    if (!thread->started) {
        return -EINVAL;
    }
    if (timeout.ticks != K_TICKS_FOREVER) {
        return -EBUSY;
    }
    int r = pthread_join(static_cast<pthread_t>(thread->host_thread), nullptr);
    thread->started = false;
    return r == 0 ? 0 : -r;
}
