#!/usr/bin/env python3
"""Generates the interned-string tables from the firmware's sources.

Every name the sources use as ZN_QSTR_<name> is interned at build time. Numbers 0 to 216 are the
fixed static set (compiled-module files refer to them by number); every other name goes into the
sorted main pool after it. Texts that are not C identifiers are listed in py/qstrdefs.h as
Q(text) lines and are spelt in the code with escapes: each character that cannot appear in an
identifier becomes _<name>_ (see ESCAPES), e.g. "<module>" is ZN_QSTR__lt_module_gt_.

Every ZN_QSTR_<name> becomes an enumerator, so a name the code uses is always in the tables and
a misspelt constant fails to compile. A spelling that reads as escaped text (an escape token at
either end, or a _0xNN_ token) must be declared in py/qstrdefs.h, or the generator stops the
build instead of interning the spelling itself; an identifier that merely looks like that can be
declared there as itself, e.g. Q(_dot_product).

Usage: gen_qstr.py SOURCE_LIST OUTPUT_HEADER
"""
import os
import re
import sys

# Numbers 1 to 216 (0 is no string). Fixed: compiled-module files depend on these numbers.
STATIC = ['', '__dir__', '\n', ' ', '*', '/', '<module>', '_', '__call__', '__class__', '__delitem__', '__enter__', '__exit__', '__getattr__', '__getitem__', '__hash__', '__init__', '__int__', '__iter__', '__len__', '__main__', '__module__', '__name__', '__new__', '__next__', '__qualname__', '__repr__', '__setitem__', '__str__', 'ArithmeticError', 'AssertionError', 'AttributeError', 'BaseException', 'EOFError', 'Ellipsis', 'Exception', 'GeneratorExit', 'ImportError', 'IndentationError', 'IndexError', 'KeyError', 'KeyboardInterrupt', 'LookupError', 'MemoryError', 'NameError', 'NoneType', 'NotImplementedError', 'OSError', 'OverflowError', 'RuntimeError', 'StopIteration', 'SyntaxError', 'SystemExit', 'TypeError', 'ValueError', 'ZeroDivisionError', 'abs', 'all', 'any', 'append', 'args', 'bool', 'builtins', 'bytearray', 'bytecode', 'bytes', 'callable', 'chr', 'classmethod', 'clear', 'close', 'const', 'copy', 'count', 'dict', 'dir', 'divmod', 'end', 'endswith', 'eval', 'exec', 'extend', 'find', 'format', 'from_bytes', 'get', 'getattr', 'globals', 'hasattr', 'hash', 'id', 'index', 'insert', 'int', 'isalpha', 'isdigit', 'isinstance', 'islower', 'isspace', 'issubclass', 'isupper', 'items', 'iter', 'join', 'key', 'keys', 'len', 'list', 'little', 'locals', 'lower', 'lstrip', 'main', 'map', 'zarnic', 'next', 'object', 'open', 'ord', 'pop', 'popitem', 'pow', 'print', 'range', 'read', 'readinto', 'readline', 'remove', 'replace', 'repr', 'reverse', 'rfind', 'rindex', 'round', 'rsplit', 'rstrip', 'self', 'send', 'sep', 'set', 'setattr', 'setdefault', 'sort', 'sorted', 'split', 'start', 'startswith', 'staticmethod', 'step', 'stop', 'str', 'strip', 'sum', 'super', 'throw', 'to_bytes', 'tuple', 'type', 'update', 'upper', 'utf-8', 'value', 'values', 'write', 'zip', '<dictcomp>', '<genexpr>', '<lambda>', '<listcomp>', '<setcomp>', '__abs__', '__add__', '__and__', '__bool__', '__complex__', '__contains__', '__delete__', '__divmod__', '__eq__', '__float__', '__floordiv__', '__ge__', '__get__', '__gt__', '__iadd__', '__invert__', '__isub__', '__le__', '__lshift__', '__lt__', '__matmul__', '__mod__', '__mul__', '__ne__', '__neg__', '__or__', '__pos__', '__pow__', '__radd__', '__rand__', '__rfloordiv__', '__rlshift__', '__rmatmul__', '__rmod__', '__rmul__', '__ror__', '__rpow__', '__rrshift__', '__rshift__', '__rsub__', '__rtruediv__', '__rxor__', '__set__', '__sub__', '__truediv__', '__xor__']

