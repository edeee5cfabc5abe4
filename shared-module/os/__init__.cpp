// os operations: every path is made absolute against the current directory, resolved through the
// VFS layer, and the call forwarded to the mounted file system with the path inside it.
#include "shared-bindings/os/__init__.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

// Carries out file operations by path. Most calls run the same way: build an absolute path, find
// the mount that covers it, then call a method of that file system with the inner path. The lookup
// can also give a marker instead of a mount, for no mount or for the root itself; markers must not
// be dereferenced, and several calls handle the root marker themselves. The current directory
// lives in the VM state as cwd_path and vfs_cur, which chdir changes together; a null cwd_path
// stands for the root.
static const char *cwd_get(void) { return static_cast<const char *>(ZN_OBJ_TO_PTR(ZN_STATE_VM(cwd_path))); }

static char *path_alloc(size_t len) { return static_cast<char *>(m_malloc_without_collect(len)); }

// True when the text holds a parent component: a slash, two dots, then a slash or the end.
static bool has_parent_component(const char *p) {
    // Stepping three characters skips no match, because the two passed over after the slash are
    // dots. In "/..a/.." the first hit is a plain name and the second counts.
    for (; (p = strstr(p, "/..")) != nullptr; p += 3) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Resolves "." and ".." components of an absolute path, left to right; never above the root.
static void normalise_path(char *path) {
    size_t len = strlen(path);
    // Start and length of each kept component (no more components than characters).
    typedef struct {
        // Sixteen bits are enough because common_hal_os_path_abspath refuses totals above 0xffff.
        uint16_t start;
        uint16_t len;
    } comp_t;
    size_t max_comps = len / 2 + 2;
    comp_t *comps = static_cast<comp_t *>(m_malloc_without_collect(max_comps * sizeof(comp_t)));
    // comps works as a stack with n as its height: "/a/b/../c" pushes a and b, pops b at "..",
    // pushes c and is rebuilt as "/a/c".
    size_t n = 0;
    bool trailing = false;
    size_t i = 1;
    // Running up to and including len gives a path that ends in a slash an empty last component,
    // which rebuilds that slash: "/a/../b/" becomes "/b/".
    while (i <= len) {
        size_t start = i;
        while (i < len && path[i] != '/') {
            i++;
        }
        size_t clen = i - start;
        bool last = i >= len;
        if (clen == 1 && path[start] == '.') {
            trailing = last;
        } else if (clen == 2 && path[start] == '.' && path[start + 1] == '.') {
            if (n > 0) {
                n--;
            }
            trailing = last;
        } else if (!(last && clen == 0 && n == 0 && start == len)) {
            comps[n].start = static_cast<uint16_t>(start);
            comps[n].len = static_cast<uint16_t>(clen);
            n++;
            trailing = false;
        }
        i++;
    }
    // Rebuild in place: the result is never longer than the input.
    size_t out = 0;
    char *buf = path;
    buf[out++] = '/';
    for (size_t c = 0; c < n; c++) {
        if (c > 0) {
            buf[out++] = '/';
        }
        // Source and destination can overlap, as both are the same buffer; the write position
        // never passes the start of the component being moved.
        memmove(buf + out, path + comps[c].start, comps[c].len);
        out += comps[c].len;
    }
    // A path that ended in "." or ".." gets a closing slash, so "/a/b/.." becomes "/a/"; with no
    // component left the leading slash is enough, and "/a/.." becomes "/".
    if (trailing && n > 0) {
        buf[out++] = '/';
    }
    buf[out] = '\0';
    m_free(comps);
}

const char *common_hal_os_path_abspath(const char *path) {
    const char *base;
    if (path[0] == '/') {
        base = "";
    } else {
        base = cwd_get();
        // The first relative path before any chdir sets the current directory to "/" in the VM
        // state, so later calls find it there.
        if (base == nullptr) {
            char *root = path_alloc(2);
            root[0] = '/';
            root[1] = '\0';
            ZN_STATE_VM(cwd_path) = ZN_OBJ_FROM_PTR(root);
            base = root;
        }
    }
    size_t base_len = strlen(base);
    size_t path_len = strlen(path);
    // The current directory may or may not end in a slash, as chdir can store a path that was
    // given with one: "/lib" and "/lib/" both lead to "/lib/a.py".
    bool add_slash = base_len > 0 && base[base_len - 1] != '/';
    size_t total;
    // The two extra bytes are for the joining slash and the terminating null; the sum is checked
    // for overflow before it sizes the buffer.
    if (__builtin_add_overflow(base_len, path_len, &total) || __builtin_add_overflow(total, 2u, &total) || total > 0xffff) {
        zn_raise_OSError(ZN_EINVAL);
    }
    char *result = path_alloc(total);
    memcpy(result, base, base_len);
    size_t pos = base_len;
    if (add_slash) {
        result[pos++] = '/';
    }
    memcpy(result + pos, path, path_len);
    result[pos + path_len] = '\0';
    // Paths without a parent component keep their form, with single dots and doubled slashes left
    // as they are.
    if (has_parent_component(result)) {
        normalise_path(result);
    }
    return result;
}

// The mount covering an absolute path and the path inside it as a str (null for the markers).
static zn_vfs_mount_t *lookup_path(const char *path, zn_obj_t *path_out, bool dir) {
    const char *p_out;
    zn_vfs_mount_t *vfs = zn_vfs_lookup_path(path, &p_out);
    *path_out = ZN_OBJ_NULL;
    if (vfs != ZN_VFS_NONE && vfs != ZN_VFS_ROOT) {
        size_t len = strlen(p_out);
        if (dir) {
            // Trailing slashes go, a lone "/" stays.
            while (len > 1 && p_out[len - 1] == '/') {
                len--;
            }
        }
        *path_out = zn_obj_new_str(p_out, len);
    }
    return vfs;
}

static zn_vfs_mount_t *lookup_abs(const char *path, zn_obj_t *path_out, bool dir) {
    return lookup_path(common_hal_os_path_abspath(path), path_out, dir);
}

static zn_vfs_mount_t *find_root_mount(void) {
    for (zn_vfs_mount_t *vfs = ZN_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // A mount path of length 1 can only be "/".
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

// The file system is asked first: the current directory changes only to a directory that it
// accepted, so a failed change (a missing directory, a file) leaves it where it was.
void common_hal_os_chdir(const char *path) {
    const char *abspath = common_hal_os_path_abspath(path);
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_path(abspath, &path_out, true);
    if (vfs == ZN_VFS_ROOT) {
        zn_vfs_mount_t *root = find_root_mount();
        // With nothing mounted at "/" the change still succeeds; otherwise that file system is
        // sent to its own root too, to keep its directory in step with cwd_path.
        if (root != nullptr) {
            zn_obj_t slash = ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_);
            zn_vfs_proxy_call(root, ZN_QSTR_chdir, 1, &slash);
        }
    } else {
        zn_vfs_proxy_call(vfs, ZN_QSTR_chdir, 1, &path_out);
    }
    ZN_STATE_VM(cwd_path) = ZN_OBJ_FROM_PTR(abspath);
    ZN_STATE_VM(vfs_cur) = vfs;
}

zn_obj_t common_hal_os_getcwd(void) {
    const char *cwd = cwd_get();
    if (cwd == nullptr) {
        return ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_);
    }
    return zn_obj_new_str(cwd, strlen(cwd));
}

zn_obj_t common_hal_os_getenv(const char *key, zn_obj_t default_val) {
    vstr_t buf;
    vstr_init(&buf, 32);
    if (settings_get_raw_vstr(key, &buf) != SETTINGS_OK) {
        vstr_clear(&buf);
        return default_val;
    }
    return zn_obj_new_str_from_vstr(&buf);
}

zn_obj_t common_hal_os_listdir(const char *path) {
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, true);
    if (vfs == ZN_VFS_ROOT) {
        // The root itself: the "/" mount's root.
        vfs = find_root_mount();
        if (vfs == nullptr) {
            vfs = ZN_VFS_ROOT;
        }
        // lookup_path leaves the inner path null for the root marker, so it has to be filled in
        // before the call.
        path_out = ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_);
    }
    zn_obj_t iter_obj = zn_vfs_proxy_call(vfs, ZN_QSTR_ilistdir, 1, &path_out);
    zn_obj_t dir_list = zn_obj_new_list(0, nullptr);
    zn_obj_t next;
    while ((next = zn_iternext(iter_obj)) != ZN_OBJ_NULL) {
        zn_obj_t *items;
        size_t n;
        zn_obj_get_array(next, &n, &items);
        if (n > 0) {
            zn_obj_list_append(dir_list, items[0]);
        }
        // Lets background work go on during a long listing.
        background_callback_run_all();
    }
    return dir_list;
}

