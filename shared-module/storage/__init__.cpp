// storage: mount entries made on the collected heap (they end with the run), write permission of
// mounted volumes, and re-creating the internal drive.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/tick.h"

// Manages the linked table of mounted volumes and who may write to them. Mounting checks the path,
// lets the volume mount itself, sets its write flags and only then puts it at the head of the
// table. Unmounting by path or by object finds the entry and shares one unlink routine, while
// remounting changes the flags of a volume already in place. Paths are made absolute first,
// because entries are compared as whole strings.
void common_hal_mcu_reset(void) __attribute__((weak));

// os.stat of the path under a handler: true when it names a directory.
static bool path_is_directory(const char *path) {
    // A path that does not exist makes stat raise; the jump lands past the block and gives false.
    // The first item of the result is the mode, where 0x4000 marks a directory.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_obj_t st = common_hal_os_stat(path);
        nlr_pop();
        zn_obj_t *items;
        size_t n;
        zn_obj_get_array(st, &n, &items);
        return n > 0 && zn_obj_is_small_int(items[0]) && (ZN_OBJ_SMALL_INT_VALUE(items[0]) & 0x4000) != 0;
    }
    return false;
}

void common_hal_storage_mount(zn_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *abspath = common_hal_os_path_abspath(mount_path);
    // The entry is linked in as the last step, so an exception on the way leaves the table
    // unchanged.
    zn_vfs_mount_t *vfs = m_new_obj(zn_vfs_mount_t);
    vfs->str = abspath;
    vfs->len = strlen(abspath);
    vfs->obj = vfs_obj;
    vfs->next = nullptr;

    bool is_root = strcmp(abspath, "/") == 0;
    if (!is_root && !path_is_directory(abspath)) {
        zn_raise_RuntimeError(ZN_ERROR_TEXT("Mount point directory missing"));
    }
    // Only inside the "/" mount, and never at "/" itself.
    const char *inside;
    zn_vfs_mount_t *existing = zn_vfs_lookup_path(abspath, &inside);
    // With "/" mounted, "/sd" finds that mount (length 1) and passes; once "/sd" is mounted, it
    // finds length 3 and is refused. "/" passes only if the lookup finds no mount.
    if (existing != ZN_VFS_NONE && (existing == ZN_VFS_ROOT || existing->len != 1 || is_root)) {
        zn_raise_OSError(ZN_EPERM);
    }

    zn_obj_t args[2] = {zn_obj_new_bool(readonly), zn_const_false};
    zn_vfs_proxy_call(vfs, ZN_QSTR_mount, 2, args);
    fs_user_mount_t *fs = static_cast<fs_user_mount_t *>(ZN_OBJ_TO_PTR(vfs_obj));
    // Read-only for code means writable over USB, so the two sides do not both get write access.
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, true);

    vfs->next = ZN_STATE_VM(vfs_mount_table);
    ZN_STATE_VM(vfs_mount_table) = vfs;
}

// Takes the address of the link, so the head and later entries are removed alike. A current
// directory on the volume falls back to the root, and the volume's own umount runs after the entry
// is gone.
static void storage_unmount(zn_vfs_mount_t **vfsp) {
    zn_vfs_mount_t *vfs = *vfsp;
    *vfsp = vfs->next;
    if (ZN_STATE_VM(vfs_cur) == vfs) {
        ZN_STATE_VM(vfs_cur) = ZN_VFS_ROOT;
    }
    zn_vfs_proxy_call(vfs, ZN_QSTR_umount, 0, nullptr);
}

void common_hal_storage_umount_path(const char *mount_path) {
    const char *abspath = common_hal_os_path_abspath(mount_path);
    for (zn_vfs_mount_t **vfsp = &ZN_STATE_VM(vfs_mount_table); *vfsp != nullptr; vfsp = &(*vfsp)->next) {
        if (strcmp(abspath, (*vfsp)->str) == 0) {
            storage_unmount(vfsp);
            return;
        }
    }
    zn_raise_OSError(ZN_EINVAL);
}

void common_hal_storage_umount_object(zn_obj_t vfs_obj) {
    for (zn_vfs_mount_t **vfsp = &ZN_STATE_VM(vfs_mount_table); *vfsp != nullptr; vfsp = &(*vfsp)->next) {
        // Compares identity and removes only the first match, which is the newest mount of that
        // object.
        if ((*vfsp)->obj == vfs_obj) {
            storage_unmount(vfsp);
            return;
        }
    }
    zn_raise_OSError(ZN_EINVAL);
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    const char *abspath = common_hal_os_path_abspath(mount_path);
    const char *inside;
    fs_user_mount_t *fs = filesystem_for_path(abspath, &inside);
    if (fs == nullptr) {
        zn_raise_OSError(ZN_EINVAL);
    }
    // A mount point: nothing left inside the mount (the root "/" itself also counts).
    bool is_root = strcmp(abspath, "/") == 0;
    // For a volume at "/sd", the path "/sd" leaves "/" inside and passes, while "/sd/x" leaves
    // "/x" and is refused.
    if (!is_root && !(inside[0] == '/' && inside[1] == '\0' && zn_vfs_lookup_path(abspath, &inside)->len > 1)) {
        zn_raise_OSError(ZN_EINVAL);
    }
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, !disable_concurrent_write_protection);
    blockdev_unlock(fs);
}

zn_obj_t common_hal_storage_getmount(const char *mount_path) {
    const char *abspath = common_hal_os_path_abspath(mount_path);
    for (zn_vfs_mount_t *vfs = ZN_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (strcmp(abspath, vfs->str) == 0) {
            return vfs->obj;
        }
    }
    zn_raise_OSError(ZN_EINVAL);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    zn_hal_delay_ms(1000);
    filesystem_init(false, true);
    // Uses the weak reset function when it is linked in; reset_cpu runs if it is absent or
    // returns.
    if (common_hal_mcu_reset) {
        common_hal_mcu_reset();
    }
    reset_cpu();
}
