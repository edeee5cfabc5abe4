// The bytecode emitter.
#include "py/emitbc.h"
#include "py/bc.h"
#include "py/runtime.h"
#include "py/state.h"

#include <assert.h>
#include <math.h>

// Consistency checks that only the compiler's own faults can trip; skipped once a compile error
// has been recorded, because the rest of that pass is discarded.
#define EMIT_ASSERT(emit, cond) assert((emit)->lax || (cond))

// ---- The module's name and constant tables ----

void zn_emit_common_init(zn_emit_common_t *ec, qstr source_file) {
    // Zeroing leaves the constant list with no storage and no capacity, so the first constant
    // added is what allocates it.
    memset(ec, 0, sizeof(*ec));
    zn_map_init(&ec->qstr_map, 1);
    // The source file name always has index 0.
    zn_map_lookup(&ec->qstr_map, ZN_OBJ_NEW_QSTR(source_file), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ZN_OBJ_NEW_SMALL_INT(0);
}

// Gives a name its index in the module-wide table, adding it on first use. Entries stay in the map
// between passes, so a name met again in a later pass gets the same index back.
size_t zn_emit_common_use_qstr(zn_emit_common_t *ec, qstr qst) {
    if (ec->pass == ZN_PASS_SCOPE) {
        // Indexes are fixed from the stack-size pass on; the scope pass only counts.
        return 0;
    }
    zn_map_elem_t *elem = zn_map_lookup(&ec->qstr_map, ZN_OBJ_NEW_QSTR(qst), ZN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry that the lookup has just added. That entry is already counted in
    // used, hence the minus one: with the source file at 0, the next new name makes used 2 and
    // gets index 1.
    if (elem->value == ZN_OBJ_NULL) {
        elem->value = ZN_OBJ_NEW_SMALL_INT(ec->qstr_map.used - 1);
    }
    return ZN_OBJ_SMALL_INT_VALUE(elem->value);
}

// Decides whether two constants may share one table slot. Ordinary equality is too loose for this,
// because 1, 1.0 and True compare equal in the language yet must load as different objects.
bool zn_emit_const_strictly_equal(zn_obj_t a, zn_obj_t b) {
    // Nested constant tuples recurse here.
    zn_cstack_check();
    // Floats are handled before the identity test below; otherwise a NaN object would match itself
    // there.
    if (zn_obj_is_float(a) || zn_obj_is_float(b)) {
        if (!zn_obj_is_float(a) || !zn_obj_is_float(b)) {
            return false;
        }
        zn_float_t fa = zn_obj_float_get(a), fb = zn_obj_float_get(b);
        // Every NaN takes its own slot; zeros only match a zero of the same sign.
        return fa == fb && signbit(fa) == signbit(fb);
    }
    if (a == b) {
        return true;
    }
    // Values of different types keep separate slots even when they compare equal, as 1 and True
    // do.
    const zn_obj_type_t *ta = zn_obj_get_type(a);
    if (ta != zn_obj_get_type(b)) {
        return false;
    }
    // Items are compared with the same strict rule, so (1, 0.0) and (1, -0.0) stay apart, as do
    // (1,) and (1.0,).
    if (ta == &zn_type_tuple) {
        const zn_obj_tuple_t *x = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(a));
        const zn_obj_tuple_t *y = static_cast<const zn_obj_tuple_t *>(ZN_OBJ_TO_PTR(b));
        if (x->len != y->len) {
            return false;
        }
        for (size_t i = 0; i < x->len; i++) {
            if (!zn_emit_const_strictly_equal(x->items[i], y->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (ta == &zn_type_complex) {
        zn_float_t ar, ai, br, bi;
        zn_obj_complex_get(a, &ar, &ai);
        zn_obj_complex_get(b, &br, &bi);
        return ar == br && ai == bi && signbit(ar) == signbit(br) && signbit(ai) == signbit(bi);
    }
    return zn_obj_equal(a, b);
}

// Finds a strictly equal constant by a linear search, or appends the object, and returns its
// position. Positions do not move once given out, so bytecode operands can refer to them.
size_t zn_emit_common_use_const_obj(zn_emit_common_t *ec, zn_obj_t obj) {
    if (ec->pass == ZN_PASS_SCOPE) {
        return 0;
    }
    for (size_t i = 0; i < ec->const_obj_len; i++) {
        if (zn_emit_const_strictly_equal(ec->const_obj_list[i], obj)) {
            return i;
        }
    }
    if (ec->const_obj_len >= ec->const_obj_alloc) {
        size_t new_alloc = ec->const_obj_alloc + 8;
        // Growing may move the list, so the returned pointer replaces the old one before the new
        // capacity is recorded.
        ec->const_obj_list = m_renew(zn_obj_t, ec->const_obj_list, ec->const_obj_alloc, new_alloc);
        ec->const_obj_alloc = new_alloc;
    }
    ec->const_obj_list[ec->const_obj_len] = obj;
    return ec->const_obj_len++;
}

// ---- Management ----

emit_t *emit_bc_new(zn_emit_common_t *emit_common) {
    // The zeroed block leaves label_offsets null, which start_pass tests before it fills the label
    // table.
    emit_t *emit = static_cast<emit_t *>(m_malloc0(sizeof(emit_t)));
    emit->emit_common = emit_common;
    return emit;
}

// Must run before any pass that places or reads labels, since those index this table. The table's
// contents are not set here: the stack-size pass fills it.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // Offsets only: not scanned by the collector.
    size_t bytes;
    // A wrapped product would give a table smaller than max_num_labels promises, so it is reported
    // as a failed allocation instead.
    if (__builtin_mul_overflow(max_num_labels, sizeof(size_t), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    emit->label_offsets = static_cast<size_t *>(m_malloc_without_collect(bytes == 0 ? sizeof(size_t) : bytes));
}

// The code block is not released here: end_pass passes code_base to zn_emit_glue_assign_bytecode,
// and the raw code goes on using it.
void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit);
}

// ---- Writing ----

static byte *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    // Passes before the emit pass only count. Callers still store their bytes, so they get a
    // scratch buffer that each request overwrites; a request must fit in it.
    if (emit->pass < ZN_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    assert(emit->code_info_offset + n <= emit->code_info_size);
    byte *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return c;
}

// Adapts the writer to the callback shape zn_encode_uint expects. The encoder asks for its space
// through this call, so the same code both counts and writes.
static byte *emit_code_info_alloc(void *env, size_t n) {
    return emit_get_cur_to_write_code_info(static_cast<emit_t *>(env), n);
}

static void emit_write_code_info_byte(emit_t *emit, byte b) {
    *emit_get_cur_to_write_code_info(emit, 1) = b;
}

static void emit_write_code_info_uint(emit_t *emit, zn_uint_t val) {
    zn_encode_uint(emit, emit_code_info_alloc, val);
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    emit_write_code_info_uint(emit, zn_emit_common_use_qstr(emit->emit_common, qst));
}

static byte *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    // Unreachable instructions are neither counted nor stored. Suppression follows the same jumps
    // and labels in every pass, which keeps the passes in step.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < ZN_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    assert(emit->bytecode_offset + n <= emit->bytecode_size);
    // Bytecode starts after the whole code info, at the size found by the previous pass. The
    // running code info offset would not do, because line entries are still being added while
    // instructions are written.
    byte *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return c;
}

static byte *emit_bytecode_alloc(void *env, size_t n) {
    return emit_get_cur_to_write_bytecode(static_cast<emit_t *>(env), n);
}

// Tracks the depth of the value stack and keeps its highest point in the scope, where the next
// start_pass reads it to size the function's state. It is called for suppressed code too, so the
// count stays balanced across dead code.
void zn_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == ZN_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    EMIT_ASSERT(emit, emit->stack_size >= 0);
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = static_cast<uint16_t>(emit->stack_size);
    }
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, byte b) {
    zn_emit_bc_adjust_stack_size(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, byte b, zn_uint_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    zn_encode_uint(emit, emit_bytecode_alloc, val);
}

// Writes the highest group first, with the top bit set on every byte but the last. For 300 the
// groups are 2 and 0x2c, giving 0x82 0x2c. The caller's buffer must have room for the longest
// encoding of the values it passes.
size_t zn_emit_encode_signed_int(zn_int_t value, byte *buf) {
    // 7-bit groups from the low end until the rest is all sign; one more group when the top
    // group's bit 6 does not show the sign.
    byte tmp[(sizeof(zn_int_t) * 8 + 6) / 7 + 1];
    byte *p = tmp + sizeof(tmp);
    // The body runs at least once, so 0 and -1 still produce one byte: 0x00 and 0x7f.
    do {
        *--p = static_cast<byte>(value & 0x7f);
        value >>= 7;
    } while (value != 0 && value != -1);
    // Bit 6 of the first group is read back as the sign. 64 is the single group 0x40, which alone
    // would mean -64, so a zero group goes in front: 0x80 0x40. Likewise -65 gives 0x3f and needs
    // 0x7f in front: 0xff 0x3f.
    if (value == 0 && (*p & 0x40) != 0) {
        *--p = 0x00;
    } else if (value == -1 && (*p & 0x40) == 0) {
        *--p = 0x7f;
    }
    size_t n = static_cast<size_t>(tmp + sizeof(tmp) - p);
    for (size_t i = 0; i < n; i++) {
        buf[i] = static_cast<byte>(p[i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, byte b, zn_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    byte buf[6];
    // The length is known only after encoding, so the operand is built in a local buffer before
    // its space is reserved.
    size_t n = zn_emit_encode_signed_int(num, buf);
    byte *c = emit_get_cur_to_write_bytecode(emit, n);
    memcpy(c, buf, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, zn_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, byte b, zn_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, zn_emit_common_use_const_obj(emit->emit_common, obj));
}

static zn_uint_t emit_next_child_index(emit_t *emit, scope_t *scope) {
    zn_emit_common_t *ec = emit->emit_common;
    // Children are numbered in the order they are met, suppressed code included. The numbers
    // repeat from pass to pass only if the counter starts each pass at the same value.
    zn_uint_t idx = ec->ct_cur_child++;
    // The child's raw code is recorded only in the emit pass; the earlier passes need just the
    // index, to measure its encoding.
    if (emit->pass == ZN_PASS_EMIT && ec->children != nullptr) {
        ec->children[idx] = scope->raw_code;
    }
    return idx;
}

static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, byte b, scope_t *scope) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, emit_next_child_index(emit, scope));
}

// An opcode with a jump label. Signed forms (opcodes up to POP_JUMP_IF_FALSE) take -64..63 in one
// byte, unsigned forms 0..127; otherwise two bytes holding 15 bits.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, byte b, zn_uint_t label) {
    // The break-from-for flag travels inside the label number and has to be removed before the
    // number can index the table.
    label &= ~static_cast<zn_uint_t>(ZN_EMIT_BREAK_FROM_FOR);
    bool is_signed = b <= ZN_BC_POP_JUMP_IF_FALSE;
    // The depth changes before the suppress test, so that a skipped jump still has its stack
    // effect counted.
    zn_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    // Forward labels have no offset yet in these passes. Reserving the long form makes the first
    // offsets upper bounds, and later passes can then only shorten the code.
    if (emit->pass < ZN_PASS_CODE_SIZE) {
        // Counting with the long form: 3 bytes.
        byte *c = emit_get_cur_to_write_bytecode(emit, 3);
        c[0] = b;
        c[1] = 0;
        c[2] = 0;
        return;
    }
    EMIT_ASSERT(emit, label < emit->max_num_labels);
    // When lax lets a bad number past the assertion, label 0 stands in so that the read stays
    // inside the table.
    if (label >= emit->max_num_labels) {
        label = 0;
    }
    // Distance from the end of a 2-byte instruction to the label.
    zn_int_t dest = static_cast<zn_int_t>(emit->label_offsets[label]);
    // Backward labels already hold this pass's offset, while forward ones hold the previous
    // pass's, which may be larger. With the instruction at 100 and a signed label at 150, off is
    // 48 and the operand byte is 0x40 + 48 = 0x70.
    zn_int_t off = dest - static_cast<zn_int_t>(emit->bytecode_offset + 2);
    bool short_form = is_signed ? (off >= -64 && off <= 63) : (off >= 0 && off <= 127);
    if (short_form) {
        byte *c = emit_get_cur_to_write_bytecode(emit, 2);
        c[0] = b;
        c[1] = static_cast<byte>(is_signed ? off + 0x40 : off);
        return;
    }
    // The long form is one byte longer, so the distance is measured again. From 100 to a signed
    // label at 200 it is 97, v is 0x4061, and the operand bytes are 0xe1 0x80, low seven bits
    // first.
    off = dest - static_cast<zn_int_t>(emit->bytecode_offset + 3);
    zn_int_t v = is_signed ? off + 0x4000 : off;
    // The long form reaches -16384..16383 when signed and 0..32767 when unsigned. Only the emit
    // pass records a failure, because earlier offsets are estimates that may still shrink;
    // end_pass raises the error once the sizes have settled.
    if (v < 0 || v > 0x7fff) {
        if (emit->pass == ZN_PASS_EMIT) {
            emit->overflow = true;
        }
        v = 0;
    }
    byte *c = emit_get_cur_to_write_bytecode(emit, 3);
    c[0] = b;
    c[1] = static_cast<byte>(0x80 | (v & 0x7f));
    c[2] = static_cast<byte>(v >> 7);
}

// ---- Passes ----

static void emit_write_prelude_signature(emit_t *emit, size_t S, size_t E, unsigned F, size_t A, size_t K, size_t D) {
    // The first byte holds four bits of S, one of E and two of A, enough for small functions. With
    // S = 3 and A = 2 and the rest zero, the whole signature is the single byte 0x1a.
    byte z = static_cast<byte>(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // z is held back one step because its top bit depends on whether any field has bits left.
    // Adding F = 1 to S = 3 and A = 2 gives 0x9a, then 0x40.
    while (S | E | F | A | K | D) {
        emit_write_code_info_byte(emit, z | 0x80);
        z = static_cast<byte>(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    emit_write_code_info_byte(emit, z);
}

static void emit_write_prelude_sizes(emit_t *emit, size_t n_info, size_t n_cell) {
    for (;;) {
        // Each byte carries six bits of n_info and one of n_cell. For n_info = 70 and n_cell = 1
        // the bytes are 0x8d and 0x02.
        byte z = static_cast<byte>(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if ((n_info | n_cell) != 0) {
            emit_write_code_info_byte(emit, z | 0x80);
        } else {
            emit_write_code_info_byte(emit, z);
            break;
        }
    }
}

// Resets what belongs to one pass and writes the head of the code block. The label offsets,
// n_info, n_cell and the two size fields are left alone on purpose: they are the previous pass's
// results, which this pass builds on.
void zn_emit_bc_start_pass(emit_t *emit, uint8_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->lax = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    // Filling with 0xff gives each label the largest possible offset until it is assigned in this
    // pass.
    if (pass == ZN_PASS_STACK_SIZE && emit->label_offsets != nullptr) {
        memset(emit->label_offsets, 0xff, emit->max_num_labels * sizeof(size_t));
    }

    size_t n_state = scope->num_locals + scope->stack_size;
    // The signature stores n_state - 1, so a state of zero slots would wrap round to a huge
    // number.
    if (n_state == 0) {
        n_state = 1;
    }
    emit_write_prelude_signature(emit, n_state - 1, scope->exc_stack_size, scope->scope_flags & 0x1f,
                                 scope->num_pos_args, scope->num_kwonly_args, scope->num_def_pos_args);
    // Both counts are measured at the end of a pass, so what is written here comes from the pass
    // before. The stack-size pass has none to write and leaves these bytes out.
    if (pass >= ZN_PASS_CODE_SIZE) {
        emit_write_prelude_sizes(emit, emit->n_info, emit->n_cell);
    }
    // n_info is counted from here, so it covers the names and line entries but not the signature
    // and size bytes before them.
    emit->code_info_start = emit->code_info_offset;

    // Code info: the name, then one name per positional and keyword-only parameter ("*" where a
    // free variable occupies the slot).
    emit_write_code_info_qstr(emit, scope->simple_name);
    size_t n_params = static_cast<size_t>(scope->num_pos_args) + scope->num_kwonly_args;
    for (size_t i = 0; i < n_params; i++) {
        qstr qst = ZN_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i && id->kind != ID_INFO_KIND_FREE) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

// Closes the pass and returns false only when the emit pass has to be run again from start_pass.
// The caller must keep repeating that pass until this returns true, since the raw code is not
// filled in before then.
bool zn_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == ZN_PASS_SCOPE) {
        return true;
    }
    EMIT_ASSERT(emit, emit->stack_size == 0);

    // These are the values start_pass wrote into the prelude of this pass; they are kept to check
    // that they still hold.
    size_t prev_n_info = emit->n_info, prev_n_cell = emit->n_cell;
    emit->n_info = emit->code_info_offset - emit->code_info_start;
    // The cell list: the slot of every cell local (checked below 256 by the compiler).
    size_t n_cell = 0;
    // The list comes after n_info has been taken, so its bytes are counted by n_cell alone.
    for (size_t i = 0; i < emit->scope->id_info_len; i++) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            EMIT_ASSERT(emit, id->local_num < 256);
            emit_write_code_info_byte(emit, static_cast<byte>(id->local_num));
            n_cell++;
        }
    }
    emit->n_cell = n_cell;

    if (emit->pass == ZN_PASS_CODE_SIZE) {
        // These sizes are upper limits for the emit pass. The block is allocated once from them,
        // and a repeated emit pass rewrites it in place.
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        size_t total;
        if (__builtin_add_overflow(emit->code_info_size, emit->bytecode_size, &total)) {
            m_malloc_fail(SIZE_MAX);
        }
        // Indexes and offsets only: not scanned by the collector.
        emit->code_base = static_cast<byte *>(m_malloc_without_collect(total == 0 ? 1 : total));
        return true;
    }
    if (emit->pass == ZN_PASS_EMIT) {
        // The prelude already holds the old counts, and the bytecode was placed at the old
        // code_info_size. If any of the four values changed, the bytes just written do not agree
        // with one another and cannot be used.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
            emit->n_info != prev_n_info || emit->n_cell != prev_n_cell) {
            // Jumps got shorter: record the smaller sizes and write the block again.
            assert(emit->code_info_offset <= emit->code_info_size && emit->bytecode_offset <= emit->bytecode_size);
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        // Checked only after the sizes have settled: a jump out of range in one round may come
        // within range in the next, and start_pass clears the flag each time.
        if (emit->overflow) {
            zn_raise_RuntimeError(ZN_ERROR_TEXT("bytecode overflow"));
        }
        zn_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, emit->emit_common->children, emit->scope->scope_flags);
    }
    return true;
}

// Adds entries that say how many bytecode bytes and source lines to advance since the last mark.
// Call it before emitting the code for the line, because the bytes written so far are charged to
// the previous line.
void zn_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    if (ZN_STATE_VM(zn_optimise_value) > 2) {
        return;
    }
    // Line numbers only move forward. Code for an earlier line gets no entry and stays under the
    // last line recorded.
    if (source_line <= emit->last_source_line) {
        return;
    }
    size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines_to_skip = source_line - emit->last_source_line;
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b, l;
        // Up to six lines fit in two short entries, no more than the long form costs. More than 15
        // bytes would not fit the long form's four bits, so short entries reduce the byte count
        // first.
        if (lines_to_skip <= 6 || bytes_to_skip > 0xf) {
            // Short form: 0LLBBBBB.
            b = bytes_to_skip < 31 ? bytes_to_skip : 31;
            l = lines_to_skip < 3 ? lines_to_skip : 3;
            // Lines are held back until the remaining bytes fit in one entry; otherwise the line
            // would change too early. For 40 bytes and 2 lines the entries are 0x1f (31 bytes, no
            // lines) and 0x49 (9 bytes, 2 lines).
            if (bytes_to_skip >= 32) {
                l = 0;
            }
            emit_write_code_info_byte(emit, static_cast<byte>((l << 5) | b));
        } else {
            // Long form: 1LLLBBBB LLLLLLLL.
            b = bytes_to_skip;
            l = lines_to_skip < 2047 ? lines_to_skip : 2047;
            // Bits 8 to 10 of the line count go in the first byte and the low eight in the second:
            // 5 bytes and 300 lines become 0x95 0x2c.
            emit_write_code_info_byte(emit, static_cast<byte>(0x80 | ((l >> 4) & 0x70) | b));
            emit_write_code_info_byte(emit, static_cast<byte>(l & 0xff));
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = source_line;
}

void zn_emit_bc_label_assign(emit_t *emit, zn_uint_t l) {
    // Code after a label is reachable again.
    emit->suppress = false;
    if (emit->pass == ZN_PASS_SCOPE) {
        return;
    }
    l &= ~static_cast<zn_uint_t>(ZN_EMIT_BREAK_FROM_FOR);
    EMIT_ASSERT(emit, l < emit->max_num_labels);
    if (l >= emit->max_num_labels) {
        return;
    }
    // The first offset replaces the 0xff filler. In later passes the old offset serves forward
    // jumps until this point is reached, and the new one serves backward jumps after it.
    if (emit->pass == ZN_PASS_STACK_SIZE) {
        emit->label_offsets[l] = emit->bytecode_offset;
    } else {
        // Code only shrinks from pass to pass.
        EMIT_ASSERT(emit, emit->label_offsets[l] >= emit->bytecode_offset);
        emit->label_offsets[l] = emit->bytecode_offset;
    }
}

// ---- Operations ----

void zn_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    // The adjustments are net effects: IMPORT_NAME turns two operands into the module, IMPORT_FROM
    // adds the fetched name above the module, and the star form consumes the module.
    if (kind == ZN_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, ZN_BC_IMPORT_NAME, qst);
    } else if (kind == ZN_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, ZN_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, ZN_BC_IMPORT_STAR);
    }
}

