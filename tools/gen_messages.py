#!/usr/bin/env python3
"""Generates the compressed message table from the firmware's sources.

Every product message is written in the sources as ZN_ERROR_TEXT("text") (one string literal, or
adjacent literals). This script collects the texts, chooses a dictionary of frequent words, builds
three canonical Huffman code tables (the table for each symbol is chosen by the class of the byte
before it) and writes genhdr/messages.generated.h with:
  - one compressed constant per text: a length byte (UTF-8 bytes of the text) and the bit stream;
  - the sorted texts, so that ZN_ERROR_TEXT("text") is a compile-time lookup (a text missing from
    the table fails the build);
  - under ZN_MESSAGES_DEFINE_TABLES, the decoder's tables (for the decoder only);
  - under ZN_MESSAGES_DEFINE_TEST_TABLE, (text, compressed) pairs for the round-trip test.

Symbols: 1 = escape for an interned string (11-bit number follows), 128..235 = dictionary word
(symbol - 128), anything else = a character (code points 0x04..0x7f and 0xec..0xff).
Interned-string references use the fixed static pool only (numbers 1..216), whose numbers never
change; the generated header checks each one against the interned-string enumeration.

Usage: gen_messages.py SOURCE_LIST OUTPUT_HEADER
"""
import heapq
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_qstr  # noqa: E402  (static pool texts and name mangling)

MAX_CODE_LEN = 13
MAX_WORDS = 108
MIN_WORD, MAX_WORD = 2, 11
SYMBOL_QSTR = 1
WORD_BASE = 128
QSTR_BITS = 11
N_TABLES = 3

# Class of the previous output byte -> table.
CLASS_MAP = [0, 1, 1, 2, 2, 2, 1]


def byte_class(b):
    if b is None or b == 0x20:
        return 0
    if 0x61 <= b <= 0x7A:
        return 1
    if 0x41 <= b <= 0x5A:
        return 2
    if 0x30 <= b <= 0x39:
        return 3
    if b == 0x25:
        return 5
    if b & 0x80:
        return 6
    return 4


def fail(msg):
    sys.exit("gen_messages: " + msg)


# ---- Scanning -------------------------------------------------------------------------------

STR_LIT = r'"(?:[^"\\\n]|\\.)*"'
CALL_RE = re.compile(r'\bZN_ERROR_TEXT\s*\(\s*((?:' + STR_LIT + r'\s*)+)\)')
LIT_RE = re.compile(STR_LIT)


def unescape(body, where):
    """C string-literal body -> bytes (sources are UTF-8)."""
    out = bytearray()
    i = 0
    n = len(body)
    simple = {'n': 10, 't': 9, 'r': 13, 'a': 7, 'b': 8, 'f': 12, 'v': 11, '\\': 92, '"': 34,
              "'": 39, '?': 63}
    while i < n:
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        i += 1
        if i >= n:
            fail("%s: bad escape" % where)
        c = body[i]
        if c in simple:
            out.append(simple[c])
            i += 1
        elif c in '01234567':
            j = i
            while j < n and j < i + 3 and body[j] in '01234567':
                j += 1
            v = int(body[i:j], 8)
            if v > 255:
                fail("%s: octal escape out of range" % where)
            out.append(v)
            i = j
        elif c == 'x':
            j = i + 1
            while j < n and body[j] in '0123456789abcdefABCDEF':
                j += 1
            if j == i + 1:
                fail("%s: bad \\x escape" % where)
            v = int(body[i + 1:j], 16)
            if v > 255:
                fail("%s: \\x escape out of range" % where)
            out.append(v)
            i = j
        elif c in 'uU':
            k = 4 if c == 'u' else 8
            h = body[i + 1:i + 1 + k]
            if len(h) != k or not all(ch in '0123456789abcdefABCDEF' for ch in h):
                fail("%s: bad \\%s escape" % (where, c))
            out += chr(int(h, 16)).encode('utf-8')
            i += 1 + k
        else:
            fail("%s: unknown escape \\%s" % (where, c))
    return bytes(out)


