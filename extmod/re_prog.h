// The regular-expression engine of the re module: a pattern compiled into a compact byte program,
// matched by recursive backtracking over the bytes of a subject.
#pragma once

#include <cstddef>
#include <cstdint>

// Opcodes; operands follow as stated. Jump offsets are signed bytes relative to the byte after
// the instruction.
enum : uint8_t {
    RE_CHAR = 1,        // byte: the subject byte must equal it
    RE_ANY = 2,         // any byte
    RE_CLASS = 3,       // count n, n (lo, hi) pairs; a pair (0, letter) is a named class
    RE_CLASS_NOT = 4,   // as RE_CLASS, matching bytes in none of the ranges
    RE_NAMED_CLASS = 5, // letter d D s S w W
    RE_CONSUMERS = 0x50, // opcodes below this consume a byte
    RE_BOL = 0x50,
    RE_EOL = 0x51,
    RE_JMP = 0x60,
    RE_SPLIT = 0x61,  // the next instruction first, then the target
    RE_RSPLIT = 0x62, // the target first, then the next instruction
    RE_SAVE = 0x7E,   // slot: record the position
    RE_MATCH = 0x7F,
};

// The search prefix (RSplit +3, Any, Jmp -5, Save 0): a program run from offset 0 searches,
// from RE_ANCHORED_START (Save 0) it is anchored.
#define RE_PREFIX_LEN (7)
#define RE_ANCHORED_START (5)

typedef struct _re_prog_t {
    int bytelen; // bytes of code
    int len;     // instruction count
    int sub;     // capturing groups
    uint8_t insts[];
} re_prog_t;

typedef struct _re_subject_t {
    const char *begin_line; // start of the subject data: where ^ matches
    const char *begin;      // where matching starts
    const char *end;
} re_subject_t;

// Sizes (code == nullptr) or writes a program for pattern[0, len). Returns false when the
// pattern is malformed; *stop is where compilation stopped (before an unmatched ')').
bool re_compile(const char *pattern, size_t len, re_prog_t *prog, bool size_only, const char **stop);

// Runs the program from offset start (0 searches, RE_ANCHORED_START is anchored); caps holds
// ncaps capture pointers (2 per group, group 0 first), zeroed by the caller. Deep backtracking
// raises RuntimeError through the machine-stack check.
bool re_exec(const re_prog_t *prog, int start, re_subject_t *subject, const char **caps, int ncaps);
