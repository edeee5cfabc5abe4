// The compiler: scope analysis and code generation over the parse tree, driving the emitter.
//
// Every scope is compiled in four passes: the scope pass declares names (and creates the nested
// scopes), then, once every scope's names are resolved and slots numbered, the stack-size,
// code-size and emit passes replay the same operation sequence to the emitter.
#include "py/compile.h"
#include "py/bc.h"
#include "py/emitbc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/scope.h"

#include <assert.h>

// Turns a parse tree into raw code by walking it once per pass, with compile_node picking a
// handler for each node from a table indexed by rule. Handlers talk to each other through the
// value stack of the code being made and through one shared compiler state with the current scope,
// labels and block depth. A nested function, class, lambda or comprehension is not compiled in
// place: the scope pass appends a new scope to a list and keeps its pointer in a slot of the parse
// node, where later passes find it. The passes must issue matching operations and number labels
// alike. The first syntax error is kept, stops the walk and is raised once the working data is
// released.
void (*zn_compile_scope_hook)(const scope_t *scope, const byte *code, size_t code_size) = nullptr;

#define PN(x) (ZN_PN_##x)

// How a target is visited. A plain store finds the value on the stack. An augmented assignment
// visits the target twice: AUG_LOAD evaluates its parts, leaves them on the stack and loads the
// old value above them, then AUG_STORE reuses those parts. In f().x += 1 this is why f is called
// once.
typedef enum {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD,
    ASSIGN_AUG_STORE,
} assign_kind_t;

// Marks that no loop is open. Real labels stop at 0x7ffe, so even a break label with its top bit
// set reaches 0xfffe at most and cannot be mistaken for this value.
#define LABEL_NONE (0xffff)

// State of one compilation. It is zeroed in compile_tree, and compile_scope resets the label, loop
// and block fields at the start of each pass over a scope, so nothing about labels leaks from one
// scope to the next.
typedef struct _compiler_t {
    uint8_t is_repl;
    // The pass now running. Name handling and scope creation branch on it; nearly everything else
    // does the same work in each pass.
    uint8_t pass;
    // Set once a * parameter has been seen, after which parameters count as keyword-only. It
    // serves both the defaults walk in the enclosing scope and the declaration walk in the
    // function's own scope.
    uint8_t have_star;
    // The first syntax error as an exception object, or ZN_OBJ_NULL while all is well. Loops over
    // statements and scopes test it to stop early.
    zn_obj_t compile_error;
    // Line of the error, where 0 means not known yet. The error site, the enclosing statement list
    // and finally compile_tree each get a chance to fill it in.
    size_t compile_error_line;
    // Next label number in the current scope. It restarts at 0 in each pass, so the same construct
    // gets the same number each time as long as handlers ask for labels in the same order.
    uint16_t next_label;
    // Counts keyword-only defaults and, below, positional defaults of the parameter list being
    // compiled. A lambda used as a default needs its own counts, so compile_funcdef_lambdef saves
    // and restores them.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Targets for break and continue in the innermost open loop, or LABEL_NONE outside one. The
    // break label may carry the for-loop bit on top of the number.
    uint16_t break_label;
    uint16_t continue_label;
    // Number of exception blocks open at this point of the scope. It must be back at 0 when a
    // scope ends without error.
    uint16_t cur_except_level;
    // Value of cur_except_level when the innermost loop began. The difference between the two is
    // the number of blocks a break or continue has to leave.
    uint16_t break_continue_except_level;
    // Scopes in creation order, the module first. A scope is created while its parent is being
    // walked, so a parent comes before its children.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    zn_emit_common_t emit_common;
} compiler_t;

// ---- Small helpers ----

static inline zn_parse_node_struct_t *pns_of(zn_parse_node_t pn) { return ZN_PARSE_NODE_STRUCT(pn); }
static inline unsigned pns_kind(const zn_parse_node_struct_t *pns) { return ZN_PARSE_NODE_STRUCT_KIND(pns); }
static inline size_t pns_num(const zn_parse_node_struct_t *pns) { return ZN_PARSE_NODE_STRUCT_NUM_NODES(pns); }
static inline bool is_kind(zn_parse_node_t pn, unsigned k) { return ZN_PARSE_NODE_IS_STRUCT_KIND(pn, k); }
static inline qstr leaf_qstr(zn_parse_node_t pn) { return ZN_PARSE_NODE_LEAF_ARG(pn); }
static inline bool is_id(zn_parse_node_t pn, qstr q) { return ZN_PARSE_NODE_IS_ID(pn) && leaf_qstr(pn) == q; }
static inline bool is_token(zn_parse_node_t pn, unsigned k) { return ZN_PARSE_NODE_IS_TOKEN_KIND(pn, k); }
static inline zn_parse_node_t ZN_PARSE_NODE_FROM_STRUCT(const zn_parse_node_struct_t *pns) {
    return reinterpret_cast<zn_parse_node_t>(pns);
}

// Records the error and returns normally, so the caller has to return or test compile_error
// itself. A leaf node has no line of its own, in which case the line stays as it is and is filled
// in further up.
static void compile_syntax_error(compiler_t *comp, zn_parse_node_t pn, zn_rom_error_text_t msg) {
    // Only the first error of a compilation is kept.
    if (comp->compile_error == ZN_OBJ_NULL) {
        // The exception is built here but not raised. Raising would jump past the release of
        // scopes, emitter and parse tree at the end of compile_tree.
        comp->compile_error = zn_obj_new_exception_msg(&zn_type_SyntaxError, msg);
        if (ZN_PARSE_NODE_IS_STRUCT(pn)) {
            comp->compile_error_line = pns_of(pn)->source_line;
        }
    }
    // Handlers keep issuing operations on their way out after an error, when stack depth and
    // labels may no longer add up. The flag is set on each call, and the emitter may be absent,
    // since scopes exist before it is made.
    if (comp->emit != nullptr) {
        comp->emit->lax = true;
    }
}

// Hands out labels in request order. After the limit error it returns 0, which is a usable number,
// so callers need no check of their own while the compilation winds down.
static uint16_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= 0x7fff) {
        // Labels are 15 bits (the top bit marks a for-loop break).
        compile_syntax_error(comp, ZN_PARSE_NODE_NULL, ZN_ERROR_TEXT("too many labels"));
        return 0;
    }
    return comp->next_label++;
}

// Emitter calls go nowhere while the scope pass runs, except where they track the generator flag
// (yield) or label counts; the emitter itself handles that.
#define EMIT(op) zn_emit_bc_##op(comp->emit)
// Calls the emitter function named by op. The operation name is pasted into the function name, so
// searching for zn_emit_bc_ plus the name finds the implementation.
#define EMIT_ARG(op, ...) zn_emit_bc_##op(comp->emit, __VA_ARGS__)

// Opens an exception block whose handler starts at label and records the deepest nesting in the
// scope. A try inside a with gives levels 1 and 2, so exc_stack_size ends as 2. Each call needs a
// matching compile_decrease_except_level.
static void compile_increase_except_level(compiler_t *comp, uint16_t label, int kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Closes the innermost block and emits end_finally, the point where a pending exception, return or
// jump goes on. The level may be off after a syntax error, because a handler can return between
// opening and closing, so the assert lets that case through.
static void compile_decrease_except_level(compiler_t *comp) {
    assert(comp->cur_except_level > 0 || comp->compile_error != ZN_OBJ_NULL);
    comp->cur_except_level--;
    EMIT(end_finally);
}

// Creates a scope under the current one and appends it at the tail. The tail matters: compile_tree
// is walking this same list during the scope pass and reaches the new scope later, when the
// parent's names are all declared.
static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, zn_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

static void compile_node(compiler_t *comp, zn_parse_node_t pn);

// Runs a list of statements or other children in order and stops at the first error, so that the
// error keeps the line of the statement it arose in and later statements add nothing.
static void compile_generic_all_nodes(compiler_t *comp, zn_parse_node_struct_t *pns) {
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != ZN_OBJ_NULL) {
            // Give the error the statement's line when it has none yet.
            if (comp->compile_error_line == 0 && ZN_PARSE_NODE_IS_STRUCT(pns->nodes[i])) {
                comp->compile_error_line = pns_of(pns->nodes[i])->source_line;
            }
            break;
        }
    }
}

// ---- Names ----

