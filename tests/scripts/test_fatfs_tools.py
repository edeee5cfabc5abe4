"""The FAT kit against the real tools: volumes made by mkfs.fat / mkfs.exfat are read and
written by the kit, what the kit writes reads back identically with mtools, every volume the
kit formats or changes passes fsck.fat -n / fsck.exfat -n, and power cuts leave volumes that
fsck repairs without losing synced files.

Usage: test_fatfs_tools.py BUILD_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native", "fatfs", "tool"))
from fatfs_common import Kit, blank, find_tool, need_tools, tool_path  # noqa: E402

failures = []
checks = [0]


def check(cond, what):
    checks[0] += 1
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, **kw)


def fsck(image, exfat=False, what=""):
    if exfat:
        p = run([tool_path("fsck.exfat"), "-n", image])
    else:
        p = run([tool_path("fsck.fat"), "-n", image])
    ok = p.returncode == 0 and b"differences" not in p.stdout
    check(ok, "fsck %s: %s" % (what or image, p.stdout.decode(errors="replace")[-600:]))
    return ok


def mcopy_out(image, path, offset=0):
    img = image + ("@@%d" % offset if offset else "")
    p = subprocess.run(["mcopy", "-n", "-i", img, "::" + path, "-"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return p.stdout if p.returncode == 0 else None


def mtools(args, image):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    return subprocess.run(args[:1] + ["-i", image] + args[1:], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, env=env)


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
    need_tools("mkfs.fat", "fsck.fat", "mcopy", "mkfs.exfat", "fsck.exfat")
    kit = Kit(find_tool(build, "fatfs_tool"))
    rng = random.Random(1234)
    tmp = tempfile.mkdtemp(prefix="fatfs_tools_")

    def host_file(name, size):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        return path

    files = {
        "/Long File Name With Spaces.bin": host_file("h1", 300001),
        "/dir one/ünïcödé name.txt": host_file("h2", 1000),
        "/dir one/sub dir/deeper/and deeper/file.dat": host_file("h3", 70000),
        "/dir one/Ελληνικά.bin": host_file("h4", 4096),
        "/UPPER.TXT": host_file("h5", 10),
        "/lower.txt": host_file("h6", 513),
        "/empty.bin": host_file("h7", 0),
    }
    dirs = ["/dir one", "/dir one/sub dir", "/dir one/sub dir/deeper", "/dir one/sub dir/deeper/and deeper",
            "/other dir"]

    def populate(image, part=0, extra=()):
        cmds = [("mkdir", d) for d in dirs]
        cmds += [("put", p, h) for p, h in files.items()]
        for i in range(40):
            cmds.append(("write", "/other dir/generated file number %d.txt" % i, 100 * i, i))
        cmds += [("mv", "/UPPER.TXT", "/other dir/Moved Upper.txt"),
                 ("mv", "/lower.txt", "/dir one/sub dir/lower moved.txt"),
                 ("mv", "/other dir", "/dir one/other moved"),
                 ("mv", "/dir one", "/dir one/other moved/inside"),  # refused: own subtree
                 ("rm", "/dir one/other moved/generated file number 3.txt"),
                 ("rm", "/dir one/other moved/generated file number 7.txt"),
                 ("label", "KITTEST")]
        cmds += list(extra)
        out = kit.run(image, cmds, part=part)
        return out

    moved = {
        "/UPPER.TXT": "/dir one/other moved/Moved Upper.txt",
        "/lower.txt": "/dir one/sub dir/lower moved.txt",
    }

    def final_files():
        result = {}
        for p, h in files.items():
            result[moved.get(p, p)] = h
        return result

    def check_populate_output(out, what):
        errs = [line for line in out if line.startswith("err")]
        # the one refused move is the only error expected
        check(errs == ["err 6"], "%s: kit errors %s" % (what, errs))
        check(not any("OUT OF RANGE" in line for line in out), what + ": access outside the image")

    def verify_with_mtools(image, what, offset=0):
        for p, h in final_files().items():
            data = mcopy_out(image, p, offset)
            with open(h, "rb") as f:
                want = f.read()
            check(data == want, "%s: mcopy %s differs (%s bytes, want %d)" %
                  (what, p, None if data is None else len(data), len(want)))
        data = mcopy_out(image, "/dir one/other moved/generated file number 5.txt", offset)
        check(data is not None and len(data) == 500, what + ": generated file")
        data = mcopy_out(image, "/dir one/other moved/generated file number 3.txt", offset)
        check(data is None, what + ": deleted file still there")
        img = image + ("@@%d" % offset if offset else "")
        p = mtools(["mlabel", "-s", "::"], img)
        check(b"KITTEST" in p.stdout, what + ": label " + p.stdout.decode(errors="replace"))

    def verify_with_kit(image, what, part=0):
        cmds = [("hash", p) for p in final_files()]
        out = kit.run(image, cmds, part=part)
        check(all(line.startswith("ok") for line in out), what + ": kit reads " + repr(out))

    # 1. Volumes made by mkfs.fat, written by the kit, checked with fsck.fat and mtools.
    for fat, size, extra in ((12, 4 << 20, []), (16, 32 << 20, []), (32, 40 << 20, ["-s", "1"])):
        img = os.path.join(tmp, "mkfs%d.img" % fat)
        blank(img, size)
        run([tool_path("mkfs.fat"), "-F", str(fat)] + extra + [img]).check_returncode()
        out = populate(img)
        check_populate_output(out, "FAT%d" % fat)
        fsck(img, what="FAT%d after kit writes" % fat)
        verify_with_mtools(img, "FAT%d" % fat)
        # Files written by mtools read back identically through the kit.
        src = host_file("m%d" % fat, 123457)
        mtools(["mmd", "::/from mtools"], img)
        mtools(["mcopy", src, "::/from mtools/A File From Mtools.bin"], img)
        got = os.path.join(tmp, "got%d" % fat)
        out = kit.run(img, [("get", "/from mtools/A File From Mtools.bin", got),
                            ("stat", "/FROM MTOOLS/a file from mtools.BIN")])
        with open(src, "rb") as f, open(got, "rb") as g:
            check(f.read() == g.read(), "FAT%d: kit read of an mtools file" % fat)
        check(out[1].startswith("ok A File From Mtools.bin|"), "FAT%d: stat %r" % (fat, out))
        # Deleting across directories and a full volume.
        out = kit.run(img, [("rm", "/from mtools/A File From Mtools.bin"), ("rmdir", "/from mtools"),
                            ("fill", "/filler.bin"), ("free",)])
        check(out[0] == "ok" and out[1] == "ok", "FAT%d: delete %r" % (fat, out))
        check(out[2].startswith("ok ") and out[3].startswith("ok 0 "), "FAT%d: fill %r" % (fat, out))
        filled = int(out[2].split()[1])
        fsck(img, what="FAT%d full" % fat)
        data = mcopy_out(img, "/filler.bin")
        check(data is not None and len(data) == filled and data[:4] == b"ZZZZ",
              "FAT%d: filled file reads back" % fat)
        verify_with_mtools(img, "FAT%d full" % fat)
        out = kit.run(img, [("rm", "/filler.bin"), ("free",)])
        check(out[0] == "ok" and not out[1].startswith("ok 0 "), "FAT%d: free after delete" % fat)
        fsck(img, what="FAT%d after delete" % fat)

    # 2. exFAT volumes made by mkfs.exfat, written by the kit, checked with fsck.exfat.
    img = os.path.join(tmp, "mkfsex.img")
    blank(img, 64 << 20)
    run([tool_path("mkfs.exfat"), img]).check_returncode()
    out = populate(img)
    check_populate_output(out, "exFAT")
    fsck(img, exfat=True, what="exFAT after kit writes")
    verify_with_kit(img, "exFAT")
    if os.path.exists(tool_path("exfatlabel")):
        p = run([tool_path("exfatlabel"), img])
        check(b"KITTEST" in p.stdout, "exFAT label: " + p.stdout.decode(errors="replace"))
    out = kit.run(img, [("fill", "/filler.bin"), ("free",), ("hash", "/filler.bin")])
    check(out[1].startswith("ok 0 "), "exFAT fill %r" % out)
    fsck(img, exfat=True, what="exFAT full")
    out = kit.run(img, [("rm", "/filler.bin"), ("rm", "/dir one/Ελληνικά.bin"), ("free",)])
    check(out[:2] == ["ok", "ok"], "exFAT delete %r" % out)
    fsck(img, exfat=True, what="exFAT after delete")

    # 3. Volumes formatted by the kit: 9 (FAT, no partition table), 2|8 (FAT32), 4|8 (exFAT),
    #    7 (FAT by size in a new partition), and 7 inside the partition of a drive-like MBR.
    layouts = [("opt9-fat12", 9, 4 << 20, False), ("opt9-fat16", 9, 32 << 20, False),
               ("opt10-fat32", 10, 40 << 20, False), ("opt12-exfat", 12, 32 << 20, True)]
    for name, opt, size, exfat in layouts:
        img = os.path.join(tmp, name + ".img")
        blank(img, size)
        out = kit.run(img, [("mkfs", opt)])
        check(out == ["ok"], "%s: mkfs %r" % (name, out))
        fsck(img, exfat=exfat, what=name + " fresh")
        out = populate(img)
        check_populate_output(out, name)
        fsck(img, exfat=exfat, what=name + " written")
        if exfat:
            verify_with_kit(img, name)
        else:
            verify_with_mtools(img, name)
    # FAT32 refuses volumes too small for it.
    img = os.path.join(tmp, "small32.img")
    blank(img, 8 << 20)
    check(kit.run(img, [("mkfs", 2)]) == ["err 14"], "FAT32 on 8 MB must abort")
    # 7 on a blank device: MBR + partition; check the partition with the tools.
    img = os.path.join(tmp, "opt7.img")
    blank(img, 16 << 20)
    out = kit.run(img, [("mkfs", 7)])
    check(out == ["ok"], "opt7 mkfs %r" % out)
    out = populate(img)
    check_populate_output(out, "opt7")
    verify_with_mtools(img, "opt7", offset=63 * 512)
    part = os.path.join(tmp, "opt7-part.img")
    with open(img, "rb") as f, open(part, "wb") as g:
        f.seek(63 * 512)
        g.write(f.read())
    fsck(part, what="opt7 partition")
    # The internal drive's shape: MBR in block 0, partition 1 from block 1, formatted with 7.
    img = os.path.join(tmp, "drive.img")
    blank(img, 8 << 20)
    nblk = (8 << 20) // 512 - 1
    mbr = bytearray(512)
    mbr[446 + 1:446 + 4] = b"\xff\xff\xff"
    mbr[446 + 4] = 0x06
    mbr[446 + 5:446 + 8] = b"\xff\xff\xff"
    mbr[446 + 8:446 + 12] = (1).to_bytes(4, "little")
    mbr[446 + 12:446 + 16] = nblk.to_bytes(4, "little")
    mbr[510:512] = b"\x55\xaa"
    with open(img, "r+b") as f:
        f.write(mbr)
    out = kit.run(img, [("mkfs", 7), ("label", "VELVANEIO"), ("mkdir", "/sd"),
                        ("write", "/sd/placeholder.txt", 57, 1), ("write", "/settings.toml", 0, 0),
                        ("write", "/code.py", 22, 2), ("mkdir", "/lib"), ("getlabel",)], part=1)
    check(out[:7] == ["ok", "ok", "ok", "ok 57", "ok 0", "ok 22", "ok"] and out[7].startswith("ok VELVANEIO|"),
          "drive creation %r" % out)
    part = os.path.join(tmp, "drive-part.img")
    with open(img, "rb") as f, open(part, "wb") as g:
        f.seek(512)
        g.write(f.read())
    fsck(part, what="drive partition")
    p = mtools(["mdir", "-b", "::/"], part)
    check(b"code.py" in p.stdout and b"settings.toml" in p.stdout, "drive listing " + repr(p.stdout))

    # 4. Power cuts: files synced before the cut survive; fsck repairs the rest.
    def powercut(name, mk, exfat, rounds):
        base = os.path.join(tmp, name + "-base.img")
        mk(base)
        synced = kit.run(base, [("mkdir", "/keep")] +
                         [("sync-write", "/keep/synced %d.bin" % i, 2000 + 9000 * i, 50 + i) for i in range(5)])
        synced = [line.split("\t") for line in synced if line.startswith("synced")]
        check(len(synced) == 5, name + ": base files %r" % synced)
        crng = random.Random(77)
        for r in range(rounds):
            img = os.path.join(tmp, "%s-cut%d.img" % (name, r))
            with open(base, "rb") as f, open(img, "wb") as g:
                g.write(f.read())
            budget = crng.randrange(1, 400)
            cmds = []
            for j in range(12):
                cmds.append(("mkdir", "/new dir %d" % j))
                cmds.append(("write", "/new dir %d/file with a long name %d.bin" % (j, j), 3000 + 4000 * j, j))
                cmds.append(("append", "/keep/appended.log", 700, j))
                if j % 3 == 2:
                    cmds.append(("mv", "/new dir %d" % (j - 1), "/keep/moved %d" % j))
                    cmds.append(("rm", "/new dir %d/file with a long name %d.bin" % (j - 2, j - 2)))
            kit.run(img, cmds, budget=budget)
            if exfat:
                p = run([tool_path("fsck.exfat"), "-y", img])
            else:
                p = run([tool_path("fsck.fat"), "-a", "-w", img])
            check(p.returncode in (0, 1), "%s round %d: fsck repair rc %d %s" %
                  (name, r, p.returncode, p.stdout[-300:]))
            fsck(img, exfat=exfat, what="%s round %d after repair" % (name, r))
            cmds = [("hash", path) for _, path, _, _ in synced]
            out = kit.run(img, cmds)
            for (_, path, size, h), line in zip(synced, out):
                check(line == "ok %s %s" % (size, h), "%s round %d: %s after the cut: %s" % (name, r, path, line))
            if not exfat:
                for _, path, size, _ in synced[:2]:
                    data = mcopy_out(img, path)
                    check(data is not None and len(data) == int(size), "%s round %d: mcopy %s" % (name, r, path))
            os.remove(img)

    def mk_fat16(path):
        blank(path, 16 << 20)
        run([tool_path("mkfs.fat"), "-F", "16", path]).check_returncode()

    def mk_fat32(path):
        blank(path, 40 << 20)
        kit.run(path, [("mkfs", 10, 512)])

    def mk_exfat(path):
        blank(path, 16 << 20)
        run([tool_path("mkfs.exfat"), path]).check_returncode()

    powercut("fat16", mk_fat16, False, 8)
    powercut("fat32", mk_fat32, False, 5)
    powercut("exfat", mk_exfat, True, 5)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all %d FAT tool checks passed" % checks[0])
    for n in os.listdir(tmp):
        os.remove(os.path.join(tmp, n))
    os.rmdir(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
