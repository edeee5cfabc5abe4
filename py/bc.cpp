// Decoding the code block (prelude, sizes, line table) and frame setup: binding call arguments to
// parameters with defaults, extra positional and keyword arguments, and cells.
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

size_t zn_decode_uint_value(const byte *ptr) { return zn_decode_uint(&ptr); }

const byte *zn_decode_uint_skip(const byte *ptr) {
    while ((*ptr++) & 0x80) {
    }
    return ptr;
}

void zn_encode_uint(void *env, zn_encode_uint_allocator_t allocator, size_t value) {
    // 7-bit groups, most significant first; bit 7 on every byte but the last.
    byte buf[(sizeof(size_t) * 8 + 6) / 7];
    byte *p = buf + sizeof(buf);
    do {
        *--p = value & 0x7f;
        value >>= 7;
    } while (value != 0);
    size_t n = static_cast<size_t>(buf + sizeof(buf) - p);
    byte *c = allocator(env, n);
    if (c != nullptr) {
        for (size_t i = 0; i + 1 < n; i++) {
            c[i] = p[i] | 0x80;
        }
        c[n - 1] = p[n - 1];
    }
}

// Bit b of each of the (up to 4) bytes of w, byte n giving bit n of the result. The multiply
// places the bits side by side in the top byte; no partial sum carries.
static inline size_t gather_bits1(uint32_t w, unsigned b) {
    return static_cast<size_t>((((w >> b) & 0x01010101u) * 0x01020408u) >> 24);
}
// The same for the 2-bit field at bit b, byte n giving bits 2n and 2n + 1.
static inline size_t gather_bits2(uint32_t w, unsigned b) {
    return static_cast<size_t>((((w >> b) & 0x03030303u) * 0x01041040u) >> 24);
}

// Any signature, one byte at a time from its first byte z; *ip points just after z.
ZN_NOINLINE static void decode_signature_bytewise(const byte **ip, zn_bytecode_prelude_t *prelude, byte z) {
    const byte *p = *ip;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 0x1;
    size_t A = z & 0x3;
    size_t K = 0, D = 0;
    unsigned int F = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        S |= static_cast<size_t>(z & 0x30) << (2 * n);
        E |= static_cast<size_t>(z & 0x02) << n;
        A |= static_cast<size_t>(z & 0x04) << n;
        K |= static_cast<size_t>((z >> 3) & 0x1) << n;
        D |= static_cast<size_t>(z & 0x1) << n;
        F |= static_cast<unsigned int>((z >> 6) & 0x1) << n;
    }
    prelude->n_state = S + 1;
    prelude->n_exc_stack = E;
    prelude->scope_flags = F;
    prelude->n_pos_args = A;
    prelude->n_kwonly_args = K;
    prelude->n_def_pos_args = D;
    *ip = p;
}

// A signature of three or more bytes; z is its first byte, *ip points just after it.
ZN_NOINLINE static void decode_signature_long(const byte **ip, zn_bytecode_prelude_t *prelude, byte z) {
    const byte *p = *ip;
    // The next 4 bytes side by side in one word (a code block with a longer signature has at least
    // sizes, name and one instruction after it, so they are all inside it).
    uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    uint32_t ends = ~w & 0x80808080u; // the bytes without a follow-on bit
    if (ZN_UNLIKELY(ends == 0)) {
        // More than 4 further bytes (async functions, very many parameters).
        decode_signature_bytewise(ip, prelude, z);
        return;
    }
    // Cut after the last signature byte, then gather each field from all the bytes at once.
    w &= ends ^ (ends - 1);
    *ip = p + (static_cast<unsigned>(__builtin_ctz(ends)) >> 3) + 1;
    prelude->n_state = (((z >> 3) & 0xf) | (gather_bits2(w, 4) << 4)) + 1;
    prelude->n_exc_stack = ((z >> 2) & 0x1) | (gather_bits1(w, 1) << 1);
    prelude->scope_flags = static_cast<unsigned int>(gather_bits1(w, 6));
    prelude->n_pos_args = (z & 0x3) | (gather_bits1(w, 2) << 2);
    prelude->n_kwonly_args = gather_bits1(w, 3);
    prelude->n_def_pos_args = gather_bits1(w, 0);
}