def collect(sources):
    texts = set()
    for path in sources:
        if not os.path.exists(path):
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            src = f.read()
        for m in CALL_RE.finditer(src):
            where = "%s:%d" % (path, src.count('\n', 0, m.start()) + 1)
            data = b''.join(unescape(lit[1:-1], where) for lit in LIT_RE.findall(m.group(1)))
            texts.add((data, where))
    by_text = {}
    for data, where in sorted(texts):
        by_text.setdefault(data, where)
    return by_text


# ---- Symbols --------------------------------------------------------------------------------

def text_chars(data, where):
    """Decode a text into (symbol, byte length) characters, refusing what can't be encoded."""
    if len(data) > 255:
        fail("%s: message longer than 255 bytes" % where)
    try:
        s = data.decode('utf-8')
    except UnicodeDecodeError:
        fail("%s: message is not valid UTF-8" % where)
    chars = []
    for ch in s:
        cp = ord(ch)
        if cp < 0x80:
            if cp in (0, 1, 2, 3):
                fail("%s: control character %d can't be stored in a message" % (where, cp))
            chars.append(cp)
        elif 0xEC <= cp <= 0xFF:
            chars.append(cp)
        else:
            fail("%s: character U+%04X can't be stored in a message" % (where, cp))
    return chars


def choose_words(texts):
    """Pick up to MAX_WORDS frequent ASCII words (2..11 bytes) by estimated saving."""
    counts = {}
    word_re = re.compile(rb"[A-Za-z_]{2,11}")
    for data in texts:
        for m in word_re.finditer(data):
            w = m.group(0)
            counts[w] = counts.get(w, 0) + 1
            # A word with the following space is often just as frequent.
            end = m.end()
            if end < len(data) and data[end:end + 1] == b' ' and len(w) < MAX_WORD:
                ws = w + b' '
                counts[ws] = counts.get(ws, 0) + 1
    scored = []
    for w, c in counts.items():
        # Roughly 5 bits a plain character, 7 bits a word code; the stored bytes cost 8 bits each.
        saving = c * (len(w) * 5 - 7) - len(w) * 8
        if saving > 0 and c >= 2:
            scored.append((-saving, w))
    scored.sort()
    chosen = []
    for _, w in scored:
        # Skip a "word " form when the bare word is already in, and vice versa.
        if w.endswith(b' ') and w[:-1] in chosen:
            continue
        if (w + b' ') in chosen:
            continue
        chosen.append(w)
        if len(chosen) == MAX_WORDS:
            break
    chosen.sort(key=lambda w: (len(w), w))
    return chosen


def static_qstrs():
    """Static-pool texts usable as references: text bytes -> (number, mangled name)."""
    out = {}
    for i, t in enumerate(gen_qstr.STATIC):
        number = i + 1
        b = t.encode('utf-8')
        if len(b) < 4 or number >= (1 << QSTR_BITS):
            continue
        out[b] = (number, gen_qstr.mangle(t))
    return out


def tokens_at(data, i, word_index, qstrs, max_qlen):
    """Candidate tokens starting at byte i: (symbol, byte length, extra bits, qstr number)."""
    toks = []
    for L in range(MIN_WORD, min(MAX_WORD, len(data) - i) + 1):
        w = data[i:i + L]
        idx = word_index.get(w)
        if idx is not None:
            toks.append((WORD_BASE + idx, L, 0, None))
    # An interned name only as a whole identifier, so the text around it stays readable.
    if i == 0 or not (chr(data[i - 1]).isalnum() or data[i - 1] == 0x5F):
        for L in range(4, min(max_qlen, len(data) - i) + 1):
            w = data[i:i + L]
            if w in qstrs:
                j = i + L
                if j == len(data) or not (chr(data[j]).isalnum() or data[j] == 0x5F):
                    toks.append((SYMBOL_QSTR, L, QSTR_BITS, qstrs[w][0]))
    return toks


