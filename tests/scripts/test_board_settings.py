"""settings.toml on the host board: heap and Python-stack sizes taking effect, malformed values
reported at start-up, and typed values from supervisor.get_setting and os.getenv."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velvane_board import Board, DriveTestCase, drive_write, new_drive, plain  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"
WAITING = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"

PROBE = """import gc
def depth(n):
    try:
        return depth(n + 1)
    except (RuntimeError, MemoryError):
        return n
gc.collect()
print("heap", gc.mem_free() + gc.mem_alloc())
print("depth", depth(0))
"""


class Sizes(DriveTestCase):
    BUILD = BUILD

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        drive_write(cls.image, "/code.py", PROBE, cls.dir)

    def run_with(self, settings):
        drive_write(self.image, "/settings.toml", "VELVANEIO_SAFE_MODE_DELAY = 0\n" + settings, self.dir)
        with Board(BUILD, self.dir) as b:
            out = plain(b.expect(WAITING, timeout=20))
        heap = re.search(r"heap (\d+)", out)
        depth = re.search(r"depth (\d+)", out)
        self.assertTrue(heap and depth, out)
        return int(heap.group(1)), int(depth.group(1)), out

    def test_heap_and_stack_sizes(self):
        # gc.mem_free() also counts what the heap could still grow by, the same in both runs:
        # compare the totals. The allocation tables take about 1/33 of the start size.
        heap0, depth0, _ = self.run_with("")
        heap1, depth1, _ = self.run_with("VELVANEIO_HEAP_START_SIZE = 0x4000\nVELVANEIO_PYSTACK_SIZE = 8192\n")
        self.assertGreater(heap1 - heap0, 7500)
        self.assertLessEqual(heap1 - heap0, 8192)
        # Deeper recursion with the larger Python stack (until the machine stack's own limit).
        self.assertGreater(depth1, depth0 + 10, (depth0, depth1))
        heap2, depth2, _ = self.run_with("VELVANEIO_HEAP_START_SIZE = 4096\nVELVANEIO_PYSTACK_SIZE = 1024\n")
        self.assertGreater(heap0 - heap2, 3700)
        self.assertLessEqual(heap0 - heap2, 4096)
        self.assertLess(depth2, depth0, (depth0, depth2))

    def test_malformed_value_reported_and_default_used(self):
        heap0, _, _ = self.run_with("")
        heap, _, out = self.run_with('VELVANEIO_HEAP_START_SIZE = "16384"\n')
        self.assertIn("An error occurred while retrieving 'VELVANEIO_HEAP_START_SIZE':\r\nInvalid format\r\n", out)
        self.assertEqual(heap, heap0)

    def test_keys_after_a_table_and_prefix_keys_are_ignored(self):
        heap0, _, _ = self.run_with("")
        heap, _, out = self.run_with("VELVANEIO_HEAP_START_SIZE_X = 20000\n[section]\n"
                                     "VELVANEIO_HEAP_START_SIZE = 20000\n")
        self.assertEqual(heap, heap0)
        self.assertNotIn("An error occurred", out)

    def test_too_large_heap_falls_back_to_default(self):
        heap0, _, _ = self.run_with("")
        heap, _, out = self.run_with("VELVANEIO_HEAP_START_SIZE = 100000000\n")
        self.assertEqual(heap, heap0)
        self.assertNotIn("safe mode", out)


VALUES = r'''VELVANEIO_SAFE_MODE_DELAY = 0
text = "caf\u00e9 \"q\" \\ \t|"   # comment
number = 0x10
neg = -42
flag = true
ratio = 1.5
word = plain text   # comment
single = 'no'
'''

TYPED = r'''import supervisor, os
for k in ("text", "number", "neg", "flag", "ratio", "missing"):
    v = supervisor.get_setting(k, "dflt")
    print(k, type(v).__name__, repr(v))
for k in ("single", "word"):
    try:
        supervisor.get_setting(k)
    except ValueError as e:
        print(k, "ValueError", e)
print("getenv", repr(os.getenv("number")), repr(os.getenv("word")), repr(os.getenv("text")), os.getenv("missing", 5))
'''


class Typed(unittest.TestCase):
    def test_get_setting_and_getenv(self):
        with tempfile.TemporaryDirectory() as d:
            image = new_drive(BUILD, d, settings=VALUES)
            drive_write(image, "/code.py", TYPED, d)
            with Board(BUILD, d) as b:
                out = plain(b.expect(WAITING, timeout=20))
        expected = [
            "text str 'caf\u00e9 \"q\" \\\\ \\t|'",
            "number int 16",
            "neg int -42",
            "flag bool True",
            "ratio float 1.5",
            "missing str 'dflt'",
            "single ValueError Invalid value",
            "word ValueError Invalid value",
            "getenv '0x10' 'plain text' 'caf\u00e9 \"q\" \\\\ \\t|' 5",
        ]
        for line in expected:
            self.assertIn(line + "\r\n", out)


if __name__ == "__main__":
    unittest.main()