static void compile_load_id(compiler_t *comp, qstr qst) {
    // In the scope pass a first use enters the name as an implicit global. That is provisional: a
    // later assignment in the scope can change it, and compile_tree checks enclosing scopes once
    // the walk of this scope is done. Later passes use the settled kind to choose the load
    // operation.
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        zn_emit_common_id_op(comp->emit, &zn_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

// Storing in the scope pass declares the name as one this scope modifies, which is how an
// assignment makes a name local unless global or nonlocal says otherwise. Later passes emit the
// store that suits the settled kind.
static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == ZN_PASS_SCOPE) {
        zn_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        zn_emit_common_id_op(comp->emit, &zn_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

// A del counts as a modification too, so del x alone binds x to this scope just as an assignment
// would.
static void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == ZN_PASS_SCOPE) {
        zn_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        zn_emit_common_id_op(comp->emit, &zn_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---- Tuples and generic expressions ----

static void compile_generic_tuple(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // Pushes the items left to right and packs them. A starred item has no support here:
    // compile_node sends it to compile_star_expr, which reports an error.
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    EMIT_ARG(build, n, ZN_EMIT_BUILD_TUPLE);
}

// True for nodes that load a constant. Names are not in the list. Callers use it to drop a value
// or to change evaluation order, both of which rely on the load having no side effect.
static bool node_is_const_leaf_or_obj(zn_parse_node_t pn) {
    return ZN_PARSE_NODE_IS_SMALL_INT(pn) || ZN_PARSE_NODE_IS_STRING(pn) || ZN_PARSE_NODE_IS_TOKEN(pn) ||
           is_kind(pn, PN(const_object));
}

// ---- Conditions ----

static void c_if_cond(compiler_t *comp, zn_parse_node_t pn, bool jump_if, uint16_t label) {
    // Nested not/and/or recurse here.
    zn_cstack_check();
    // A constant condition emits no test. It becomes a plain jump when it matches jump_if and
    // nothing when it does not, so while True ends in a bare jump back to the top.
    if (zn_parse_node_is_const_false(pn)) {
        if (jump_if == false) {
            EMIT_ARG(jump, label);
        }
        return;
    } else if (zn_parse_node_is_const_true(pn)) {
        if (jump_if == true) {
            EMIT_ARG(jump, label);
        }
        return;
    } else if (ZN_PARSE_NODE_IS_STRUCT(pn)) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        size_t n = pns_num(pns);
        unsigned kind = pns_kind(pns);
        if (kind == PN(or_test) || kind == PN(and_test)) {
            bool is_or = kind == PN(or_test);
            // With jump_if true and an or, the first true operand settles the result, and likewise
            // jump_if false and an and. Each operand can then jump directly to the caller's label.
            if (jump_if == is_or) {
                // Any operand decides: jump straight to the label.
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here one operand can settle the opposite outcome. For "a and b" with jump_if
                // true, a jumps to label2 when false, then b jumps to label when true, and label2
                // falls through to the code after the test.
                uint16_t label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, label2);
            }
            return;
        } else if (kind == PN(not_test_2)) {
            // A not costs no operation: the operand is tested with the sense of the jump reversed.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Everything else is evaluated to a value, and the jump consumes it on both outcomes. No value
    // is left on the stack by a condition, whichever way it goes.
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---- Assignment targets ----

static void c_assign(compiler_t *comp, zn_parse_node_t pn, assign_kind_t kind);

// Assigns to a subscript or attribute. The primary and all trailers but the last are ordinary
// loads; for a.b[i].c = v these are a, .b and [i], and .c is the store. In AUG_STORE nothing is
// evaluated, since AUG_LOAD left the parts on the stack.
static void c_assign_atom_expr(compiler_t *comp, zn_parse_node_struct_t *pns, assign_kind_t assign_kind) {
    // pns is atom_expr_normal: the primary and its trailers; the last trailer is the target.
    if (assign_kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    zn_parse_node_t pn_last;
    if (is_kind(pns->nodes[1], PN(atom_expr_trailers))) {
        zn_parse_node_struct_t *pns1 = pns_of(pns->nodes[1]);
        size_t n = pns_num(pns1);
        if (assign_kind != ASSIGN_AUG_STORE) {
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pns1->nodes[i]);
            }
        }
        pn_last = pns1->nodes[n - 1];
    } else {
        pn_last = pns->nodes[1];
    }
    if (is_kind(pn_last, PN(trailer_bracket))) {
        zn_parse_node_struct_t *pnt = pns_of(pn_last);
        if (assign_kind == ASSIGN_AUG_STORE) {
            // After x[i] += v the stack holds (x, i, result), while a subscript store wants
            // (result, x, i) as in the plain case, where the value was pushed first. rot_three
            // moves the top below the other two.
            EMIT(rot_three);
            EMIT_ARG(subscr, ZN_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pnt->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                // Copies container and index, so that the load consumes one pair and the other
                // pair stays for the store that follows.
                EMIT(dup_top_two);
                EMIT_ARG(subscr, ZN_EMIT_SUBSCR_LOAD);
            } else {
                EMIT_ARG(subscr, ZN_EMIT_SUBSCR_STORE);
            }
        }
        return;
    } else if (is_kind(pn_last, PN(trailer_period))) {
        zn_parse_node_struct_t *pnt = pns_of(pn_last);
        qstr attr = leaf_qstr(pnt->nodes[0]);
        if (assign_kind == ASSIGN_AUG_LOAD) {
            // Keeps a second reference to the object under the loaded attribute. The later store
            // finds (object, result) and swaps them with rot_two.
            EMIT(dup_top);
            EMIT_ARG(attr, attr, ZN_EMIT_ATTR_LOAD);
        } else {
            if (assign_kind == ASSIGN_AUG_STORE) {
                EMIT(rot_two);
            }
            EMIT_ARG(attr, attr, ZN_EMIT_ATTR_STORE);
        }
        return;
    }
    // The last trailer is a call, as in f() = 1, and there is nothing to store into.
    compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("can't assign to expression"));
}

// Assigns the value on the stack to the items of a tuple or list target.
static void c_assign_tuple(compiler_t *comp, size_t num_tail, zn_parse_node_t *nodes_tail) {
    // SIZE_MAX stands for no star. It can never equal an index in the store loop below, so one
    // loop serves both cases.
    size_t have_star_index = SIZE_MAX;
    for (size_t i = 0; i < num_tail; i++) {
        if (is_kind(nodes_tail[i], PN(star_expr))) {
            if (have_star_index == SIZE_MAX) {
                have_star_index = i;
            } else {
                compile_syntax_error(comp, nodes_tail[i], ZN_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
        }
    }
    if (have_star_index == SIZE_MAX) {
        EMIT_ARG(unpack_sequence, num_tail);
    } else {
        if (have_star_index > 255) {
            // The count before the star has one byte of the operand.
            compile_syntax_error(comp, nodes_tail[have_star_index], ZN_ERROR_TEXT("too many expressions in star-unpacking assignment"));
            return;
        }
        // Passes the number of targets before and after the star. For a, *b, c the star index is 1
        // and num_tail is 3, which gives 1 and 3 - 1 - 1 = 1; the middle items become a list for
        // b.
        EMIT_ARG(unpack_ex, have_star_index, num_tail - 1 - have_star_index);
    }
    // The unpack leaves the items so that the first target's value is on top, and storing left to
    // right uses them up in order. The starred target is unwrapped first, as c_assign does not
    // accept a star_expr node.
    for (size_t i = 0; i < num_tail; i++) {
        if (i == have_star_index) {
            c_assign(comp, pns_of(nodes_tail[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes_tail[i], ASSIGN_STORE);
        }
    }
}

// Dispatches on the shape of the target and calls itself through c_assign_tuple for nested ones
// such as (a, (b, c)). A tuple or list target is accepted for a plain store and refused for both
// halves of an augmented assignment.
static void c_assign(compiler_t *comp, zn_parse_node_t pn, assign_kind_t assign_kind) {
    assert(!ZN_PARSE_NODE_IS_NULL(pn));
    // Nested targets recurse here.
    zn_cstack_check();
    if (ZN_PARSE_NODE_IS_LEAF(pn)) {
        if (ZN_PARSE_NODE_IS_ID(pn)) {
            qstr arg = leaf_qstr(pn);
            switch (assign_kind) {
                case ASSIGN_STORE:
                case ASSIGN_AUG_STORE:
                    compile_store_id(comp, arg);
                    break;
                case ASSIGN_AUG_LOAD:
                default:
                    compile_load_id(comp, arg);
                    break;
            }
            return;
        }
        // A leaf that is not a name, such as a number, string or keyword token, cannot take a
        // value.
        goto cannot_assign;
    } else {
        zn_parse_node_struct_t *pns = pns_of(pn);
        switch (pns_kind(pns)) {
            case PN(atom_expr_normal):
                c_assign_atom_expr(comp, pns, assign_kind);
                return;
            case PN(testlist_star_expr):
            case PN(exprlist):
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                // An unparenthesised target list such as a, b needs no comprehension test, so it
                // goes straight to the unpacking.
                c_assign_tuple(comp, pns_num(pns), pns->nodes);
                return;
            case PN(atom_paren):
                // () is not a target; (a, b) is.
                if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    goto cannot_assign;
                }
                assert(is_kind(pns->nodes[0], PN(testlist_comp)));
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                pns = pns_of(pns->nodes[0]);
                goto testlist_comp;
            case PN(atom_bracket):
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    // [] = x: unpack nothing.
                    c_assign_tuple(comp, 0, nullptr);
                } else if (is_kind(pns->nodes[0], PN(testlist_comp))) {
                    pns = pns_of(pns->nodes[0]);
                    goto testlist_comp;
                } else {
                    // [a] = x has a single item that the parser did not wrap in a list node. The
                    // child slot itself serves as an array of length one, so x must still unpack
                    // to exactly one item.
                    c_assign_tuple(comp, 1, pns->nodes);
                }
                return;
            default:
                goto cannot_assign;
        }
    testlist_comp:
        // A comprehension is not a target.
        if (pns_num(pns) == 2 && is_kind(pns->nodes[1], PN(comp_for))) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, pns_num(pns), pns->nodes);
        return;
    }

cannot_assign:
    compile_syntax_error(comp, pn, ZN_ERROR_TEXT("can't assign to expression"));
}

// ---- Functions, closures and classes ----

// Loads the cells a new scope closes over (in the enclosing scope's table order) and makes the
// function or closure; the defaults, if any, are already on the stack.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    size_t nfree = 0;
    // A module's names are globals, so there are no cells to hand over and the search is skipped.
    // The search also finds nothing while the scope pass runs, because the names of the new scope
    // are settled later.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < this_scope->id_info_len; j++) {
                    id_info_t *id2 = &this_scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        // A plain fast load pushes the cell itself.
                        EMIT_ARG(load_local, id->qst, id->local_num, ZN_EMIT_IDOP_LOCAL_FAST);
                        nfree += 1;
                    }
                }
            }
        }
    }
    // Both operations get the scope rather than its code, since the scope is compiled after this
    // one. The two default counts tell the emitter whether default arguments are waiting on the
    // stack.
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        if (nfree > 255) {
            // The count has one byte; the scope check below reports it before any emission.
            nfree = 255;
        }
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// Handles one parameter of a def or lambda as seen from outside, where only its default matters.
// Declaring the name is the job of compile_scope_func_lambda_param, run later in the function's
// own scope.
static void compile_funcdef_lambdef_param(compiler_t *comp, zn_parse_node_t pn) {
    // Defaults are compiled in the enclosing scope.
    unsigned pn_kind;
    zn_parse_node_t pn_id;
    zn_parse_node_t pn_equal = ZN_PARSE_NODE_NULL;
    if (ZN_PARSE_NODE_IS_ID(pn)) {
        pn_id = pn;
        pn_kind = 0xffff;
    } else {
        zn_parse_node_struct_t *pns = pns_of(pn);
        pn_kind = pns_kind(pns);
        if (pn_kind == PN(typedargslist_star) || pn_kind == PN(varargslist_star)) {
            // The star parameter has no default. It is noted because later parameters are
            // keyword-only and their defaults go into a dict instead of the tuple.
            comp->have_star = true;
            return;
        }
        if (pn_kind == PN(typedargslist_dbl_star) || pn_kind == PN(varargslist_dbl_star)) {
            return;
        }
        pn_id = pns->nodes[0];
        if (pn_kind == PN(typedargslist_name)) {
            pn_equal = pns->nodes[2];
        } else {
            assert(pn_kind == PN(varargslist_name));
            pn_equal = pns->nodes[1];
        }
    }

    if (ZN_PARSE_NODE_IS_NULL(pn_equal)) {
        // A positional parameter without default after one with a default.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, ZN_ERROR_TEXT("non-default argument follows default argument"));
        }
    } else {
        if (comp->have_star) {
            comp->num_dict_params += 1;
            // The change from positional to keyword defaults happens at the first keyword default.
            // For def f(a=1, *, b=2, c=3) the stack gets 1, packed into a one-item tuple, then a
            // map that receives b and c.
            if (comp->num_dict_params == 1) {
                // The positional defaults so far become a tuple (or null), then the dict starts.
                if (comp->num_default_params > 0) {
                    EMIT_ARG(build, comp->num_default_params, ZN_EMIT_BUILD_TUPLE);
                } else {
                    EMIT(load_null);
                }
                EMIT_ARG(build, 0, ZN_EMIT_BUILD_MAP);
            }
            // store_map takes value below key, hence the default before the name. The map stays on
            // the stack for the next entry.
            compile_node(comp, pn_equal);
            EMIT_ARG(load_const_str, leaf_qstr(pn_id));
            EMIT(store_map);
        } else {
            // Positional defaults are just left on the stack. They are packed at the first keyword
            // default or, when there is none, at the end of the list in compile_funcdef_lambdef.
            comp->num_default_params += 1;
            compile_node(comp, pn_equal);
        }
    }
}

// Compiles the defaults and makes the function. When there are defaults of either sort, the stack
// holds exactly two entries for them, a tuple or null and a map or null, and
// close_over_variables_etc puts the cells above them.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, zn_parse_node_t pn_params, unsigned pn_list_kind) {
    // Save and reset the parameter state: a default may itself hold a lambda.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    zn_parse_node_t *nodes;
    size_t n = zn_parse_node_extract_list(&pn_params, pn_list_kind, &nodes);
    for (size_t i = 0; i < n; i++) {
        compile_funcdef_lambdef_param(comp, nodes[i]);
    }
    // Making the function is pointless after an error, but the saved counts must still be put back
    // for an enclosing parameter list.
    if (comp->compile_error != ZN_OBJ_NULL) {
        goto restore;
    }
    // Positional defaults alone were not packed yet, as no keyword default triggered it. With
    // neither sort, nothing at all is pushed.
    if (comp->num_dict_params == 0 && comp->num_default_params > 0) {
        EMIT_ARG(build, comp->num_default_params, ZN_EMIT_BUILD_TUPLE);
        EMIT(load_null);
    }
    // Tells the scope how many positional parameters may be left out of a call. It is written
    // again with the same value in each pass.
    scope->num_def_pos_args = comp->num_default_params;
    if (comp->num_dict_params > 0) {
        scope->scope_flags |= ZN_SCOPE_FLAG_DEFKWARGS;
    }
    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);

restore:
    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Makes the function of a def and leaves it on the stack; returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, zn_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope is made once, in the scope pass of the enclosing scope, and its address replaces
    // the contents of node slot 4. Later passes read it back, so the tree has to live until the
    // last pass is done.
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, ZN_PARSE_NODE_FROM_STRUCT(pns), emit_options);
        s->simple_name = static_cast<uint16_t>(leaf_qstr(pns->nodes[0]));
        pns->nodes[4] = reinterpret_cast<zn_parse_node_t>(s);
    }
    scope_t *fscope = reinterpret_cast<scope_t *>(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], PN(typedargslist));
    return fscope->simple_name;
}

static void compile_trailer_paren_helper(compiler_t *comp, zn_parse_node_t pn_arglist, bool is_method_call, size_t n_positional_extra);

// Makes the class and leaves it on the stack; returns its name.
static qstr compile_classdef_helper(compiler_t *comp, zn_parse_node_struct_t *pns, uint16_t emit_options) {
    // Same arrangement as for functions, with slot 3 of the class node holding the scope.
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, ZN_PARSE_NODE_FROM_STRUCT(pns), emit_options);
        s->simple_name = static_cast<uint16_t>(leaf_qstr(pns->nodes[0]));
        pns->nodes[3] = reinterpret_cast<zn_parse_node_t>(s);
    }
    // The builder is pushed first, then the body function and the name as its first two arguments.
    // The class arguments follow, which is why the call starts with 2 positional arguments already
    // counted.
    EMIT(load_build_class);
    scope_t *cscope = reinterpret_cast<scope_t *>(pns->nodes[3]);
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    // __build_class__(body, name, *bases, **keywords); "class A():" has no arguments.
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[1]) || is_kind(pns->nodes[1], PN(classdef_2))) {
        EMIT_ARG(call_function, 2, 0, 0);
    } else {
        compile_trailer_paren_helper(comp, pns->nodes[1], false, 2);
    }
    return cscope->simple_name;
}

// Marks an async def as a generator that is also async. It needs the scope that
// compile_funcdef_helper stores in slot 4, so it runs after it, and still before the body is
// walked, because the body's scope waits further down the list.
static void compile_async_funcdef_mark(compiler_t *comp, zn_parse_node_struct_t *pns_funcdef) {
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_t *s = reinterpret_cast<scope_t *>(pns_funcdef->nodes[4]);
        s->scope_flags |= ZN_SCOPE_FLAG_GENERATOR | ZN_SCOPE_FLAG_ASYNC;
    }
}

static void compile_funcdef(compiler_t *comp, zn_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

// ---- Statements ----

static void compile_decorated(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t *nodes;
    zn_parse_node_t pn_decorators = pns->nodes[0];
    size_t n = zn_parse_node_extract_list(&pn_decorators, PN(decorators), &nodes);
    size_t num_built_in_decorators = 0;
    uint16_t emit_options = comp->scope_cur->emit_options;
    for (size_t i = 0; i < n; i++) {
        // Decorators are evaluated from top to bottom and stay on the stack until the function or
        // class above them is made.
        assert(is_kind(nodes[i], PN(decorator)));
        zn_parse_node_struct_t *pns_decorator = pns_of(nodes[i]);
        zn_parse_node_t *name_nodes;
        zn_parse_node_t pn_name = pns_decorator->nodes[0];
        size_t name_len = zn_parse_node_extract_list(&pn_name, PN(dotted_name), &name_nodes);
        if (is_id(name_nodes[0], ZN_QSTR_zarnic)) {
            // Built in: only @zarnic.bytecode, which is what every function compiles to anyway.
            if (name_len != 2 || !is_id(name_nodes[1], ZN_QSTR_bytecode) || !ZN_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
                compile_syntax_error(comp, nodes[i], ZN_ERROR_TEXT("invalid zarnic decorator"));
                return;
            }
            // A built-in decorator pushes nothing, so it is left out of the number of calls made
            // at the end.
            num_built_in_decorators += 1;
            continue;
        }
        // A dotted decorator such as @a.b.c is a load of a followed by attribute loads of b and c.
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            EMIT_ARG(attr, leaf_qstr(name_nodes[j]), ZN_EMIT_ATTR_LOAD);
        }
        if (!ZN_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            // @d(args): d(args) is called first and its result decorates.
            compile_trailer_paren_helper(comp, pns_of(pns_decorator->nodes[1])->nodes[0], false, 0);
        }
    }

    zn_parse_node_t pn_body = pns->nodes[1];
    zn_parse_node_struct_t *pns_body = pns_of(pn_body);
    qstr body_name = 0;
    if (pns_kind(pns_body) == PN(funcdef)) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (pns_kind(pns_body) == PN(classdef)) {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    } else {
        assert(pns_kind(pns_body) == PN(async_funcdef));
        zn_parse_node_struct_t *pns_f = pns_of(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns_f, emit_options);
        compile_async_funcdef_mark(comp, pns_f);
    }
    // Each call takes the object on top and the decorator just below it, so the lowest decorator
    // is applied first. For @a above @b the stack (a, b, f) becomes (a, b(f)) and then a(b(f)),
    // which is stored under the name.
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// Deletes one target, calling itself for each item of a tuple or list. It follows c_assign in
// shape, except that the primary and index are always evaluated here, as there is no value on the
// stack to work with.
static void c_del_stmt(compiler_t *comp, zn_parse_node_t pn) {
    zn_cstack_check();
    if (ZN_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (is_kind(pn, PN(atom_expr_normal))) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        // For del a.b[i] this loads a, the loop adds .b, and the last trailer decides between a
        // subscript and an attribute delete.
        compile_node(comp, pns->nodes[0]);
        zn_parse_node_t pn_last;
        if (is_kind(pns->nodes[1], PN(atom_expr_trailers))) {
            zn_parse_node_struct_t *pns1 = pns_of(pns->nodes[1]);
            size_t n = pns_num(pns1);
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pns1->nodes[i]);
            }
            pn_last = pns1->nodes[n - 1];
        } else {
            pn_last = pns->nodes[1];
        }
        if (is_kind(pn_last, PN(trailer_bracket))) {
            compile_node(comp, pns_of(pn_last)->nodes[0]);
            EMIT_ARG(subscr, ZN_EMIT_SUBSCR_DELETE);
        } else if (is_kind(pn_last, PN(trailer_period))) {
            EMIT_ARG(attr, leaf_qstr(pns_of(pn_last)->nodes[0]), ZN_EMIT_ATTR_DELETE);
        } else {
            goto cannot_delete;
        }
        return;
    }
    if (is_kind(pn, PN(exprlist)) || is_kind(pn, PN(testlist_star_expr))) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        for (size_t i = 0; i < pns_num(pns); i++) {
            c_del_stmt(comp, pns->nodes[i]);
        }
        return;
    }
    if (is_kind(pn, PN(atom_paren)) || is_kind(pn, PN(atom_bracket))) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        zn_parse_node_t inner = pns->nodes[0];
        if (ZN_PARSE_NODE_IS_NULL(inner)) {
            if (pns_kind(pns) == PN(atom_paren)) {
                goto cannot_delete;
            }
            return; // del []
        }
        if (is_kind(inner, PN(testlist_comp))) {
            zn_parse_node_struct_t *pns1 = pns_of(inner);
            // A two-item list whose second part is comp_for is a comprehension rather than two
            // targets, so it cannot be deleted.
            if (pns_num(pns1) == 2 && is_kind(pns1->nodes[1], PN(comp_for))) {
                goto cannot_delete;
            }
            for (size_t i = 0; i < pns_num(pns1); i++) {
                c_del_stmt(comp, pns1->nodes[i]);
            }
            return;
        }
        c_del_stmt(comp, inner);
        return;
    }

