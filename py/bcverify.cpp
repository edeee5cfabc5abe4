// Load-time verification of code blocks from .zny files (see bcverify.h). Two passes: a linear one
// decodes every instruction with its operands inside the block and checks indexes and jump
// targets; a flow pass follows every path (jumps, exception handlers, returns and unwinds through
// finally blocks, as the VM takes them) with an abstract frame: the kind of every value-stack slot
// and the exception-handler entries. States are kept only at jump targets; at a target reached
// twice in one shape the slot kinds are joined, so a loop is followed until nothing changes.
//
// All buffers are collected-heap blocks that hold no objects; a refusal leaves them to the
// collector (nothing here has a destructor: the refusal jumps over these frames).
#include "py/bcverify.h"

#include "py/bc.h"
#include "py/runtime.h"

namespace {

ZN_NORETURN void refuse() { zn_raise_ValueError(ZN_ERROR_TEXT("incompatible .zny file")); }

// ---- Slot kinds: a tag in the low 5 bits, a parameter above ----
enum : uint32_t {
    K_V,     // a Python object
    K_NONE,  // None, from LOAD_CONST_NONE
    K_E,     // an exception object pushed for a handler
    K_EN,    // an exception or None (a finally or with marker)
    K_LIST,  // list, dict and set made here (the targets of STORE_COMP and STORE_MAP)
    K_DICT,
    K_SET,
    K_N,     // null (a delete marker, absent defaults, an on-stack iterator's empty word)
    K_VN,    // an object or null (a method's self word)
    K_I0,    // the four words of an on-stack iterator, from GET_ITER_STACK
    K_I1,
    K_I2,
    K_I3,
    K_W1,    // with: the __exit__ method and its self
    K_W2,
    K_D,     // an unwind destination (parameter: its offset)
    K_FINT,  // a finally marker of an unwind in progress (parameter: handler entries still to leave)
    K_FRET,  // a finally marker of a return in progress
    K_CELL,  // a cell local loaded for MAKE_CLOSURE or returned by a class body (never a value)
};
constexpr unsigned KIND_BITS = 5;
constexpr uint32_t tag(uint32_t k) { return k & ((1u << KIND_BITS) - 1); }
constexpr uint32_t kparam(uint32_t k) { return k >> KIND_BITS; }
constexpr uint32_t kind(uint32_t t, uint32_t p) { return t | (p << KIND_BITS); }
constexpr bool is_value(uint32_t k) { return tag(k) <= K_SET; }
constexpr bool is_value_or_null(uint32_t k) { return tag(k) <= K_VN; }
// A class body returns its __class__ cell to the class builder.
constexpr bool is_returnable(uint32_t k) { return is_value(k) || k == K_CELL; }
constexpr bool is_marker(uint32_t k) { return tag(k) == K_NONE || tag(k) == K_E || tag(k) == K_EN; }

// The join of two kinds of one slot, or UINT32_MAX when the paths cannot share a state.
uint32_t join_kind(uint32_t a, uint32_t b) {
    if (a == b) {
        return a;
    }
    if (is_marker(a) && is_marker(b)) {
        return K_EN;
    }
    if (is_value(a) && is_value(b)) {
        return K_V;
    }
    if (is_value_or_null(a) && is_value_or_null(b)) {
        return K_VN;
    }
    return UINT32_MAX;
}

// ---- Exception-handler entries: handler offset, base depth, finally (or with) flag ----
constexpr uint32_t entry(size_t handler, size_t base, bool fin) {
    return static_cast<uint32_t>(handler) | (static_cast<uint32_t>(base) << 16) | (fin ? 0x80000000u : 0);
}
constexpr size_t entry_handler(uint32_t e) { return e & 0xffff; }
constexpr size_t entry_base(uint32_t e) { return (e >> 16) & 0x7fff; }
constexpr bool entry_finally(uint32_t e) { return (e & 0x80000000u) != 0; }

// ---- The prelude ----
typedef struct _prelude_t {
    size_t n_state, n_exc, A, K, D, n_info, n_cell, header_len;
    unsigned flags;
} prelude_t;

byte block_byte(const byte *code, size_t len, size_t *pos) {
    if (*pos >= len) {
        refuse();
    }
    return code[(*pos)++];
}

void decode_prelude(const byte *code, size_t len, prelude_t *p) {
    size_t pos = 0;
    byte z = block_byte(code, len, &pos);
    size_t S = (z >> 3) & 0xf, E = (z >> 2) & 1, A = z & 3, K = 0, D = 0;
    unsigned F = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        if (n >= 7) {
            refuse();
        }
        z = block_byte(code, len, &pos);
        S |= static_cast<size_t>(z & 0x30) << (2 * n);
        E |= static_cast<size_t>(z & 0x02) << n;
        A |= static_cast<size_t>(z & 0x04) << n;
        K |= static_cast<size_t>((z >> 3) & 1) << n;
        D |= static_cast<size_t>(z & 1) << n;
        F |= static_cast<unsigned>((z >> 6) & 1) << n;
    }
    size_t n_info = 0, n_cell = 0;
    unsigned n = 0;
    do {
        z = block_byte(code, len, &pos);
        if (n >= 5) {
            refuse();
        }
        n_cell |= static_cast<size_t>(z & 1) << n;
        n_info |= static_cast<size_t>((z >> 1) & 0x3f) << (6 * n);
        n++;
    } while (z & 0x80);
    if (S + 1 > 0x7fff || D > A) {
        refuse();
    }
    *p = prelude_t{S + 1, E, A, K, D, n_info, n_cell, pos, F};
}