void zn_emit_bc_load_const_tok(emit_t *emit, int tok) {
    // Ellipsis has no opcode of its own and goes through the constant table.
    if (tok == ZN_EMIT_TOKEN_ELLIPSIS) {
        emit_write_bytecode_byte_obj(emit, 1, ZN_BC_LOAD_CONST_OBJ, zn_const_ellipsis);
    } else {
        assert(tok >= ZN_EMIT_TOKEN_KW_FALSE && tok <= ZN_EMIT_TOKEN_KW_TRUE);
        // The keyword tokens and the constant opcodes must be in the same order, since one offset
        // serves both.
        emit_write_bytecode_byte(emit, 1, static_cast<byte>(ZN_BC_LOAD_CONST_FALSE + (tok - ZN_EMIT_TOKEN_KW_FALSE)));
    }
}

void zn_emit_bc_load_const_small_int(emit_t *emit, zn_int_t arg) {
    // Small values are folded into the opcode around 0x80, so 0 is the byte 0x80 and negative
    // values lie below it. Other values take an operand.
    if (arg >= -ZN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS &&
        arg < ZN_BC_LOAD_CONST_SMALL_INT_MULTI_COUNT - ZN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1, static_cast<byte>(0x80 + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, ZN_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void zn_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, ZN_BC_LOAD_CONST_STRING, qst);
}

void zn_emit_bc_load_const_obj(emit_t *emit, zn_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, ZN_BC_LOAD_CONST_OBJ, obj);
}