cannot_delete:
    compile_syntax_error(comp, pn, ZN_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    c_del_stmt(comp, pns->nodes[0]);
}

// Both statements are the same jump with a different label. compile_scope sets the labels to
// LABEL_NONE, so a function defined inside a loop does not see that loop.
static void compile_break_continue_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    uint16_t label;
    if (pns_kind(pns) == PN(break_stmt)) {
        label = comp->break_label;
    } else {
        label = comp->continue_label;
    }
    if (label == LABEL_NONE) {
        compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    assert(comp->cur_except_level >= comp->break_continue_except_level);
    // Leaves the blocks opened since the loop began before jumping. A break in a try inside the
    // loop, with the loop itself inside a with, has levels 2 and 1 and so leaves one block: the
    // try is left and the with stays open.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

static void compile_return_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // A lambda cannot contain statements, so a function scope is the one kind where return is
    // legal. This refuses it in a class body and at module level.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

static void compile_yield_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // The yield expression leaves the value sent in by the caller. A yield used as a statement has
    // no use for it, so it is dropped to keep the stack level.
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

static void compile_raise_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // The operand is the number of values on the stack: 0 for a bare raise, 1 for an exception
        // and 2 for raise x from y, with y on top.
        EMIT_ARG(raise_varargs, 0);
    } else if (is_kind(pns->nodes[0], PN(raise_stmt_arg))) {
        zn_parse_node_struct_t *pns1 = pns_of(pns->nodes[0]);
        compile_node(comp, pns1->nodes[0]);
        compile_node(comp, pns1->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Emits the import of a (possibly dotted) module name; returns the first component.
static qstr do_import_name(compiler_t *comp, zn_parse_node_t pn, qstr *q_base) {
    if (ZN_PARSE_NODE_IS_NULL(pn)) {
        *q_base = ZN_QSTR_;
        // Used for an import made of dots alone. The level and name list pushed by the caller say
        // what is wanted.
        EMIT_ARG(import, ZN_QSTR_, ZN_EMIT_IMPORT_NAME);
        return ZN_QSTR_;
    }
    if (ZN_PARSE_NODE_IS_ID(pn)) {
        *q_base = leaf_qstr(pn);
        EMIT_ARG(import, *q_base, ZN_EMIT_IMPORT_NAME);
        return *q_base;
    }
    assert(is_kind(pn, PN(dotted_name)));
    zn_parse_node_struct_t *pns = pns_of(pn);
    size_t n = pns_num(pns);
    *q_base = leaf_qstr(pns->nodes[0]);
    // The full dotted name, joined with '.'.
    size_t len = n - 1;
    // Sizes the buffer exactly: the n - 1 separators plus the length of each part. For a.bc.d that
    // is 2 + 1 + 2 + 1 = 6 bytes.
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(leaf_qstr(pns->nodes[i]));
    }
    vstr_t vstr;
    vstr_init(&vstr, len);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            vstr_add_byte(&vstr, '.');
        }
        size_t l;
        const byte *d = qstr_data(leaf_qstr(pns->nodes[i]), &l);
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(d), l);
    }
    // The joined name is interned and outlives the buffer, which can therefore be cleared before
    // the import is emitted.
    qstr q_full = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    EMIT_ARG(import, q_full, ZN_EMIT_IMPORT_NAME);
    return *q_base;
}

// Compiles one item of an import statement. Level and name list go on the stack before the import,
// which replaces them with a module. Without "as", import a.b.c binds just a, since the import
// yields the first component.
static void compile_dotted_as_name(compiler_t *comp, zn_parse_node_t pn) {
    EMIT_ARG(load_const_small_int, 0); // level
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE); // no from-list
    qstr q_base;
    if (is_kind(pn, PN(dotted_as_name))) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        do_import_name(comp, pns->nodes[0], &q_base);
        // import a.b.c as d: the import gives a; walk to c.
        if (is_kind(pns->nodes[0], PN(dotted_name))) {
            zn_parse_node_struct_t *pns_d = pns_of(pns->nodes[0]);
            for (size_t i = 1; i < pns_num(pns_d); i++) {
                EMIT_ARG(attr, leaf_qstr(pns_d->nodes[i]), ZN_EMIT_ATTR_LOAD);
            }
        }
        compile_store_id(comp, leaf_qstr(pns->nodes[1]));
    } else {
        do_import_name(comp, pn, &q_base);
        compile_store_id(comp, q_base);
    }
}

static void compile_import_name(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t *nodes;
    zn_parse_node_t pn = pns->nodes[0];
    size_t n = zn_parse_node_extract_list(&pn, PN(dotted_as_names), &nodes);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, nodes[i]);
    }
}

// Counts the leading dots of a relative import. The lexer joins three dots into one ellipsis
// token, so four dots arrive as an ellipsis and a period and give 3 + 1 = 4. A node of another
// kind gives 0.
static size_t count_import_dots(zn_parse_node_t pn) {
    if (is_token(pn, ZN_TOKEN_DEL_PERIOD)) {
        return 1;
    }
    if (is_token(pn, ZN_TOKEN_ELLIPSIS)) {
        return 3;
    }
    size_t level = 0;
    if (is_kind(pn, PN(one_or_more_period_or_ellipsis))) {
        zn_parse_node_struct_t *pns = pns_of(pn);
        for (size_t i = 0; i < pns_num(pns); i++) {
            level += count_import_dots(pns->nodes[i]);
        }
    }
    return level;
}

// Splits the source into a level and a name, then pushes level and a tuple of wanted names before
// the import. For from ..a import b the level is 2, the source is a and the tuple holds b.
static void compile_import_from(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t pn_import_source = pns->nodes[0];
    size_t import_level = 0;
    if (is_kind(pn_import_source, PN(import_from_2b))) {
        zn_parse_node_struct_t *pns_2b = pns_of(pn_import_source);
        import_level = count_import_dots(pns_2b->nodes[0]);
        pn_import_source = pns_2b->nodes[1];
    } else if (ZN_PARSE_NODE_IS_TOKEN(pn_import_source) || is_kind(pn_import_source, PN(one_or_more_period_or_ellipsis))) {
        // Only dots: from . import x imports the empty name.
        import_level = count_import_dots(pn_import_source);
        pn_import_source = ZN_PARSE_NODE_NULL;
    }

    qstr q_base;
    if (is_token(pns->nodes[1], ZN_TOKEN_OP_STAR)) {
        // A star import binds names that are not known while compiling. Function scopes need their
        // names settled and numbered beforehand, so it is limited to module level.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, import_level);
        EMIT_ARG(load_const_str, ZN_QSTR__star_);
        EMIT_ARG(build, 1, ZN_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_import_source, &q_base);
        EMIT_ARG(import, ZN_QSTR_NULL, ZN_EMIT_IMPORT_STAR);
        return;
    }

    EMIT_ARG(load_const_small_int, import_level);
    zn_parse_node_t *pn_nodes;
    zn_parse_node_t pn_names = pns->nodes[1];
    size_t n = zn_parse_node_extract_list(&pn_names, PN(import_as_names), &pn_nodes);
    for (size_t i = 0; i < n; i++) {
        zn_parse_node_struct_t *pns3 = pns_of(pn_nodes[i]);
        EMIT_ARG(load_const_str, leaf_qstr(pns3->nodes[0]));
    }
    // The tuple holds the original names. Renaming with "as" concerns the store below and not the
    // lookup in the module.
    EMIT_ARG(build, n, ZN_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_import_source, &q_base);
    for (size_t i = 0; i < n; i++) {
        zn_parse_node_struct_t *pns3 = pns_of(pn_nodes[i]);
        qstr id2 = leaf_qstr(pns3->nodes[0]);
        // The module stays on the stack while each name is fetched from it and stored, so one
        // import serves the whole list. The final pop_top removes it.
        EMIT_ARG(import, id2, ZN_EMIT_IMPORT_FROM);
        if (ZN_PARSE_NODE_IS_NULL(pns3->nodes[1])) {
            compile_store_id(comp, id2);
        } else {
            compile_store_id(comp, leaf_qstr(pns3->nodes[1]));
        }
    }
    EMIT(pop_top);
}

