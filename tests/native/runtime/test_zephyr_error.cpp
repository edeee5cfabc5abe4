// The port's conversion of platform errors: the error named on the console, then OSError with
// the error's own number (the platform's numbers are the errno module's).
#include <fcntl.h>
#include <unistd.h>
#include <zn_host.h>

#include "runtime_test.h"
#include "shared-bindings/microcontroller/__init__.h"

using namespace rt_test;

namespace {

// Feeds negative error numbers to raise_zephyr_error and checks two results for each: the console
// text, caught in a pipe, and the text of the exception that run() hands back. raise_it is the
// callback for run(), with ctx pointing at the int error number. The pipe has to be drained after
// each case, or one case's text would be counted in the next.
zn_obj_t raise_it(void *ctx) {
    raise_zephyr_error(*static_cast<int *>(ctx));
    return zn_const_none;
}

std::string drain(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

TEST_F(RuntimeCore, RaiseZephyrErrorNamesTheErrorAndRaisesItsNumber) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The write end stays open in this process, so no end of file arrives; without O_NONBLOCK the
    // read() in drain() would block once the pipe is empty.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    zn_host_printk_set_fd(fds[1]);
    struct Case {
        int err;
        const char *printed;
        const char *raised;
    };
    // The console name and the exception text vary independently: -88 is named on the console but
    // raised as a bare number, while -116 is the reverse.
    const Case cases[] = {
        {-5, "EIO\n", "OSError: [Errno 5] Input/output error"},
        {-22, "EINVAL\n", "OSError: [Errno 22] Invalid argument"},
        {-88, "ENOSYS\n", "OSError: 88"},
        {-134, "ENOTSUP\n", "OSError: 134"},
        {-128, "ENOTCONN\n", "OSError: [Errno 128] ENOTCONN"},
        {-120, "EALREADY\n", "OSError: [Errno 120] EALREADY"},
        {-112, "EADDRINUSE\n", "OSError: [Errno 112] EADDRINUSE"},
        {-116, "Zephyr error -116\n", "OSError: [Errno 116] ETIMEDOUT"},
        {-11, "Zephyr error -11\n", "OSError: [Errno 11] EAGAIN"},
        {-99, "Zephyr error -99\n", "OSError: 99"},
    };
    for (const Case &c : cases) {
        int err = c.err;
        outcome r = run(raise_it, &err);
        EXPECT_EQ(exc_text(r), c.raised) << c.err;
        EXPECT_EQ(drain(fds[0]), c.printed) << c.err;
    }
    int zero = 0;
    outcome r = run(raise_it, &zero);
    EXPECT_EQ(r.exc, ZN_OBJ_NULL);
    EXPECT_EQ(drain(fds[0]), "");
    // The console must let go of the pipe before its descriptors are closed, or later output would
    // go to a closed or reused descriptor.
    zn_host_printk_set_fd(-1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
