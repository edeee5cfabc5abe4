"""Fuzz test of the FAT kit: seeded random mutations of FAT12/16/32 and exFAT volumes (made by
mkfs.fat, mkfs.exfat and the kit itself) are mounted, walked and changed by the kit built with
AddressSanitizer and UBSan (fatfs_fuzz); it must never crash, hang or touch sectors outside
the image.

Usage: test_fatfs_fuzz.py BUILD_DIR [SEED]
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native", "fatfs", "tool"))
from fatfs_common import Kit, blank, find_tool, need_tools, tool_path  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20250101
    need_tools("mkfs.fat", "mkfs.exfat")
    kit = Kit(find_tool(build, "fatfs_tool"))
    fuzz = find_tool(build, "fatfs_fuzz")
    tmp = tempfile.mkdtemp(prefix="fatfs_fuzz_")
    images = []

    def content(path):
        cmds = [("mkdir", "/a"), ("mkdir", "/a/b c"), ("write", "/a/b c/long name file.txt", 9000, 1),
                ("write", "/short.txt", 700, 2), ("write", "/a/x.bin", 40000, 3), ("label", "FUZZ")]
        for i in range(20):
            cmds.append(("write", "/a/entry number %d with a long name" % i, 37 * i, i))
        kit.run(path, cmds)

    for fat, size in ((12, 2 << 20), (16, 16 << 20)):
        p = os.path.join(tmp, "fat%d.img" % fat)
        blank(p, size)
        subprocess.run([tool_path("mkfs.fat"), "-F", str(fat), p], stdout=subprocess.DEVNULL, check=True)
        content(p)
        images.append(p)
    p = os.path.join(tmp, "fat32.img")
    blank(p, 67584 * 512)
    kit.run(p, [("mkfs", 10, 512)])
    content(p)
    images.append(p)
    p = os.path.join(tmp, "exfat.img")
    blank(p, 8 << 20)
    subprocess.run([tool_path("mkfs.exfat"), p], stdout=subprocess.DEVNULL, check=True)
    content(p)
    images.append(p)
    p = os.path.join(tmp, "kit-exfat.img")
    blank(p, 4 << 20)
    kit.run(p, [("mkfs", 12)])
    content(p)
    images.append(p)

    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    rc = 0
    for i, img in enumerate(images):
        rounds = 800 if "fat32" in img else 2000
        r = subprocess.run([fuzz, "fuzz", str(seed + i), str(rounds), img], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=240, env=env)
        out = r.stdout.decode(errors="replace")
        print(os.path.basename(img) + ": " + out.strip()[-2000:])
        if r.returncode != 0 or "runtime error" in out or "AddressSanitizer" in out:
            print("FAIL: fuzzing %s (seed %d) returned %d" % (img, seed + i, r.returncode))
            rc = 1
    for n in os.listdir(tmp):
        os.remove(os.path.join(tmp, n))
    os.rmdir(tmp)
    return rc


if __name__ == "__main__":
    sys.exit(main())