// Marks a name as global in the current scope. Adding it as undecided shows whether it was new: a
// name that was already used or assigned here has another kind and is refused, while repeating the
// global statement is accepted.
static void compile_declare_global(compiler_t *comp, zn_parse_node_t pn, qstr qst) {
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, ZN_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The entry at module level, when there is one, is made explicit too, so both scopes agree on
    // how the name is looked up.
    id = scope_find_global(comp->scope_cur, qst);
    if (id != nullptr) {
        id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

// Ties a name to a variable of an enclosing function. This can be decided at once, because the
// parents were walked before this scope was started and their tables are complete.
static void compile_declare_nonlocal(compiler_t *comp, zn_parse_node_t pn, qstr qst) {
    if (comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, ZN_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
    if (id->kind == ID_INFO_KIND_FREE) {
        return;
    }
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, ZN_ERROR_TEXT("identifier redefined as nonlocal"));
        return;
    }
    // scope_check_to_close_over expects an implicit global and turns it into a free variable when
    // an enclosing scope has a binding. A kind that has not changed afterwards means that nothing
    // was found.
    id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    scope_check_to_close_over(comp->scope_cur, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        compile_syntax_error(comp, pn, ZN_ERROR_TEXT("no binding for nonlocal found"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // These statements affect the name tables alone and produce no code. Running them again in
    // later passes would meet names that are already decided and report false errors.
    if (comp->pass != ZN_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == PN(global_stmt);
    zn_parse_node_t *nodes;
    zn_parse_node_t pn = pns->nodes[0];
    size_t n = zn_parse_node_extract_list(&pn, PN(name_list), &nodes);
    for (size_t i = 0; i < n; i++) {
        if (is_global) {
            compile_declare_global(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), leaf_qstr(nodes[i]));
        } else {
            compile_declare_nonlocal(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), leaf_qstr(nodes[i]));
        }
    }
}

static void compile_assert_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // With optimisation on, the whole statement vanishes, including any side effects of its
    // condition. The names in it are not declared either, since this holds in the scope pass too.
    if (ZN_STATE_VM(zn_optimise_value) != 0) {
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    // Jumps over the raise when the condition holds. Otherwise the exception class is loaded and,
    // when there is a message, called with it; without a message the class itself is raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, ZN_QSTR_AssertionError, ZN_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!ZN_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// Lays out the branches one after the other. Each condition jumps to the next test when false, and
// each body that has something after it jumps to the common end.
static void compile_if_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    uint16_t l_end = comp_next_label(comp);
    zn_parse_node_t *pn_elif;
    zn_parse_node_t pn_elif_list = pns->nodes[2];
    size_t n_elif = zn_parse_node_extract_list(&pn_elif_list, PN(if_stmt_elif_list), &pn_elif);
    bool has_else = !ZN_PARSE_NODE_IS_NULL(pns->nodes[3]);

    // The if and each elif in turn; a constant-true condition ends the chain.
    for (size_t i = 0; i <= n_elif; i++) {
        zn_parse_node_t pn_cond, pn_body;
        if (i == 0) {
            pn_cond = pns->nodes[0];
            pn_body = pns->nodes[1];
        } else {
            zn_parse_node_struct_t *pns_elif = pns_of(pn_elif[i - 1]);
            pn_cond = pns_elif->nodes[0];
            pn_body = pns_elif->nodes[1];
        }
        // A branch that can never run is skipped in all passes alike and takes no label. The label
        // numbers of the code after it therefore agree between passes.
        if (zn_parse_node_is_const_false(pn_cond)) {
            continue;
        }
        if (zn_parse_node_is_const_true(pn_cond)) {
            compile_node(comp, pn_body);
            // Once a condition is always true the later elif and else parts cannot run and are
            // left out. The end label still has to be placed, since earlier branches jump to it.
            EMIT_ARG(label_assign, l_end);
            return;
        }
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pn_cond, false, l_fail);
        compile_node(comp, pn_body);
        // The last body falls through to the end when no else follows, so the jump would lead to
        // the next operation and is saved.
        if (i < n_elif || has_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    if (has_else) {
        compile_node(comp, pns->nodes[3]);
    }
    EMIT_ARG(label_assign, l_end);
}

// Saves the enclosing loop's state in local variables and opens a new loop. It declares
// break_label and continue_label in the function using it, which is why those names appear there
// without a visible declaration, and why it can be used once per block.
#define START_BREAK_CONTINUE_BLOCK                              \
    uint16_t old_break_label = comp->break_label;               \
    uint16_t old_continue_label = comp->continue_label;         \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level; \
    uint16_t break_label = comp_next_label(comp);               \
    uint16_t continue_label = comp_next_label(comp);            \
    comp->break_label = break_label;                            \
    comp->continue_label = continue_label;                      \
    comp->break_continue_except_level = comp->cur_except_level;

// Restores the enclosing loop. It must come before the else part is compiled; the local
// break_label stays valid and is placed after that part.
#define END_BREAK_CONTINUE_BLOCK                                \
    comp->break_label = old_break_label;                        \
    comp->continue_label = old_continue_label;                  \
    comp->break_continue_except_level = old_break_continue_except_level;

// Puts the test below the body, so each round takes one conditional jump. The first entry jumps
// down to the test at continue_label. A condition that is always false drops the loop and leaves
// the else part alone.
static void compile_while_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    START_BREAK_CONTINUE_BLOCK

    if (!zn_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t top_label = comp_next_label(comp);
        // A loop that is always entered can start with the body directly.
        if (!zn_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        // Compiled after the body, although it is written before it in the source. When true it
        // jumps back to the top; when false it falls into the else part.
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }

    // break/continue in the else part belong to the enclosing loop.
    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, break_label);
}

// for x in range(...): the counter (and a non-constant end) live on the stack, no range object.
static void compile_for_stmt_optimised_range(compiler_t *comp, zn_parse_node_t pn_var, zn_parse_node_t pn_start,
                                             zn_parse_node_t pn_end, zn_parse_node_t pn_step, zn_parse_node_t pn_body,
                                             zn_parse_node_t pn_else) {
    START_BREAK_CONTINUE_BLOCK

    uint16_t top_label = comp_next_label(comp);
    uint16_t entry_label = comp_next_label(comp);
    // A small constant end can be loaded afresh for each test. Any other end has to be evaluated
    // once and kept, since evaluating it again could call a function twice or see a changed
    // variable.
    bool end_on_stack = !ZN_PARSE_NODE_IS_SMALL_INT(pn_end);

    // The arguments are evaluated left to right, as in any call; the end ends up below the counter.
    if (end_on_stack) {
        // Loading a constant start has no side effect, so the end may go first, which gives the
        // wanted order (end, counter) at once. Otherwise both are evaluated in source order and
        // swapped.
        if (node_is_const_leaf_or_obj(pn_start)) {
            compile_node(comp, pn_end);
            compile_node(comp, pn_start);
        } else {
            compile_node(comp, pn_start);
            compile_node(comp, pn_end);
            EMIT(rot_two);
        }
    } else {
        compile_node(comp, pn_start);
    }

    // Goes to the test first, so that an empty range such as range(0) never runs the body.
    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);

    // The loop variable gets a copy. The body may assign to it freely without disturbing the
    // count, as with a real range object.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);

    compile_node(comp, pn_body);

    EMIT_ARG(label_assign, continue_label);
    // continue arrives here, so the step is applied before the next test. The step is a small
    // constant in this form of the loop and is loaded each round.
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, ZN_BINARY_OP_INPLACE_ADD);

    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        // From (end, counter) this makes (end, counter, counter, end), and the comparison then
        // takes the upper two as counter < end. The lower pair stays for the next round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the step picks the test: range(0, 5, 2) goes on while the counter is below 5,
    // range(5, 0, -1) while it is above 0. A zero step was turned away by the caller.
    zn_binary_op_t op = ZN_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0 ? ZN_BINARY_OP_LESS : ZN_BINARY_OP_MORE;
    EMIT_ARG(binary_op, op);
    EMIT_ARG(pop_jump_if, true, top_label);

    END_BREAK_CONTINUE_BLOCK

    int n_pop = end_on_stack ? 2 : 1;
    // The counter, and the end if kept, have to leave the stack on both ways out. The normal end
    // pops them before the else part, so a break or continue there, which belongs to an outer
    // loop, finds the stack level that loop expects.
    if (!ZN_PARSE_NODE_IS_NULL(pn_else)) {
        for (int i = 0; i < n_pop; i++) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        uint16_t end_label = comp_next_label(comp);
        EMIT_ARG(jump, end_label);
        // After the jump the tracked depth is that of the else path, with the loop values gone. A
        // break arrives with them still there, so 1 or 2 is added back before its label is placed.
        EMIT_ARG(adjust_stack_size, n_pop);
        EMIT_ARG(label_assign, break_label);
        for (int i = 0; i < n_pop; i++) {
            EMIT(pop_top);
        }
        EMIT_ARG(label_assign, end_label);
    } else {
        EMIT_ARG(label_assign, break_label);
        for (int i = 0; i < n_pop; i++) {
            EMIT(pop_top);
        }
    }
}

// Rules out starred, keyword and generator arguments, whose effect on the call cannot be read off
// by position.
static bool arg_is_plain_positional(zn_parse_node_t pn) {
    return !is_kind(pn, PN(arglist_star)) && !is_kind(pn, PN(arglist_dbl_star)) && !is_kind(pn, PN(argument)) &&
           !is_kind(pn, PN(star_expr));
}

// Compiles a for loop, choosing the counter form for range where the arguments allow it and the
// general iterator form otherwise. The choice depends on the tree alone and is therefore the same
// in each pass.
static void compile_for_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // for x in range(...) with a plain name and 1 to 3 plain arguments (a constant non-zero step).
    if (ZN_PARSE_NODE_IS_ID(pns->nodes[0]) && is_kind(pns->nodes[1], PN(atom_expr_normal))) {
        zn_parse_node_struct_t *pns_it = pns_of(pns->nodes[1]);
        if (is_id(pns_it->nodes[0], ZN_QSTR_range) && is_kind(pns_it->nodes[1], PN(trailer_paren))) {
            zn_parse_node_t pn_range_args = pns_of(pns_it->nodes[1])->nodes[0];
            zn_parse_node_t *args;
            // The defaults match those of range: start 0 and step 1. range(n) then sets just the
            // end, and range(a, b) sets start and end.
            size_t n_args = zn_parse_node_extract_list(&pn_range_args, PN(arglist), &args);
            zn_parse_node_t pn_range_start = zn_parse_node_new_small_int(0);
            zn_parse_node_t pn_range_end;
            zn_parse_node_t pn_range_step = zn_parse_node_new_small_int(1);
            bool optimise = n_args >= 1 && n_args <= 3;
            for (size_t i = 0; optimise && i < n_args; i++) {
                optimise = arg_is_plain_positional(args[i]);
            }
            if (optimise) {
                if (n_args == 1) {
                    pn_range_end = args[0];
                } else {
                    pn_range_start = args[0];
                    pn_range_end = args[1];
                    if (n_args == 3) {
                        pn_range_step = args[2];
                        // The direction of the test must be known while compiling, so a step held
                        // in a variable is left to the general form. A step of 0 goes there too,
                        // and the range call itself deals with it.
                        if (!ZN_PARSE_NODE_IS_SMALL_INT(pn_range_step) || ZN_PARSE_NODE_LEAF_SMALL_INT(pn_range_step) == 0) {
                            optimise = false;
                        }
                    }
                }
            }
            if (optimise) {
                compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_range_start, pn_range_end, pn_range_step,
                                                 pns->nodes[2], pns->nodes[3]);
                return;
            }
        }
    }

    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= ZN_EMIT_BREAK_FROM_FOR;

    // Exhaustion and break need different exits: running out of items leads through pop_label into
    // the else part, while break goes to break_label after it.
    uint16_t pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // The argument true asks for the iterator to be held in stack slots instead of as a separate
    // object. It stays under the body's values for the whole loop.
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    // Pushes the next item or jumps to pop_label when there is none. continue returns to this
    // point and so fetches the next item.
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, break_label);
}

// Compiles try with except clauses and an optional else. There are three ways on: the body
// succeeds and goes through success_label into the else part, a clause matches and goes to l2 past
// the else part, or no clause matches and the exception goes on.
static void compile_try_except(compiler_t *comp, zn_parse_node_t pn_body, size_t n_except, zn_parse_node_t *pn_excepts, zn_parse_node_t pn_else) {
    uint16_t l1 = comp_next_label(comp);
    uint16_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, ZN_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // Closes the block and skips the handlers when the body finishes. The else part lies outside
    // the block, so its own exceptions are not caught by these clauses.
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);

    uint16_t l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except; i++) {
        assert(is_kind(pn_excepts[i], PN(try_stmt_except)));
        zn_parse_node_struct_t *pns_except = pns_of(pn_excepts[i]);

        // Name of "except E as name", or 0 when there is none; the tests below rely on that.
        qstr qstr_exception_local = 0;
        uint16_t end_finally_label = comp_next_label(comp);

        if (ZN_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except catches everything and must be the last clause.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], ZN_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            zn_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (is_kind(pns_exception_expr, PN(try_stmt_as_name))) {
                zn_parse_node_struct_t *pns3 = pns_of(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = leaf_qstr(pns3->nodes[1]);
            }
            // The match uses up a copy of the exception. The original stays for the store to the
            // name, for the pop in a matching clause, or for the next clause when this one does
            // not match.
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, ZN_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        if (qstr_exception_local == 0) {
            // The clause matched and wants no name, so the exception is dropped from the stack; a
            // named clause consumes it with the store instead.
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        uint16_t l3 = 0;
        if (qstr_exception_local != 0) {
            // The name is unbound again after the handler, however it is left.
            l3 = comp_next_label(comp);
            compile_increase_except_level(comp, l3, ZN_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // On a normal finish None serves as the finally marker, meaning that nothing is
            // pending. On other exits the block enters at l3 with its own marker in that place.
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
            // Assigning None first makes sure the name is bound, so the delete cannot fail even
            // when the handler has already deleted it.
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            compile_decrease_except_level(comp);
        }

        // Leaves the handler and skips both the remaining clauses and the else part. A clause that
        // does not match arrives at the label placed next and goes on with the following clause.
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1); // the exception, when no clause matched
    }

    // Reached when no clause matched, with the exception on the stack. The end_finally emitted
    // here raises it again.
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

// Compiles try with finally. With except clauses present the whole try-except becomes the body of
// the finally block, so the finally part also runs when a handler raises or returns.
static void compile_try_finally(compiler_t *comp, zn_parse_node_t pn_body, size_t n_except, zn_parse_node_t *pn_except,
                                zn_parse_node_t pn_else, zn_parse_node_t pn_finally) {
    uint16_t l_finally_block = comp_next_label(comp);

    compile_increase_except_level(comp, l_finally_block, ZN_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        assert(ZN_PARSE_NODE_IS_NULL(pn_else));
        EMIT_ARG(adjust_stack_size, 3); // room for an unwind in progress
        // With no clauses the body is compiled directly, within the stack room reserved around it.
        // compile_try_except is used otherwise.
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // None marks a normal finish, so that the end_finally after the finally part has nothing to
    // resume and just goes on.
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    EMIT_ARG(adjust_stack_size, 1); // a return value or unwind destination below the marker
    compile_node(comp, pn_finally);
    EMIT_ARG(adjust_stack_size, -1);
    // The finally part is compiled while the block still counts as open, since a break or continue
    // inside it has to account for the pending state on the stack.
    compile_decrease_except_level(comp);
}

// The second node tells the three forms apart: a finally alone, except clauses with an else or
// finally, and plain except clauses. An absent else is a null node, which compile_node ignores.
static void compile_try_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t pn2 = pns->nodes[1];
    if (is_kind(pn2, PN(try_stmt_finally))) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, ZN_PARSE_NODE_NULL, pns_of(pn2)->nodes[0]);
    } else if (is_kind(pn2, PN(try_stmt_except_and_more))) {
        zn_parse_node_struct_t *pns2 = pns_of(pn2);
        zn_parse_node_t *pn_excepts;
        zn_parse_node_t pn_list = pns2->nodes[0];
        size_t n_except = zn_parse_node_extract_list(&pn_list, PN(try_stmt_except_list), &pn_excepts);
        if (ZN_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1], pns_of(pns2->nodes[2])->nodes[0]);
        }
    } else {
        zn_parse_node_t *pn_excepts;
        size_t n_except = zn_parse_node_extract_list(&pn2, PN(try_stmt_except_list), &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, ZN_PARSE_NODE_NULL);
    }
}

