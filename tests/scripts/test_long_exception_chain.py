"""An uncaught exception at the end of a very long __context__ chain: printing the chain stops
when the machine stack runs low instead of overflowing it, and the program still ends with
status 1 and the newest exception's own traceback last."""

import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"

PROGRAM = """
e = None
for i in range(20000):
    try:
        raise ValueError(i)
    except ValueError as x:
        x.__context__ = e
        e = x
print('chain built')
raise e
"""


class LongContextChain(unittest.TestCase):
    def test_chain_print_is_bounded(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "chain.py")
            with open(path, "w") as f:
                f.write(PROGRAM)
            p = subprocess.run([os.path.join(os.path.abspath(BUILD), "zn-run"), "chain.py"], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
        out = p.stdout.decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(p.returncode, 1, out[-2000:] + p.stderr.decode(errors="replace"))
        lines = out.rstrip("\n").split("\n")
        self.assertEqual(lines[0], "chain built")
        self.assertEqual(lines[-1], "ValueError: 19999")
        # Some of the chain is printed (earlier exceptions first), but not all 20000 entries.
        blocks = out.count("Traceback (most recent call last):")
        self.assertGreater(blocks, 1)
        self.assertLess(blocks, 20000)


if __name__ == "__main__":
    unittest.main()