void common_hal_os_mkdir(const char *path) {
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, true);
    if (vfs == ZN_VFS_ROOT) {
        zn_raise_OSError(ZN_EEXIST);
    }
    // The marker test has to come before vfs->len is read. A length above 1 means a mount below
    // the root, such as "/sd", whose own root already exists.
    if (vfs != ZN_VFS_NONE && vfs->len > 1) {
        size_t len;
        const char *inside = zn_obj_str_get_data(path_out, &len);
        if (len == 1 && inside[0] == '/') {
            // The root of a mounted file system.
            zn_raise_OSError(ZN_EEXIST);
        }
    }
    zn_vfs_proxy_call(vfs, ZN_QSTR_mkdir, 1, &path_out);
}

void common_hal_os_remove(const char *path) {
    zn_obj_t path_out;
    // Unlike rmdir, this keeps a trailing slash in the path that the file system gets.
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, false);
    zn_vfs_proxy_call(vfs, ZN_QSTR_remove, 1, &path_out);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    // Resolved as given: a relative path goes to the current mount unchanged.
    zn_obj_t args[2];
    zn_vfs_mount_t *old_vfs = lookup_path(old_path, &args[0], false);
    zn_vfs_mount_t *new_vfs = lookup_path(new_path, &args[1], false);
    // Nothing is copied between file systems: paths on two different mounts raise EPERM.
    if (old_vfs != new_vfs) {
        zn_raise_OSError(ZN_EPERM);
    }
    zn_vfs_proxy_call(old_vfs, ZN_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, true);
    zn_vfs_proxy_call(vfs, ZN_QSTR_rmdir, 1, &path_out);
}

