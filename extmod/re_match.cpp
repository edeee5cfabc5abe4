// Matcher of the re engine: recursive backtracking over bytes, every call behind the
// machine-stack check, so deep backtracking raises RuntimeError instead of overflowing.
#include <cassert>

#include "extmod/re_prog.h"
#include "py/runtime.h"

namespace {

bool named_class_match(char letter, uint8_t b) {
    bool hit;
    switch (letter | 0x20) {
        case 'd': hit = b >= '0' && b <= '9'; break;
        case 's': hit = b == ' ' || (b >= 0x09 && b <= 0x0D); break;
        default: // 'w'
            hit = (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
            break;
    }
    // Upper case negates.
    return (letter & 0x20) ? hit : !hit;
}

// pc is at the count byte of a class.
bool class_match(const uint8_t *pc, uint8_t b) {
    int n = *pc++;
    for (; n > 0; n--, pc += 2) {
        if (pc[0] == 0) {
            if (named_class_match(static_cast<char>(pc[1]), b)) {
                return true;
            }
        } else if (b >= pc[0] && b <= pc[1]) {
            return true;
        }
    }
    return false;
}

// What stays the same through one match: passed as one pointer, so that each level of the
// recursion (one per backtracking point) takes as little of the machine stack as it can.
struct match_ctx {
    const re_subject_t *subject;
    const char **caps;
    int ncaps;
};

bool recursive_loop(const uint8_t *pc, const char *sp, const match_ctx *m) {
    zn_cstack_check();
    const re_subject_t *subject = m->subject;
    for (;;) {
        uint8_t op = *pc++;
        if (op < RE_CONSUMERS && sp >= subject->end) {
            return false;
        }
        switch (op) {
            case RE_CHAR:
                if (static_cast<uint8_t>(*sp) != *pc) {
                    return false;
                }
                pc++;
                sp++;
                break;
            case RE_ANY:
                sp++;
                break;
            case RE_CLASS:
            case RE_CLASS_NOT:
                if (class_match(pc, static_cast<uint8_t>(*sp)) != (op == RE_CLASS)) {
                    return false;
                }
                pc += *pc * 2 + 1;
                sp++;
                break;
            case RE_NAMED_CLASS:
                if (!named_class_match(static_cast<char>(*pc), static_cast<uint8_t>(*sp))) {
                    return false;
                }
                pc++;
                sp++;
                break;
            case RE_BOL:
                if (sp != subject->begin_line) {
                    return false;
                }
                break;
            case RE_EOL:
                if (sp != subject->end) {
                    return false;
                }
                break;
            case RE_JMP:
                pc += static_cast<int8_t>(*pc) + 1;
                break;
            case RE_SPLIT: {
                int off = static_cast<int8_t>(*pc++);
                if (recursive_loop(pc, sp, m)) {
                    return true;
                }
                pc += off;
                break;
            }
            case RE_RSPLIT: {
                int off = static_cast<int8_t>(*pc++);
                if (recursive_loop(pc + off, sp, m)) {
                    return true;
                }
                break;
            }
            case RE_SAVE: {
                int slot = *pc++;
                if (slot >= m->ncaps) {
                    break;
                }
                const char *old = m->caps[slot];
                m->caps[slot] = sp;
                if (recursive_loop(pc, sp, m)) {
                    return true;
                }
                m->caps[slot] = old;
                return false;
            }
            case RE_MATCH:
                return true;
            default:
                assert(!"regex opcode outside the table");
                return false;
        }
    }
}

} // namespace

bool re_exec(const re_prog_t *prog, int start, re_subject_t *subject, const char **caps, int ncaps) {
    const match_ctx m = {subject, caps, ncaps};
    if (start != 0) {
        return recursive_loop(prog->insts + start, subject->begin, &m);
    }
    // Searching: the prefix tries each position in turn, the match there first. The same walk
    // is made here without a call per skipped byte: positions where the first instruction
    // after Save 0 is a byte that cannot match are passed over.
    const uint8_t *body = prog->insts + RE_ANCHORED_START;
    const uint8_t *first = prog->insts + RE_PREFIX_LEN;
    for (const char *sp = subject->begin;; sp++) {
        if (first[0] == RE_CHAR) {
            while (sp < subject->end && static_cast<uint8_t>(*sp) != first[1]) {
                sp++;
            }
            if (sp >= subject->end) {
                return false;
            }
        }
        if (recursive_loop(body, sp, &m)) {
            return true;
        }
        if (sp >= subject->end) {
            return false;
        }
    }
}