// A var-uint inside [*pos, end); bounded so that no index or count can wrap.
size_t block_uint(const byte *code, size_t end, size_t *pos) {
    size_t v = 0;
    byte b;
    do {
        b = block_byte(code, end, pos);
        if (v > 0xffffff) {
            refuse();
        }
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// ---- One decoded instruction ----
typedef struct _insn_t {
    byte op;
    size_t next;   // offset of the following instruction
    size_t arg;    // the var-uint operand (or the extra byte)
    size_t target; // jump target, SIZE_MAX when none
    byte extra;    // MAKE_CLOSURE's n_closed, UNWIND_JUMP's count
} insn_t;

bool is_qstr_op(byte op) { return op >= ZN_BC_LOAD_CONST_STRING && op <= ZN_BC_IMPORT_FROM; }
bool is_local_op(byte op) { return op >= ZN_BC_LOAD_FAST_N && op <= ZN_BC_DELETE_DEREF; }
bool is_uint_op(byte op) {
    return (op >= ZN_BC_BUILD_TUPLE && op <= ZN_BC_BUILD_SET) || (op >= ZN_BC_STORE_COMP && op <= ZN_BC_UNPACK_EX) ||
           (op >= ZN_BC_CALL_FUNCTION && op <= ZN_BC_CALL_METHOD_VAR_KW);
}
bool is_plain_op(byte op) {
    return (op >= ZN_BC_LOAD_CONST_FALSE && op <= ZN_BC_GET_ITER_STACK) || (op >= ZN_BC_STORE_MAP && op <= ZN_BC_IMPORT_STAR) ||
           (op >= ZN_BC_LOAD_CONST_SMALL_INT_MULTI && op < ZN_BC_UNARY_OP_MULTI + ZN_BC_UNARY_OP_MULTI_COUNT) ||
           (op >= ZN_BC_BINARY_OP_MULTI && op < ZN_BC_BINARY_OP_MULTI + ZN_BC_BINARY_OP_MULTI_COUNT);
}

void decode_label(const byte *bc, size_t len, size_t *pos, bool is_signed, insn_t *in) {
    byte b0 = block_byte(bc, len, pos);
    zn_int_t off;
    if (b0 & 0x80) {
        size_t v = (b0 & 0x7fu) | (static_cast<size_t>(block_byte(bc, len, pos)) << 7);
        off = static_cast<zn_int_t>(v) - (is_signed ? 0x4000 : 0);
    } else {
        off = static_cast<zn_int_t>(b0) - (is_signed ? 0x40 : 0);
    }
    zn_int_t t = static_cast<zn_int_t>(*pos) + off;
    if (t < 0 || static_cast<size_t>(t) >= len) {
        refuse();
    }
    in->target = static_cast<size_t>(t);
}

void decode(const byte *bc, size_t len, size_t pc, insn_t *in) {
    size_t pos = pc;
    byte op = block_byte(bc, len, &pos);
    in->op = op;
    in->arg = 0;
    in->target = SIZE_MAX;
    in->extra = 0;
    if (is_qstr_op(op) || is_local_op(op) || is_uint_op(op) || op == ZN_BC_LOAD_CONST_OBJ || op == ZN_BC_MAKE_FUNCTION ||
        op == ZN_BC_MAKE_FUNCTION_DEFARGS) {
        in->arg = block_uint(bc, len, &pos);
    } else if (op == ZN_BC_MAKE_CLOSURE || op == ZN_BC_MAKE_CLOSURE_DEFARGS) {
        in->arg = block_uint(bc, len, &pos);
        in->extra = block_byte(bc, len, &pos);
    } else if (op == ZN_BC_LOAD_CONST_SMALL_INT) {
        // At most 5 groups: the VM's 32-bit value never shifts out.
        for (unsigned n = 0; block_byte(bc, len, &pos) & 0x80; n++) {
            if (n >= 4) {
                refuse();
            }
        }
    } else if (op == ZN_BC_BUILD_SLICE) {
        in->arg = block_byte(bc, len, &pos); // read as one byte
        if (in->arg != 2 && in->arg != 3) {
            refuse();
        }
    } else if (op == ZN_BC_UNWIND_JUMP || (op >= ZN_BC_JUMP && op <= ZN_BC_FOR_ITER)) {
        decode_label(bc, len, &pos, op <= ZN_BC_POP_JUMP_IF_FALSE, in);
        if (op == ZN_BC_UNWIND_JUMP) {
            in->extra = block_byte(bc, len, &pos);
        }
    } else if (!is_plain_op(op)) {
        refuse();
    }
    in->next = pos;
}

size_t local_of(const insn_t *in) {
    if (in->op >= ZN_BC_LOAD_FAST_MULTI && in->op < ZN_BC_LOAD_FAST_MULTI + ZN_BC_LOAD_FAST_MULTI_COUNT) {
        return in->op - ZN_BC_LOAD_FAST_MULTI;
    }
    if (in->op >= ZN_BC_STORE_FAST_MULTI && in->op < ZN_BC_STORE_FAST_MULTI + ZN_BC_STORE_FAST_MULTI_COUNT) {
        return in->op - ZN_BC_STORE_FAST_MULTI;
    }
    return is_local_op(in->op) ? in->arg : SIZE_MAX;
}

bool bit(const uint32_t *bits, size_t i) { return (bits[i / 32] >> (i % 32)) & 1; }
void set_bit(uint32_t *bits, size_t i) { bits[i / 32] |= 1u << (i % 32); }

// ---- The flow pass ----

bool is_cell_local(const byte *cells, size_t n_cell, size_t closed_cells, size_t n);

// A stored state: [next record, queued flag, depth, entries, offset, slots..., entries...].
enum { R_NEXT, R_QUEUED, R_DEPTH, R_ENTRIES, R_PC, R_HEAD };

typedef struct _flow_t {
    const byte *bc;
    size_t len;
    const uint32_t *labels; // bitmap of jump targets
    uint16_t *rank_base;    // labels before each 32-offset word
    uint32_t *heads;        // first record of each label (0: none), by label rank
    uint32_t *arena;        // records; word 0 unused so that 0 means none
    size_t arena_len, arena_alloc;
    uint32_t *work;         // queued records
    size_t work_len, work_alloc;
    size_t n_records, max_records;
    size_t limit;           // value-stack slots
    size_t max_exc;         // exception-handler entries
    bool generator;
    const byte *cells; // the cell list, and the leading parameters that hold cells
    size_t n_cell, closed_cells;
    // The state being followed, and a scratch one for the states it sends elsewhere.
    uint32_t *slots, *exc, *tslots, *texc;
    size_t d, e, td, te;
} flow_t;

size_t label_rank(const flow_t *f, size_t pc) {
    uint32_t below = f->labels[pc / 32] & ((1u << (pc % 32)) - 1);
    return f->rank_base[pc / 32] + static_cast<size_t>(__builtin_popcount(below));
}

void work_push(flow_t *f, uint32_t rec) {
    if (f->work_len == f->work_alloc) {
        size_t n = f->work_alloc * 2;
        f->work = m_renew(uint32_t, f->work, f->work_alloc, n);
        f->work_alloc = n;
    }
    f->work[f->work_len++] = rec;
}

// Joins the scratch state into the records at label pc, or adds it as a new record.
void send(flow_t *f, size_t pc) {
    if (!bit(f->labels, pc)) {
        refuse(); // only jump targets keep states
    }
    uint32_t *head = &f->heads[label_rank(f, pc)];
    size_t per_label = 0;
    for (uint32_t r = *head; r != 0; r = f->arena[r + R_NEXT], per_label++) {
        uint32_t *rec = &f->arena[r];
        if (rec[R_DEPTH] != f->td || rec[R_ENTRIES] != f->te ||
            memcmp(rec + R_HEAD + f->td, f->texc, f->te * sizeof(uint32_t)) != 0) {
            continue;
        }
        // Checked first, written after: a record never takes a partial join.
        bool joinable = true;
        for (size_t i = 0; i < f->td && joinable; i++) {
            joinable = join_kind(rec[R_HEAD + i], f->tslots[i]) != UINT32_MAX;
        }
        if (!joinable) {
            continue;
        }
        bool changed = false;
        for (size_t i = 0; i < f->td; i++) {
            uint32_t joined = join_kind(rec[R_HEAD + i], f->tslots[i]);
            changed |= joined != rec[R_HEAD + i];
            rec[R_HEAD + i] = joined;
        }
        if (changed && !rec[R_QUEUED]) {
            rec[R_QUEUED] = 1;
            work_push(f, r);
        }
        return;
    }
    // A new shape at this label: few per label in compiled code; many only in a hostile block.
    if (per_label >= 32 || ++f->n_records > f->max_records) {
        refuse();
    }
    size_t need = R_HEAD + f->td + f->te;
    if (f->arena_len + need > f->arena_alloc) {
        size_t n = (f->arena_len + need) * 2;
        f->arena = m_renew(uint32_t, f->arena, f->arena_alloc, n);
        f->arena_alloc = n;
    }
    uint32_t r = static_cast<uint32_t>(f->arena_len);
    uint32_t *rec = &f->arena[r];
    rec[R_NEXT] = *head;
    rec[R_QUEUED] = 1;
    rec[R_DEPTH] = static_cast<uint32_t>(f->td);
    rec[R_ENTRIES] = static_cast<uint32_t>(f->te);
    rec[R_PC] = static_cast<uint32_t>(pc);
    memcpy(rec + R_HEAD, f->tslots, f->td * sizeof(uint32_t));
    memcpy(rec + R_HEAD + f->td, f->texc, f->te * sizeof(uint32_t));
    f->arena_len += need;
    *head = r;
    work_push(f, r);
}

// The scratch state from the current one: slots [0, d) and entries [0, e).
void scratch(flow_t *f, size_t d, size_t e) {
    memcpy(f->tslots, f->slots, d * sizeof(uint32_t));
    memcpy(f->texc, f->exc, e * sizeof(uint32_t));
    f->td = d;
    f->te = e;
}

void send_current(flow_t *f, size_t pc) {
    scratch(f, f->d, f->e);
    send(f, pc);
}

void need(const flow_t *f, size_t n) {
    if (f->d < n) {
        refuse();
    }
}

uint32_t peek(const flow_t *f, size_t i) {
    need(f, i + 1);
    return f->slots[f->d - 1 - i];
}

void push(flow_t *f, uint32_t k) {
    if (f->d >= f->limit) {
        refuse();
    }
    f->slots[f->d++] = k;
}

uint32_t pop_any(flow_t *f) {
    need(f, 1);
    return f->slots[--f->d];
}

void pop_values(flow_t *f, size_t n) {
    need(f, n);
    for (size_t i = 0; i < n; i++) {
        if (!is_value(f->slots[--f->d])) {
            refuse();
        }
    }
}

void pop_value_or_null(flow_t *f) {
    if (!is_value_or_null(pop_any(f))) {
        refuse();
    }
}

// An exception raised at pc (ip = pc) with entries [0, e): the innermost waiting handler gets the
// frame as it was at its setup with the exception on top; the instruction must not have used
// slots below that level, which the handler keeps.
void raise_from(flow_t *f, size_t pc, size_t e, size_t pops) {
    size_t i = e;
    while (i > 0 && entry_handler(f->exc[i - 1]) <= pc) {
        i--;
    }
    if (i == 0) {
        return; // it leaves the frame
    }
    uint32_t en = f->exc[i - 1];
    size_t base = entry_base(en);
    if (f->d < pops || f->d - pops < base || base + 1 > f->limit) {
        refuse();
    }
    scratch(f, base, i);
    f->tslots[f->td++] = K_E;
    send(f, entry_handler(en));
}

// A finally marker group on top, under the value just taken off: one slot, or two for an unwind or
// return in progress (its destination or value lies below).
void drop_marker(flow_t *f) {
    uint32_t m = peek(f, 0);
    if (tag(m) == K_FINT || tag(m) == K_FRET) {
        need(f, 2);
        if (tag(m) == K_FINT ? tag(f->slots[f->d - 2]) != K_D : !is_value(f->slots[f->d - 2])) {
            refuse();
        }
        f->d -= 2;
    } else if (is_marker(m)) {
        f->d -= 1;
    } else {
        refuse();
    }
}

// Leaving a running finally block by a jump or return: its marker group goes.
void cancel_running_finally(flow_t *f, bool want_dest) {
    uint32_t top = pop_any(f);
    if (want_dest ? tag(top) != K_D : !is_value(top)) {
        refuse();
    }
    drop_marker(f);
    push(f, top);
}

// The VM's unwind_jump at pc: the destination is on top. Returns true when the walk goes on at
// *next (the destination), false when a finally block takes over.
bool unwind_jump(flow_t *f, size_t pc, size_t count, size_t *next) {
    while ((count & 0x7f) > 0) {
        count--;
        if (f->e == 0) {
            refuse();
        }
        uint32_t en = f->exc[f->e - 1];
        if (entry_finally(en)) {
            if (entry_handler(en) > pc) {
                push(f, kind(K_FINT, static_cast<uint32_t>(count)));
                send_current(f, entry_handler(en));
                return false;
            }
            cancel_running_finally(f, true);
        }
        f->e--;
    }
    uint32_t dest = pop_any(f);
    if (tag(dest) != K_D) {
        refuse();
    }
    if (count != 0) {
        need(f, ZN_OBJ_ITER_BUF_NSLOTS); // also leaving a for-loop
        f->d -= ZN_OBJ_ITER_BUF_NSLOTS;
    }
    send_current(f, kparam(dest));
    *next = SIZE_MAX;
    return false;
}

// The VM's unwind_return at pc: the return value is on top.
void unwind_return(flow_t *f, size_t pc) {
    while (f->e > 0) {
        uint32_t en = f->exc[f->e - 1];
        if (entry_finally(en)) {
            if (entry_handler(en) > pc) {
                // The value moves just above the block's level, the marker above it.
                size_t base = entry_base(en);
                uint32_t v = peek(f, 0);
                if (!is_returnable(v) || f->d < base + 1 || base + 2 > f->limit) {
                    refuse();
                }
                scratch(f, base, f->e);
                f->tslots[f->td++] = v;
                f->tslots[f->td++] = K_FRET;
                send(f, entry_handler(en));
                return;
            }
            cancel_running_finally(f, false);
        }
        f->e--;
    }
    if (!is_returnable(peek(f, 0))) {
        refuse();
    }
}

// FOR_ITER's four words: an on-stack iterator, or (null, iterator, two spare words).
void check_iter_slots(const flow_t *f) {
    need(f, ZN_OBJ_ITER_BUF_NSLOTS);
    const uint32_t *s = f->slots + f->d - ZN_OBJ_ITER_BUF_NSLOTS;
    bool on_stack = s[0] == K_I0 && s[1] == K_I1 && s[2] == K_I2 && s[3] == K_I3;
    bool boxed = s[0] == K_N && is_value(s[1]) && is_value_or_null(s[2]) && is_value_or_null(s[3]);
    if (!on_stack && !boxed) {
        refuse();
    }
}

void with_cleanup(flow_t *f) {
    uint32_t m = peek(f, 0);
    if (tag(m) == K_FINT || tag(m) == K_FRET) {
        // (exit, self, destination or value, marker): exit runs, the pair moves down.
        need(f, 4);
        if (f->slots[f->d - 4] != K_W1 || f->slots[f->d - 3] != K_W2 || f->d + 1 > f->limit) {
            refuse();
        }
        drop_marker(f); // checks the pair's lower word
        uint32_t x = f->slots[f->d];
        f->d -= 2;
        f->slots[f->d++] = x;
        f->slots[f->d++] = m;
        return;
    }
    if (!is_marker(m) || peek(f, 2) != K_W1 || peek(f, 1) != K_W2 || f->d + 2 > f->limit) {
        refuse();
    }
    f->d -= 2;
    f->slots[f->d - 1] = tag(m) == K_NONE ? K_NONE : K_EN;
}

// Slots an instruction reads or replaces below the top (for the handler rule of raise_from).
size_t slots_used(const insn_t *in) {
    byte op = in->op;
    size_t n_pos = in->arg & 0xff, n_kw = (in->arg >> 8) & 0xff;
    switch (op) {
        case ZN_BC_LOAD_SUPER_METHOD:
        case ZN_BC_STORE_SUBSCR:
        case ZN_BC_ROT_THREE:
        case ZN_BC_STORE_MAP:
            return 3;
        case ZN_BC_STORE_ATTR:
        case ZN_BC_IMPORT_NAME:
        case ZN_BC_ROT_TWO:
        case ZN_BC_DUP_TOP_TWO:
        case ZN_BC_LOAD_SUBSCR:
        case ZN_BC_RAISE_FROM:
        case ZN_BC_YIELD_FROM:
        case ZN_BC_MAKE_FUNCTION_DEFARGS:
            return 2;
        case ZN_BC_WITH_CLEANUP:
        case ZN_BC_FOR_ITER:
            return 4;
        case ZN_BC_BUILD_TUPLE:
        case ZN_BC_BUILD_LIST:
        case ZN_BC_BUILD_SET:
        case ZN_BC_BUILD_SLICE:
            return in->arg;
        case ZN_BC_STORE_COMP:
            return (in->arg >> 2) + 1;
        case ZN_BC_MAKE_CLOSURE:
            return in->extra;
        case ZN_BC_MAKE_CLOSURE_DEFARGS:
            return in->extra + 2u;
        case ZN_BC_CALL_FUNCTION:
            return 1 + n_pos + 2 * n_kw;
        case ZN_BC_CALL_FUNCTION_VAR_KW:
        case ZN_BC_CALL_METHOD:
            return 2 + n_pos + 2 * n_kw;
        case ZN_BC_CALL_METHOD_VAR_KW:
            return 3 + n_pos + 2 * n_kw;
        default:
            break;
    }
    if (op >= ZN_BC_BINARY_OP_MULTI) {
        return 2;
    }
    bool pushes_only = op == ZN_BC_SETUP_EXCEPT || op == ZN_BC_SETUP_FINALLY || op == ZN_BC_JUMP || op == ZN_BC_POP_EXCEPT_JUMP ||
                       op == ZN_BC_DELETE_NAME || op == ZN_BC_DELETE_GLOBAL || op == ZN_BC_DELETE_FAST || op == ZN_BC_DELETE_DEREF ||
                       op == ZN_BC_LOAD_CONST_STRING || op == ZN_BC_LOAD_NAME || op == ZN_BC_LOAD_GLOBAL ||
                       (op >= ZN_BC_LOAD_CONST_SMALL_INT && op <= ZN_BC_LOAD_DEREF) || op == ZN_BC_BUILD_MAP ||
                       op == ZN_BC_MAKE_FUNCTION || (op >= ZN_BC_LOAD_CONST_FALSE && op <= ZN_BC_LOAD_BUILD_CLASS) ||
                       (op >= ZN_BC_LOAD_CONST_SMALL_INT_MULTI && op < ZN_BC_STORE_FAST_MULTI);
    return pushes_only ? 0 : 1;
}

void call(flow_t *f, size_t n_pos, size_t n_kw, bool method, bool var_kw) {
    if (var_kw) {
        pop_values(f, 1); // the star bitmap
    }
    for (size_t i = 0; i < n_kw; i++) {
        pop_values(f, 1);
        // A ** argument has a null key.
        var_kw ? pop_value_or_null(f) : pop_values(f, 1);
    }
    pop_values(f, n_pos);
    if (method) {
        pop_value_or_null(f);
    }
    pop_values(f, 1);
    push(f, K_V);
}

// One instruction's effect on the followed state. Returns false when the walk ends here (the
// successors were sent to their labels).
bool step(flow_t *f, size_t pc, const insn_t *in, size_t *next) {
    byte op = in->op;
    *next = in->next;
    if (op != ZN_BC_RETURN_VALUE && op != ZN_BC_UNWIND_JUMP && op != ZN_BC_END_FINALLY) {
        raise_from(f, pc, f->e, slots_used(in));
    }
    if (op >= ZN_BC_BINARY_OP_MULTI) {
        pop_values(f, 2);
        push(f, K_V);
        return true;
    }
    if (op >= ZN_BC_UNARY_OP_MULTI) {
        pop_values(f, 1);
        push(f, K_V);
        return true;
    }
    if (op >= ZN_BC_STORE_FAST_MULTI) {
        pop_values(f, 1);
        return true;
    }
    if (op >= ZN_BC_LOAD_CONST_SMALL_INT_MULTI || op == ZN_BC_LOAD_FAST_N) {
        bool fast = op == ZN_BC_LOAD_FAST_N || op >= ZN_BC_LOAD_FAST_MULTI;
        push(f, fast && is_cell_local(f->cells, f->n_cell, f->closed_cells, local_of(in)) ? K_CELL : K_V);
        return true;
    }
    size_t n_pos = in->arg & 0xff, n_kw = (in->arg >> 8) & 0xff;
    switch (op) {
        case ZN_BC_LOAD_CONST_STRING:
        case ZN_BC_LOAD_NAME:
        case ZN_BC_LOAD_GLOBAL:
        case ZN_BC_LOAD_CONST_SMALL_INT:
        case ZN_BC_LOAD_CONST_OBJ:
        case ZN_BC_LOAD_DEREF:
        case ZN_BC_LOAD_CONST_FALSE:
        case ZN_BC_LOAD_CONST_TRUE:
        case ZN_BC_LOAD_BUILD_CLASS:
        case ZN_BC_MAKE_FUNCTION:
            push(f, K_V);
            return true;
        case ZN_BC_LOAD_CONST_NONE:
            push(f, K_NONE);
            return true;
        case ZN_BC_LOAD_NULL:
            push(f, K_N);
            return true;
        case ZN_BC_LOAD_ATTR:
        case ZN_BC_GET_ITER:
        case ZN_BC_YIELD_VALUE:
            pop_values(f, 1);
            push(f, K_V);
            return true;
        case ZN_BC_LOAD_METHOD:
            pop_values(f, 1);
            push(f, K_V);
            push(f, K_VN);
            return true;
        case ZN_BC_LOAD_SUPER_METHOD:
            pop_values(f, 3);
            push(f, K_V);
            push(f, K_VN);
            return true;
        case ZN_BC_STORE_NAME:
        case ZN_BC_STORE_GLOBAL:
        case ZN_BC_STORE_FAST_N:
        case ZN_BC_STORE_DEREF:
        case ZN_BC_IMPORT_STAR:
            pop_values(f, 1);
            return true;
        case ZN_BC_STORE_ATTR:
            pop_values(f, 1);
            pop_value_or_null(f);
            return true;
        case ZN_BC_DELETE_NAME:
        case ZN_BC_DELETE_GLOBAL:
        case ZN_BC_DELETE_FAST:
        case ZN_BC_DELETE_DEREF:
            return true;
        case ZN_BC_IMPORT_NAME:
            pop_values(f, 2);
            push(f, K_V);
            return true;
        case ZN_BC_IMPORT_FROM:
            pop_values(f, 1);
            push(f, K_V);
            push(f, K_V);
            return true;
        case ZN_BC_MAKE_CLOSURE:
        case ZN_BC_MAKE_CLOSURE_DEFARGS:
            need(f, in->extra);
            for (size_t i = 0; i < in->extra; i++) {
                if (f->slots[--f->d] != K_CELL) {
                    refuse();
                }
            }
            if (op == ZN_BC_MAKE_CLOSURE_DEFARGS) {
                pop_value_or_null(f);
                pop_value_or_null(f);
            }
            push(f, K_V);
            return true;
        case ZN_BC_MAKE_FUNCTION_DEFARGS:
            pop_value_or_null(f);
            pop_value_or_null(f);
            push(f, K_V);
            return true;
        case ZN_BC_BUILD_TUPLE:
        case ZN_BC_BUILD_LIST:
        case ZN_BC_BUILD_SET:
        case ZN_BC_BUILD_SLICE:
            pop_values(f, in->arg);
            push(f, op == ZN_BC_BUILD_LIST ? K_LIST : op == ZN_BC_BUILD_SET ? K_SET : K_V);
            return true;
        case ZN_BC_BUILD_MAP:
            push(f, K_DICT);
            return true;
        case ZN_BC_STORE_MAP:
            pop_values(f, 2);
            if (tag(peek(f, 0)) != K_DICT) {
                refuse();
            }
            return true;
        case ZN_BC_STORE_COMP: {
            size_t depth = in->arg >> 2, k = in->arg & 3;
            size_t n = k == 1 ? 2 : 1;
            uint32_t want = k == 0 ? K_LIST : k == 1 ? K_DICT : K_SET;
            if (depth < n || tag(peek(f, depth)) != want) {
                refuse();
            }
            pop_values(f, n);
            return true;
        }
        case ZN_BC_UNPACK_SEQUENCE:
            pop_values(f, 1);
            for (size_t i = 0; i < in->arg; i++) {
                push(f, K_V);
            }
            return true;
        case ZN_BC_UNPACK_EX:
            if (in->arg > 0xffff) {
                refuse();
            }
            pop_values(f, 1);
            for (size_t i = 0; i < n_pos + n_kw + 1; i++) {
                push(f, K_V);
            }
            return true;
        case ZN_BC_CALL_FUNCTION:
        case ZN_BC_CALL_FUNCTION_VAR_KW:
        case ZN_BC_CALL_METHOD:
        case ZN_BC_CALL_METHOD_VAR_KW:
            if (in->arg > 0xffff) {
                refuse();
            }
            call(f, n_pos, n_kw, op >= ZN_BC_CALL_METHOD, op == ZN_BC_CALL_FUNCTION_VAR_KW || op == ZN_BC_CALL_METHOD_VAR_KW);
            return true;
        case ZN_BC_UNWIND_JUMP:
            push(f, kind(K_D, static_cast<uint32_t>(in->target)));
            return unwind_jump(f, pc, in->extra, next);
        case ZN_BC_JUMP:
            send_current(f, in->target);
            return false;
        case ZN_BC_POP_JUMP_IF_TRUE:
        case ZN_BC_POP_JUMP_IF_FALSE:
            pop_values(f, 1);
            send_current(f, in->target);
            return true;
        case ZN_BC_JUMP_IF_TRUE_OR_POP:
        case ZN_BC_JUMP_IF_FALSE_OR_POP:
            if (!is_value(peek(f, 0))) {
                refuse();
            }
            send_current(f, in->target);
            f->d--;
            return true;
        case ZN_BC_SETUP_WITH:
            pop_values(f, 1);
            push(f, K_W1);
            push(f, K_W2);
            if (f->e >= f->max_exc) {
                refuse();
            }
            f->exc[f->e++] = entry(in->target, f->d, true);
            push(f, K_V);
            return true;
        case ZN_BC_SETUP_EXCEPT:
        case ZN_BC_SETUP_FINALLY:
            if (f->e >= f->max_exc) {
                refuse();
            }
            f->exc[f->e++] = entry(in->target, f->d, op == ZN_BC_SETUP_FINALLY);
            return true;
        case ZN_BC_POP_EXCEPT_JUMP:
            if (f->e == 0) {
                refuse();
            }
            f->e--;
            send_current(f, in->target);
            return false;
        case ZN_BC_FOR_ITER:
            check_iter_slots(f);
            f->d -= ZN_OBJ_ITER_BUF_NSLOTS;
            send_current(f, in->target);
            f->d += ZN_OBJ_ITER_BUF_NSLOTS;
            push(f, K_V);
            return true;
        case ZN_BC_LOAD_SUBSCR:
            pop_values(f, 2);
            push(f, K_V);
            return true;
        case ZN_BC_STORE_SUBSCR:
            pop_values(f, 2);
            pop_value_or_null(f);
            return true;
        case ZN_BC_DUP_TOP:
            if (!is_value_or_null(peek(f, 0))) {
                refuse();
            }
            push(f, peek(f, 0));
            return true;
        case ZN_BC_DUP_TOP_TWO: {
            uint32_t a = peek(f, 1), b = peek(f, 0);
            if (!is_value_or_null(a) || !is_value_or_null(b)) {
                refuse();
            }
            push(f, a);
            push(f, b);
            return true;
        }
        case ZN_BC_POP_TOP:
            pop_any(f);
            return true;
        case ZN_BC_ROT_TWO:
        case ZN_BC_ROT_THREE: {
            size_t n = op == ZN_BC_ROT_TWO ? 2 : 3;
            need(f, n);
            uint32_t *s = f->slots + f->d - n;
            for (size_t i = 0; i < n; i++) {
                if (!is_value_or_null(s[i])) {
                    refuse();
                }
            }
            // The top goes to the bottom of the n; the others move up by one.
            uint32_t top = s[n - 1];
            memmove(s + 1, s, (n - 1) * sizeof(uint32_t));
            s[0] = top;
            return true;
        }
        case ZN_BC_WITH_CLEANUP:
            with_cleanup(f);
            return true;
        case ZN_BC_END_FINALLY: {
            if (f->e == 0) {
                refuse();
            }
            f->e--;
            uint32_t m = pop_any(f);
            switch (tag(m)) {
                case K_NONE:
                    return true;
                case K_EN:
                    raise_from(f, pc, f->e, 0);
                    return true;
                case K_E:
                    f->d++;
                    raise_from(f, pc, f->e, 1);
                    return false;
                case K_FINT:
                    return unwind_jump(f, pc, kparam(m), next);
                case K_FRET:
                    unwind_return(f, pc);
                    return false;
                default:
                    refuse();
            }
        }
        case ZN_BC_GET_ITER_STACK:
            pop_values(f, 1);
            push(f, K_I0);
            push(f, K_I1);
            push(f, K_I2);
            push(f, K_I3);
            return true;
        case ZN_BC_RETURN_VALUE:
            unwind_return(f, pc);
            return false;
        case ZN_BC_RAISE_LAST:
            return false;
        case ZN_BC_RAISE_OBJ:
            pop_values(f, 1);
            return false;
        case ZN_BC_RAISE_FROM:
            pop_values(f, 2);
            return false;
        case ZN_BC_YIELD_FROM:
            pop_values(f, 2);
            push(f, K_V);
            return true;
        default:
            refuse();
    }
}

// Follows the state of one record from its label until the walk ends.
void walk(flow_t *f, uint32_t r) {
    uint32_t *rec = &f->arena[r];
    rec[R_QUEUED] = 0;
    f->d = rec[R_DEPTH];
    f->e = rec[R_ENTRIES];
    memcpy(f->slots, rec + R_HEAD, f->d * sizeof(uint32_t));
    memcpy(f->exc, rec + R_HEAD + f->d, f->e * sizeof(uint32_t));
    size_t pc = rec[R_PC];
    for (;;) {
        insn_t in;
        decode(f->bc, f->len, pc, &in);
        size_t next;
        if (!step(f, pc, &in, &next)) {
            return;
        }
        if (next >= f->len) {
            refuse(); // falls off the end
        }
        if (bit(f->labels, next)) {
            send_current(f, next);
            return;
        }
        pc = next;
    }
}

// ---- The linear pass ----

typedef struct _linear_t {
    size_t max_local;   // highest local number used, SIZE_MAX when none
    uint32_t *starts;   // bitmap of instruction offsets
    uint32_t *labels;   // bitmap of jump targets (and offset 0)
    size_t n_labels;
} linear_t;

// Is local n one that holds a cell: listed as a cell, or a closure's variable?
bool is_cell_local(const byte *cells, size_t n_cell, size_t closed_cells, size_t n) {
    return n < closed_cells || (n < 256 && memchr(cells, static_cast<int>(n), n_cell) != nullptr);
}

void check_operands(const insn_t *in, zn_bc_verify_t *v, const prelude_t *p, const byte *cells, linear_t *lin) {
    byte op = in->op;
    if ((is_qstr_op(op) && in->arg >= v->n_qstr) || (op == ZN_BC_LOAD_CONST_OBJ && in->arg >= v->n_obj)) {
        refuse();
    }
    if ((op == ZN_BC_MAKE_FUNCTION || op == ZN_BC_MAKE_FUNCTION_DEFARGS || op == ZN_BC_MAKE_CLOSURE ||
         op == ZN_BC_MAKE_CLOSURE_DEFARGS)) {
        if (in->arg >= v->n_children) {
            refuse();
        }
        // A child's closure variables are cells only where every maker gives them.
        uint8_t given = (op == ZN_BC_MAKE_CLOSURE || op == ZN_BC_MAKE_CLOSURE_DEFARGS) ? in->extra : 0;
        if (given < v->child_closed[in->arg]) {
            v->child_closed[in->arg] = given;
        }
    }
    if ((op == ZN_BC_YIELD_VALUE || op == ZN_BC_YIELD_FROM) && !(p->flags & ZN_SCOPE_FLAG_GENERATOR)) {
        refuse();
    }
    size_t local = local_of(in);
    if (local == SIZE_MAX) {
        return;
    }
    if (local > 0xffff) {
        refuse();
    }
    bool deref = op == ZN_BC_LOAD_DEREF || op == ZN_BC_STORE_DEREF || op == ZN_BC_DELETE_DEREF;
    bool writes_fast = op == ZN_BC_STORE_FAST_N || op == ZN_BC_DELETE_FAST ||
                       (op >= ZN_BC_STORE_FAST_MULTI && op < ZN_BC_STORE_FAST_MULTI + ZN_BC_STORE_FAST_MULTI_COUNT);
    // A cell is read and written through DEREF only; a plain local never is.
    if (deref != is_cell_local(cells, p->n_cell, v->closed_cells, local) && (deref || writes_fast)) {
        refuse();
    }
    if (lin->max_local == SIZE_MAX || local > lin->max_local) {
        lin->max_local = local;
    }
}

void linear_pass(const byte *bc, size_t len, zn_bc_verify_t *v, const prelude_t *p, const byte *cells, linear_t *lin) {
    size_t words = (len + 31) / 32;
    lin->starts = m_new0(uint32_t, words);
    lin->labels = m_new0(uint32_t, words);
    set_bit(lin->labels, 0);
    size_t pc = 0;
    while (pc < len) {
        insn_t in;
        decode(bc, len, pc, &in);
        set_bit(lin->starts, pc);
        check_operands(&in, v, p, cells, lin);
        if (in.target != SIZE_MAX) {
            set_bit(lin->labels, in.target);
        }
        pc = in.next;
    }
    lin->n_labels = 0;
    for (size_t i = 0; i < words; i++) {
        // Every jump lands on an instruction.
        if (lin->labels[i] & ~lin->starts[i]) {
            refuse();
        }
        lin->n_labels += static_cast<size_t>(__builtin_popcount(lin->labels[i]));
    }
}

void flow_pass(const byte *bc, size_t len, const linear_t *lin, size_t limit, size_t max_exc, bool generator,
               const byte *cells, size_t n_cell, size_t closed_cells) {
    flow_t f;
    f.cells = cells;
    f.n_cell = n_cell;
    f.closed_cells = closed_cells;
    f.bc = bc;
    f.len = len;
    f.labels = lin->labels;
    size_t words = (len + 31) / 32;
    f.rank_base = m_new(uint16_t, words);
    size_t rank = 0;
    for (size_t i = 0; i < words; i++) {
        f.rank_base[i] = static_cast<uint16_t>(rank);
        rank += static_cast<size_t>(__builtin_popcount(lin->labels[i]));
    }
    f.heads = m_new0(uint32_t, lin->n_labels);
    f.arena_alloc = 64;
    f.arena = m_new(uint32_t, f.arena_alloc);
    f.arena_len = 1;
    f.work_alloc = 16;
    f.work = m_new(uint32_t, f.work_alloc);
    f.work_len = 0;
    f.n_records = 0;
    f.max_records = 8 * lin->n_labels + 64;
    f.limit = limit;
    f.max_exc = max_exc;
    f.generator = generator;
    f.slots = m_new(uint32_t, limit + 2);
    f.tslots = m_new(uint32_t, limit + 2);
    f.exc = m_new(uint32_t, max_exc + 1);
    f.texc = m_new(uint32_t, max_exc + 1);
    f.d = f.e = 0;
    // The frame starts with an empty value stack and no handler.
    scratch(&f, 0, 0);
    send(&f, 0);
    while (f.work_len > 0) {
        walk(&f, f.work[--f.work_len]);
    }
    m_free(f.rank_base);
    m_free(f.heads);
    m_free(f.arena);
    m_free(f.work);
    m_free(f.slots);
    m_free(f.tslots);
    m_free(f.exc);
    m_free(f.texc);
}

}  // namespace

unsigned zn_bc_verify(const byte *code, size_t len, zn_bc_verify_t *v) {
    prelude_t p;
    decode_prelude(code, len, &p);
    // Code info (names), cell list and bytecode all inside the block.
    size_t info_end;
    if (__builtin_add_overflow(p.header_len, p.n_info, &info_end) || info_end > len || p.n_cell >= len - info_end) {
        refuse();
    }
    size_t pos = p.header_len;
    for (size_t i = 0; i < 1 + p.A + p.K; i++) {
        if (block_uint(code, info_end, &pos) >= v->n_qstr) {
            refuse();
        }
    }
    const byte *cells = code + info_end;
    const byte *bc = cells + p.n_cell;
    size_t bc_len = len - info_end - p.n_cell;
    if (bc_len > 0xffff) {
        refuse();
    }
    linear_t lin;
    lin.max_local = SIZE_MAX;
    linear_pass(bc, bc_len, v, &p, cells, &lin);
    // The locals: parameters, cells and every local an instruction names; the value stack gets
    // the rest of the frame.
    size_t n_locals = p.A + p.K + ((p.flags & ZN_SCOPE_FLAG_VARARGS) ? 1 : 0) + ((p.flags & ZN_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (lin.max_local != SIZE_MAX && lin.max_local + 1 > n_locals) {
        n_locals = lin.max_local + 1;
    }
    for (size_t i = 0; i < p.n_cell; i++) {
        if (cells[i] + 1u > n_locals) {
            n_locals = cells[i] + 1u;
        }
    }
    if (v->closed_cells > n_locals || n_locals > p.n_state) {
        refuse();
    }
    flow_pass(bc, bc_len, &lin, p.n_state - n_locals, p.n_exc, (p.flags & ZN_SCOPE_FLAG_GENERATOR) != 0, cells, p.n_cell,
              v->closed_cells);
    m_free(lin.starts);
    m_free(lin.labels);
    return p.flags;
}
