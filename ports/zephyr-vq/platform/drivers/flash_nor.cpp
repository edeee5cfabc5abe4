// NOR flash devices over files: the external 8 MB flash and the internal memory that holds the
// fixed partitions. Each file is mapped shared, so every write lands in the file.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zephyr/drivers/flash.h>
#include <zn_host.h>

namespace {

// Emulates two NOR flash devices in mapped memory. zn_host_flash_open attaches a file and
// zn_host_flash_open_erased attaches private memory; both detach the old map first, and with no
// map attached reads, writes and erases return -ENODEV. The mutex guards the map and the backing's
// identity and is held through each copy, so a close on another thread cannot unmap memory in use.
// Sizes and parameters stay as initialised and are read without the lock, which lets the page
// queries work with no map attached.
struct FlashState {
    pthread_mutex_t mx;
    uint8_t *map;  // null while no file is attached
    size_t size;
    size_t sector_size;
    // Unit of the page queries; the alignment of an erase follows sector_size instead.
    size_t layout_page_size;
    struct flash_parameters params;
    // Identity of the backing, hashed into the device id. Closing leaves both fields as they are,
    // so the id still answers after a detach.
    dev_t file_dev;
    ino_t file_ino;
    bool anonymous;  // the map is memory of the process's own, kept by no file
};

// The large page size of the host's memory (x86).
constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;

FlashState ext_flash = {PTHREAD_MUTEX_INITIALIZER, nullptr, ZN_HOST_FLASH_SIZE, ZN_HOST_FLASH_SECTOR_SIZE,
                        ZN_HOST_FLASH_LAYOUT_PAGE_SIZE, {1, 0xFF}, 0, 0, false};
FlashState rram = {PTHREAD_MUTEX_INITIALIZER, nullptr, ZN_HOST_RRAM_SIZE, ZN_HOST_RRAM_PAGE_SIZE,
                   ZN_HOST_RRAM_PAGE_SIZE, {1, 0xFF}, 0, 0, false};

// Gives the devices a non-null api pointer, which device_is_ready asks for.
constexpr char flash_api_tag = 'f';

FlashState *state_of(const struct device *dev) {
    // The kind is tested before data is cast, because devices of other kinds keep other types
    // behind that pointer.
    if (dev == nullptr || dev->kind != ZN_DEVICE_FLASH) {
        return nullptr;
    }
    return static_cast<FlashState *>(dev->data);
}

// The range [offset, offset + len) lies inside the device.
bool range_ok(const FlashState *s, off_t offset, size_t len) {
    if (offset < 0 || static_cast<size_t>(offset) > s->size) {
        return false;
    }
    // Subtracting from the size cannot overflow, as offset + len could. An offset equal to the
    // size passes for an empty access only.
    return len <= s->size - static_cast<size_t>(offset);
}

// Writes 0xFF bytes over [from, to) of the file, so that this part reads as erased flash. Returns
// 0 or a negative errno; an empty range writes nothing.
int fill_erased(int fd, size_t from, size_t to) {
    static const uint8_t ff[4096] = {
#define ZN_FF16 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define ZN_FF256 ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, \
                 ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16, ZN_FF16
        ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256,
        ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256, ZN_FF256
#undef ZN_FF256
#undef ZN_FF16
    };
    while (from < to) {
        // One block at most per call: a range of 10000 bytes goes out as 4096, 4096 and 1808.
        size_t n = to - from < sizeof ff ? to - from : sizeof ff;
        ssize_t w = pwrite(fd, ff, n, static_cast<off_t>(from));
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        // pwrite may write less than it was asked to, so the position moves by what was really
        // written.
        from += static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace

const struct device zn_device_mx25r64 = {"mx25r6435f@0", &flash_api_tag, &ext_flash, ZN_DEVICE_FLASH};
const struct device zn_device_rram = {"rram-controller@5004b000", &flash_api_tag, &rram, ZN_DEVICE_FLASH};

int zn_host_flash_open(const struct device *dev, const char *path) {
    FlashState *s = state_of(dev);
    if (s == nullptr || path == nullptr) {
        return -EINVAL;
    }
    // The old map goes first, so if a later step fails the device is left detached, not on its
    // former file.
    zn_host_flash_close(dev);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = -errno;
        close(fd);
        return e;
    }
    // A file longer than the device is refused, not cut. A shorter one is accepted and extended
    // below.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > s->size) {
        close(fd);
        return -EINVAL;
    }
    // A new file is filled whole, and one of full size gives an empty range and keeps its
    // contents. This has to happen before the map is used: touching a mapped page that lies wholly
    // past the end of the file raises SIGBUS. Merely extending the file would leave zeros, which
    // read as programmed bits.
    int r = fill_erased(fd, static_cast<size_t>(st.st_size), s->size);
    if (r != 0) {
        close(fd);
        return r;
    }
    void *m = mmap(nullptr, s->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping holds its own reference to the file, so the descriptor is no longer needed.
    close(fd);
    if (m == MAP_FAILED) {
        return -errno;
    }
    // The map and the identity change under one lock, so zn_host_device_id cannot mix two
    // attachments. The anonymous flag is already false here, since closing a private map clears
    // it.
    pthread_mutex_lock(&s->mx);
    s->map = static_cast<uint8_t *>(m);
    s->file_dev = st.st_dev;
    s->file_ino = st.st_ino;
    pthread_mutex_unlock(&s->mx);
    return 0;
}

int zn_host_flash_open_erased(const struct device *dev) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -EINVAL;
    }
    zn_host_flash_close(dev);
    // Mapped with room to start on a 2 MB boundary, so that the kernel can back the erased image
    // with a few large pages: filling 8 MB of small pages costs more than a short program's run.
    size_t span = s->size + HUGE_PAGE;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return -errno;
    }
    // Rounds up to a multiple of 2 MB: a map at 0x7F0000123000 starts the image at 0x7F0000200000,
    // which leaves a head of 0xDD000 bytes to give back.
    uintptr_t start = (reinterpret_cast<uintptr_t>(m) + HUGE_PAGE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE - 1);
    uint8_t *base = reinterpret_cast<uint8_t *>(start);
    size_t head = start - reinterpret_cast<uintptr_t>(m);
    if (head > 0) {
        munmap(m, head);
    }
    // The rest of the spare 2 MB behind the image is returned too, because close unmaps s->size
    // bytes from base and nothing else.
    if (span - head > s->size) {
        munmap(base + s->size, span - head - s->size);
    }
    // The advice has to come before the memset, whose first touch makes the kernel allocate the
    // pages. Its result is ignored, as a refusal costs only speed.
    madvise(base, s->size, MADV_HUGEPAGE);
    memset(base, s->params.erase_value, s->size);
    // No file: the identity is drawn at random, fresh for each attachment as a new file's is.
    uint64_t id = 0;
    // Should the random source fail, the map address mixed with the process id serves as the
    // identity.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
        id = reinterpret_cast<uintptr_t>(base) ^ static_cast<uint64_t>(getpid());
    }
    pthread_mutex_lock(&s->mx);
    s->map = base;
    // Tells close that there is no file to sync.
    s->anonymous = true;
    s->file_dev = 0;
    s->file_ino = static_cast<ino_t>(id);
    pthread_mutex_unlock(&s->mx);
    return 0;
}