void zn_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, ZN_BC_LOAD_NULL);
}

void zn_emit_bc_load_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind) {
    // The lowest slots have their number folded into a one-byte opcode; the rest need an operand.
    // The name is not used here and is part of the signature that the id-op tables share.
    if (kind == ZN_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < ZN_BC_LOAD_FAST_MULTI_COUNT) {
            emit_write_bytecode_byte(emit, 1, static_cast<byte>(ZN_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, ZN_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, ZN_BC_LOAD_DEREF, local_num);
    }
}

void zn_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == ZN_EMIT_IDOP_GLOBAL_NAME ? ZN_BC_LOAD_NAME : ZN_BC_LOAD_GLOBAL, qst);
}

// Both forms leave two slots, the method and its self, which call_method later consumes. A plain
// load starts from one value and so adds one, while the super form starts from three and drops
// one.
void zn_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? ZN_BC_LOAD_SUPER_METHOD : ZN_BC_LOAD_METHOD, qst);
}

void zn_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, ZN_BC_LOAD_BUILD_CLASS);
}

void zn_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == ZN_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, ZN_BC_LOAD_SUBSCR);
    } else {
        // Deletion is a store of null. The null is pushed last and rotated below the container and
        // index, because STORE_SUBSCR expects the value underneath them.
        if (kind == ZN_EMIT_SUBSCR_DELETE) {
            zn_emit_bc_load_null(emit);
            zn_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, ZN_BC_STORE_SUBSCR);
    }
}