void zn_bc_decode_signature_multi(const byte **ip, zn_bytecode_prelude_t *prelude, byte z) {
    const byte *p = *ip;
    byte z1 = p[0];
    if (ZN_LIKELY((z1 & 0x80) == 0)) {
        // Two bytes, the common longer form (up to 64 state slots, 7 positional parameters,
        // defaults or flags below 2): the second byte's fields are the high bits directly.
        *ip = p + 1;
        prelude->n_state = zn_bc_sig1_n_state(z) + zn_bc_sig2_n_state_high(z1);
        prelude->n_exc_stack = zn_bc_sig1_n_exc_stack(z) | zn_bc_sig2_n_exc_stack_high(z1);
        prelude->scope_flags = (z1 >> 6) & 0x1;
        prelude->n_pos_args = zn_bc_sig1_n_pos_args(z) | zn_bc_sig2_n_pos_args_high(z1);
        prelude->n_kwonly_args = (z1 >> 3) & 0x1;
        prelude->n_def_pos_args = z1 & 0x1;
        return;
    }
    decode_signature_long(ip, prelude, z);
}

void zn_bc_decode_sizes_multi(const byte **ip, zn_bytecode_prelude_t *prelude) {
    const byte *p = *ip;
    size_t n_info = 0, n_cell = 0;
    byte z;
    unsigned n = 0;
    do {
        z = *p++;
        // Many cells make the sequence longer than the info count needs: its high parts are 0.
        n_cell |= static_cast<size_t>(z & 1) << (n & 31);
        if (n < 6) {
            n_info |= static_cast<size_t>((z >> 1) & 0x3f) << (6 * n);
        }
        ++n;
    } while (z & 0x80);
    prelude->n_info = n_info;
    prelude->n_cell = n_cell;
    *ip = p;
}

void zn_bc_decode_prelude(const byte **ip, zn_bytecode_prelude_t *prelude) {
    zn_bc_decode_signature(ip, prelude);
    zn_bc_decode_sizes(ip, prelude);
}

size_t zn_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset) {
    size_t source_line = 1;
    while (line_info < line_info_top) {
        unsigned c = *line_info;
        if (ZN_LIKELY((c & 0x80) == 0)) {
            // One byte: 5 bits of bytecode offset, 2 of line.
            unsigned b = c & 0x1f;
            if (bc_offset < b) {
                break;
            }
            bc_offset -= b;
            source_line += c >> 5;
            line_info += 1;
            continue;
        }
        // Two bytes: 4 bits of offset, 11 of line.
        if (line_info + 1 >= line_info_top) {
            break;
        }
        unsigned b = c & 0xf;
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        source_line += ((c >> 4) & 0x7) << 8 | line_info[1];
        line_info += 2;
    }
    return source_line;
}

ZN_NORETURN static void fun_pos_args_mismatch(size_t expected, size_t given) {
    zn_raise_TypeError_varg(ZN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            static_cast<int>(expected), static_cast<int>(given));
}

void zn_setup_code_state(zn_code_state_t *code_state, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const byte *ip = code_state->fun_bc->bytecode;
    zn_bytecode_prelude_t prelude;
    zn_bc_decode_signature(&ip, &prelude);
    zn_bc_setup_frame(code_state, ip, &prelude, n_args, n_kw, args);
}

