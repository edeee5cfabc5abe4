// Pattern compiler of the re engine. One routine serves two passes: sizing (nothing written, all
// syntax and range checks made) and writing. Groups recurse, behind the machine-stack check.
#include <cstring>

#include "extmod/re_prog.h"
#include "py/runtime.h"

namespace {

struct re_comp_t {
    uint8_t *code; // null while sizing
    const char *end;
    int pc;
    int len;
    int sub;
};

void emit(re_comp_t *c, int b) {
    if (c->code) {
        c->code[c->pc] = static_cast<uint8_t>(b);
    }
    c->pc++;
}

void emit_inst(re_comp_t *c, int op) {
    emit(c, op);
    c->len++;
}

// Makes room for n bytes at at (the code after it moves up).
void insert(re_comp_t *c, int at, int n) {
    if (c->code) {
        memmove(c->code + at + n, c->code + at, static_cast<size_t>(c->pc - at));
    }
    c->pc += n;
}

// Writes a 2-byte jump at at whose target is to; false when the offset does not fit a signed byte.
bool put_jump(re_comp_t *c, int at, int op, int to) {
    int off = to - (at + 2);
    if (off < -128 || off > 127) {
        return false;
    }
    if (c->code) {
        c->code[at] = static_cast<uint8_t>(op);
        c->code[at + 1] = static_cast<uint8_t>(off);
    }
    c->len++;
    return true;
}

bool is_named_class(char ch) {
    return ch == 'd' || ch == 'D' || ch == 's' || ch == 'S' || ch == 'w' || ch == 'W';
}

char unescape(char ch) {
    switch (ch) {
        case 'a': return 7;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        default: return ch;
    }
}

// [...] or [^...]: re is at '['; returns the position of the closing ']' or null.
const char *compile_class(re_comp_t *c, const char *re) {
    ++re;
    int op = RE_CLASS;
    if (re < c->end && *re == '^') {
        op = RE_CLASS_NOT;
        ++re;
    }
    emit_inst(c, op);
    int count_at = c->pc;
    emit(c, 0);
    int count = 0;
    for (; re < c->end && *re != ']'; ++re) {
        char lo = *re;
        if (lo == 0) {
            return nullptr;
        }
        if (lo == '\\') {
            if (++re >= c->end) {
                return nullptr;
            }
            lo = *re;
            if (is_named_class(lo)) {
                emit(c, 0);
                emit(c, lo);
                if (++count > 127) {
                    return nullptr;
                }
                continue;
            }
            lo = unescape(lo);
        }
        char hi = lo;
        if (c->end - re > 2 && re[1] == '-' && re[2] != ']') {
            hi = re[2]; // the upper bound as written
            re += 2;
        }
        emit(c, lo);
        emit(c, hi);
        if (++count > 127) {
            return nullptr;
        }
    }
    if (re >= c->end) {
        return nullptr; // unterminated set
    }
    if (c->code) {
        c->code[count_at] = static_cast<uint8_t>(count);
    }
    return re;
}

// A postfix operator (*, + or ?, with an optional lazy ?) on the term that starts at term.
const char *compile_repeat(re_comp_t *c, const char *re, int term) {
    char op = *re;
    bool lazy = re + 1 < c->end && re[1] == '?';
    if (lazy) {
        ++re;
    }
    if (op == '*') {
        // Split over the term and a jump back to the Split.
        insert(c, term, 2);
        int jmp_at = c->pc;
        c->pc += 2;
        if (!put_jump(c, term, lazy ? RE_RSPLIT : RE_SPLIT, jmp_at + 2) || !put_jump(c, jmp_at, RE_JMP, term)) {
            return nullptr;
        }
    } else if (op == '+') {
        // A split back to the term's start: taken first when greedy.
        int at = c->pc;
        c->pc += 2;
        if (!put_jump(c, at, lazy ? RE_SPLIT : RE_RSPLIT, term)) {
            return nullptr;
        }
    } else {
        insert(c, term, 2);
        if (!put_jump(c, term, lazy ? RE_RSPLIT : RE_SPLIT, c->pc)) {
            return nullptr;
        }
    }
    return re;
}

const char *compile_level(re_comp_t *c, const char *re);

// ( ... ): re is at '('; returns the position of the closing ')' or null.
const char *compile_group(re_comp_t *c, const char *re) {
    ++re;
    int sub = 0;
    if (c->end - re >= 2 && re[0] == '?' && re[1] == ':') {
        re += 2;
    } else {
        sub = ++c->sub;
        if (2 * sub + 1 > 127) {
            return nullptr;
        }
        emit_inst(c, RE_SAVE);
        emit(c, 2 * sub);
    }
    re = compile_level(c, re);
    if (re == nullptr || re >= c->end || *re != ')') {
        return nullptr;
    }
    if (sub) {
        emit_inst(c, RE_SAVE);
        emit(c, 2 * sub + 1);
    }
    return re;
}

// One level (the whole pattern or a group's inside): returns where it stopped (a ')' or the
// end), or null on an error.
const char *compile_level(re_comp_t *c, const char *re) {
    zn_cstack_check();
    int start = c->pc;
    int term = c->pc;   // start of the last term; == pc when there is none
    int alt_jump = -1;  // the pending jump of the previous alternative
    for (; re < c->end && *re != ')'; ++re) {
        switch (*re) {
            case '\\':
                if (++re >= c->end) {
                    return nullptr;
                }
                term = c->pc;
                if (is_named_class(*re)) {
                    emit_inst(c, RE_NAMED_CLASS);
                    emit(c, *re);
                } else {
                    emit_inst(c, RE_CHAR);
                    emit(c, unescape(*re));
                }
                break;
            case '.': term = c->pc; emit_inst(c, RE_ANY); break;
            case '^': term = c->pc; emit_inst(c, RE_BOL); break;
            case '$': term = c->pc; emit_inst(c, RE_EOL); break;
            case '[':
                term = c->pc;
                re = compile_class(c, re);
                break;
            case '(':
                term = c->pc;
                re = compile_group(c, re);
                break;
            case '*': case '+': case '?':
                if (term == c->pc) {
                    return nullptr;
                }
                re = compile_repeat(c, re, term);
                term = c->pc;
                break;
            case '|':
                // The previous alternative's jump goes here (and on through this one's).
                if (alt_jump >= 0 && !put_jump(c, alt_jump, RE_JMP, c->pc)) {
                    return nullptr;
                }
                if (alt_jump >= 0) {
                    c->len--; // patched, not a new instruction
                }
                insert(c, start, 2);
                alt_jump = c->pc;
                c->pc += 2;
                if (!put_jump(c, start, RE_SPLIT, alt_jump + 2)) {
                    return nullptr;
                }
                c->len++; // the jump, patched later
                term = c->pc;
                break;
            default:
                term = c->pc;
                emit_inst(c, RE_CHAR);
                emit(c, *re);
                break;
        }
        if (re == nullptr) {
            return nullptr;
        }
    }
    if (alt_jump >= 0) {
        if (!put_jump(c, alt_jump, RE_JMP, c->pc)) {
            return nullptr;
        }
        c->len--;
    }
    return re;
}

} // namespace

bool re_compile(const char *pattern, size_t len, re_prog_t *prog, bool size_only, const char **stop) {
    re_comp_t c = {size_only ? nullptr : prog->insts, pattern + len, 0, 0, 0};
    // The search prefix: RSplit +3, Any, Jmp -5, Save 0.
    put_jump(&c, 0, RE_RSPLIT, RE_ANCHORED_START);
    c.pc = 2;
    emit_inst(&c, RE_ANY);
    put_jump(&c, 3, RE_JMP, 0);
    c.pc = 5;
    emit_inst(&c, RE_SAVE);
    emit(&c, 0);
    const char *at = compile_level(&c, pattern);
    if (at == nullptr) {
        return false;
    }
    emit_inst(&c, RE_SAVE);
    emit(&c, 1);
    emit_inst(&c, RE_MATCH);
    prog->bytelen = c.pc;
    prog->len = c.len;
    prog->sub = c.sub;
    *stop = at;
    return true;
}
