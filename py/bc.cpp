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

void zn_bc_decode_signature(const byte **ip, zn_bytecode_prelude_t *prelude) {
    const byte *p = *ip;
    byte z = *p++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 0x1;
    size_t A = z & 0x3;
    if (!(z & 0x80)) {
        // One byte: the common small function without keyword-only parameters or defaults.
        prelude->n_state = S + 1;
        prelude->n_exc_stack = E;
        prelude->scope_flags = 0;
        prelude->n_pos_args = A;
        prelude->n_kwonly_args = 0;
        prelude->n_def_pos_args = 0;
        *ip = p;
        return;
    }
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

void zn_bc_decode_sizes(const byte **ip, zn_bytecode_prelude_t *prelude) {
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
        size_t b, l;
        byte c = *line_info;
        if ((c & 0x80) == 0) {
            b = c & 0x1f;
            l = (c >> 5) & 0x3;
            line_info += 1;
        } else {
            if (line_info + 1 >= line_info_top) {
                break;
            }
            b = c & 0xf;
            l = (static_cast<size_t>((c >> 4) & 0x7) << 8) | line_info[1];
            line_info += 2;
        }
        if (bc_offset >= b) {
            bc_offset -= b;
            source_line += l;
        } else {
            break;
        }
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
    zn_setup_code_state_from_signature(code_state, ip, &prelude, n_args, n_kw, args);
}

void zn_setup_code_state_from_signature(zn_code_state_t *code_state, const byte *ip, zn_bytecode_prelude_t *prelude_in,
                                        size_t n_args, size_t n_kw, const zn_obj_t *args) {
    zn_obj_fun_bc_t *self = code_state->fun_bc;
    zn_bytecode_prelude_t &prelude = *prelude_in;
    zn_bc_decode_sizes(&ip, &prelude);
    size_t n_state = code_state->n_state;
    size_t n_pos_args = prelude.n_pos_args;
    size_t n_kwonly_args = prelude.n_kwonly_args;
    size_t n_def_pos_args = prelude.n_def_pos_args;
    unsigned int scope_flags = prelude.scope_flags;

    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Local n is state[n_state - 1 - n].
    zn_obj_t *code_state_state = code_state->state;
    zn_obj_t *fastn = code_state_state + n_state - 1;
    memset(code_state_state, 0, n_state * sizeof(zn_obj_t));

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

    if (n_kw > 0 || (scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) != 0) {
        if ((scope_flags & ZN_SCOPE_FLAG_VARKEYWORDS) != 0) {
            dict = zn_obj_new_dict(n_kw);
            *(fastn - extra_slot) = dict;
        }
        // The parameter names follow the function's name in the code info.
        const byte *info = ip;
        zn_decode_uint(&info);
        const uint16_t *qstr_table = self->context->constants.qstr_table;
        for (size_t i = 0; i < n_kw; i++) {
            zn_obj_t wanted = kwargs[2 * i];
            if (!zn_obj_is_qstr(wanted)) {
                wanted = ZN_OBJ_NEW_QSTR(zn_obj_str_get_qstr(wanted));
            }
            const byte *arg_names = info;
            bool matched = false;
            for (size_t j = 0; j < n_pos_args + n_kwonly_args; j++) {
                size_t name_index = zn_decode_uint(&arg_names);
                if (wanted == ZN_OBJ_NEW_QSTR(qstr_table[name_index])) {
                    if (*(fastn - j) != ZN_OBJ_NULL) {
                        zn_raise_TypeError_varg(ZN_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                ZN_OBJ_QSTR_VALUE(wanted));
                    }
                    *(fastn - j) = kwargs[2 * i + 1];
                    matched = true;
                    break;
                }
            }
            if (matched) {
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

        // Positional defaults, from the last parameter downward.
        const zn_obj_t *d = &self->extra_args[n_def_pos_args - 1];
        for (size_t i = n_pos_args; i > n_pos_args - n_def_pos_args; i--, d--) {
            if (*(fastn - (i - 1)) == ZN_OBJ_NULL) {
                *(fastn - (i - 1)) = *d;
            }
        }
        // Every positional parameter without a default must now be bound.
        for (size_t i = n_pos_args - n_def_pos_args; i > 0; i--) {
            if (*(fastn - (i - 1)) == ZN_OBJ_NULL) {
                zn_raise_TypeError_varg(ZN_ERROR_TEXT("function missing required positional argument #%d"),
                                        static_cast<int>(i - 1));
            }
        }
        // Keyword-only parameters, from the keyword-defaults dict when there is one.
        const byte *arg_names = info;
        for (size_t j = 0; j < n_pos_args; j++) {
            zn_decode_uint(&arg_names);
        }
        for (size_t j = n_pos_args; j < n_pos_args + n_kwonly_args; j++) {
            size_t name_index = zn_decode_uint(&arg_names);
            if (*(fastn - j) != ZN_OBJ_NULL) {
                continue;
            }
            zn_obj_t name = ZN_OBJ_NEW_QSTR(qstr_table[name_index]);
            zn_map_elem_t *elem = nullptr;
            if ((scope_flags & ZN_SCOPE_FLAG_DEFKWARGS) != 0) {
                zn_obj_t kw_defaults = self->extra_args[n_def_pos_args];
                elem = zn_map_lookup(&static_cast<zn_obj_dict_t *>(ZN_OBJ_TO_PTR(kw_defaults))->map, name, ZN_MAP_LOOKUP);
            }
            if (elem == nullptr) {
                zn_raise_TypeError_varg(ZN_ERROR_TEXT("function missing required keyword argument '%q'"),
                                        ZN_OBJ_QSTR_VALUE(name));
            }
            *(fastn - j) = elem->value;
        }
    } else {
        if (n_kwonly_args != 0) {
            zn_raise_TypeError(ZN_ERROR_TEXT("function missing keyword-only argument"));
        }
        if ((scope_flags & ZN_SCOPE_FLAG_VARKEYWORDS) != 0) {
            *(fastn - extra_slot) = zn_obj_new_dict(0);
        }
    }

    // Skip the code info, then turn the cell locals into cells.
    ip += prelude.n_info;
    for (size_t n = prelude.n_cell; n > 0; n--) {
        size_t local_num = *ip++;
        *(fastn - local_num) = zn_obj_new_cell(*(fastn - local_num));
    }
    code_state->ip = ip;
}