void zn_bc_setup_args_general(zn_code_state_t *code_state, zn_obj_t *fastn, const byte *info,
                              const zn_bytecode_prelude_t *prelude_in, size_t n_args, size_t n_kw, const zn_obj_t *args) {
    const zn_bytecode_prelude_t &prelude = *prelude_in;
    zn_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_pos_args = prelude.n_pos_args;
    size_t n_kwonly_args = prelude.n_kwonly_args;
    size_t n_def_pos_args = prelude.n_def_pos_args;
    unsigned int scope_flags = prelude.scope_flags;

    // The slot after the keyword-only parameters takes the extra positional tuple, then the dict.
    zn_obj_t dict = ZN_OBJ_NULL;
    const zn_obj_t *kwargs = args + n_args; // the keyword pairs follow every positional argument
    size_t extra_slot = n_pos_args + n_kwonly_args;

    if (n_args > n_pos_args) {
        if ((scope_flags & ZN_SCOPE_FLAG_VARARGS) == 0) {
            fun_pos_args_mismatch(n_pos_args, n_args);
        }
        *(fastn - extra_slot) = zn_obj_new_tuple(n_args - n_pos_args, args + n_pos_args);
        n_args = n_pos_args;
    } else {
        if ((scope_flags & ZN_SCOPE_FLAG_VARARGS) != 0) {
            *(fastn - extra_slot) = zn_const_empty_tuple;
        }
        if (n_kw == 0 && (scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) == 0) {
            // Fast path: positional defaults only.
            if (n_args < n_pos_args - n_def_pos_args) {
                fun_pos_args_mismatch(n_pos_args - n_def_pos_args, n_args);
            }
            for (size_t i = n_args; i < n_pos_args; i++) {
                *(fastn - i) = self->extra_args[i - (n_pos_args - n_def_pos_args)];
            }
        }
    }
    for (size_t i = 0; i < n_args; i++) {
        *(fastn - i) = args[i];
    }
    if ((scope_flags & ZN_SCOPE_FLAG_VARARGS) != 0) {
        extra_slot += 1;
    }

    if (n_kw == 0 && (scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) == 0) {
        if (n_kwonly_args != 0) {
            zn_raise_TypeError(ZN_ERROR_TEXT("function missing keyword-only argument"));
        }
        if ((scope_flags & ZN_SCOPE_FLAG_VARKEYWORDS) != 0) {
            *(fastn - extra_slot) = zn_obj_new_dict(0);
        }
        return;
    }

    if ((scope_flags & ZN_SCOPE_FLAG_VARKEYWORDS) != 0) {
        dict = zn_obj_new_dict(n_kw);
        *(fastn - extra_slot) = dict;
    }
    // The parameter names follow the function's name in the code info.
    const byte *arg_names_start = zn_decode_uint_skip(info);
    const uint16_t *qstr_table = self->context->constants.qstr_table;
    size_t n_named = n_pos_args + n_kwonly_args;
    for (size_t i = 0; i < n_kw; i++) {
        zn_obj_t wanted = kwargs[2 * i];
        if (!zn_obj_is_qstr(wanted)) {
            wanted = ZN_OBJ_NEW_QSTR(zn_obj_str_get_qstr(wanted));
        }
        // Keys are interned: a parameter matches when its name's object word is the key's.
        const byte *arg_names = arg_names_start;
        size_t j = 0;
        while (j < n_named && wanted != ZN_OBJ_NEW_QSTR(qstr_table[zn_decode_uint(&arg_names)])) {
            j++;
        }
        if (j < n_named) {
            if (*(fastn - j) != ZN_OBJ_NULL) {
                zn_raise_TypeError_varg(ZN_ERROR_TEXT("function got multiple values for argument '%q'"),
                                        ZN_OBJ_QSTR_VALUE(wanted));
            }
            *(fastn - j) = kwargs[2 * i + 1];
            continue;
        }
        if (dict == ZN_OBJ_NULL) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("unexpected keyword argument '%q'"), ZN_OBJ_QSTR_VALUE(wanted));
        }
        zn_map_t *map = &static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(dict))->map;
        zn_map_elem_t *elem = zn_map_lookup(map, wanted, ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (elem->value != ZN_OBJ_NULL) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function got multiple values for argument '%q'"),
                                    ZN_OBJ_QSTR_VALUE(wanted));
        }
        elem->value = kwargs[2 * i + 1];
    }

    // Positional parameters from the last downward: an unbound one takes its default, or is the
    // highest-numbered missing one (nothing else is observable of a frame that fails).
    size_t n_required = n_pos_args - n_def_pos_args;
    zn_obj_t *param = fastn - n_pos_args; // one below parameter A-1
    for (size_t i = n_pos_args; i > 0; i--) {
        if (*++param == ZN_OBJ_NULL) {
            if (i <= n_required) {
                zn_raise_TypeError_varg(ZN_ERROR_TEXT("function missing required positional argument #%d"),
                                        static_cast<int>(i - 1));
            }
            *param = self->extra_args[i - 1 - n_required];
        }
    }
    // Keyword-only parameters still unbound, from the keyword-defaults dict when there is one;
    // only those need their names.
    param = fastn - n_pos_args;
    for (size_t j = n_pos_args; j < n_named; j++, param--) {
        if (*param != ZN_OBJ_NULL) {
            continue;
        }
        const byte *arg_names = arg_names_start;
        for (size_t k = 0; k < j; k++) {
            arg_names = zn_decode_uint_skip(arg_names);
        }
        zn_obj_t name = ZN_OBJ_NEW_QSTR(qstr_table[zn_decode_uint(&arg_names)]);
        zn_map_elem_t *elem = nullptr;
        if ((scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) != 0) {
            zn_obj_t kw_defaults = self->extra_args[n_def_pos_args];
            elem = zn_map_lookup(&static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(kw_defaults))->map, name, ZN_MAP_LOOKUP);
        }
        if (elem == nullptr) {
            zn_raise_TypeError_varg(ZN_ERROR_TEXT("function missing required keyword argument '%q'"),
                                    ZN_OBJ_QSTR_VALUE(name));
        }
        *param = elem->value;
    }
}

const byte *zn_bc_make_cells(zn_obj_t *fastn, const byte *ip, size_t n_cell) {
    for (; n_cell > 0; n_cell--) {
        size_t local_num = *ip++;
        *(fastn - local_num) = zn_obj_new_cell(*(fastn - local_num));
    }
    return ip;
}
