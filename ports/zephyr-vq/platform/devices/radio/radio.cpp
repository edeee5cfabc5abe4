// The simulated radio: remote devices connect to the board's radio socket (one accepted
// connection per device, up to ZN_RADIO_PEERS). A reader thread per device cuts the byte stream
// into frames and queues them for the host, which takes them on its receive work queue.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zn_devchan.h>
#include <zn_radio.h>

#include "../../host_internal.h"

namespace {

struct Frame {
    Frame *next;
    int peer;
    uint8_t type;
    size_t len;
    uint8_t data[];
};

struct Peer {
    int fd = -1;
    pthread_mutex_t write_lock = PTHREAD_MUTEX_INITIALIZER;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t room = PTHREAD_COND_INITIALIZER;
Peer peers[ZN_RADIO_PEERS];
Frame *queue_head, *queue_tail;
unsigned frames_in, frames_out;
bool started;

// Frames waiting for the host at most; a device that sends faster waits (flow control).
constexpr unsigned QUEUE_MAX = 256;
// A device that reads nothing for this long is dropped, as a link past its supervision timeout.
constexpr int SEND_TIMEOUT_MS = 2000;

void push(int peer, uint8_t type, const uint8_t *data, size_t len) {
    Frame *f = static_cast<Frame *>(malloc(sizeof(Frame) + len));
    if (f == nullptr) {
        return;
    }
    f->next = nullptr;
    f->peer = peer;
    f->type = type;
    f->len = len;
    if (len > 0) {
        memcpy(f->data, data, len);
    }
    pthread_mutex_lock(&lock);
    while (frames_in - frames_out >= QUEUE_MAX) {
        pthread_cond_wait(&room, &lock);
    }
    if (queue_tail != nullptr) {
        queue_tail->next = f;
    } else {
        queue_head = f;
    }
    queue_tail = f;
    frames_in++;
    pthread_mutex_unlock(&lock);
    bt_host_rx_ready();
}

void *reader(void *arg) {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    int fd = peers[i].fd;
    static thread_local uint8_t buf[ZN_RADIO_FRAME_MAX];
    for (;;) {
        uint8_t head[3];
        if (!zn_host_read_full(fd, head, 3)) {
            break;
        }
        size_t len = static_cast<size_t>(head[1] | head[2] << 8);
        if (len > sizeof buf || !zn_host_read_full(fd, buf, len)) {
            break;  // an oversized frame ends the device's connection
        }
        if (head[0] != ZN_RADIO_PEER_GONE) {
            push(i, head[0], buf, len);
        }
    }
    push(i, ZN_RADIO_PEER_GONE, nullptr, 0);
    return nullptr;
}

void *acceptor(void *arg) {
    int listen_fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p = {listen_fd, POLLIN, 0};
                poll(&p, 1, -1);  // the board's socket does not block
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return nullptr;
        }
        pthread_mutex_lock(&lock);
        int slot = -1;
        for (int i = 0; i < ZN_RADIO_PEERS && slot < 0; i++) {
            if (peers[i].fd < 0) {
                slot = i;
            }
        }
        if (slot >= 0) {
            peers[slot].fd = fd;
        }
        pthread_mutex_unlock(&lock);
        if (slot < 0) {
            close(fd);  // no room for another remote device
            continue;
        }
        pthread_t th;
        if (pthread_create(&th, nullptr, reader, reinterpret_cast<void *>(static_cast<intptr_t>(slot))) == 0) {
            pthread_detach(th);
        }
    }
}

// Never blocks the host for long: a device whose socket stays full is cut off (its reader then
// reports it gone).
bool write_all(int fd, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pf = {fd, POLLOUT, 0};
            if (poll(&pf, 1, SEND_TIMEOUT_MS) <= 0) {
                shutdown(fd, SHUT_RDWR);
                return false;
            }
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// "radio": the state of the simulated radio, "ok peers N frames IN OUT".
void zn_radio_devchan(int argc, char **argv, struct zn_devchan_reply *reply) {
    (void)argc;
    (void)argv;
    pthread_mutex_lock(&lock);
    int n = 0;
    for (const Peer &p : peers) {
        n += p.fd >= 0;
    }
    zn_devchan_printf(reply, "ok peers %d frames %u %u", n, frames_in, frames_out);
    pthread_mutex_unlock(&lock);
}

bool zn_radio_rx_pop(int *peer, uint8_t *type, uint8_t *data, size_t *len) {
    pthread_mutex_lock(&lock);
    Frame *f = queue_head;
    if (f != nullptr) {
        queue_head = f->next;
        if (queue_head == nullptr) {
            queue_tail = nullptr;
        }
        frames_out++;
        pthread_cond_broadcast(&room);
        if (f->type == ZN_RADIO_PEER_GONE) {
            close(peers[f->peer].fd);
            peers[f->peer].fd = -1;  // the slot is free for the next device
        }
    }
    pthread_mutex_unlock(&lock);
    if (f == nullptr) {
        return false;
    }
    *peer = f->peer;
    *type = f->type;
    *len = f->len;
    memcpy(data, f->data, f->len);
    free(f);
    return true;
}

bool zn_radio_send(int peer, uint8_t type, const void *head, size_t head_len, const void *data, size_t data_len) {
    if (peer < 0 || peer >= ZN_RADIO_PEERS || head_len + data_len > ZN_RADIO_FRAME_MAX) {
        return false;
    }
    pthread_mutex_lock(&lock);
    int fd = peers[peer].fd;
    pthread_mutex_unlock(&lock);
    if (fd < 0) {
        return false;
    }
    size_t len = head_len + data_len;
    uint8_t frame[3 + ZN_RADIO_FRAME_MAX];
    frame[0] = type;
    frame[1] = static_cast<uint8_t>(len);
    frame[2] = static_cast<uint8_t>(len >> 8);
    if (head_len > 0) {
        memcpy(frame + 3, head, head_len);
    }
    if (data_len > 0) {
        memcpy(frame + 3 + head_len, data, data_len);
    }
    pthread_mutex_lock(&peers[peer].write_lock);
    bool ok = write_all(fd, frame, 3 + len);
    pthread_mutex_unlock(&peers[peer].write_lock);
    return ok;
}

void zn_radio_broadcast(uint8_t type, const void *data, size_t len) {
    for (int i = 0; i < ZN_RADIO_PEERS; i++) {
        zn_radio_send(i, type, data, len, nullptr, 0);
    }
}

void zn_radio_start(void) {
    int fd = zn_host_radio_listen_fd();
    pthread_mutex_lock(&lock);
    bool first = !started && fd >= 0;
    started = started || first;
    pthread_mutex_unlock(&lock);
    if (!first) {
        return;
    }
    pthread_t th;
    if (pthread_create(&th, nullptr, acceptor, reinterpret_cast<void *>(static_cast<intptr_t>(fd))) == 0) {
        pthread_detach(th);
    }
}