void zn_host_flash_close(const struct device *dev) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    pthread_mutex_lock(&s->mx);
    // With no map attached there is nothing to do, so closing twice is harmless and both open
    // functions can call this unconditionally.
    if (s->map != nullptr) {
        if (!s->anonymous) {
            // MS_SYNC waits until the changed pages are written back to the file before the map
            // goes away.
            msync(s->map, s->size, MS_SYNC);
        }
        munmap(s->map, s->size);
        s->map = nullptr;
        s->anonymous = false;
    }
    pthread_mutex_unlock(&s->mx);
}

void zn_host_device_id(uint8_t id[8]) {
    // FNV-1a over the identity of the external flash file: stable for the file's life.
    pthread_mutex_lock(&ext_flash.mx);
    // Before the first attachment both parts are zero, which gives a fixed id.
    uint64_t parts[2] = {static_cast<uint64_t>(ext_flash.file_dev), static_cast<uint64_t>(ext_flash.file_ino)};
    pthread_mutex_unlock(&ext_flash.mx);
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(parts);
    for (size_t i = 0; i < sizeof parts; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; i++) {
        // Lowest byte first: a hash of 0x1122334455667788 gives id[0] = 0x88 and id[7] = 0x11.
        id[i] = static_cast<uint8_t>(h >> (8 * i));
    }
}

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -ENODEV;
    }
    if (!range_ok(s, offset, len)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&s->mx);
    int r = -ENODEV;
    // Tested under the lock, because another thread may close the device between the range check
    // and the copy.
    if (s->map != nullptr) {
        memcpy(data, s->map + offset, len);
        r = 0;
    }
    pthread_mutex_unlock(&s->mx);
    return r;
}