static void compile_with_stmt_helper(compiler_t *comp, size_t n, zn_parse_node_t *nodes, zn_parse_node_t body) {
    // One level of recursion per context manager.
    zn_cstack_check();
    // The body sits at the innermost level, after all managers have been entered. "with a, b:"
    // therefore behaves as a with for b nested in one for a, and b is left first.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    if (is_kind(nodes[0], PN(with_item))) {
        zn_parse_node_struct_t *pns = pns_of(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        compile_increase_except_level(comp, l_end, ZN_EMIT_SETUP_BLOCK_WITH);
        // The value to bind is stored inside the block, so an exception raised by the store is
        // already seen by the manager. Without "as" that value is dropped.
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, ZN_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    // Runs the exit call for the normal way out and places l_end, where an exception or other
    // unwinding arrives. It has to come before the level is closed.
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t *nodes;
    zn_parse_node_t pn = pns->nodes[0];
    size_t n = zn_parse_node_extract_list(&pn, PN(with_stmt_list), &nodes);
    assert(n > 0);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// await m.name(): load_method, call, get the iterator and yield from it.
static void compile_await_method(compiler_t *comp, qstr method) {
    // Looks up the method on the object on top of the stack and replaces it with the final result.
    // None is the first value sent into the iterator by the yield-from that follows.
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT_ARG(yield, ZN_EMIT_YIELD_FROM);
}

// Turns the value on top into an iterator, passes on what it yields and leaves its result. Both
// yield from and the __aexit__ calls end this way.
static void compile_yield_from(compiler_t *comp) {
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT_ARG(yield, ZN_EMIT_YIELD_FROM);
}

// Spells out the async loop as a while loop around a try: await __anext__, leave on
// StopAsyncIteration, otherwise run the body. The async iterator stays on the stack throughout and
// is popped once at the very end.
static void compile_async_for_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    uint16_t while_else_label = comp_next_label(comp);
    uint16_t try_exception_label = comp_next_label(comp);
    uint16_t try_else_label = comp_next_label(comp);
    uint16_t try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]); // the iterable
    EMIT_ARG(load_method, ZN_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, continue_label);

    compile_increase_except_level(comp, try_exception_label, ZN_EMIT_SETUP_BLOCK_EXCEPT);

    // __anext__ consumes a copy of the iterator, so that the original is there for the next round.
    EMIT(dup_top);
    compile_await_method(comp, ZN_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // Closes the block before the body runs. A StopAsyncIteration raised by the body is thus not
    // taken for the end of the loop.
    EMIT_ARG(pop_except_jump, try_else_label, false);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, ZN_QSTR_StopAsyncIteration, ZN_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, ZN_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    EMIT(pop_top); // the exception
    // The loop is exhausted: the exception is dealt with and control goes to the else part. Any
    // other exception falls to the code below and is raised again.
    EMIT_ARG(pop_except_jump, while_else_label, true);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1); // the exception still on the stack
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, try_else_label);
    // Compiled when the except level is back at its value from the loop's start, so a break or
    // continue in the body has no block of this loop to leave.
    compile_node(comp, pns->nodes[2]); // the body

    EMIT_ARG(jump, continue_label);

    END_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, while_else_label);
    compile_node(comp, pns->nodes[3]); // the else part

    // A break and the end of the else part meet here with the iterator on the stack, so a single
    // pop serves both.
    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top); // the async iterator
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, zn_parse_node_t *nodes, zn_parse_node_t body) {
    // One level of recursion per context manager.
    zn_cstack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_finally_block = comp_next_label(comp);
    uint16_t l_aexit_no_exc = comp_next_label(comp);
    uint16_t l_ret_unwind_jump = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);

    if (is_kind(nodes[0], PN(with_item))) {
        zn_parse_node_struct_t *pns = pns_of(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The manager is kept below the copy that __aenter__ consumes, because __aexit__ has to be
        // called on it later.
        EMIT(dup_top);
        compile_await_method(comp, ZN_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT(dup_top);
        compile_await_method(comp, ZN_QSTR___aenter__);
        EMIT(pop_top);
    }

    // The manager stays on the stack for __aexit__.
    compile_increase_except_level(comp, l_finally_block, ZN_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    // Takes back the reserve of three entries made for an unwind that passes through the block, so
    // the depth is right again for the normal exit.
    EMIT_ARG(adjust_stack_size, -3);

    // Normal exit: (manager, None) -> jump to the __aexit__(None, None, None) call.
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // An exception: (manager, exc): call __aexit__(type, exc, None).
    EMIT(dup_top);
    // The stack goes from (manager, exc, exc) to (exc, manager, exc) and then (exc, exc, manager),
    // which puts the manager on top for the method lookup. The lowest exc stays as the marker to
    // raise again.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, ZN_QSTR___aexit__, false);
    // The lookup gives (exc, exc, method, self). Two rotations move the upper exc above the pair,
    // to (exc, method, self, exc), where arguments belong.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    // Makes the class from a copy of the exception and swaps the two, so the arguments read type,
    // value and None for the traceback.
    EMIT_ARG(attr, ZN_QSTR___class__, ZN_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // A false result leaves the exception as the marker at l_end, where end_finally raises it
    // again.
    EMIT_ARG(pop_jump_if, false, l_end);
    // True: the exception is swallowed.
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    // The path above ends with one entry, the None marker, while an unwind arrives with three:
    // manager, value and marker. Adding 2 brings the tracked depth from 1 to 3.
    EMIT_ARG(adjust_stack_size, 2);

    // A return or unwind in progress: (manager, X, marker) -> (X, marker, manager).
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT_ARG(label_assign, l_aexit_no_exc);
    EMIT_ARG(load_method, ZN_QSTR___aexit__, false);
    // The three None arguments tell __aexit__ that no exception is in flight. Its result is
    // ignored on this path, since there is nothing to swallow.
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    EMIT(pop_top);
    // Two entries remain on the unwind path, the value and its marker, but l_end is reached by the
    // other paths with just the marker. The tracked depth is brought down to 1 to agree with them.
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_struct_t *pns0 = pns_of(pns->nodes[0]);
    if (pns_kind(pns0) == PN(funcdef)) {
        // The function is compiled like any other and marked afterwards. Its body has not been
        // walked yet at that point, so the flags are in place when an await or async statement in
        // it is checked.
        compile_funcdef(comp, pns0);
        compile_async_funcdef_mark(comp, pns0);
        return;
    }
    // An async for or with suspends its function and so needs one that can be suspended. The flag
    // was set when the enclosing async def was met, before its body was walked.
    if (!(comp->scope_cur->scope_flags & ZN_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns0), ZN_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(pns0) == PN(for_stmt)) {
        compile_async_for_stmt(comp, pns0);
    } else {
        assert(pns_kind(pns0) == PN(with_stmt));
        zn_parse_node_t *nodes;
        zn_parse_node_t pn = pns0->nodes[0];
        size_t n = zn_parse_node_extract_list(&pn, PN(with_stmt_list), &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}

// Handles bare expressions and all forms of assignment, told apart by the second node: null for an
// expression, a particular rule for annotated, augmented and chained assignment, and anything else
// for a plain value.
static void compile_expr_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t pn_rhs = pns->nodes[1];
    if (ZN_PARSE_NODE_IS_NULL(pn_rhs)) {
        // Limited to module level, so that expression statements inside functions typed at the
        // prompt print nothing when they run.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // Interactive input prints the value of a bare expression.
            compile_load_id(comp, ZN_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else {
            // A constant statement does nothing.
            if (ZN_PARSE_NODE_IS_ID(pns->nodes[0]) || !node_is_const_leaf_or_obj(pns->nodes[0])) {
                compile_node(comp, pns->nodes[0]);
                EMIT(pop_top);
            }
        }
        return;
    }
    if (ZN_PARSE_NODE_IS_STRUCT(pn_rhs)) {
        zn_parse_node_struct_t *pns1 = pns_of(pn_rhs);
        unsigned kind = pns_kind(pns1);
        if (kind == PN(annassign)) {
            // x: T = v is x = v (the annotation is not evaluated); x: T alone only declares x.
            zn_parse_node_t pn_value = pns1->nodes[1];
            if (ZN_PARSE_NODE_IS_NULL(pn_value)) {
                // The declaration makes the name local to a function without giving it a value. It
                // concerns the scope tables alone, hence the test for the scope pass.
                if (comp->pass == ZN_PASS_SCOPE && ZN_PARSE_NODE_IS_ID(pns->nodes[0]) &&
                    scope_kind_is_function_like(comp->scope_cur->kind)) {
                    zn_emit_common_get_id_for_modification(comp->scope_cur, leaf_qstr(pns->nodes[0]));
                }
                return;
            }
            compile_node(comp, pn_value);
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            return;
        }
        if (kind == PN(expr_stmt_augassign)) {
            // The old value is read before the right side is evaluated. For x[i] += v the order is
            // x, i, x[i], v, then the operation and the store.
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            assert(ZN_PARSE_NODE_IS_TOKEN(pns1->nodes[0]));
            unsigned tok = static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pns1->nodes[0]));
            // Maps the token to its operation by distance, with |= as the common starting point.
            // This needs the augmented tokens and the in-place operations to be declared in the
            // same order.
            EMIT_ARG(binary_op, static_cast<zn_binary_op_t>(tok - ZN_TOKEN_DEL_PIPE_EQUAL + ZN_BINARY_OP_INPLACE_OR));
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        }
        if (kind == PN(expr_stmt_assign_list)) {
            // a = b = v: the value once, duplicated for each target but the last.
            size_t rhs = pns_num(pns1) - 1;
            // The node holds the further targets followed by the value. For a = b = c = v it is
            // (b, c, v), so rhs is 2: v is loaded, copied and stored to a, copied and stored to b,
            // then stored to c without a copy.
            compile_node(comp, pns1->nodes[rhs]);
            EMIT(dup_top);
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs; i++) {
                if (i + 1 < rhs) {
                    EMIT(dup_top);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }

    // x = v; a, b = c, d swaps through the stack without a tuple.
    zn_parse_node_t pn_lhs = pns->nodes[0];
    if (is_kind(pn_rhs, PN(testlist_star_expr)) && is_kind(pn_lhs, PN(testlist_star_expr)) &&
        pns_num(pns_of(pn_rhs)) == 2 && pns_num(pns_of(pn_lhs)) == 2) {
        zn_parse_node_struct_t *pns_r = pns_of(pn_rhs);
        zn_parse_node_struct_t *pns_l = pns_of(pn_lhs);
        if (!is_kind(pns_l->nodes[0], PN(star_expr)) && !is_kind(pns_l->nodes[1], PN(star_expr)) &&
            !is_kind(pns_r->nodes[0], PN(star_expr)) && !is_kind(pns_r->nodes[1], PN(star_expr))) {
            // Both values are evaluated before either store, so a, b = b, a swaps correctly. After
            // rot_two the first value is on top, ready for the left target.
            compile_node(comp, pns_r->nodes[0]);
            compile_node(comp, pns_r->nodes[1]);
            EMIT(rot_two);
            c_assign(comp, pns_l->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_lhs, ASSIGN_STORE);
}

// ---- Expressions ----

static void compile_namedexpr_helper(compiler_t *comp, zn_parse_node_t pn_name, zn_parse_node_t pn_expr) {
    // Shared by the := expression and its form as a call argument. The value is duplicated, since
    // one copy is stored and the other is the result of the expression.
    if (!ZN_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, ZN_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    EMIT(dup_top);

    qstr target = leaf_qstr(pn_name);
    if (comp->pass == ZN_PASS_SCOPE && scope_kind_is_comprehension(comp->scope_cur->kind)) {
        // Inside a comprehension the name belongs to the enclosing function or module.
        scope_t *func = comp->scope_cur->parent;
        // Comprehensions may be nested, so the walk goes up until it finds a scope of another
        // kind. The name is declared there first, so the comprehension can then find it.
        while (scope_kind_is_comprehension(func->kind)) {
            func = func->parent;
        }
        id_info_t *id_info_parent = zn_emit_common_get_id_for_modification(func, target);
        // Without a function around, or when the function itself declared the name global, the
        // comprehension stores to the global directly.
        if (id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT || !scope_kind_is_function_like(func->kind)) {
            scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_UNDECIDED);
            if (id_info->kind == ID_INFO_KIND_UNDECIDED || id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Sets the kind that scope_check_to_close_over looks for. The binding just made in
                // the enclosing function then turns the name into a free variable that both scopes
                // share through a cell.
                id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
                scope_check_to_close_over(comp->scope_cur, id_info);
            }
        }
    }
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// Compiles a if c else b. The condition is tested first although it is written in the middle, and
// exactly one of the two values is evaluated.
static void compile_test_if_expr(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_struct_t *pns_test_if_else = pns_of(pns->nodes[1]);
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // The tracked depth still counts the value of the first branch, but the jump to l_fail is
    // taken before it is pushed.
    EMIT_ARG(adjust_stack_size, -1);
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// A lambda goes the way of a def without a name: its scope is kept in node slot 2 and the function
// is left on the stack as the value.
static void compile_lambdef(compiler_t *comp, zn_parse_node_struct_t *pns) {
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, ZN_PARSE_NODE_FROM_STRUCT(pns), comp->scope_cur->emit_options);
        pns->nodes[2] = reinterpret_cast<zn_parse_node_t>(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns->nodes[2]);
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], PN(varargslist));
}

// Yields the operand that decides, not a bool. For "a or b" a true a is kept and jumps to the end;
// otherwise it is popped and b becomes the result. The last operand needs no test.
static void compile_or_and_test(compiler_t *comp, zn_parse_node_struct_t *pns) {
    bool cond = pns_kind(pns) == PN(or_test);
    uint16_t l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

static void compile_not_test_2(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, ZN_UNARY_OP_NOT);
}

// Operands and operators alternate, so a < b has 3 nodes and a < b < c has 5. A chain evaluates
// each operand once and stops at the first false comparison.
static void compile_comparison(compiler_t *comp, zn_parse_node_struct_t *pns) {
    size_t num_nodes = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    bool multi = num_nodes > 3;
    uint16_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // Keeps the right operand for the next link. (a, b) becomes (a, b, b) and then (b, a,
            // b); comparing the upper two leaves (b, result), and a true result is popped before c
            // is pushed.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        zn_parse_node_t pn_op = pns->nodes[i];
        zn_binary_op_t op;
        if (ZN_PARSE_NODE_IS_TOKEN(pn_op)) {
            unsigned tok = static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pn_op));
            if (tok == ZN_TOKEN_KW_IN) {
                op = ZN_BINARY_OP_IN;
            } else {
                // Relies on the comparison tokens and the comparison operations being declared in
                // the same order, starting at "less than".
                op = static_cast<zn_binary_op_t>(ZN_BINARY_OP_LESS + (tok - ZN_TOKEN_OP_LESS));
            }
        } else if (is_kind(pn_op, PN(comp_op_not_in))) {
            op = ZN_BINARY_OP_NOT_IN;
        } else {
            assert(is_kind(pn_op, PN(comp_op_is)));
            op = ZN_PARSE_NODE_IS_NULL(pns_of(pn_op)->nodes[0]) ? ZN_BINARY_OP_IS : ZN_BINARY_OP_IS_NOT;
        }
        EMIT_ARG(binary_op, op);
        if (i + 2 < num_nodes) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        uint16_t l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // A failed link arrives with (operand, result), one entry more than the finished chain
        // that has just jumped away. The operand is swapped to the top and dropped, leaving the
        // false result.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // Targets, calls and deletions look at stars themselves. One that gets here through
    // compile_node stands in an ordinary expression and has no meaning there.
    compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("*x must be assignment target"));
}

static void compile_binary_op(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // | ^ & chains: the operation follows from the rule.
    zn_binary_op_t op = static_cast<zn_binary_op_t>(pns_kind(pns) - PN(expr) + ZN_BINARY_OP_OR);
    // The three rules and the three operations must be numbered in the same order, or, xor, and,
    // for the subtraction above to hold. A chain a | b | c is one node with three operands and is
    // evaluated from the left as (a | b) | c.
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

// Covers shifts, sums and products, each a flat list evaluated from the left. In a - b + c the
// nodes are a, -, b, +, c, which gives a, b, subtract, c, add.
static void compile_term(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // Operands and operator tokens alternate.
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        unsigned tok = static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pns->nodes[i]));
        // The distance from the << token selects the operation, so these tokens and operations
        // have to stay in matching order.
        EMIT_ARG(binary_op, static_cast<zn_binary_op_t>(ZN_BINARY_OP_LSHIFT + (tok - ZN_TOKEN_OP_DBL_LESS)));
    }
}

// The operator is the first node and the operand the second. The operand is compiled first, as the
// operation works on the top of the stack.
static void compile_factor_2(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    unsigned tok = static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pns->nodes[0]));
    if (tok == ZN_TOKEN_OP_PLUS) {
        EMIT_ARG(unary_op, ZN_UNARY_OP_POSITIVE);
    } else if (tok == ZN_TOKEN_OP_MINUS) {
        EMIT_ARG(unary_op, ZN_UNARY_OP_NEGATIVE);
    } else {
        assert(tok == ZN_TOKEN_OP_TILDE);
        EMIT_ARG(unary_op, ZN_UNARY_OP_INVERT);
    }
}

static void compile_power(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, ZN_BINARY_OP_POWER);
}

static void compile_comprehension(compiler_t *comp, zn_parse_node_struct_t *pns, scope_kind_t kind);

