// Loading compiled-module (.zny) files: the header, the interned strings, the constant objects and
// the tree of raw codes. Files come from outside: every count and length is read through checked
// primitives, and a file that ends early is refused. Buffers grow with the data actually read, so a
// large announced length in a short file fails as a malformed file, not as a huge allocation.
#include "py/persistentcode.h"

#include "py/bc.h"
#include "py/bcverify.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

#define ZNY_MAGIC 'V'
#define ZNY_VERSION 6
#define ZNY_FOREIGN_MAGIC 'Z'
#define ZNY_FEATURE_FLAG_RESERVED 0x40

enum : byte {
    ZNY_OBJ_NONE = 1,
    ZNY_OBJ_FALSE = 2,
    ZNY_OBJ_TRUE = 3,
    ZNY_OBJ_ELLIPSIS = 4,
    ZNY_OBJ_STR = 5,
    ZNY_OBJ_BYTES = 6,
    ZNY_OBJ_INT = 7,
    ZNY_OBJ_FLOAT = 8,
    ZNY_OBJ_COMPLEX = 9,
    ZNY_OBJ_TUPLE = 10,
};

// Loading state: plain data only (exceptions jump over these frames).
typedef struct _zny_loader_t {
    zn_reader_t *reader;
    size_t n_qstr;
    size_t n_obj;
} zny_loader_t;

ZN_NORETURN static void raise_incompatible(void) { zn_raise_ValueError(ZN_ERROR_TEXT("incompatible .zny file")); }

static byte read_byte(zny_loader_t *ld) {
    int c = ld->reader->readbyte(ld->reader->data);
    if (c < 0) {
        raise_incompatible();
    }
    return static_cast<byte>(c);
}

static size_t read_uint(zny_loader_t *ld) {
    size_t unum = 0;
    byte b;
    do {
        b = read_byte(ld);
        if (unum > (SIZE_MAX >> 7)) {
            raise_incompatible();
        }
        unum = (unum << 7) | (b & 0x7f);
    } while (b & 0x80);
    return unum;
}

// Reads len bytes into a fresh vstr (grown as the bytes arrive).
static void read_vstr(zny_loader_t *ld, vstr_t *vstr, size_t len) {
    vstr_init(vstr, len < 64 ? len + 1 : 64);
    for (size_t i = 0; i < len; i++) {
        vstr_add_byte(vstr, read_byte(ld));
    }
}

static void read_terminator(zny_loader_t *ld) {
    if (read_byte(ld) != 0) {
        raise_incompatible();
    }
}

static qstr load_qstr(zny_loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        size_t q = v >> 1;
        if (q >= ZN_QSTR_STATIC_COUNT) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    vstr_t vstr;
    read_vstr(ld, &vstr, len);
    read_terminator(ld);
    qstr q = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return q;
}

static zn_obj_t load_obj(zny_loader_t *ld) {
    zn_cstack_check();
    byte type = read_byte(ld);
    switch (type) {
        case ZNY_OBJ_NONE:
            return zn_const_none;
        case ZNY_OBJ_FALSE:
            return zn_const_false;
        case ZNY_OBJ_TRUE:
            return zn_const_true;
        case ZNY_OBJ_ELLIPSIS:
            return zn_const_ellipsis;
        case ZNY_OBJ_TUPLE: {
            size_t n = read_uint(ld);
            if (n == 0) {
                return zn_const_empty_tuple;
            }
            // Each element takes at least one byte: build in steps so that a short file fails
            // before a large tuple is allocated.
            size_t alloc = n < 16 ? n : 16;
            zn_obj_t *items = m_new(zn_obj_t, alloc);
            for (size_t i = 0; i < n; i++) {
                if (i == alloc) {
                    size_t new_alloc = alloc * 2 < n ? alloc * 2 : n;
                    items = m_renew(zn_obj_t, items, alloc, new_alloc);
                    alloc = new_alloc;
                }
                items[i] = load_obj(ld);
            }
            zn_obj_t tuple = zn_obj_new_tuple(n, items);
            m_free(items);
            return tuple;
        }
        case ZNY_OBJ_STR:
        case ZNY_OBJ_BYTES: {
            size_t len = read_uint(ld);
            vstr_t vstr;
            read_vstr(ld, &vstr, len);
            read_terminator(ld);
            if (type == ZNY_OBJ_STR) {
                return zn_obj_new_str_from_vstr(&vstr);
            }
            if (len == 0) {
                vstr_clear(&vstr);
                return zn_const_empty_bytes;
            }
            return zn_obj_new_bytes_from_vstr(&vstr);
        }
        case ZNY_OBJ_INT:
        case ZNY_OBJ_FLOAT:
        case ZNY_OBJ_COMPLEX: {
            size_t len = read_uint(ld);
            vstr_t vstr;
            read_vstr(ld, &vstr, len);
            zn_obj_t o;
            if (type == ZNY_OBJ_INT) {
                o = zn_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
            } else {
                o = zn_parse_num_decimal(vstr.buf, vstr.len, type == ZNY_OBJ_COMPLEX, false, nullptr);
            }
            vstr_clear(&vstr);
            return o;
        }
        default:
            raise_incompatible();
    }
}