void zn_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == ZN_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, ZN_BC_LOAD_ATTR, qst);
    } else {
        // As with subscripts, deletion stores null; here it is swapped below the object to match
        // the operand order of STORE_ATTR.
        if (kind == ZN_EMIT_ATTR_DELETE) {
            zn_emit_bc_load_null(emit);
            zn_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, ZN_BC_STORE_ATTR, qst);
    }
}

void zn_emit_bc_store_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind) {
    if (kind == ZN_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < ZN_BC_STORE_FAST_MULTI_COUNT) {
            emit_write_bytecode_byte(emit, -1, static_cast<byte>(ZN_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, ZN_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, ZN_BC_STORE_DEREF, local_num);
    }
}

void zn_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == ZN_EMIT_IDOP_GLOBAL_NAME ? ZN_BC_STORE_NAME : ZN_BC_STORE_GLOBAL, qst);
}

void zn_emit_bc_delete_local(emit_t *emit, qstr qst, zn_uint_t local_num, int kind) {
    emit_write_bytecode_byte_uint(emit, 0, kind == ZN_EMIT_IDOP_LOCAL_FAST ? ZN_BC_DELETE_FAST : ZN_BC_DELETE_DEREF, local_num);
}

void zn_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == ZN_EMIT_IDOP_GLOBAL_NAME ? ZN_BC_DELETE_NAME : ZN_BC_DELETE_GLOBAL, qst);
}

