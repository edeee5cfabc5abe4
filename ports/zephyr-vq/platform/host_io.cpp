// Whole-buffer reads and writes on the host's file descriptors (sockets, pipes, the console pty),
// retried after signals and short transfers.
#include <errno.h>
#include <unistd.h>

#include "host_internal.h"

namespace {

bool transfer(int fd, uint8_t *p, size_t n, bool out) {
    while (n > 0) {
        ssize_t r = out ? write(fd, p, n) : read(fd, p, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool zn_host_write_all(int fd, const void *data, size_t n) {
    // transfer() only reads through the pointer when writing.
    return transfer(fd, static_cast<uint8_t *>(const_cast<void *>(data)), n, true);
}

bool zn_host_read_full(int fd, void *data, size_t n) {
    return transfer(fd, static_cast<uint8_t *>(data), n, false);
}