// Compiles the arguments of a call and the call itself. The callable, or method and self, is
// already on the stack, with n_positional_extra arguments above it. Positional arguments are
// single entries and keywords are name and value pairs, so the positional ones must all come
// first.
static void compile_trailer_paren_helper(compiler_t *comp, zn_parse_node_t pn_arglist, bool is_method_call, size_t n_positional_extra) {
    zn_parse_node_t *args;
    size_t n_args = zn_parse_node_extract_list(&pn_arglist, PN(arglist), &args);

    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned star_flags = 0;
    zn_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        if (ZN_PARSE_NODE_IS_STRUCT(args[i])) {
            zn_parse_node_struct_t *pns_arg = pns_of(args[i]);
            unsigned kind = pns_kind(pns_arg);
            if (kind == PN(arglist_star)) {
                if (star_flags & ZN_EMIT_STAR_FLAG_DOUBLE) {
                    compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("* arg after **"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("* arg after kwarg"));
                    return;
                }
                // The bitmap of star positions must fit a small int.
                if (n_positional >= ZN_SMALL_INT_BITS - 1) {
                    compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("too many args"));
                    return;
                }
                star_flags |= ZN_EMIT_STAR_FLAG_SINGLE;
                // Notes which positional arguments have to be expanded at run time. In f(a, *b, c)
                // the star is at position 1, so the bitmap is 2. Positions already used by the
                // class builder count as well: class A(*b) sets bit 2.
                star_args |= static_cast<zn_uint_t>(1) << n_positional;
                compile_node(comp, pns_arg->nodes[0]);
                n_positional++;
                continue;
            }
            if (kind == PN(arglist_dbl_star)) {
                star_flags |= ZN_EMIT_STAR_FLAG_DOUBLE;
                // A ** argument takes the form of a keyword pair whose name is null, so the pairs
                // stay uniform and it is counted as one keyword.
                EMIT(load_null);
                compile_node(comp, pns_arg->nodes[0]);
                n_keyword++;
                continue;
            }
            if (kind == PN(argument)) {
                zn_parse_node_t pn2 = pns_arg->nodes[1];
                if (is_kind(pn2, PN(comp_for))) {
                    // f(x for x in y): a generator expression argument.
                    goto positional;
                }
                if (is_kind(pn2, PN(argument_3))) {
                    goto positional;
                }
                // f(a.b=1) parses as an argument but names no parameter. The name is pushed as a
                // string constant, not loaded as a variable.
                if (!ZN_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                EMIT_ARG(load_const_str, leaf_qstr(pns_arg->nodes[0]));
                compile_node(comp, pn2);
                n_keyword++;
                continue;
            }
        }
    positional:
        // Reached by plain values and also by generator expressions and := arguments, which the
        // parser wraps in the same node as keywords. They obey the same order rules as any
        // positional value.
        if (star_flags & ZN_EMIT_STAR_FLAG_DOUBLE) {
            compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (n_keyword > 0) {
            compile_syntax_error(comp, args[i], ZN_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        if (is_kind(args[i], PN(argument))) {
            zn_parse_node_struct_t *pns_arg = pns_of(args[i]);
            if (is_kind(pns_arg->nodes[1], PN(comp_for))) {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, pns_arg->nodes[0], pns_of(pns_arg->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, args[i]);
        }
        n_positional++;
    }

    // The counts share one operand, a byte each.
    if (n_positional > 255 || n_keyword > 255) {
        compile_syntax_error(comp, n_args > 0 ? args[0] : ZN_PARSE_NODE_NULL, ZN_ERROR_TEXT("too many arguments"));
        return;
    }

    if (star_flags != 0) {
        // The bitmap goes on top of all arguments and is present exactly when a star flag is set,
        // even if it is 0, as for a call with just a ** argument. The flags tell the emitter to
        // expect it.
        EMIT_ARG(load_const_small_int, static_cast<zn_int_t>(star_args));
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

// Applies one trailer to the value on top of the stack and leaves the result there. Method calls
// are recognised by the caller, so a call seen here is a plain one.
static void compile_trailer(compiler_t *comp, zn_parse_node_t pn) {
    zn_parse_node_struct_t *pns = pns_of(pn);
    switch (pns_kind(pns)) {
        case PN(trailer_paren):
            compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
            break;
        case PN(trailer_bracket):
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(subscr, ZN_EMIT_SUBSCR_LOAD);
            break;
        case PN(trailer_period):
            EMIT_ARG(attr, leaf_qstr(pns->nodes[0]), ZN_EMIT_ATTR_LOAD);
            break;
        default:
            assert(false);
            break;
    }
}

// True for {} and for displays of key: value items, and false for sets and dict comprehensions.
// The caller fills an OrderedDict straight from the items, so it needs a plain list of them.
static bool node_is_dict_display(zn_parse_node_t pn) {
    if (!is_kind(pn, PN(atom_brace))) {
        return false;
    }
    zn_parse_node_t inner = pns_of(pn)->nodes[0];
    if (ZN_PARSE_NODE_IS_NULL(inner) || is_kind(inner, PN(dictorsetmaker_item))) {
        return true;
    }
    if (is_kind(inner, PN(dictorsetmaker))) {
        zn_parse_node_struct_t *pns = pns_of(inner);
        return is_kind(pns->nodes[0], PN(dictorsetmaker_item)) && is_kind(pns->nodes[1], PN(dictorsetmaker_list));
    }
    return false;
}

// The items of a dict or set display (first item and tail).
static size_t display_items(zn_parse_node_t inner, zn_parse_node_t *first, zn_parse_node_t **rest) {
    // A single item comes without a surrounding list node and gives a tail of length 0.
    // Comprehensions share that node type, so the caller has to rule them out first.
    if (!is_kind(inner, PN(dictorsetmaker))) {
        *first = inner;
        *rest = nullptr;
        return 0;
    }
    zn_parse_node_struct_t *pns = pns_of(inner);
    *first = pns->nodes[0];
    // The list node's own child slot: a single item is returned as a pointer to it.
    return zn_parse_node_extract_list(&pns_of(pns->nodes[1])->nodes[0], PN(dictorsetmaker_list2), rest);
}

static void compile_dict_items_into(compiler_t *comp, zn_parse_node_t inner) {
    // Stores each key: value item into the dict on the stack: value, key, store_map.
    if (ZN_PARSE_NODE_IS_NULL(inner)) {
        return;
    }
    zn_parse_node_t first;
    zn_parse_node_t *rest;
    size_t n_rest = display_items(inner, &first, &rest);
    // Index 0 is the separate first item and index i is entry i - 1 of the tail, so there are
    // n_rest + 1 rounds.
    for (size_t i = 0; i <= n_rest; i++) {
        zn_parse_node_t item = i == 0 ? first : rest[i - 1];
        if (!is_kind(item, PN(dictorsetmaker_item))) {
            compile_syntax_error(comp, item, ZN_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        zn_parse_node_struct_t *pns_item = pns_of(item);
        compile_node(comp, pns_item->nodes[1]);
        compile_node(comp, pns_item->nodes[0]);
        EMIT(store_map);
    }
}

// Compiles a primary followed by its trailers. Three patterns are handled specially: super()
// without arguments, OrderedDict over a dict display, and name plus call as a method call. The
// index i counts the trailers already used up.
static void compile_atom_expr_normal(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t pn_trailers = pns->nodes[1];
    zn_parse_node_t *trailers;
    size_t num_trail = zn_parse_node_extract_list(&pn_trailers, PN(atom_expr_trailers), &trailers);
    size_t i = 0;

    compile_node(comp, pns->nodes[0]);

    if (comp->scope_cur->kind == SCOPE_FUNCTION && is_id(pns->nodes[0], ZN_QSTR_super) && num_trail >= 1 &&
        is_kind(trailers[0], PN(trailer_paren)) && ZN_PARSE_NODE_IS_NULL(pns_of(trailers[0])->nodes[0])) {
        // super() with no arguments: the enclosing class's __class__ cell and the first parameter.
        compile_load_id(comp, ZN_QSTR___class__);
        bool found = false;
        // Parameters are declared before the body is walked, so the first flagged entry is the
        // first parameter, whatever its name. A function without parameters has no object to pass
        // and is refused.
        for (size_t k = 0; k < comp->scope_cur->id_info_len; k++) {
            id_info_t *id = &comp->scope_cur->id_info[k];
            if (id->flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, id->qst);
                found = true;
                break;
            }
        }
        if (!found) {
            compile_syntax_error(comp, trailers[0], ZN_ERROR_TEXT("super() can't find self"));
            return;
        }
        if (num_trail >= 3 && is_kind(trailers[1], PN(trailer_period)) && is_kind(trailers[2], PN(trailer_paren))) {
            // super().name(...): a super method call.
            EMIT_ARG(load_method, leaf_qstr(pns_of(trailers[1])->nodes[0]), true);
            // super, the class and the object are on the stack here, and the lookup works on them
            // directly without building a super object. Three trailers are used up: the call of
            // super, the name and the call.
            compile_trailer_paren_helper(comp, pns_of(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // Here the super object itself is wanted, or just an attribute of it, so super is
            // called normally with the two values.
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (is_id(pns->nodes[0], ZN_QSTR_OrderedDict) && num_trail >= 1 && is_kind(trailers[0], PN(trailer_paren)) &&
               node_is_dict_display(pns_of(trailers[0])->nodes[0])) {
        // OrderedDict({...}): an empty instance filled in source order, no dict built first.
        EMIT_ARG(call_function, 0, 0, 0);
        compile_dict_items_into(comp, pns_of(pns_of(trailers[0])->nodes[0])->nodes[0]);
        i = 1;
    }

    // For a.b.c(1).d the .b is a plain load, .c and (1) are taken together as one method call,
    // which skips an index, and .d is a load again.
    for (; i < num_trail; i++) {
        if (i + 1 < num_trail && is_kind(trailers[i], PN(trailer_period)) && is_kind(trailers[i + 1], PN(trailer_paren))) {
            // a.name(...): a method call without a bound-method object.
            EMIT_ARG(load_method, leaf_qstr(pns_of(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_of(trailers[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_trailer(comp, trailers[i]);
        }
    }
}

static void compile_atom_expr_await(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // Rejects await at module level, in class bodies and directly in comprehension scopes, where
    // there is no function to suspend.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    compile_await_method(comp, ZN_QSTR___await__);
}

static bool testlist_comp_is_comprehension(zn_parse_node_struct_t *pns) {
    return pns_num(pns) == 2 && is_kind(pns->nodes[1], PN(comp_for));
}

// Parentheses that merely group a value do not arrive here as this node, as the assert shows: the
// contents are empty, a tuple or a generator expression.
static void compile_atom_paren(compiler_t *comp, zn_parse_node_struct_t *pns) {
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, ZN_EMIT_BUILD_TUPLE);
        return;
    }
    assert(is_kind(pns->nodes[0], PN(testlist_comp)));
    zn_parse_node_struct_t *pns2 = pns_of(pns->nodes[0]);
    if (testlist_comp_is_comprehension(pns2)) {
        compile_comprehension(comp, pns2, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns2);
    }
}

// Three shapes give a list of items: empty, several, and a single one that has no list node around
// it. A comprehension is sent off to its own scope.
static void compile_atom_bracket(compiler_t *comp, zn_parse_node_struct_t *pns) {
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, ZN_EMIT_BUILD_LIST);
    } else if (is_kind(pns->nodes[0], PN(testlist_comp))) {
        zn_parse_node_struct_t *pns2 = pns_of(pns->nodes[0]);
        if (testlist_comp_is_comprehension(pns2)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else {
            size_t n = pns_num(pns2);
            for (size_t i = 0; i < n; i++) {
                compile_node(comp, pns2->nodes[i]);
            }
            EMIT_ARG(build, n, ZN_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(build, 1, ZN_EMIT_BUILD_LIST);
    }
}

static void compile_atom_brace(compiler_t *comp, zn_parse_node_struct_t *pns) {
    zn_parse_node_t pn = pns->nodes[0];
    if (ZN_PARSE_NODE_IS_NULL(pn)) {
        EMIT_ARG(build, 0, ZN_EMIT_BUILD_MAP);
        return;
    }
    // The comprehension test comes before the items are split, because display_items would read
    // the comp_for as a list. The form of the first part decides between dict and set.
    if (is_kind(pn, PN(dictorsetmaker)) && is_kind(pns_of(pn)->nodes[1], PN(comp_for))) {
        zn_parse_node_struct_t *pns1 = pns_of(pn);
        compile_comprehension(comp, pns1, is_kind(pns1->nodes[0], PN(dictorsetmaker_item)) ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    zn_parse_node_t first;
    zn_parse_node_t *rest;
    size_t n_rest = display_items(pn, &first, &rest);
    size_t n = n_rest + 1;
    if (is_kind(first, PN(dictorsetmaker_item))) {
        // The map is made first, with the item count as operand, and then filled item by item. A
        // set is the reverse: its values are pushed first and gathered at the end.
        EMIT_ARG(build, n, ZN_EMIT_BUILD_MAP);
        compile_dict_items_into(comp, pn);
    } else {
        for (size_t i = 0; i < n; i++) {
            zn_parse_node_t item = i == 0 ? first : rest[i - 1];
            // The first item fixes the type of the display, and a key: value pair later on does
            // not fit a set. The opposite mix is reported in compile_dict_items_into.
            if (is_kind(item, PN(dictorsetmaker_item))) {
                compile_syntax_error(comp, item, ZN_ERROR_TEXT("expecting just a value for set"));
                return;
            }
            compile_node(comp, item);
        }
        EMIT_ARG(build, n, ZN_EMIT_BUILD_SET);
    }
}

static void compile_trailer_node(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_trailer(comp, ZN_PARSE_NODE_FROM_STRUCT(pns));
}

// The rest of a slice after its start: subscript_3 holds what follows the first colon.
static void compile_slice_rest(compiler_t *comp, zn_parse_node_struct_t *pns3) {
    // The start, or None in its place, is already on the stack. Stop and then step are added, and
    // the slice is built from 2 or 3 values. x[1::3] gives 1, None, 3 and a count of 3, while
    // x[1:] gives 1, None and a count of 2.
    zn_parse_node_t pn = pns3->nodes[0];
    if (ZN_PARSE_NODE_IS_NULL(pn)) {
        // a:
        EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        EMIT_ARG(build, 2, ZN_EMIT_BUILD_SLICE);
    } else if (is_kind(pn, PN(subscript_3c))) {
        // a::c or a::
        EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        zn_parse_node_t pn_step = pns_of(pn)->nodes[0];
        if (ZN_PARSE_NODE_IS_NULL(pn_step)) {
            EMIT_ARG(build, 2, ZN_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, ZN_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(pn, PN(subscript_3d))) {
        // a:b:c or a:b:
        zn_parse_node_struct_t *pns_d = pns_of(pn);
        compile_node(comp, pns_d->nodes[0]);
        zn_parse_node_t pn_step = pns_of(pns_d->nodes[1])->nodes[0];
        if (ZN_PARSE_NODE_IS_NULL(pn_step)) {
            EMIT_ARG(build, 2, ZN_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, ZN_EMIT_BUILD_SLICE);
        }
    } else {
        // a:b
        compile_node(comp, pn);
        EMIT_ARG(build, 2, ZN_EMIT_BUILD_SLICE);
    }
}

static void compile_subscript_2(compiler_t *comp, zn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_slice_rest(comp, pns_of(pns->nodes[1]));
}

static void compile_subscript_3(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // The slice begins with a colon, so None takes the place of the start and the rest is handled
    // as for any other slice.
    EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
    compile_slice_rest(comp, pns);
}

static void compile_dictorsetmaker_item(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // A key: value item outside a dict display.
    compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("expecting just a value for set"));
}

static void compile_classdef(compiler_t *comp, zn_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// A yield leaves a value on the stack, the one sent in when the generator goes on. A bare yield
// gives None. Which scopes are allowed matches the test for await.
static void compile_yield_expr(compiler_t *comp, zn_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (ZN_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        EMIT_ARG(yield, ZN_EMIT_YIELD_VALUE);
    } else if (is_kind(pns->nodes[0], PN(yield_arg_from))) {
        // In an async function suspension goes through await, so yield from is turned away while a
        // plain yield is accepted.
        if (comp->scope_cur->scope_flags & ZN_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, ZN_PARSE_NODE_FROM_STRUCT(pns), ZN_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pns_of(pns->nodes[0])->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, ZN_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, zn_parse_node_struct_t *pns) {
    // The node's child is not a node but the object itself, stored as a pointer, and must not be
    // passed to compile_node.
    EMIT_ARG(load_const_obj, reinterpret_cast<zn_obj_t>(pns->nodes[0]));
}

static void compile_pass_stmt(compiler_t *comp, zn_parse_node_struct_t *pns) {}

static void compile_generic_tuple_handler(compiler_t *comp, zn_parse_node_struct_t *pns) { compile_generic_tuple(comp, pns); }

typedef void (*compile_function_t)(compiler_t *, zn_parse_node_struct_t *);

// Handlers by rule id (0 to 58).
static const compile_function_t compile_function[] = {
    [ZN_PN_file_input] = compile_generic_all_nodes,
    [ZN_PN_file_input_2] = compile_generic_all_nodes,
    [ZN_PN_decorated] = compile_decorated,
    [ZN_PN_funcdef] = compile_funcdef,
    [ZN_PN_simple_stmt_2] = compile_generic_all_nodes,
    [ZN_PN_expr_stmt] = compile_expr_stmt,
    [ZN_PN_testlist_star_expr] = compile_generic_tuple_handler,
    [ZN_PN_del_stmt] = compile_del_stmt,
    [ZN_PN_pass_stmt] = compile_pass_stmt,
    [ZN_PN_break_stmt] = compile_break_continue_stmt,
    [ZN_PN_continue_stmt] = compile_break_continue_stmt,
    [ZN_PN_return_stmt] = compile_return_stmt,
    [ZN_PN_yield_stmt] = compile_yield_stmt,
    [ZN_PN_raise_stmt] = compile_raise_stmt,
    [ZN_PN_import_name] = compile_import_name,
    [ZN_PN_import_from] = compile_import_from,
    [ZN_PN_global_stmt] = compile_global_nonlocal_stmt,
    [ZN_PN_nonlocal_stmt] = compile_global_nonlocal_stmt,
    [ZN_PN_assert_stmt] = compile_assert_stmt,
    [ZN_PN_async_stmt] = compile_async_stmt,
    [ZN_PN_if_stmt] = compile_if_stmt,
    [ZN_PN_while_stmt] = compile_while_stmt,
    [ZN_PN_for_stmt] = compile_for_stmt,
    [ZN_PN_try_stmt] = compile_try_stmt,
    [ZN_PN_with_stmt] = compile_with_stmt,
    [ZN_PN_suite_block_stmts] = compile_generic_all_nodes,
    [ZN_PN_namedexpr_test] = compile_namedexpr,
    [ZN_PN_test_if_expr] = compile_test_if_expr,
    [ZN_PN_lambdef] = compile_lambdef,
    [ZN_PN_lambdef_nocond] = compile_lambdef,
    [ZN_PN_or_test] = compile_or_and_test,
    [ZN_PN_and_test] = compile_or_and_test,
    [ZN_PN_not_test_2] = compile_not_test_2,
    [ZN_PN_comparison] = compile_comparison,
    [ZN_PN_star_expr] = compile_star_expr,
    [ZN_PN_expr] = compile_binary_op,
    [ZN_PN_xor_expr] = compile_binary_op,
    [ZN_PN_and_expr] = compile_binary_op,
    [ZN_PN_shift_expr] = compile_term,
    [ZN_PN_arith_expr] = compile_term,
    [ZN_PN_term] = compile_term,
    [ZN_PN_factor_2] = compile_factor_2,
    [ZN_PN_power] = compile_power,
    [ZN_PN_atom_expr_await] = compile_atom_expr_await,
    [ZN_PN_atom_expr_normal] = compile_atom_expr_normal,
    [ZN_PN_atom_paren] = compile_atom_paren,
    [ZN_PN_atom_bracket] = compile_atom_bracket,
    [ZN_PN_atom_brace] = compile_atom_brace,
    [ZN_PN_trailer_paren] = compile_trailer_node,
    [ZN_PN_trailer_bracket] = compile_trailer_node,
    [ZN_PN_trailer_period] = compile_trailer_node,
    [ZN_PN_subscriptlist] = compile_generic_tuple_handler,
    [ZN_PN_subscript_2] = compile_subscript_2,
    [ZN_PN_subscript_3] = compile_subscript_3,
    [ZN_PN_testlist] = compile_generic_tuple_handler,
    [ZN_PN_dictorsetmaker_item] = compile_dictorsetmaker_item,
    [ZN_PN_classdef] = compile_classdef,
    [ZN_PN_yield_expr] = compile_yield_expr,
    [ZN_PN_const_object] = compile_const_object,
};
// The table is indexed directly by rule, so const_object has to remain the last rule with a
// handler. Adding one after it without extending the table stops the build here.
static_assert(ZN_ARRAY_SIZE(compile_function) == ZN_PN_const_object + 1);

// Compiles any node. An expression leaves exactly one value on the stack and a statement leaves
// none; handlers rely on this when they combine the parts. A null node emits nothing, so optional
// parts can be passed without a test.
static void compile_node(compiler_t *comp, zn_parse_node_t pn) {
    // Every nested expression and block recurses through here.
    zn_cstack_check();
    if (ZN_PARSE_NODE_IS_NULL(pn)) {
        // An absent optional part.
    } else if (ZN_PARSE_NODE_IS_SMALL_INT(pn)) {
        EMIT_ARG(load_const_small_int, ZN_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (ZN_PARSE_NODE_IS_ID(pn)) {
        compile_load_id(comp, leaf_qstr(pn));
    } else if (ZN_PARSE_NODE_IS_STRING(pn)) {
        EMIT_ARG(load_const_str, leaf_qstr(pn));
    } else if (ZN_PARSE_NODE_IS_TOKEN(pn)) {
        unsigned tok = static_cast<unsigned>(ZN_PARSE_NODE_LEAF_ARG(pn));
        // The parser can leave a newline token where a statement is empty. Other tokens here are
        // constants such as None, True or the ellipsis.
        if (tok != ZN_TOKEN_NEWLINE) {
            EMIT_ARG(load_const_tok, static_cast<int>(tok));
        }
    } else {
        zn_parse_node_struct_t *pns = pns_of(pn);
        // Sent before the node's own code, so that the operations which follow are tied to its
        // line in tracebacks.
        EMIT_ARG(set_source_line, pns->source_line);
        unsigned kind = pns_kind(pns);
        // Rules numbered above the last handler are pieces that their parent takes apart, such as
        // argument lists. The range test comes first, because such a number would index past the
        // table.
        if (kind <= ZN_PN_const_object && compile_function[kind] != nullptr) {
            compile_function[kind](comp, pns);
        } else {
            // A part of another rule out of its place.
            compile_syntax_error(comp, pn, ZN_ERROR_TEXT("invalid syntax"));
        }
    }
}

// ---- Parameters (scope pass of functions and lambdas) ----

static void compile_scope_func_lambda_param(compiler_t *comp, zn_parse_node_t pn, unsigned pn_name, unsigned pn_star, unsigned pn_dbl_star) {
    // Declares one parameter in the function's own scope and counts it. The three rule ids are
    // passed in, since def and lambda use separate rules for the same forms.
    if (comp->scope_cur->scope_flags & ZN_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **name.
        compile_syntax_error(comp, pn, ZN_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = ZN_QSTR_NULL;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (ZN_PARSE_NODE_IS_ID(pn)) {
        param_name = leaf_qstr(pn);
        // have_star separates the two counts. In def f(a, *args, b, **kw) a is positional and b is
        // keyword-only, while args and kw are recorded as flags and not counted.
        if (comp->have_star) {
            comp->scope_cur->num_kwonly_args += 1;
        } else {
            comp->scope_cur->num_pos_args += 1;
        }
    } else {
        zn_parse_node_struct_t *pns = pns_of(pn);
        unsigned kind = pns_kind(pns);
        if (kind == pn_name) {
            param_name = leaf_qstr(pns->nodes[0]);
            if (comp->have_star) {
                comp->scope_cur->num_kwonly_args += 1;
            } else {
                comp->scope_cur->num_pos_args += 1;
            }
        } else if (kind == pn_star) {
            // A second star is an error whether or not the first had a name.
            if (comp->have_star) {
                compile_syntax_error(comp, pn, ZN_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            zn_parse_node_t pn_v = pns->nodes[0];
            if (ZN_PARSE_NODE_IS_NULL(pn_v)) {
                // A bare *: the following names are keyword-only.
                return;
            }
            if (ZN_PARSE_NODE_IS_ID(pn_v)) {
                param_name = leaf_qstr(pn_v);
            } else {
                // tfpdef: the name with an annotation.
                param_name = leaf_qstr(pns_of(pn_v)->nodes[0]);
            }
            comp->scope_cur->scope_flags |= ZN_SCOPE_FLAG_VARARGS;
        } else {
            assert(kind == pn_dbl_star);
            param_name = leaf_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            comp->scope_cur->scope_flags |= ZN_SCOPE_FLAG_VARKEYWORDS;
        }
    }

    if (param_name != ZN_QSTR_NULL) {
        // Parameters are declared before anything else in the scope, so a name that is already
        // present can only be an earlier parameter.
        id_info_t *id_info = scope_find(comp->scope_cur, param_name);
        if (id_info != nullptr) {
            compile_syntax_error(comp, pn, ZN_ERROR_TEXT("argument name reused"));
            return;
        }
        id_info = scope_find_or_add_id(comp->scope_cur, param_name, ID_INFO_KIND_LOCAL);
        id_info->kind = ID_INFO_KIND_LOCAL;
        // The flag is set along with the kind, because super() and the emitter have to tell
        // parameters from other locals.
        id_info->flags = param_flag;
    }
}

static void compile_scope_params(compiler_t *comp, zn_parse_node_t pn_params, unsigned list_kind, unsigned pn_name,
                                 unsigned pn_star, unsigned pn_dbl_star) {
    // Starts clean, as the defaults walk in the enclosing scope uses the same flag. It stops at
    // the first error, so a parameter list reports one problem.
    comp->have_star = false;
    zn_parse_node_t *nodes;
    size_t n = zn_parse_node_extract_list(&pn_params, list_kind, &nodes);
    for (size_t i = 0; i < n && comp->compile_error == ZN_OBJ_NULL; i++) {
        compile_scope_func_lambda_param(comp, nodes[i], pn_name, pn_star, pn_dbl_star);
    }
    comp->have_star = false;
}

// ---- Comprehensions ----

static void compile_scope_comp_iter(compiler_t *comp, zn_parse_node_struct_t *pns_comp_for, zn_parse_node_t pn_inner_expr, size_t for_depth) {
    // Compiles one for level of a comprehension with everything inside it. The iterator is already
    // in its stack slots. Conditions are handled in the loop and each further for by recursion, so
    // the generated loops nest as the source does.
    zn_cstack_check();
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    zn_parse_node_t pn_iter = pns_comp_for->nodes[2];

    for (;;) {
        if (ZN_PARSE_NODE_IS_NULL(pn_iter)) {
            // The innermost level: the element.
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                compile_node(comp, pn_inner_expr);
                EMIT_ARG(yield, ZN_EMIT_YIELD_VALUE);
                EMIT(pop_top);
            } else if (comp->scope_cur->kind == SCOPE_DICT_COMP) {
                zn_parse_node_struct_t *pns_item = pns_of(pn_inner_expr);
                compile_node(comp, pns_item->nodes[1]);
                compile_node(comp, pns_item->nodes[0]);
                // Gives the distance to the collection: the four iterator slots of each open for
                // level plus the element. That is 5 for a single loop and 9 for two. The kind
                // tells the emitter that a dict has both value and key on the stack.
                EMIT_ARG(store_comp, ZN_EMIT_STORE_COMP_DICT, for_depth * 4 + 5);
            } else {
                compile_node(comp, pn_inner_expr);
                int kind = comp->scope_cur->kind == SCOPE_LIST_COMP ? ZN_EMIT_STORE_COMP_LIST : ZN_EMIT_STORE_COMP_SET;
                EMIT_ARG(store_comp, kind, for_depth * 4 + 5);
            }
            break;
        }
        if (is_kind(pn_iter, PN(comp_if))) {
            zn_parse_node_struct_t *pns_if = pns_of(pn_iter);
            // A false condition goes back to the top of the loop it belongs to. In [x for a in b
            // if c for x in a if d], c jumps to the outer loop and d to the inner one, because
            // each level has labels of its own.
            c_if_cond(comp, pns_if->nodes[0], false, l_top);
            pn_iter = pns_if->nodes[1];
            continue;
        }
        assert(is_kind(pn_iter, PN(comp_for)));
        zn_parse_node_struct_t *pns_for2 = pns_of(pn_iter);
        // Unlike the outermost iterable, this one is evaluated inside the comprehension, once per
        // round of the outer loop, and may use its variables.
        compile_node(comp, pns_for2->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_for2, pn_inner_expr, for_depth + 1);
        break;
    }

    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    // Placed where the loop runs out. The iterator slots are gone afterwards, so an outer level
    // finds its own iterator on top again.
    EMIT(for_iter_end);
}

// Makes the comprehension's function and calls it at once with the outermost iterable as its
// single argument. The scope pointer is kept in slot 3 of the comp_for node.
static void compile_comprehension(compiler_t *comp, zn_parse_node_struct_t *pns, scope_kind_t kind) {
    assert(pns_num(pns) == 2 && is_kind(pns->nodes[1], PN(comp_for)));
    zn_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
    if (comp->pass == ZN_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, ZN_PARSE_NODE_FROM_STRUCT(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = reinterpret_cast<zn_parse_node_t>(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, this_scope, 0, 0);
    // The outermost iterable is evaluated here, in the enclosing scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // A generator body does not run until the first item is asked for. Taking the iterator
        // here makes a value that cannot be iterated fail where the expression is written. Other
        // comprehensions take it as soon as they run.
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// ---- Scopes ----

static bool compile_scope(compiler_t *comp, scope_t *scope, uint8_t pass) {
    // Runs one pass over one scope and returns whether the emitter considers the pass final. State
    // is reset first, so that each pass starts from the same point and repeats the same label and
    // child numbers.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->emit_common.pass = pass;
    comp->emit_common.ct_cur_child = 0;
    comp->cur_except_level = 0;
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;
    comp->break_continue_except_level = 0;

    if (pass == ZN_PASS_CODE_SIZE) {
        // Children were counted in the stack-size pass.
        size_t n_children = comp->emit_common.ct_cur_child_prev;
        // The emit pass may run several times, so the table for child code is made once, in the
        // pass before it. It starts zeroed, and a scope without children gets none.
        comp->emit_common.children = n_children == 0 ? nullptr : m_new(zn_raw_code_t *, n_children);
        if (n_children != 0) {
            memset(comp->emit_common.children, 0, n_children * sizeof(zn_raw_code_t *));
        }
    }

    zn_emit_bc_start_pass(comp->emit, pass, scope);
    // The error may date from before this pass was started, so the emitter is told again after its
    // start_pass.
    if (comp->compile_error != ZN_OBJ_NULL) {
        comp->emit->lax = true;
    }

    if (pass == ZN_PASS_SCOPE) {
        // These maxima are built up as the scope is walked and begin at 0 once. Later passes start
        // from the values reached so far.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        zn_parse_node_t pn = scope->pn;
        if (is_kind(pn, PN(eval_input))) {
            // An input of the eval form returns the value of its expression. A whole file runs its
            // statements and returns None.
            compile_node(comp, pns_of(pn)->nodes[0]);
        } else {
            compile_node(comp, pn);
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (scope->kind == SCOPE_FUNCTION) {
        zn_parse_node_struct_t *pns = pns_of(scope->pn);
        // Parameters come before the body, so that they take the first places in the name table
        // and uses in the body find them as locals.
        if (pass == ZN_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[1], PN(typedargslist), PN(typedargslist_name), PN(typedargslist_star),
                                 PN(typedargslist_dbl_star));
        }
        compile_node(comp, pns->nodes[3]);
        // Falling off the end returns None. It is emitted even when the body already ends in a
        // return, where it is never reached.
        EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        zn_parse_node_struct_t *pns = pns_of(scope->pn);
        if (pass == ZN_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[0], PN(varargslist), PN(varargslist_name), PN(varargslist_star),
                                 PN(varargslist_dbl_star));
        }
        compile_node(comp, pns->nodes[1]);
        // In a generator lambda the value of the body expression is not handed out, so it is
        // dropped and None is returned in its place.
        if (scope->scope_flags & ZN_SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (scope_kind_is_comprehension(scope->kind)) {
        zn_parse_node_struct_t *pns = pns_of(scope->pn);
        zn_parse_node_struct_t *pns_comp_for = pns_of(pns->nodes[1]);
        if (pass == ZN_PASS_SCOPE) {
            // The iterator is the single positional parameter, under the empty name.
            id_info_t *id_info = scope_find_or_add_id(scope, ZN_QSTR_, ID_INFO_KIND_LOCAL);
            // The parameter is declared by hand, as the source has no list for it. The empty name
            // cannot clash with a name from the program.
            id_info->kind = ID_INFO_KIND_LOCAL;
            id_info->flags = ID_FLAG_IS_PARAM;
            scope->num_pos_args = 1;
        }
        if (scope->kind == SCOPE_LIST_COMP) {
            EMIT_ARG(build, 0, ZN_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            EMIT_ARG(build, 0, ZN_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            EMIT_ARG(build, 0, ZN_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The iterator in the four slots of an on-stack iterator.
            EMIT(load_null);
            compile_load_id(comp, ZN_QSTR_);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            compile_load_id(comp, ZN_QSTR_);
            EMIT_ARG(get_iter, true);
        }
        // The collection lies directly below the iterator slots, which is what the distance passed
        // to store_comp is counted from. After the loop it is the entry left on the stack and gets
        // returned.
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else {
        assert(scope->kind == SCOPE_CLASS);
        zn_parse_node_struct_t *pns = pns_of(scope->pn);
        if (pass == ZN_PASS_SCOPE) {
            // Declared as a plain local at first. A method that uses super() or __class__ closes
            // over it and changes its kind to a cell.
            id_info_t *id_info = scope_find_or_add_id(scope, ZN_QSTR___class__, ID_INFO_KIND_LOCAL);
            id_info->kind = ID_INFO_KIND_LOCAL;
        }
        // A class body starts by setting __module__ from the global __name__ and __qualname__ from
        // its own simple name, before the first statement of the source runs.
        compile_load_id(comp, ZN_QSTR___name__);
        compile_store_id(comp, ZN_QSTR___module__);
        EMIT_ARG(load_const_str, scope->simple_name);
        compile_store_id(comp, ZN_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        // The body returns the __class__ cell, so that the class builder can put the finished
        // class in it for the methods to see. When no method needs it the answer is None.
        id_info_t *id = scope_find(scope, ZN_QSTR___class__);
        if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
            EMIT_ARG(load_const_tok, ZN_TOKEN_KW_NONE);
        } else {
            EMIT_ARG(load_local, ZN_QSTR___class__, id->local_num, ZN_EMIT_IDOP_LOCAL_FAST);
        }
        EMIT(return_value);
    }

    // Kept for the code-size pass, which sizes the table of children from the count of the pass
    // before it.
    comp->emit_common.ct_cur_child_prev = comp->emit_common.ct_cur_child;
    bool complete = zn_emit_bc_end_pass(comp->emit);
    assert(comp->cur_except_level == 0 || comp->compile_error != ZN_OBJ_NULL);
    return complete;
}

// Operand limits that only the finished scope tables show: the closure's byte count of cells and
// the cell list's byte slots.
static void compile_check_scope_limits(compiler_t *comp, scope_t *s) {
    // Runs after slots are numbered and before anything is emitted, so the emitter never meets a
    // count or slot number above 255 in a one-byte operand.
    size_t n_free = 0;
    for (size_t i = 0; i < s->id_info_len; i++) {
        id_info_t *id = &s->id_info[i];
        if (id->kind == ID_INFO_KIND_FREE) {
            n_free++;
        } else if (id->kind == ID_INFO_KIND_CELL && id->local_num > 255) {
            compile_syntax_error(comp, s->pn, ZN_ERROR_TEXT("too many local variables"));
            return;
        }
    }
    if (n_free > 255) {
        compile_syntax_error(comp, s->pn, ZN_ERROR_TEXT("too many closed-over variables"));
    }
}

// Runs the whole compilation. An error is returned through error_out rather than raised, so that
// the release of working data at the end is shared by success and failure. On failure context_out
// is not written.
static zn_raw_code_t *compile_tree(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl, zn_module_context_t **context_out, zn_obj_t *error_out) {
    compiler_t comp_state;
    compiler_t *comp = &comp_state;
    memset(comp, 0, sizeof(*comp));
    comp->is_repl = is_repl;
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;
    comp->compile_error = ZN_OBJ_NULL;

    // The module context: globals in force now, tables filled at the end.
    zn_module_context_t *context = static_cast<zn_module_context_t *>(m_malloc0(sizeof(zn_module_context_t)));
    context->module.base.type = &zn_type_module;
    // The code will run with the globals that are active during compilation, so the caller has to
    // set those before it starts.
    context->module.globals = zn_globals_get();

    zn_emit_common_init(&comp->emit_common, source_file);

    zn_parse_node_t pn = parse_tree->root;
    // Created while scope_cur is still null, so the module scope has no parent and becomes the
    // head of the list.
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, pn, ZN_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // Scope pass over every scope (new ones are appended while walking).
    size_t max_num_labels = 0;
    // The list grows during the walk: compiling the module appends its functions, and compiling
    // those appends theirs. s->next is read after the scope is compiled, so the loop ends when no
    // scope adds another.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == ZN_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, ZN_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; i++) {
            id_info_t *id = &s->id_info[i];
            // Names that were used here but never assigned are looked up in the enclosing scopes.
            // Those have been walked already, so their tables show whether they bind the name;
            // otherwise it stays a global.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // One label table serves all scopes in turn, so it is sized for the scope that needs the
        // most.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    if (comp->compile_error == ZN_OBJ_NULL) {
        // Numbering waits until all scopes have been walked, because a scope late in the list can
        // still turn a local of an earlier one into a cell.
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            scope_assign_slots(s);
        }
        // scope_cur is set so that an error found here is reported under the name and line of the
        // scope that breaks the limit.
        for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == ZN_OBJ_NULL; s = s->next) {
            comp->scope_cur = s;
            compile_check_scope_limits(comp, s);
        }
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    // A scope is taken through all its remaining passes before the next begins, since each of them
    // uses what the one before has measured. Parents are emitted before their children.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == ZN_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, ZN_PASS_STACK_SIZE);
        if (comp->compile_error != ZN_OBJ_NULL) {
            break;
        }
        compile_scope(comp, s, ZN_PASS_CODE_SIZE);
        if (comp->compile_error != ZN_OBJ_NULL) {
            break;
        }
        // The emit pass is repeated until end_pass reports that the result is final. An error ends
        // it as well, as the pass might otherwise never settle.
        while (!compile_scope(comp, s, ZN_PASS_EMIT) && comp->compile_error == ZN_OBJ_NULL) {
        }
        // Gives an observer the finished code of one scope. The length is the sum of the
        // information header and the bytecode, which lie together in fun_data.
        if (zn_compile_scope_hook != nullptr && comp->compile_error == ZN_OBJ_NULL) {
            zn_compile_scope_hook(s, s->raw_code->fun_data, comp->emit->code_info_size + comp->emit->bytecode_size);
        }
    }

    zn_raw_code_t *outer_raw_code = module_scope->raw_code;
    if (comp->compile_error != ZN_OBJ_NULL) {
        scope_t *s = comp->scope_cur != nullptr ? comp->scope_cur : module_scope;
        // Last resort for an error that has no line, such as a limit found after the scope pass:
        // it gets the line where the scope begins.
        if (comp->compile_error_line == 0 && ZN_PARSE_NODE_IS_STRUCT(s->pn)) {
            comp->compile_error_line = pns_of(s->pn)->source_line;
        }
        zn_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line, s->simple_name);
        *error_out = comp->compile_error;
    } else {
        // The tables: names (16 bits each, rounded up to whole words), then the constants.
        size_t n_qstr = comp->emit_common.qstr_map.used;
        size_t n_obj = comp->emit_common.const_obj_len;
        // Rounds the space for names up to whole object words, so that the constants after it are
        // aligned. With 8-byte objects 3 names take (6 + 7) / 8 = 1 word and 5 names take (10 + 7)
        // / 8 = 2. The extra word in the allocation keeps it from being empty.
        size_t qstr_words = (n_qstr * sizeof(uint16_t) + sizeof(zn_obj_t) - 1) / sizeof(zn_obj_t);
        zn_obj_t *tables = m_new(zn_obj_t, qstr_words + n_obj + 1);
        uint16_t *qstr_table = reinterpret_cast<uint16_t *>(tables);
        zn_map_t *map = &comp->emit_common.qstr_map;
        // The map goes from name to index, so it is turned round here. Its slots are in no useful
        // order, and each filled one says where its name belongs.
        for (size_t i = 0; i < map->alloc; i++) {
            if (zn_map_slot_is_filled(map, i)) {
                size_t idx = ZN_OBJ_SMALL_INT_VALUE(map->table[i].value);
                qstr_table[idx] = static_cast<uint16_t>(ZN_OBJ_QSTR_VALUE(map->table[i].key));
            }
        }
        // Both tables share one allocation, and obj_table points into its middle. It has to be
        // released as a whole or not at all.
        zn_obj_t *obj_table = tables + qstr_words;
        for (size_t i = 0; i < n_obj; i++) {
            obj_table[i] = comp->emit_common.const_obj_list[i];
        }
        context->constants.qstr_table = qstr_table;
        context->constants.obj_table = obj_table;
        *context_out = context;
    }

    // From here on success and failure take the same path. What survives is the raw code, the
    // context and its tables, or the error object.
    emit_bc_free(comp->emit);
    comp->emit = nullptr;
    // The tree is used up in either case, so the caller cannot compile it a second time. Scopes
    // hold pointers into it but do not need them any more.
    zn_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // The link is read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    zn_map_deinit(&comp->emit_common.qstr_map);
    m_free(comp->emit_common.const_obj_list);
    return outer_raw_code;
}

// Compiles and hands out the code with its module context. The pair belongs together, because the
// code refers to names and constants by index into the context's tables.
zn_raw_code_t *zn_compile_to_raw_code(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl, zn_module_context_t **context_out) {
    zn_obj_t error = ZN_OBJ_NULL;
    zn_module_context_t *context = nullptr;
    zn_raw_code_t *rc = compile_tree(parse_tree, source_file, is_repl, &context, &error);
    // Raised here and not deeper down, so all working data has been released by the time control
    // jumps away. context_out is left untouched in that case.
    if (error != ZN_OBJ_NULL) {
        nlr_raise(error);
    }
    *context_out = context;
    return rc;
}

// Compiles a tree and wraps the result as a function without defaults that runs the module code
// when called. A syntax error leaves through the raise in zn_compile_to_raw_code, so context is
// set whenever the return is reached.
zn_obj_t zn_compile(zn_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    zn_module_context_t *context;
    zn_raw_code_t *rc = zn_compile_to_raw_code(parse_tree, source_file, is_repl, &context);
    return zn_make_function_from_proto_fun(rc, context, nullptr);
}
