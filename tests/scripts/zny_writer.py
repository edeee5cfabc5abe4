"""A small writer of compiled-module (.zny) files for the loader tests, following the file format
byte for byte: header "V", version 6, the interned-string table, the constant objects and the
nested raw codes with hand-assembled code blocks."""


def uint(v):
    """A var-uint: 7-bit groups, most significant first, bit 7 on every byte but the last."""
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def header(version=6, flags=0, small_int_bits=31, magic=b"V"):
    return magic + bytes([version, flags, small_int_bits])


def qstr_new(text):
    data = text.encode()
    return uint(len(data) << 1) + data + b"\x00"


def qstr_static(number):
    return uint((number << 1) | 1)


# Constant objects.
def obj_none():
    return b"\x01"


def obj_false():
    return b"\x02"


def obj_true():
    return b"\x03"


def obj_ellipsis():
    return b"\x04"


def obj_str(text):
    data = text.encode()
    return b"\x05" + uint(len(data)) + data + b"\x00"


def obj_bytes(data):
    return b"\x06" + uint(len(data)) + data + b"\x00"


def obj_text(kind, text):
    return bytes([kind]) + uint(len(text)) + text.encode()


def obj_int(v):
    return obj_text(7, str(v))


def obj_float(text):
    return obj_text(8, text)


def obj_complex(text):
    return obj_text(9, text)


def obj_tuple(*items):
    return b"\x0a" + uint(len(items)) + b"".join(items)


def signature(S, E=0, F=0, A=0, K=0, D=0):
    """The prelude signature: first byte xSSSSEAA, further bytes xFSSKAED."""
    out = [((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3)]
    S >>= 4
    E >>= 1
    A >>= 2
    while S or E or F or A or K or D:
        z = ((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1)
        out[-1] |= 0x80
        out.append(z)
        S >>= 2
        E >>= 1
        F >>= 1
        A >>= 1
        K >>= 1
        D >>= 1
    return bytes(out)


def sizes(n_info, n_cell=0):
    """Prelude sizes: bytes xIIIIIIC."""
    out = [((n_info & 0x3F) << 1) | (n_cell & 1)]
    n_info >>= 6
    n_cell >>= 1
    while n_info or n_cell:
        out[-1] |= 0x80
        out.append(((n_info & 0x3F) << 1) | (n_cell & 1))
        n_info >>= 6
        n_cell >>= 1
    return bytes(out)


def code_block(sig, name_index, param_indexes, bytecode, lines=b""):
    info = uint(name_index) + b"".join(uint(i) for i in param_indexes) + lines
    return sig + sizes(len(info)) + info + bytecode


def raw_code(block, children=None, kind=0):
    has_children = children is not None
    out = uint((len(block) << 3) | (4 if has_children else 0) | kind) + block
    if has_children:
        out += uint(len(children)) + b"".join(children)
    return out


def zny(qstrs, objs, rc, hdr=None):
    return (hdr if hdr is not None else header()) + uint(len(qstrs)) + uint(len(objs)) + b"".join(qstrs) + b"".join(objs) + rc


# Opcodes used by the hand-assembled code.
LOAD_CONST_OBJ = 0x23
LOAD_CONST_NONE = 0x51
STORE_NAME = 0x16
MAKE_FUNCTION = 0x32
RETURN_VALUE = 0x63
YIELD_VALUE = 0x67
POP_TOP = 0x59
LOAD_FAST_0 = 0xB0
BINARY_OP_MULTIPLY = 0xD7 + 29


def small_int(v):
    """LOAD_CONST_SMALL_INT_MULTI for -16..47."""
    return bytes([0x80 + v])