static zn_obj_t new_int_tuple(size_t n, zn_int_t last) {
    // Ten items are the limit, and n must be at least 1 because the last item is set by index n -
    // 1.
    zn_obj_t items[10];
    for (size_t i = 0; i < n; i++) {
        items[i] = ZN_OBJ_NEW_SMALL_INT(0);
    }
    items[n - 1] = ZN_OBJ_NEW_SMALL_INT(last);
    return zn_obj_new_tuple(n, items);
}

zn_obj_t common_hal_os_stat(const char *path) {
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, false);
    if (vfs == ZN_VFS_ROOT) {
        zn_obj_t t = new_int_tuple(10, 0);
        static_cast<zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(t))->items[0] = ZN_OBJ_NEW_SMALL_INT(0x4000);
        return t;
    }
    return zn_vfs_proxy_call(vfs, ZN_QSTR_stat, 1, &path_out);
}

zn_obj_t common_hal_os_statvfs(const char *path) {
    zn_obj_t path_out;
    zn_vfs_mount_t *vfs = lookup_abs(path, &path_out, false);
    if (vfs == ZN_VFS_ROOT) {
        vfs = find_root_mount();
        if (vfs == nullptr) {
            return new_int_tuple(10, 96);
        }
        path_out = ZN_OBJ_NEW_QSTR(ZN_QSTR__slash_);
    }
    return zn_vfs_proxy_call(vfs, ZN_QSTR_statvfs, 1, &path_out);
}

void common_hal_os_utime(const char *path, zn_obj_t times) {
    zn_obj_t args[2];
    zn_vfs_mount_t *vfs = lookup_abs(path, &args[0], false);
    args[1] = times;
    zn_vfs_proxy_call(vfs, ZN_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (zn_vfs_mount_t *vfs = ZN_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // Other file system types are passed over, since disk_ioctl is given the FAT object as its
        // drive.
        if (zn_obj_is_type(vfs->obj, &zn_fat_vfs_type)) {
            disk_ioctl(ZN_OBJ_TO_PTR(vfs->obj), CTRL_SYNC, nullptr);
        }
    }
}