ESCAPES = {
    " ": "space", "\n": "nl", "<": "lt", ">": "gt", "*": "star", "/": "slash", "-": "dash",
    ".": "dot", "%": "percent", "#": "hash", "\\": "backslash", ":": "colon", ",": "comma",
    "=": "equals", "+": "plus", "!": "bang", "?": "question", "(": "paren_open",
    ")": "paren_close", "[": "bracket_open", "]": "bracket_close", "{": "brace_open",
    "}": "brace_close", "'": "squot", '"': "dquot", "@": "at", "&": "amp", "|": "pipe",
    "^": "caret", "~": "tilde", ";": "semicolon", "$": "dollar",
}


def mangle(text):
    out = []
    for ch in text:
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        elif ch in ESCAPES:
            out.append("_" + ESCAPES[ch] + "_")
        else:
            out.append("_0x%02x_" % ord(ch))
    return "".join(out)


def qhash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


def c_string(data):
    out = []
    for b in data:
        c = chr(b)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif 32 <= b < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


# Names after ZN_QSTR_ that are part of the generated header itself, not interned strings.
RESERVED = {"NULL", "NUMBER_OF", "STATIC_COUNT", "MAIN_POOL_COUNT", "DEFINE_POOL_DATA",
            "STATIC_POOL_TEXTS", "MAIN_POOL_TEXTS"}

_ESCAPE_WORDS = "|".join(sorted((re.escape(w) for w in ESCAPES.values()), key=len, reverse=True))
_ESCAPE_TOKEN = re.compile(r"_(?:(%s)|0x([0-9a-f]{2}))_" % _ESCAPE_WORDS)
_BY_WORD = {w: ch for ch, w in ESCAPES.items()}


def looks_escaped(name):
    """True when a spelling reads as an escaped text that nobody declared.

    An escape token at either end of the name ("_lt_stdin_gt_") or a _0xNN_ token anywhere is
    taken as an escaped spelling; such a text must be declared in py/qstrdefs.h, otherwise the
    build would silently intern the spelling itself.
    """
    if re.search(r"_0x[0-9a-f]{2}_", name):
        return True
    m = _ESCAPE_TOKEN.match(name)
    if m:
        return True
    for m in _ESCAPE_TOKEN.finditer(name):
        if m.end() == len(name):
            return True
    return False


def demangle(name):
    def sub(m):
        return _BY_WORD[m.group(1)] if m.group(1) else chr(int(m.group(2), 16))
    return _ESCAPE_TOKEN.sub(sub, name)


def fail(msg):
    sys.exit("gen_qstr: " + msg)


def read_defs(path):
    """Texts declared in py/qstrdefs.h, one Q(text) per line."""
    extra = []
    if not os.path.exists(path):
        return extra
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            stripped = line.strip()
            if not stripped.startswith("Q("):
                continue
            m = re.match(r"^Q\((.*)\)$", stripped)
            if not m:
                fail("%s:%d: malformed entry %r" % (path, lineno, stripped))
            extra.append(m.group(1))
    return extra


def collect(sources, extra):
    """Returns the set of texts to intern: every declared text and every name the sources use."""
    by_mangled = {}
    for t in STATIC + extra:
        key = mangle(t)
        if key in by_mangled and by_mangled[key] != t:
            fail("texts %r and %r have the same spelling ZN_QSTR_%s" % (by_mangled[key], t, key))
        by_mangled[key] = t
    pat = re.compile(r"\bZN_QSTR_([A-Za-z0-9_]*)")
    texts = set(extra)
    for path in sources:
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                for m in pat.finditer(line):
                    name = m.group(1)
                    if name in RESERVED:
                        continue
                    if name in by_mangled:
                        texts.add(by_mangled[name])
                        continue
                    if looks_escaped(name):
                        fail("%s:%d: ZN_QSTR_%s spells the text %r, which py/qstrdefs.h does not "
                             "declare: add Q(%s) there" % (path, lineno, name, demangle(name), demangle(name)))
                    texts.add(name)
    return texts