void zn_emit_bc_dup_top(emit_t *emit) { emit_write_bytecode_byte(emit, 1, ZN_BC_DUP_TOP); }
void zn_emit_bc_dup_top_two(emit_t *emit) { emit_write_bytecode_byte(emit, 2, ZN_BC_DUP_TOP_TWO); }
void zn_emit_bc_pop_top(emit_t *emit) { emit_write_bytecode_byte(emit, -1, ZN_BC_POP_TOP); }
void zn_emit_bc_rot_two(emit_t *emit) { emit_write_bytecode_byte(emit, 0, ZN_BC_ROT_TWO); }
void zn_emit_bc_rot_three(emit_t *emit) { emit_write_bytecode_byte(emit, 0, ZN_BC_ROT_THREE); }

void zn_emit_bc_jump(emit_t *emit, zn_uint_t label) {
    emit_write_bytecode_byte_label(emit, 0, ZN_BC_JUMP, label);
    // Nothing can fall through an unconditional jump, so output stays off until the next label is
    // assigned.
    emit->suppress = true;
}

void zn_emit_bc_pop_jump_if(emit_t *emit, bool cond, zn_uint_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? ZN_BC_POP_JUMP_IF_TRUE : ZN_BC_POP_JUMP_IF_FALSE, label);
}

