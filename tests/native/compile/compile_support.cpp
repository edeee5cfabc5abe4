/*
 * Compiles a source text and turns the outcome into plain C++ data that tests can compare.
 * compile() installs record_scope as the compiler's hook, which copies each scope's tables and
 * splits its code block while run_job parses and compiles under an nlr handler, so an exception
 * comes back as a value. decode() then splits a scope's bytecode into instructions and checks
 * where labels land. The hook writes through one shared pointer, so compilations must not overlap,
 * and the fixture must have set up the heap and the pystack first.
 */
#include "compile_support.h"

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/state.h"

namespace cmp_test {

namespace {
alignas(16) char heap[512 * 1024];
alignas(8) uint8_t pystack[8192];

// Points at the scopes of the result that compile() is building, so it is meant for use while the
// hook is installed.
std::vector<scope_info> *g_scopes;

// The block is laid out as prelude, n_info bytes of code info, n_cell bytes of cells and then
// bytecode up to the end; ip steps over each part in turn.
void record_scope(const scope_t *s, const byte *code, size_t code_size) {
    scope_info si;
    si.name = qstr_str(s->simple_name);
    si.kind = s->kind;
    si.scope_flags = s->scope_flags;
    si.num_pos_args = s->num_pos_args;
    si.num_kwonly_args = s->num_kwonly_args;
    si.num_def_pos_args = s->num_def_pos_args;
    si.num_locals = s->num_locals;
    si.stack_size = s->stack_size;
    si.exc_stack_size = s->exc_stack_size;
    for (size_t i = 0; i < s->id_info_len; i++) {
        const id_info_t *id = &s->id_info[i];
        si.ids[qstr_str(id->qst)] = ident{id->kind, id->flags, id->local_num};
    }
    si.block.assign(code, code + code_size);
    const byte *ip = code;
    zn_bc_decode_prelude(&ip, &si.prelude);
    si.prelude_len = static_cast<size_t>(ip - code);
    si.code_info.assign(ip, ip + si.prelude.n_info);
    ip += si.prelude.n_info;
    si.cells.assign(ip, ip + si.prelude.n_cell);
    ip += si.prelude.n_cell;
    EXPECT_LE(static_cast<size_t>(ip - code), code_size) << si.name;
    si.bytecode.assign(ip, code + code_size);
    g_scopes->push_back(si);
}

std::string g_out;
void capture_strn(void *, const char *str, size_t n) { g_out.append(str, n); }
const zn_print_t capture = {nullptr, capture_strn};

struct compile_job {
    const std::string *src;
    zn_parse_input_kind_t kind;
    zn_raw_code_t *rc;
    zn_module_context_t *ctx;
};

// Returns null on success and the exception object otherwise. The job belongs to the caller, so
// its fields outlive a jump; rc stays null when parsing or compiling raises, as it is assigned
// after both return.
zn_obj_t run_job(compile_job *job) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zn_lexer_t *lex = zn_lexer_new_from_str_len(ZN_QSTR__lt_string_gt_, job->src->data(), job->src->size(), 0);
        zn_parse_tree_t tree = zn_parse(lex, job->kind);
        job->rc = zn_compile_to_raw_code(&tree, ZN_QSTR__lt_string_gt_, job->kind == ZN_PARSE_SINGLE_INPUT, &job->ctx);
        nlr_pop();
        return ZN_OBJ_NULL;
    }
    return static_cast<zn_obj_t>(nlr.ret_val);
}
} // namespace

ident id_of(const scope_info &s, const std::string &name) {
    auto it = s.ids.find(name);
    if (it == s.ids.end()) {
        ADD_FAILURE() << "scope " << s.name << " has no " << name;
        // An impossible entry lets the test carry on after the recorded failure, and comparisons
        // with real slots fail too.
        return ident{0xff, 0, 0xffff};
    }
    return it->second;
}