def write_if_changed(out_path, text):
    """Writes a generated file only when its text changes, so that what depends on it is not rebuilt."""
    old = None
    if os.path.exists(out_path):
        with open(out_path) as f:
            old = f.read()
    if old != text:
        with open(out_path + ".tmp", "w") as f:
            f.write(text)
        os.replace(out_path + ".tmp", out_path)


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_qstr.py SOURCE_LIST OUTPUT_HEADER")
    src_list, out_path = sys.argv[1], sys.argv[2]
    with open(src_list) as f:
        sources = [line.strip() for line in f if line.strip()]
    here = os.path.dirname(os.path.abspath(__file__))
    extra = read_defs(os.path.join(here, "..", "py", "qstrdefs.h"))
    texts = collect(sources, extra)
    static_set = set(STATIC)
    if len(STATIC) != 216 or len(static_set) != 216:
        fail("the static set must hold 216 distinct texts (numbers 1 to 216)")
    # The main pool is searched by binary search over bytes: sort by the UTF-8 bytes.
    main_pool = sorted((t for t in texts if t not in static_set), key=lambda t: t.encode("utf-8"))
    for t in main_pool:
        b = t.encode("utf-8")
        if len(b) > 255:
            fail("name too long: %r" % t)
        if b"\0" in b:
            fail("name holds a NUL byte: %r" % t)
    all_texts = STATIC + main_pool
    lines = [
        "// Generated by tools/gen_qstr.py from the firmware's sources. Do not edit.",
        "#pragma once",
        "#include <stddef.h>",
        "enum : size_t {",
        "    ZN_QSTR_NULL = 0,",
    ]
    for i, t in enumerate(all_texts):
        lines.append("    ZN_QSTR_%s = %d," % (mangle(t), i + 1))
    lines.append("    ZN_QSTR_NUMBER_OF = %d," % (len(all_texts) + 1))
    lines.append("};")
    lines.append("#define ZN_QSTR_STATIC_COUNT %d" % (len(STATIC) + 1))
    lines.append("#define ZN_QSTR_MAIN_POOL_COUNT %d" % len(main_pool))
    lines.append("")
    lines.append("#ifdef ZN_QSTR_DEFINE_POOL_DATA")
    lines.append("// Hashes and lengths of the static set (0 to 216) and of the main pool; the texts as")
    lines.append("// initialiser lists for the pools' inline text arrays.")

    def emit(name, macro, seq, prepend_null):
        entries = ([None] if prepend_null else []) + list(seq)
        enc = [b"" if t is None else t.encode("utf-8") for t in entries]
        hashes = [0 if t is None else qhash(b) for t, b in zip(entries, enc)]
        lines.append("static constexpr unsigned char %s_hashes[] = {" % name)
        for i in range(0, len(hashes), 24):
            lines.append("    " + ", ".join(str(h) for h in hashes[i:i + 24]) + ",")
        lines.append("};")
        lines.append("static constexpr unsigned char %s_lengths[] = {" % name)
        for i in range(0, len(enc), 24):
            lines.append("    " + ", ".join(str(len(b)) for b in enc[i:i + 24]) + ",")
        lines.append("};")
        lines.append("#define %s \\" % macro)
        for b in enc:
            lines.append("    %s, \\" % c_string(b))
        lines.append("")

    emit("zn_qstr_static_pool", "ZN_QSTR_STATIC_POOL_TEXTS", STATIC, True)
    emit("zn_qstr_main_pool", "ZN_QSTR_MAIN_POOL_TEXTS", main_pool, False)
    lines.append("#endif")
    text = "\n".join(lines) + "\n"
    write_if_changed(out_path, text)


if __name__ == "__main__":
    main()