def parse(data, where, word_index, qstrs, max_qlen, costs, present_only=False):
    """Cheapest split of one text into symbols, given per-table code lengths (costs)."""
    chars = text_chars(data, where)
    # Byte offset of each character.
    char_at = {}
    off = 0
    for cp in chars:
        L = 1 if cp < 0x80 else 2
        char_at[off] = (cp, L)
        off += L
    n = len(data)
    INF = float('inf')
    best = [INF] * (n + 1)
    choice = [None] * (n + 1)
    best[n] = 0
    for i in range(n - 1, -1, -1):
        if i not in char_at:
            continue  # inside a two-byte character
        table = CLASS_MAP[byte_class(data[i - 1] if i > 0 else None)]
        cost_t = costs[table]
        cp, L = char_at[i]
        cands = [(cp, L, 0, None)] + tokens_at(data, i, word_index, qstrs, max_qlen)
        for sym, L, extra, q in cands:
            if present_only and sym not in cost_t and (sym == SYMBOL_QSTR or sym >= WORD_BASE and sym < 0xEC):
                continue
            c = cost_t.get(sym, 20) + extra + best[i + L]
            if c < best[i]:
                best[i] = c
                choice[i] = (sym, L, q, table)
    out = []
    i = 0
    while i < n:
        sym, L, q, table = choice[i]
        out.append((table, sym, q))
        i += L
    return out