// Returns the first match in compile order when names repeat, as with several lambdas. The
// reference points into scopes, so the compiled value must outlive it.
const scope_info &compiled::scope(const std::string &name) const {
    for (const scope_info &s : scopes) {
        if (s.name == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no scope " << name;
    static scope_info none;
    return none;
}

std::string compiled::qstr_at(size_t index) const {
    return qstr_str(context->constants.qstr_table[index]);
}

compiled compile(const std::string &src, zn_parse_input_kind_t kind, int opt_level) {
    compiled out{};
    g_scopes = &out.scopes;
    zn_compile_scope_hook = record_scope;
    ZN_STATE_VM(zn_optimise_value) = static_cast<uint8_t>(opt_level);
    compile_job job{&src, kind, nullptr, nullptr};
    out.error = run_job(&job);
    // The hook and the optimisation level are both put back, so neither carries over into later
    // compilations.
    zn_compile_scope_hook = nullptr;
    ZN_STATE_VM(zn_optimise_value) = 0;
    out.raw_code = job.rc;
    out.context = job.ctx;
    if (out.error != ZN_OBJ_NULL) {
        g_out.clear();
        zn_obj_print_helper(&capture, out.error, PRINT_EXC);
        out.error_text = g_out;
        size_t n = 0;
        size_t *values = nullptr;
        zn_obj_exception_get_traceback(out.error, &n, &values);
        // A traceback entry is three values, with the line second and the block name third; the
        // first entry is the one reported.
        if (n >= 3) {
            out.error_line = values[1];
            out.error_block = qstr_str(values[2]);
        }
    }
    return out;
}

// Seven bits per byte, highest group first, with the top bit set while more bytes follow: 84 00
// gives 4 << 7, which is 512.
static size_t decode_uint_at(const std::vector<byte> &bc, size_t &p) {
    size_t v = 0;
    while (p < bc.size()) {
        byte b = bc[p++];
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            break;
        }
    }
    return v;
}

std::vector<insn> decode(const std::vector<byte> &bc) {
    std::vector<insn> out;
    size_t p = 0;
    while (p < bc.size()) {
        insn in{};
        in.offset = p;
        in.op = bc[p++];
        byte op = in.op;
        if ((op >= 0x10 && op <= 0x1c && op != 0x1d) || (op >= 0x23 && op <= 0x37)) {
            in.int_arg = static_cast<zn_int_t>(decode_uint_at(bc, p));
        } else if (op == 0x20 || op == 0x21) {
            in.int_arg = static_cast<zn_int_t>(decode_uint_at(bc, p));
            p++; // n_closed
        } else if (op == 0x22) {
            // Signed small int: bit 6 of the first byte is the sign.
            zn_int_t v = (bc[p] & 0x40) ? -1 : 0;
            byte b;
            do {
                b = bc[p++];
                // The sign has to be set before the first shift. Byte 64 alone has bit 6 set and
                // reads as -28, so 100 takes two bytes, 80 64. Shifting as unsigned avoids
                // shifting a negative value.
                v = static_cast<zn_int_t>(static_cast<zn_uint_t>(v) << 7) | (b & 0x7f);
            } while ((b & 0x80) && p < bc.size());
            in.int_arg = v;
        } else if (op == 0x40 || (op >= 0x42 && op <= 0x4b)) {
            // Signed labels are stored with a bias of 0x40, or 0x4000 in the 2-byte form, whose
            // low seven bits come first. The target counts from the byte after the label: in 44 43
            // at offset 2 the distance is 3 and the position 4, so it points to 7.
            in.has_label = true;
            bool is_signed = op <= 0x44;
            byte b0 = bc[p++];
            zn_int_t off;
            if (b0 & 0x80) {
                in.label_long = true;
                zn_int_t v = (b0 & 0x7f) | (static_cast<zn_int_t>(bc[p++]) << 7);
                off = is_signed ? v - 0x4000 : v;
            } else {
                off = is_signed ? static_cast<zn_int_t>(b0) - 0x40 : b0;
            }
            in.target = static_cast<zn_int_t>(p) + off;
            // This opcode has one more operand byte after its label. It is read after the target
            // is worked out, so it does not shift the target.
            if (op == 0x40) {
                in.int_arg = bc[p++];
            }
        } else if (op >= 0x50 && op <= 0x69 && op != 0x60 && op != 0x61) {
        } else if (op >= 0x70 && op <= 0xf9 && !(op >= 0xd4 && op <= 0xd6)) {
        } else {
            // Without a known length the next instruction cannot be found, so decoding stops and
            // returns what it has so far.
            ADD_FAILURE() << "not an opcode: 0x" << std::hex << int(op) << " at " << std::dec << in.offset;
            return out;
        }
        in.len = p - in.offset;
        out.push_back(in);
    }
    EXPECT_EQ(p, bc.size()) << "instruction runs past the end";
    // Every label lands on an instruction start (or the end).
    for (const insn &in : out) {
        if (!in.has_label) {
            continue;
        }
        // Checked after the whole stream is decoded, because a forward label points to an
        // instruction not yet seen in the first loop.
        bool ok = static_cast<size_t>(in.target) == bc.size();
        for (const insn &t : out) {
            ok = ok || static_cast<zn_int_t>(t.offset) == in.target;
        }
        EXPECT_TRUE(ok) << "label at " << in.offset << " points to " << in.target;
    }
    return out;
}

std::vector<byte> opcodes(const std::vector<byte> &bytecode) {
    std::vector<byte> ops;
    for (const insn &in : decode(bytecode)) {
        ops.push_back(in.op);
    }
    return ops;
}

std::string hex(const std::vector<byte> &v) {
    std::string s;
    char buf[4];
    for (byte b : v) {
        snprintf(buf, sizeof(buf), "%02x ", b);
        s += buf;
    }
    // Drops the last separator, so the text equals a hand-written byte list.
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

// The buffers are static and set up anew for each test, so no object may be kept from one test to
// the next. They must be in place before zn_init.
void CompileTest::SetUp() {
    zn_stack_ctrl_init();
    zn_stack_set_limit(256 * 1024);
    gc_init(heap, heap + sizeof(heap));
    zn_pystack_init(pystack, pystack + sizeof(pystack));
    zn_init();
}

void CompileTest::TearDown() {
    // Locks nest, so a single unlock might not be enough for zn_deinit to start with the collector
    // unlocked.
    while (gc_is_locked()) {
        gc_unlock();
    }
    zn_deinit();
}

} // namespace cmp_test
