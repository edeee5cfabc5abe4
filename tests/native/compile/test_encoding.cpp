// The encodings of the code block: small-int loads, constants, jump label forms, prelude
// signatures and sizes, line-number tables.
#include "compile_support.h"

#include "py/emitbc.h"

#include <math.h>

using namespace cmp_test;

namespace {

class Encoding : public CompileTest {};

// Module code "x = <literal>" is <load> STORE_NAME x(2) LOAD_CONST_NONE RETURN_VALUE: the name
// table holds the file (0), "<module>" (1) and x (2).
TEST_F(Encoding, SmallIntLoadForms) {
    struct {
        const char *literal;
        std::vector<byte> load;
    } cases[] = {
        {"0", {0x80}},
        {"47", {0xaf}},
        {"48", {0x22, 0x30}},
        {"-16", {0x70}},
        {"-17", {0x22, 0x6f}},
        {"63", {0x22, 0x3f}},
        {"64", {0x22, 0x80, 0x40}},
        {"100", {0x22, 0x80, 0x64}},
        {"-100", {0x22, 0xff, 0x1c}},
        {"-64", {0x22, 0x40}},
        {"-65", {0x22, 0xff, 0x3f}},
        {"1073741823", {0x22, 0x83, 0xff, 0xff, 0xff, 0x7f}},
        {"-1073741823", {0x22, 0xfc, 0x80, 0x80, 0x80, 0x01}},
    };
    for (auto &c : cases) {
        compiled r = compile(std::string("x = ") + c.literal);
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << c.literal << ": " << r.error_text;
        std::vector<byte> want = c.load;
        want.insert(want.end(), {0x16, 0x02, 0x51, 0x63});
        EXPECT_EQ(hex(r.scope("<module>").bytecode), hex(want)) << c.literal;
        EXPECT_EQ(r.qstr_at(2), "x");
    }
}

TEST_F(Encoding, SignedIntWriterRoundTrips) {
    // The writer's bytes read back through the sign-extending decoder, over the small-int range.
    zn_int_t values[] = {0, 1, -1, 63, 64, -64, -65, 8191, 8192, -8192, -8193, 1 << 20, -(1 << 20), ZN_SMALL_INT_MAX, ZN_SMALL_INT_MIN};
    for (zn_int_t v : values) {
        byte buf[6];
        size_t n = zn_emit_encode_signed_int(v, buf);
        zn_int_t d = (buf[0] & 0x40) ? -1 : 0;
        for (size_t i = 0; i < n; i++) {
            d = static_cast<zn_int_t>(static_cast<zn_uint_t>(d) << 7) | (buf[i] & 0x7f);
            EXPECT_EQ((buf[i] & 0x80) != 0, i + 1 < n) << v;
        }
        EXPECT_EQ(d, v);
        // Shortest form: a leading sign-only group is there only when the next group's bit 6
        // would show the wrong sign.
        if (n > 1 && (buf[0] == 0x80 || buf[0] == 0xff)) {
            EXPECT_EQ((buf[1] & 0x40) != 0, buf[0] == 0x80) << v;
        }
    }
}

TEST_F(Encoding, LargeNumbersAndFloatsAreConstantObjects) {
    compiled r = compile("x = 2**40\ny = 1.5\nz = 2**40\nw = 1.5");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<insn> code = decode(r.scope("<module>").bytecode);
    // LOAD_CONST_OBJ 0, LOAD_CONST_OBJ 1, then the same two slots again.
    std::vector<zn_int_t> obj_args;
    for (const insn &in : code) {
        if (in.op == ZN_BC_LOAD_CONST_OBJ) {
            obj_args.push_back(in.int_arg);
        }
    }
    EXPECT_EQ(obj_args, (std::vector<zn_int_t>{0, 1, 0, 1}));
}

TEST_F(Encoding, ConstantsShareSlotsOnlyWhenStrictlyEqual) {
    // 1.0 and True and 1 never share; 0.0 and -0.0 take separate slots; equal tuples share.
    compiled r = compile("a = 0.0\nb = -0.0\nc = 0.0\nd = (1, 2.0)\ne = (1, 2.0)\nf = (1.0, 2.0)\ng = 2.5\nh = (True, 2.0)");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    std::vector<zn_int_t> obj_args;
    for (const insn &in : decode(r.scope("<module>").bytecode)) {
        if (in.op == ZN_BC_LOAD_CONST_OBJ) {
            obj_args.push_back(in.int_arg);
        }
    }
    EXPECT_EQ(obj_args, (std::vector<zn_int_t>{0, 1, 0, 2, 2, 3, 4, 5}));

    zn_obj_t nan = zn_obj_new_float(NAN);
    EXPECT_FALSE(zn_emit_const_strictly_equal(nan, nan));
    EXPECT_FALSE(zn_emit_const_strictly_equal(ZN_OBJ_NEW_SMALL_INT(1), zn_const_true));
    EXPECT_FALSE(zn_emit_const_strictly_equal(ZN_OBJ_NEW_SMALL_INT(1), zn_obj_new_float(1.0f)));
    EXPECT_TRUE(zn_emit_const_strictly_equal(zn_obj_new_float(2.5f), zn_obj_new_float(2.5f)));
}

// A "while True:" loop of body B bytes ends with a backward JUMP over B + 2 bytes (measured from
// the end of the 2-byte form): 64 fits the short form, 65 does not.
std::string body_of_bytes(size_t n) {
    // "y=1" is 3 bytes (0x81 STORE_NAME y), "y=48" is 4.
    std::string s;
    size_t fours = 0;
    while ((n - 4 * fours) % 3 != 0) {
        fours++;
    }
    for (size_t i = 0; i < fours; i++) {
        s += " y = 48\n";
    }
    for (size_t i = 0; i < (n - 4 * fours) / 3; i++) {
        s += " y = 1\n";
    }
    return s;
}

TEST_F(Encoding, BackwardJumpFormsAtTheBoundary) {
    struct {
        size_t body;
        std::vector<byte> jump;
    } cases[] = {
        {62, {0x42, 0x00}},       // -64: the short form
        {63, {0x42, 0xbe, 0x7f}}, // -65 short would not fit; 3-byte form: -66 + 0x4000
        {10, {0x42, 0x34}},
    };
    for (auto &c : cases) {
        compiled r = compile("while True:\n" + body_of_bytes(c.body));
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
        const std::vector<byte> &bc = r.scope("<module>").bytecode;
        ASSERT_EQ(bc.size(), c.body + c.jump.size() + 2) << hex(bc);
        std::vector<byte> tail(bc.begin() + c.body, bc.begin() + c.body + c.jump.size());
        EXPECT_EQ(hex(tail), hex(c.jump)) << c.body;
        std::vector<insn> code = decode(bc);
        for (const insn &in : code) {
            if (in.op == ZN_BC_JUMP) {
                EXPECT_EQ(in.target, 0);
            }
        }
    }
}

TEST_F(Encoding, ForwardJumpFormsAndShrinkingPasses) {
    // An if whose body is just over and under the unsigned/signed short ranges: every label must
    // land on an instruction, and the short form is used exactly when it fits.
    for (size_t body = 50; body <= 70; body++) {
        compiled r = compile("if x:\n" + body_of_bytes(body) + "z = 1\n");
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
        std::vector<insn> code = decode(r.scope("<module>").bytecode);
        ASSERT_GE(code.size(), 2u);
        const insn &j = code[1];
        ASSERT_EQ(j.op, ZN_BC_POP_JUMP_IF_FALSE);
        // Distance from the end of a 2-byte form: the body. The label was placed while this jump
        // still counted 3 bytes, and a forward distance is only ever measured against that
        // (larger) offset, so a body of 63 keeps the long form.
        EXPECT_EQ(j.label_long, body >= 63) << body;
        EXPECT_EQ(static_cast<size_t>(j.target), j.offset + j.len + body);
    }
    // Nested loops whose inner jumps shrink only after the outer ones did.
    std::string inner = body_of_bytes(40), tail = body_of_bytes(30);
    std::string src = "for a in x:\n for b in y:\n  while c:\n";
    for (size_t p = 0; p < inner.size(); p = inner.find('\n', p) + 1) {
        src += "  " + inner.substr(p, inner.find('\n', p) + 1 - p);
    }
    for (size_t p = 0; p < tail.size(); p = tail.find('\n', p) + 1) {
        src += " " + tail.substr(p, tail.find('\n', p) + 1 - p);
    }
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    decode(r.scope("<module>").bytecode);
}

TEST_F(Encoding, PreludeSignatures) {
    compiled r = compile("def f(a, b, c, d):\n pass\ndef g():\n raise\ndef h(a, b=1, *, c=2, **k):\n return a\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    // 4 positional parameters: A's bit 2 goes to bit 2 of a second byte; n_state 4 + 1 = 5.
    const scope_info &f = r.scope("f");
    EXPECT_EQ(hex(std::vector<byte>(f.block.begin(), f.block.begin() + 2)), "a0 04");
    EXPECT_EQ(f.prelude.n_pos_args, 4u);
    EXPECT_EQ(f.prelude.n_state, 5u);
    // No locals, no stack: n_state still 1 (one signature byte 0x00).
    const scope_info &g = r.scope("g");
    EXPECT_EQ(g.block[0], 0x00);
    EXPECT_EQ(g.prelude.n_state, 1u);
    const scope_info &h = r.scope("h");
    EXPECT_EQ(h.prelude.n_pos_args, 2u);
    EXPECT_EQ(h.prelude.n_kwonly_args, 1u);
    EXPECT_EQ(h.prelude.n_def_pos_args, 1u);
    EXPECT_EQ(h.prelude.scope_flags, unsigned(ZN_SCOPE_FLAG_DEFKWARGS | ZN_SCOPE_FLAG_VARKEYWORDS));
    // Code info: name, then the parameter names a, b, c in slot order.
    ASSERT_GE(h.code_info.size(), 4u);
    EXPECT_EQ(r.qstr_at(h.code_info[0]), "h");
    EXPECT_EQ(r.qstr_at(h.code_info[1]), "a");
    EXPECT_EQ(r.qstr_at(h.code_info[2]), "b");
    EXPECT_EQ(r.qstr_at(h.code_info[3]), "c");
}

TEST_F(Encoding, PreludeWithManyStateSlotsAndCells) {
    // 40 locals: S needs more than the first byte's 4 bits; a cell appears in the sizes and list.
    std::string src = "def f():\n";
    for (int i = 0; i < 40; i++) {
        src += " v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    src += " def g():\n  return v39\n";
    compiled r = compile(src);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    const scope_info &f = r.scope("f");
    EXPECT_EQ(f.prelude.n_state, f.num_locals + f.stack_size + 0u);
    EXPECT_EQ(f.num_locals, 41u);
    ASSERT_EQ(f.prelude.n_cell, 1u);
    EXPECT_EQ(f.cells[0], id_of(f, "v39").local_num);
    EXPECT_EQ(id_of(f, "v39").kind, ID_INFO_KIND_CELL);
    // The 17th local and beyond use the N forms.
    std::vector<byte> ops = opcodes(f.bytecode);
    EXPECT_NE(std::find(ops.begin(), ops.end(), ZN_BC_STORE_FAST_N), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), ZN_BC_STORE_DEREF), ops.end());
}

TEST_F(Encoding, LineTableEntries) {
    struct {
        const char *src;
        std::vector<byte> table;
    } cases[] = {
        // 7 lines over 3 bytes: one long entry.
        {"x = 1\n\n\n\n\n\n\ny = 2\n", {0x83, 0x07}},
        // 7 lines over 16 bytes: short entries (16, 3), (0, 3), (0, 1).
        {"a = 48; b = 1; c = 1; d = 1; e = 1\n\n\n\n\n\n\ny = 2\n", {0x70, 0x60, 0x20}},
        // Small steps: short entries.
        {"x = 1\ny = 2\n\nz = 3\n", {0x23, 0x43}},
        // 40 bytes then 2 lines: (31, 0), (9, 2).
        {"a=48;b=48;c=48;d=48;e=48;f=48;g=48;h=48;i=48;j=48\n\nz = 1\n", {0x1f, 0x49}},
        // 3000 lines at once: long entries of at most 2047 lines.
        {nullptr, {}},
    };
    for (auto &c : cases) {
        std::string src;
        std::vector<byte> want = c.table;
        if (c.src == nullptr) {
            src = "x = 1" + std::string(3000, '\n') + "y = 2\n";
            want = {0xf3, 0xff, 0xb0, 0xb9}; // 2047 lines over 3 bytes, then 953 over 0
        } else {
            src = c.src;
        }
        compiled r = compile(src);
        ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
        const scope_info &m = r.scope("<module>");
        std::vector<byte> table(m.code_info.begin() + 1, m.code_info.end());
        EXPECT_EQ(hex(table), hex(want)) << src.substr(0, 40);
    }
}

TEST_F(Encoding, LineLookupThroughTheTable) {
    compiled r = compile("x = 1\ny = 2\n\n\n\n\n\n\n\n\nz = f(\n 1)\n");
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    const scope_info &m = r.scope("<module>");
    const byte *lt = m.code_info.data() + 1;
    const byte *lt_end = m.code_info.data() + m.code_info.size();
    EXPECT_EQ(zn_bc_get_line(lt, lt_end, 0), 1u);
    EXPECT_EQ(zn_bc_get_line(lt, lt_end, 3), 2u);
    EXPECT_EQ(zn_bc_get_line(lt, lt_end, 6), 11u);
    EXPECT_EQ(zn_bc_get_line(lt, lt_end, 8), 11u);
}

TEST_F(Encoding, OptimisationLevelThreeWritesNoLineTable) {
    compiled r = compile("x = 1\n\n\ny = 2\ndef f():\n\n return 1\n", ZN_PARSE_FILE_INPUT, 3);
    ASSERT_EQ(r.error, ZN_OBJ_NULL) << r.error_text;
    EXPECT_EQ(r.scope("<module>").code_info.size(), 1u);
    EXPECT_EQ(r.scope("f").code_info.size(), 1u);
    compiled r0 = compile("x = 1\n\n\ny = 2\n");
    EXPECT_GT(r0.scope("<module>").code_info.size(), 1u);
}

} // namespace