int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -ENODEV;
    }
    if (!range_ok(s, offset, len)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&s->mx);
    int r = -ENODEV;
    if (s->map != nullptr) {
        // Programming only clears bits.
        uint8_t *dst = s->map + offset;
        const uint8_t *src = static_cast<const uint8_t *>(data);
        size_t i = 0;
        // Works in words for speed; memcpy lets both pointers be unaligned. A len of 10 takes two
        // words here and leaves 2 bytes to the loop below.
        for (; i + 4 <= len; i += 4) {
            uint32_t d, v;
            memcpy(&d, dst + i, 4);
            memcpy(&v, src + i, 4);
            // Programming 0x3C over 0xF0 leaves 0x30, while over erased 0xFF it leaves the data
            // itself. Getting a 1 back takes an erase.
            d &= v;
            memcpy(dst + i, &d, 4);
        }
        for (; i < len; i++) {
            dst[i] &= src[i];
        }
        r = 0;
    }
    pthread_mutex_unlock(&s->mx);
    return r;
}

int flash_erase(const struct device *dev, off_t offset, size_t size) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -ENODEV;
    }
    // Both ends must lie on sector boundaries: with sectors of 4096 bytes, offset 4096 with size
    // 8192 passes and size 100 is refused. A size of 0 passes and changes nothing.
    if (!range_ok(s, offset, size) || static_cast<size_t>(offset) % s->sector_size != 0 ||
        size % s->sector_size != 0) {
        return -EINVAL;
    }
    pthread_mutex_lock(&s->mx);
    int r = -ENODEV;
    if (s->map != nullptr) {
        memset(s->map + offset, s->params.erase_value, size);
        r = 0;
    }
    pthread_mutex_unlock(&s->mx);
    return r;
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    FlashState *s = state_of(dev);
    // Points into static state, so the result stays valid for the whole run.
    return s != nullptr ? &s->params : nullptr;
}

size_t flash_get_write_block_size(const struct device *dev) {
    FlashState *s = state_of(dev);
    return s != nullptr ? s->params.write_block_size : 0;
}

size_t zn_flash_sector_size(const struct device *dev) {
    FlashState *s = state_of(dev);
    return s != nullptr ? s->sector_size : 0;
}

size_t flash_get_page_count(const struct device *dev) {
    FlashState *s = state_of(dev);
    return s != nullptr ? s->size / s->layout_page_size : 0;
}

int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index, struct flash_pages_info *info) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -ENODEV;
    }
    if (page_index >= s->size / s->layout_page_size) {
        return -EINVAL;
    }
    // Widened to size_t before the multiplication, so the product is not limited to the 32 bits of
    // the index.
    info->start_offset = static_cast<off_t>(static_cast<size_t>(page_index) * s->layout_page_size);
    info->size = s->layout_page_size;
    info->index = page_index;
    return 0;
}

int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    FlashState *s = state_of(dev);
    if (s == nullptr) {
        return -ENODEV;
    }
    // The end offset itself is refused here, unlike in range_ok, because no page contains it.
    if (offset < 0 || static_cast<size_t>(offset) >= s->size) {
        return -EINVAL;
    }
    // The division rounds down to the page that holds the offset: with pages of 4096 bytes, offset
    // 5000 gives index 1 and a start of 4096.
    return flash_get_page_info_by_idx(dev, static_cast<uint32_t>(static_cast<size_t>(offset) / s->layout_page_size),
                                      info);
}

void flash_page_foreach(const struct device *dev, flash_page_cb cb, void *data) {
    // The count is 0 for a device that is not flash, so the callback is then not called at all. A
    // callback that returns false ends the walk.
    size_t n = flash_get_page_count(dev);
    for (uint32_t i = 0; i < n; i++) {
        struct flash_pages_info info;
        if (flash_get_page_info_by_idx(dev, i, &info) != 0 || !cb(&info, data)) {
            return;
        }
    }
}

bool device_is_ready(const struct device *dev) {
    if (dev == nullptr || dev->api == nullptr) {
        return false;
    }
    // Flash is ready only while a map is attached, so the answer can change during a run. For the
    // other kinds a non-null api is enough.
    if (dev->kind == ZN_DEVICE_FLASH) {
        FlashState *s = state_of(dev);
        pthread_mutex_lock(&s->mx);
        bool ready = s->map != nullptr;
        pthread_mutex_unlock(&s->mx);
        return ready;
    }
    return true;
}

const struct device *device_get_binding(const char *name) {
    static const struct device *const all[] = {&zn_device_uart20, &zn_device_mx25r64, &zn_device_rram,
                                               &zn_device_gpio0,  &zn_device_gpio1,   &zn_device_gpio2};
    if (name == nullptr) {
        return nullptr;
    }
    // The name must match exactly, with its unit address, as in "gpio@10a000". An unknown name
    // gives null.
    for (const struct device *d : all) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}