void zn_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, zn_uint_t label) {
    // The -1 describes the fall-through path, where the value is popped. On the jump it stays, so
    // the code before the label must push one value for both paths to arrive at the same depth.
    emit_write_bytecode_byte_label(emit, -1, cond ? ZN_BC_JUMP_IF_TRUE_OR_POP : ZN_BC_JUMP_IF_FALSE_OR_POP, label);
}

void zn_emit_bc_unwind_jump(emit_t *emit, zn_uint_t label, zn_uint_t except_depth) {
    // Read the flag here, because the label writer strips it.
    bool from_for = (label & ZN_EMIT_BREAK_FROM_FOR) != 0;
    if (except_depth == 0) {
        if (from_for) {
            // Drop the loop's iterator; the code that follows still sees it on the stack.
            for (int i = 0; i < 4; i++) {
                zn_emit_bc_pop_top(emit);
            }
            zn_emit_bc_adjust_stack_size(emit, 4);
        }
        zn_emit_bc_jump(emit, label);
    } else {
        emit_write_bytecode_byte_label(emit, 0, ZN_BC_UNWIND_JUMP, label);
        // The extra byte holds the depth in its low seven bits and the loop flag on top, so depth
        // 3 out of a for loop is 0x83. The jump distance is measured from before this byte, not
        // from the end of the instruction.
        byte *c = emit_get_cur_to_write_bytecode(emit, 1);
        *c = static_cast<byte>((except_depth & 0x7f) | (from_for ? 0x80 : 0));
        emit->suppress = true;
    }
}

void zn_emit_bc_setup_block(emit_t *emit, zn_uint_t label, int kind) {
    if (kind == ZN_EMIT_SETUP_BLOCK_WITH) {
        // The manager becomes __exit__ and self, with __enter__'s result above them.
        emit_write_bytecode_byte_label(emit, 2, ZN_BC_SETUP_WITH, label);
    } else {
        emit_write_bytecode_byte_label(emit, 0, kind == ZN_EMIT_SETUP_BLOCK_EXCEPT ? ZN_BC_SETUP_EXCEPT : ZN_BC_SETUP_FINALLY, label);
    }
}

void zn_emit_bc_with_cleanup(emit_t *emit, zn_uint_t label) {
    // None marks the normal path, where no exception is pending. It is pushed before the label, so
    // paths that arrive through the label do not run it.
    zn_emit_bc_load_const_tok(emit, ZN_EMIT_TOKEN_KW_NONE);
    zn_emit_bc_label_assign(emit, label);
    // WITH_CLEANUP calls __exit__ in place with three arguments above __exit__ and self, so it
    // needs five slots from __exit__ up on every path (normal exit, unwind, exception): two more
    // than the normal path holds here.
    zn_emit_bc_adjust_stack_size(emit, 2);
    // Raising and then lowering the count writes no code; its one lasting effect is on the
    // recorded maximum.
    zn_emit_bc_adjust_stack_size(emit, -2);
    // Removes __exit__ and self but leaves one value, which END_FINALLY then takes.
    emit_write_bytecode_byte(emit, -2, ZN_BC_WITH_CLEANUP);
}

void zn_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, ZN_BC_END_FINALLY);
}

void zn_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        // The iterable's own slot is reused as part of the iterator's buffer, so one fewer slot
        // than the buffer's size is added.
        emit_write_bytecode_byte(emit, ZN_OBJ_ITER_BUF_NSLOTS - 1, ZN_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, ZN_BC_GET_ITER);
    }
}

void zn_emit_bc_for_iter(emit_t *emit, zn_uint_t label) {
    // The +1 is the next item on the path into the loop body. The path taken when the iterator
    // runs out is accounted for by for_iter_end.
    emit_write_bytecode_byte_label(emit, 1, ZN_BC_FOR_ITER, label);
}

void zn_emit_bc_for_iter_end(emit_t *emit) {
    // No instruction is written: the iterator's slots are gone by the time the loop exits, and
    // only the count has to follow.
    zn_emit_bc_adjust_stack_size(emit, -static_cast<int>(ZN_OBJ_ITER_BUF_NSLOTS));
}