def huffman_lengths(freq):
    """Code lengths (<= MAX_CODE_LEN) for a {symbol: count} map."""
    if not freq:
        return {}
    if len(freq) == 1:
        return {next(iter(freq)): 1}
    f = dict(freq)
    while True:
        heap = [(c, k, (s,)) for k, (s, c) in enumerate(sorted(f.items()))]
        heapq.heapify(heap)
        depth = {s: 0 for s in f}
        k = len(heap)
        while len(heap) > 1:
            c1, _, s1 = heapq.heappop(heap)
            c2, _, s2 = heapq.heappop(heap)
            for s in s1 + s2:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, k, s1 + s2))
            k += 1
        if max(depth.values()) <= MAX_CODE_LEN:
            return depth
        f = {s: max(1, c // 2) for s, c in f.items()}


def canonical(lengths):
    """Canonical codes: (counts per length 1..13, ordered symbols, {symbol: (code, len)})."""
    counts = [0] * MAX_CODE_LEN
    for L in lengths.values():
        counts[L - 1] += 1
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    prev_len = 0
    for s in order:
        L = lengths[s]
        if prev_len:
            code = (code + 1) << (L - prev_len)
        else:
            code = 0
        codes[s] = (code, L)
        prev_len = L
    return counts, order, codes


def encode(symbols, codes_per_table):
    bits = []
    for table, sym, q in symbols:
        code, L = codes_per_table[table][sym]
        bits.extend((code >> (L - 1 - k)) & 1 for k in range(L))
        if sym == SYMBOL_QSTR:
            bits.extend((q >> (QSTR_BITS - 1 - k)) & 1 for k in range(QSTR_BITS))
    while len(bits) % 8:
        bits.append(0)
    out = bytearray()
    for k in range(0, len(bits), 8):
        v = 0
        for b in bits[k:k + 8]:
            v = (v << 1) | b
        out.append(v)
    return bytes(out)


def build(by_text):
    texts = sorted(by_text)  # sorted by bytes: the compile-time lookup is a binary search
    words = choose_words(texts)
    word_index = {w: k for k, w in enumerate(words)}
    qstrs = static_qstrs()
    max_qlen = max((len(b) for b in qstrs), default=0)
    # Start with flat costs, then refine the split and the codes together a few rounds.
    costs = [dict() for _ in range(N_TABLES)]
    for t in range(N_TABLES):
        for s in list(range(4, 128)) + list(range(0xEC, 0x100)):
            costs[t][s] = 6
        for k in range(len(words)):
            costs[t][WORD_BASE + k] = 7
        costs[t][SYMBOL_QSTR] = 7
    for _ in range(3):
        parsed = [parse(d, by_text[d], word_index, qstrs, max_qlen, costs) for d in texts]
        freq = [dict() for _ in range(N_TABLES)]
        for syms in parsed:
            for table, sym, _q in syms:
                freq[table][sym] = freq[table].get(sym, 0) + 1
        lengths = [huffman_lengths(f) for f in freq]
        costs = [dict(L) for L in lengths]
    # Final split with exactly the codes built from the last frequencies.
    while True:
        tables = [canonical(L) for L in lengths]
        codes = [t[2] for t in tables]
        exact = [dict((s, c[1]) for s, c in codes[t].items()) for t in range(N_TABLES)]
        parsed = [parse(d, by_text[d], word_index, qstrs, max_qlen, exact, True) for d in texts]
        missing = False
        freq = [dict() for _ in range(N_TABLES)]
        for syms in parsed:
            for table, sym, _q in syms:
                freq[table][sym] = freq[table].get(sym, 0) + 1
                if sym not in codes[table]:
                    missing = True
        if not missing:
            break
        # Only plain characters can be missing here; they are added and the split is redone.
        lengths = [huffman_lengths(f) for f in freq]
    used_words = set()
    for syms in parsed:
        for _t, sym, _q in syms:
            if sym >= WORD_BASE:
                used_words.add(sym)
    compressed = []
    used_qstrs = set()
    for d, syms in zip(texts, parsed):
        compressed.append(bytes([len(d)]) + encode(syms, codes))
        for _t, sym, q in syms:
            if sym == SYMBOL_QSTR:
                used_qstrs.add(q)
    return texts, words, tables, compressed, used_qstrs


def emit(texts, words, tables, compressed, used_qstrs):
    qname = {}
    for i, t in enumerate(gen_qstr.STATIC):
        qname[i + 1] = gen_qstr.mangle(t)
    L = []
    L.append("// Generated by tools/gen_messages.py from the firmware's sources. Do not edit.")
    L.append("// Include guards rather than #pragma once: the table sections below may be asked for by a")
    L.append("// later inclusion (the decoder and the round-trip test define their macro first or later).")
    L.append("#ifndef ZN_MESSAGES_GENERATED_H")
    L.append("#define ZN_MESSAGES_GENERATED_H")
    L.append("#include <stddef.h>")
    L.append("#include <stdint.h>")
    L.append("#include \"py/qstr.h\"")
    L.append("")
    L.append("#define ZN_MESSAGES_COUNT %d" % len(texts))
    L.append("")
    for q in sorted(used_qstrs):
        L.append("static_assert(ZN_QSTR_%s == %d, \"message table: interned-string number changed\");"
                 % (qname[q], q))
    L.append("")
    L.append("namespace zn_messages {")
    for k, c in enumerate(compressed):
        body = ", ".join("0x%02x" % b for b in c[1:])
        L.append("inline constexpr compressed_string m%d = {%d, {%s}};" % (k, c[0], body))
    L.append("")
    L.append("inline constexpr const char *const texts[] = {")
    for d in texts:
        L.append("    %s," % gen_qstr.c_string(d))
    if not texts:
        L.append("    \"\",")
    L.append("};")
    L.append("inline constexpr const compressed_string *const compressed[] = {")
    for k in range(len(texts)):
        L.append("    &m%d," % k)
    if not texts:
        L.append("    nullptr,")
    L.append("};")
    L.append("")
    L.append("// Reached only when a text is not in the table: not constexpr, so the build fails here.")
    L.append("const compressed_string *message_text_not_in_generated_table(const char *text);")
    L.append("")
    L.append("consteval int compare(const char *a, const char *b) {")
    L.append("    for (;; ++a, ++b) {")
    L.append("        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);")
    L.append("        if (ca != cb) {")
    L.append("            return ca < cb ? -1 : 1;")
    L.append("        }")
    L.append("        if (ca == 0) {")
    L.append("            return 0;")
    L.append("        }")
    L.append("    }")
    L.append("}")
    L.append("")
    L.append("consteval const compressed_string *lookup(const char *text) {")
    L.append("    size_t lo = 0, hi = ZN_MESSAGES_COUNT;")
    L.append("    while (lo < hi) {")
    L.append("        size_t mid = lo + (hi - lo) / 2;")
    L.append("        int c = compare(text, texts[mid]);")
    L.append("        if (c == 0) {")
    L.append("            return compressed[mid];")
    L.append("        }")
    L.append("        if (c < 0) {")
    L.append("            hi = mid;")
    L.append("        } else {")
    L.append("            lo = mid + 1;")
    L.append("        }")
    L.append("    }")
    L.append("    return message_text_not_in_generated_table(text);")
    L.append("}")
    L.append("} // namespace zn_messages")
    L.append("")
    L.append("#define ZN_ERROR_TEXT(text) (zn_messages::lookup(text))")
    L.append("#endif // ZN_MESSAGES_GENERATED_H")
    L.append("")
    L.append("#if defined(ZN_MESSAGES_DEFINE_TABLES) && !defined(ZN_MESSAGES_TABLES_DEFINED)")
    L.append("#define ZN_MESSAGES_TABLES_DEFINED")
    L.append("namespace zn_messages {")
    L.append("constexpr uint8_t class_map[7] = {%s};" % ", ".join(str(c) for c in CLASS_MAP))
    L.append("constexpr uint8_t lengths[%d][%d] = {" % (N_TABLES, MAX_CODE_LEN))
    for counts, _o, _c in tables:
        L.append("    {%s}," % ", ".join(str(c) for c in counts))
    L.append("};")
    offsets = [0]
    values = []
    for _counts, order, _c in tables:
        values.extend(order)
        offsets.append(len(values))
    L.append("constexpr uint16_t values_offset[%d] = {%s};" % (N_TABLES + 1, ", ".join(str(o) for o in offsets)))
    L.append("constexpr uint8_t values[%d] = {" % max(1, len(values)))
    for k in range(0, len(values), 16):
        L.append("    %s," % ", ".join(str(v) for v in values[k:k + 16]))
    if not values:
        L.append("    0,")
    L.append("};")
    wlen = [0] * (MAX_WORD - MIN_WORD + 1)
    for w in words:
        wlen[len(w) - MIN_WORD] += 1
    L.append("constexpr uint8_t wlencount[%d] = {%s};" % (len(wlen), ", ".join(str(c) for c in wlen)))
    L.append("constexpr size_t n_words = %d;" % len(words))
    allw = b"".join(words)
    L.append("constexpr char words[%d] = %s;" % (len(allw) + 1, gen_qstr.c_string(allw)))
    L.append("} // namespace zn_messages")
    L.append("#endif")
    L.append("")
    L.append("#if defined(ZN_MESSAGES_DEFINE_TEST_TABLE) && !defined(ZN_MESSAGES_TEST_TABLE_DEFINED)")
    L.append("#define ZN_MESSAGES_TEST_TABLE_DEFINED")
    L.append("// Every text with its compressed form (for the round-trip test only).")
    L.append("namespace zn_messages {")
    L.append("constexpr size_t text_lengths[] = {%s};" % (", ".join(str(len(d)) for d in texts) or "0"))
    L.append("} // namespace zn_messages")
    L.append("#endif")
    return "\n".join(L) + "\n"


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_messages.py SOURCE_LIST OUTPUT_HEADER")
    src_list, out_path = sys.argv[1], sys.argv[2]
    with open(src_list) as f:
        sources = [line.strip() for line in f if line.strip()]
    by_text = collect(sources)
    texts, words, tables, compressed, used_qstrs = build(by_text)
    # Self-check: decode every message with the tables just built.
    check(texts, words, tables, compressed)
    text = emit(texts, words, tables, compressed, used_qstrs)
    gen_qstr.write_if_changed(out_path, text)


def check(texts, words, tables, compressed):
    """Decode each message exactly as the firmware does and compare."""
    qtext = {i + 1: t.encode('utf-8') for i, t in enumerate(gen_qstr.STATIC)}
    for d, c in zip(texts, compressed):
        n = c[0]
        bits = []
        for b in c[1:]:
            bits.extend((b >> (7 - k)) & 1 for k in range(8))
        pos = 0
        out = bytearray()

        def nextbit():
            nonlocal pos
            if pos >= len(bits):
                fail("self-check: bit stream overrun for %r" % d)
            v = bits[pos]
            pos += 1
            return v
        while len(out) < n:
            t = CLASS_MAP[byte_class(out[-1] if out else None)]
            counts, order, _codes = tables[t]
            code = 0
            mx = counts[0]
            searched = counts[0]
            i = 0
            while True:
                code = code * 2 + nextbit()
                i += 1
                if code < mx:
                    break
                mx = 2 * mx + counts[i]
                searched += counts[i]
            sym = order[searched - mx + code]
            if sym == SYMBOL_QSTR:
                q = 0
                for _ in range(QSTR_BITS):
                    q = q * 2 + nextbit()
                out += qtext[q]
            elif WORD_BASE <= sym < WORD_BASE + len(words):
                out += words[sym - WORD_BASE]
            else:
                out += chr(sym).encode('utf-8')
        if bytes(out) != d:
            fail("self-check failed for %r: got %r" % (d, bytes(out)))


if __name__ == "__main__":
    main()