// Loads a raw code and its children; closed_cells is the number of its leading parameters that
// the parent's MAKE_CLOSURE instructions fill with cells.
static zn_raw_code_t *load_raw_code(zny_loader_t *ld, size_t closed_cells) {
    zn_cstack_check();
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        raise_incompatible();
    }
    bool has_children = (kind_len & 4) != 0;
    size_t code_len = kind_len >> 3;
    if (code_len == 0) {
        raise_incompatible();
    }
    // The code block, grown as its bytes arrive.
    size_t alloc = code_len < 256 ? code_len : 256;
    byte *code = static_cast<byte *>(m_malloc(alloc));
    for (size_t i = 0; i < code_len; i++) {
        if (i == alloc) {
            size_t new_alloc = alloc * 2 < code_len ? alloc * 2 : code_len;
            code = static_cast<byte *>(m_realloc(code, new_alloc));
            alloc = new_alloc;
        }
        code[i] = read_byte(ld);
    }
    size_t n_children = has_children ? read_uint(ld) : 0;
    // Checked before anything runs it; the children's counts of closure cells come from here.
    if (n_children > 1024) {
        raise_incompatible();
    }
    uint8_t *child_closed = m_new(uint8_t, n_children);
    memset(child_closed, 0xff, n_children);
    zn_bc_verify_t verify = {ld->n_qstr, ld->n_obj, n_children, closed_cells, child_closed};
    unsigned scope_flags = zn_bc_verify(code, code_len, &verify);

    zn_raw_code_t **children = nullptr;
    if (has_children) {
        if (n_children > 0) {
            size_t calloc_n = n_children < 8 ? n_children : 8;
            children = m_new(zn_raw_code_t *, calloc_n);
            for (size_t i = 0; i < n_children; i++) {
                if (i == calloc_n) {
                    size_t new_n = calloc_n * 2 < n_children ? calloc_n * 2 : n_children;
                    children = m_renew(zn_raw_code_t *, children, calloc_n, new_n);
                    calloc_n = new_n;
                }
                // A child that no instruction makes never runs: it gets no cells.
                children[i] = load_raw_code(ld, child_closed[i] == 0xff ? 0 : child_closed[i]);
            }
        }
    }
    m_free(child_closed);
    zn_raw_code_t *rc = zn_emit_glue_new_raw_code();
    zn_emit_glue_assign_bytecode(rc, code, children, static_cast<uint16_t>(scope_flags));
    return rc;
}

typedef struct _nlr_jump_callback_node_reader_t {
    nlr_jump_callback_node_t callback;
    zn_reader_t *reader;
} nlr_jump_callback_node_reader_t;

static void close_reader_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_reader_t *ctx = static_cast<nlr_jump_callback_node_reader_t *>(ctx_in);
    ctx->reader->close(ctx->reader->data);
}

void zn_raw_code_load(zn_reader_t *reader, zn_compiled_module_t *cm) {
    nlr_jump_callback_node_reader_t ctx;
    ctx.reader = reader;
    nlr_push_jump_callback(&ctx.callback, close_reader_from_nlr_jump_callback);

    zny_loader_t ld = {reader, 0, 0};
    byte header[4];
    for (byte &b : header) {
        b = read_byte(&ld);
    }
    if (header[0] == ZNY_FOREIGN_MAGIC) {
        zn_raise_ValueError(ZN_ERROR_TEXT("Zarnic .zny file; use Velvane zny-cross"));
    }
    unsigned arch = (header[2] >> 2) & 0x2f;
    unsigned sub_version = header[2] & 3;
    if (header[0] != ZNY_MAGIC || header[1] != ZNY_VERSION || !(arch == 0 || sub_version == 3) || header[3] > ZN_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("native code in .zny unsupported"));
    }
    if (header[2] & ZNY_FEATURE_FLAG_RESERVED) {
        raise_incompatible();
    }

    size_t n_qstr = read_uint(&ld);
    size_t n_obj = read_uint(&ld);
    // One block: the 16-bit name table rounded up to whole words, then the object table.
    size_t qstr_bytes, obj_bytes, total;
    if (__builtin_mul_overflow(n_qstr, sizeof(uint16_t), &qstr_bytes) || __builtin_add_overflow(qstr_bytes, 3u, &qstr_bytes) ||
        __builtin_mul_overflow(n_obj, sizeof(zn_obj_t), &obj_bytes) || __builtin_add_overflow(qstr_bytes & ~size_t(3), obj_bytes, &total)) {
        raise_incompatible();
    }
    qstr_bytes &= ~size_t(3);
    byte *tables = static_cast<byte *>(m_malloc0(total));
    uint16_t *qstr_table = reinterpret_cast<uint16_t *>(tables);
    zn_obj_t *obj_table = reinterpret_cast<zn_obj_t *>(tables + qstr_bytes);
    cm->context->constants.qstr_table = qstr_table;
    cm->context->constants.obj_table = obj_table;

    for (size_t i = 0; i < n_qstr; i++) {
        qstr q = load_qstr(&ld);
        if (q > 0xffff) {
            raise_incompatible();
        }
        qstr_table[i] = static_cast<uint16_t>(q);
    }
    ld.n_qstr = n_qstr;
    for (size_t i = 0; i < n_obj; i++) {
        obj_table[i] = load_obj(&ld);
    }
    ld.n_obj = n_obj;
    cm->rc = load_raw_code(&ld, 0);

    // Closes the reader.
    nlr_pop_jump_callback(true);
}

void zn_raw_code_load_file(qstr filename, zn_compiled_module_t *cm) {
    zn_reader_t reader;
    zn_reader_new_file(&reader, filename);
    zn_raw_code_load(&reader, cm);
}
