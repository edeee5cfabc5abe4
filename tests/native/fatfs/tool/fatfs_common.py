"""Helpers shared by the FAT kit's tool tests (tests/scripts/test_fatfs_tools.py and test_fatfs_fuzz.py)."""
import os
import shutil
import subprocess
import sys


def find_tool(build, name):
    """The path of a helper built in lib/ (building it when it is missing)."""
    path = os.path.join(build, "lib", name)
    if not os.path.exists(path):
        subprocess.run(["cmake", "--build", build, "--target", name], check=True,
                       stdout=subprocess.DEVNULL)
    return path


def need_tools(*names):
    missing = [n for n in names if shutil.which(n) is None and
               not os.path.exists(os.path.join("/usr/sbin", n))]
    if missing:
        print("missing tools: " + ", ".join(missing) + " (install dosfstools, mtools, exfatprogs)")
        sys.exit(1)


def tool_path(name):
    return shutil.which(name) or os.path.join("/usr/sbin", name)


class Kit:
    """Runs fatfs_tool command scripts on an image."""

    def __init__(self, tool):
        self.tool = tool

    def run(self, image, commands, part=0, budget=None):
        text = "".join("\t".join(str(x) for x in c) + "\n" for c in commands)
        args = [self.tool, "run", image, str(part)] if budget is None else \
            [self.tool, "powercut", image, str(budget), str(part)]
        p = subprocess.run(args, input=text.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        out = p.stdout.decode("utf-8", "replace").splitlines()
        if p.returncode != 0:
            raise AssertionError("fatfs_tool failed (%d): %s %s" % (p.returncode, out[-5:], p.stderr))
        return out


def blank(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