void zn_emit_bc_pop_except_jump(emit_t *emit, zn_uint_t label, bool within_exc_handler) {
    // within_exc_handler has no effect on the bytes written.
    emit_write_bytecode_byte_label(emit, 0, ZN_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

void zn_emit_bc_unary_op(emit_t *emit, zn_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, static_cast<byte>(ZN_BC_UNARY_OP_MULTI + static_cast<int>(op)));
}

void zn_emit_bc_binary_op(emit_t *emit, zn_binary_op_t op) {
    // The two negated tests have no opcode here. They become the plain test followed by NOT, so "a
    // not in b" is two one-byte instructions.
    bool invert = false;
    if (op == ZN_BINARY_OP_NOT_IN) {
        invert = true;
        op = ZN_BINARY_OP_IN;
    } else if (op == ZN_BINARY_OP_IS_NOT) {
        invert = true;
        op = ZN_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, static_cast<byte>(ZN_BC_BINARY_OP_MULTI + static_cast<int>(op)));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, static_cast<byte>(ZN_BC_UNARY_OP_MULTI + static_cast<int>(ZN_UNARY_OP_NOT)));
    }
}

void zn_emit_bc_build(emit_t *emit, zn_uint_t n_args, int kind) {
    // Indexed by kind, so the order must match the ZN_EMIT_BUILD constants.
    static const byte opcodes[] = {ZN_BC_BUILD_TUPLE, ZN_BC_BUILD_LIST, ZN_BC_BUILD_MAP, ZN_BC_BUILD_SET, ZN_BC_BUILD_SLICE};
    // A map starts without its items, which store_map adds one pair at a time, so it only pushes.
    // The others consume their n_args values: a tuple of three changes the depth by -2, an empty
    // one by +1.
    int stack_adj = kind == ZN_EMIT_BUILD_MAP ? 1 : 1 - static_cast<int>(n_args);
    emit_write_bytecode_byte_uint(emit, stack_adj, opcodes[kind], n_args);
}

void zn_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, ZN_BC_STORE_MAP);
}

void zn_emit_bc_store_comp(emit_t *emit, int kind, zn_uint_t collection_stack_index) {
    int n = 0;
    if (kind == ZN_EMIT_STORE_COMP_DICT) {
        n = 1;
    }
    // The kind occupies the low two bits, with the collection's depth above them. A dict entry has
    // both key and value on top, so the collection lies one slot deeper: index 3 is encoded as (4
    // << 2) | kind.
    emit_write_bytecode_byte_uint(emit, -1 - n, ZN_BC_STORE_COMP, ((collection_stack_index + n) << 2) | kind);
}

void zn_emit_bc_unpack_sequence(emit_t *emit, zn_uint_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + static_cast<int>(n_args), ZN_BC_UNPACK_SEQUENCE, n_args);
}

void zn_emit_bc_unpack_ex(emit_t *emit, zn_uint_t n_left, zn_uint_t n_right) {
    // The compiler keeps n_left below 256, so it never spills into n_right's bits.
    EMIT_ASSERT(emit, n_left < 256);
    // One sequence is replaced by the left items, the starred list and the right items. For "a,
    // *b, c, d" the operand is 1 | (2 << 8) = 0x201 and the depth grows by 3.
    emit_write_bytecode_byte_uint(emit, -1 + static_cast<int>(n_left + n_right + 1), ZN_BC_UNPACK_EX, n_left | (n_right << 8));
}

void zn_emit_bc_make_function(emit_t *emit, scope_t *scope, zn_uint_t n_pos_defaults, zn_uint_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, ZN_BC_MAKE_FUNCTION, scope);
    } else {
        // The DEFARGS form consumes two slots, one for positional and one for keyword defaults,
        // and pushes the function. Both slots must therefore be filled even when only one kind of
        // default is present.
        emit_write_bytecode_byte_child(emit, -1, ZN_BC_MAKE_FUNCTION_DEFARGS, scope);
    }
}

void zn_emit_bc_make_closure(emit_t *emit, scope_t *scope, zn_uint_t n_closed_over, zn_uint_t n_pos_defaults, zn_uint_t n_kw_defaults) {
    // The compiler keeps the count within one byte.
    EMIT_ASSERT(emit, n_closed_over <= 255);
    // The closed-over values are consumed along with any defaults. With two of them the depth
    // changes by -1 without defaults and by -3 with them. Their count follows the child index as a
    // separate byte.
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        int stack_adj = 1 - static_cast<int>(n_closed_over);
        emit_write_bytecode_byte_child(emit, stack_adj, ZN_BC_MAKE_CLOSURE, scope);
    } else {
        int stack_adj = -1 - static_cast<int>(n_closed_over);
        emit_write_bytecode_byte_child(emit, stack_adj, ZN_BC_MAKE_CLOSURE_DEFARGS, scope);
    }
    *emit_get_cur_to_write_bytecode(emit, 1) = static_cast<byte>(n_closed_over);
}

// The operand packs both counts, the keyword count from bit 8 up, and each keyword argument takes
// two slots, name and value. For f(a, b, k=c) it is 0x102, and the depth falls by 4 as the result
// replaces the function. The star variant must be the opcode right after the base.
static void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, zn_uint_t bytecode_base, zn_uint_t n_positional, zn_uint_t n_keyword, zn_uint_t star_flags) {
    EMIT_ASSERT(emit, n_positional <= 255 && n_keyword <= 255);
    if (star_flags) {
        // One more slot: the star bitmap.
        stack_adj -= static_cast<int>(n_positional) + 2 * static_cast<int>(n_keyword) + 1;
        emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<byte>(bytecode_base + 1), (n_keyword << 8) | n_positional);
    } else {
        stack_adj -= static_cast<int>(n_positional) + 2 * static_cast<int>(n_keyword);
        emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<byte>(bytecode_base), (n_keyword << 8) | n_positional);
    }
}

void zn_emit_bc_call_function(emit_t *emit, zn_uint_t n_positional, zn_uint_t n_keyword, zn_uint_t star_flags) {
    emit_bc_call_function_method_helper(emit, 0, ZN_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void zn_emit_bc_call_method(emit_t *emit, zn_uint_t n_positional, zn_uint_t n_keyword, zn_uint_t star_flags) {
    // The extra -1 is for the second of the two slots left by load_method.
    emit_bc_call_function_method_helper(emit, -1, ZN_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void zn_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, ZN_BC_RETURN_VALUE);
    emit->suppress = true;
}

void zn_emit_bc_raise_varargs(emit_t *emit, zn_uint_t n_args) {
    assert(n_args <= 2);
    // The raise opcodes must be consecutive: the number of arguments, 0 to 2, selects the form.
    emit_write_bytecode_byte(emit, -static_cast<int>(n_args), static_cast<byte>(ZN_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void zn_emit_bc_yield(emit_t *emit, int kind) {
    if (kind == ZN_EMIT_YIELD_VALUE) {
        // The depth is unchanged because the value sent in on resumption takes the place of the
        // yielded one.
        emit_write_bytecode_byte(emit, 0, ZN_BC_YIELD_VALUE);
    } else {
        emit_write_bytecode_byte(emit, -1, ZN_BC_YIELD_FROM);
    }
    // Set even for a suppressed yield, since an unreachable yield still makes a function a
    // generator. This pass's signature is already written by now, so the flag reaches the prelude
    // from the next pass on.
    emit->scope->scope_flags |= ZN_SCOPE_FLAG_GENERATOR;
}

void zn_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus room for an unwind's destination and marker.
    zn_emit_bc_adjust_stack_size(emit, 4);
}

void zn_emit_bc_end_except_handler(emit_t *emit) {
    // Takes back three of the four slots; the remaining one corresponds to the -1 that end_finally
    // counts.
    zn_emit_bc_adjust_stack_size(emit, -3);
}

void zn_emit_bc_async_with_setup_finally(emit_t *emit, zn_uint_t label_no_exc, zn_uint_t label_finally, zn_uint_t label_reraise) {
    zn_emit_bc_load_const_tok(emit, ZN_EMIT_TOKEN_KW_NONE);
    // Puts None below the value on top, so the no-exception path has its marker beneath it.
    zn_emit_bc_rot_two(emit);
    zn_emit_bc_jump(emit, label_no_exc);
    zn_emit_bc_label_assign(emit, label_finally);
    // The match test and the conditional jump consume the copy and the class, so the original
    // value is still on the stack on both outcomes. A value that is not an exception goes to
    // label_reraise.
    zn_emit_bc_dup_top(emit);
    zn_emit_bc_load_global(emit, ZN_QSTR_BaseException, ZN_EMIT_IDOP_GLOBAL_GLOBAL);
    zn_emit_bc_binary_op(emit, ZN_BINARY_OP_EXCEPTION_MATCH);
    zn_emit_bc_pop_jump_if(emit, false, label_reraise);
}

// ---- Names by identifier kind ----

void zn_emit_common_id_op(emit_t *emit, const zn_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst) {
    // One dispatcher serves loads, stores and deletes: the table passed in selects the operation,
    // and the identifier's kind selects the addressing. Slots and kinds must be settled before it
    // is used.
    id_info_t *id = scope_find(scope, qst);
    EMIT_ASSERT(emit, id != nullptr);
    // Reached only when lax is set; nothing is written, because that pass is thrown away.
    if (id == nullptr) {
        return;
    }
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            // Names not declared global use the NAME form, which in a class body looks in the
            // class's own namespace before the globals. An explicit global declaration bypasses
            // that lookup.
            ops->global(emit, qst, ZN_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, ZN_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, qst, id->local_num, ZN_EMIT_IDOP_LOCAL_FAST);
            break;
        // Both kinds keep a cell in their slot, shared between the functions that use the
        // variable, so access goes through the cell and not to the slot itself.
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            ops->local(emit, qst, id->local_num, ZN_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:
            // Undecided after the scope pass: cannot happen.
            EMIT_ASSERT(emit, false);
            ops->global(emit, qst, ZN_EMIT_IDOP_GLOBAL_NAME);
            break;
    }
}

// Each table lists the local operation first and the global one second. Both have compatible
// signatures, so the dispatcher can call them without knowing which operation it performs.
const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_load_id_ops = {zn_emit_bc_load_local, zn_emit_bc_load_global};
const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_store_id_ops = {zn_emit_bc_store_local, zn_emit_bc_store_global};
const zn_emit_method_table_id_ops_t zn_emit_bc_method_table_delete_id_ops = {zn_emit_bc_delete_local, zn_emit_bc_delete_global};
