// Packing of values by struct letters: the size table, native array elements, byte-ordered
// fields for struct-style packing and the half-precision float conversion.
#include "py/binary.h"

#include "py/objint.h"
#include "py/runtime.h"

// ---- Sizes ----

// Size of a letter in native layout (alignment equals the size), 0 when unknown.
static size_t native_size(char val_type) {
    // The letters have fixed widths whatever the C compiler's own types are: 'l' and 'L' take 4
    // bytes, like 'i' and 'I'. Callers treat the 0 from the default case as the mark of a bad
    // letter.
    switch (val_type) {
        case BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// Non-raising lookup. '@' keeps the natural alignment, while '<' and '>' pack fields with no gaps:
// 'h' gives size 2 and alignment 2 under '@', but size 2 and alignment 1 under '<'. Any other
// layout character gives 0.
size_t zn_binary_get_size_maybe(char struct_type, char val_type, size_t *palign) {
    size_t size = native_size(val_type);
    size_t align = size;
    if (struct_type == '<' || struct_type == '>') {
        if (val_type == BYTEARRAY_TYPECODE) {
            return 0;
        }
        align = 1;
    } else if (struct_type != '@') {
        return 0;
    }
    // On failure the caller's alignment variable is left as it was, so the returned size must be
    // tested before the alignment is used.
    if (size != 0 && palign != nullptr) {
        *palign = align;
    }
    return size;
}

// Raising form of the lookup, for callers that go on to move a pointer by the size and so cannot
// work with 0.
size_t zn_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = zn_binary_get_size_maybe(struct_type, val_type, palign);
    if (size == 0) {
        zn_raise_ValueError(ZN_ERROR_TEXT("bad typecode"));
    }
    return size;
}

// ---- Half precision ----

uint16_t zn_float_to_half_bits(uint32_t f) {
    // The sign moves from bit 31 to bit 15 and is merged in at each return, so negative zero and
    // negative infinity keep it.
    uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
    int e = static_cast<int>((f >> 23) & 0xffu);
    // Keeps the top 10 of the 23 mantissa bits. The highest dropped bit, bit 12, decides the
    // rounding further down.
    uint32_t m = (f >> 13) & 0x3ffu;
    if (e == 255) {
        // Infinity, or NaN (kept a NaN even when its payload sits below the half's mantissa).
        if (m == 0 && (f & 0x7fffffu) != 0) {
            // With the top bits all zero the result would read as infinity, so one mantissa bit is
            // set to keep it a NaN.
            m = 0x200;
        }
        return static_cast<uint16_t>(sign | 0x7c00u | m);
    }
    if (e == 0) {
        // Zero and single-precision subnormals are far below the half range.
        return sign;
    }
    // The sum can reach 0x400, one more than ten bits hold. It is left unmasked because both
    // branches below rely on that carry.
    m += (f >> 12) & 1u; // round half up
    // For 1.0, e is 127 and r is 15, which gives 0x3c00. Normal halves have r from 1 to 30; a
    // larger r becomes infinity.
    int r = e - 112;     // exponent rebased from 127 to 15
    if (r > 30) {
        return static_cast<uint16_t>(sign | 0x7c00u);
    }
    if (r >= 1) {
        // A rounding carry out of the mantissa moves into the exponent.
        uint32_t v = (static_cast<uint32_t>(r) << 10) + m;
        // Rounding can reach infinity from the top exponent: 65520.0 has r = 30 and m rounded up
        // to 0x400, so v is 0x7800 + 0x400 = 0x7c00.
        if (v >= 0x7c00u) {
            v = 0x7c00u;
        }
        return static_cast<uint16_t>(sign | v);
    }
    // Subnormal halves have no implied leading 1, so it is added as 0x400 and the whole is shifted
    // right, rounding on the last bit shifted out. For 2^-15, r is 0 and 0x400 >> 1 gives 0x200.
    // At r = -11 the result is nonzero only if m was carried up to 0x400; below that nothing
    // survives but the sign.
    if (r >= -11) {
        uint32_t v = 0x400u + m;
        unsigned shift = static_cast<unsigned>(1 - r);
        // A carry here is harmless: with r = 0 and m = 0x3ff, 0x7ff >> 1 is 0x3ff, plus 1 gives
        // 0x400, which is the encoding of the smallest normal half.
        uint32_t res = (v >> shift) + ((v >> (shift - 1)) & 1u);
        return static_cast<uint16_t>(sign | res);
    }
    return sign;
}

// Works on bit patterns alone and loses nothing, since every half value has an exact
// single-precision form.
uint32_t zn_half_bits_to_float(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1fu;
    uint32_t m = h & 0x3ffu;
    if (e == 31) {
        return sign | 0x7f800000u | (m << 13);
    }
    if (e == 0) {
        if (m == 0) {
            return sign;
        }
        // Subnormal half: normalise into a single.
        uint32_t se = 113;
        // Ends because m is nonzero here. For m = 1 ten shifts bring the leading 1 to bit 10 and
        // se falls to 103, which stands for 2^-24.
        while ((m & 0x400u) == 0) {
            m <<= 1;
            se--;
        }
        // Drops the leading 1, which a normal single implies rather than stores.
        m &= 0x3ffu;
        return sign | (se << 23) | (m << 13);
    }
    return sign | ((e + 112) << 23) | (m << 13);
}

float zn_half_to_float(uint16_t h) {
    uint32_t bits = zn_half_bits_to_float(h);
    float f;
    // The copy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
    memcpy(&f, &bits, sizeof(f));
    return f;
}

uint16_t zn_float_to_half(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return zn_float_to_half_bits(bits);
}

// ---- Integers in bytes ----

long long zn_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    // Rejects sizes that would make the shifts below invalid; the source is not read at all in
    // that case.
    if (size == 0 || size > 8) {
        return 0;
    }
    unsigned long long val = 0;
    for (size_t i = 0; i < size; i++) {
        // Bytes are taken from the most significant down in either order, so little-endian 34 12
        // and big-endian 12 34 both build 0x1234.
        byte b = big_endian ? src[i] : src[size - 1 - i];
        val = (val << 8) | b;
    }
    // Copies the sign bit into the unused high bytes: a single byte 0xff becomes -1. Eight-byte
    // values are left out because they have no spare bits and a shift by 64 is undefined.
    if (is_signed && size < 8 && (val & (1ull << (size * 8 - 1))) != 0) {
        val |= ~0ull << (size * 8);
    }
    return static_cast<long long>(val);
}

void zn_binary_set_int(size_t dest_sz, byte *dest, size_t val_sz, zn_uint_t val, bool big_endian) {
    // Keeps the shifts below within the width of zn_uint_t, which may be narrower than the size
    // asked for.
    if (val_sz > sizeof(val)) {
        val_sz = sizeof(val);
    }
    if (dest_sz > val_sz) {
        // Fill the extra high bytes with the value's sign.
        bool neg = val_sz != 0 && ((val >> (val_sz * 8 - 1)) & 1u) != 0;
        byte fill = neg ? 0xff : 0x00;
        size_t extra = dest_sz - val_sz;
        // The fill goes before the value in big-endian order and after it in little-endian.
        // Storing 0xfffe from 2 bytes into 4 gives ff ff ff fe or fe ff ff ff.
        if (big_endian) {
            memset(dest, fill, extra);
            dest += extra;
        } else {
            memset(dest + val_sz, fill, extra);
        }
        dest_sz = val_sz;
    }
    // A destination narrower than the value gets only its low bytes, with no error raised.
    for (size_t i = 0; i < dest_sz; i++) {
        // i counts from the least significant byte.
        dest[big_endian ? dest_sz - 1 - i : i] = static_cast<byte>(val >> (8 * i));
    }
}

// Relies on the struct convention that lower case means signed. It is also true for the float
// letters, so callers must allow for that.
static bool is_signed_letter(char c) { return c >= 'a' && c <= 'z'; }

static zn_obj_t float_from_bits32(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return zn_obj_new_float(f);
}

static zn_obj_t float_from_bits64(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof(d));
    return zn_obj_new_float(static_cast<zn_float_t>(d));
}

static uint32_t float_bits32(zn_obj_t val) {
    float f = zn_obj_get_float(val);
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

static uint64_t float_bits64(zn_obj_t val) {
    double d = static_cast<double>(zn_obj_get_float(val));
    uint64_t bits;
    memcpy(&bits, &d, sizeof(bits));
    return bits;
}

// Small ints when the value fits, big ints otherwise.
static zn_obj_t new_int_ll(long long v) {
    if (v >= ZN_SMALL_INT_MIN && v <= ZN_SMALL_INT_MAX) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(v));
    }
    return zn_obj_new_int_from_ll(v);
}

static zn_obj_t new_int_ull(unsigned long long v) {
    if (v <= static_cast<unsigned long long>(ZN_SMALL_INT_MAX)) {
        return ZN_OBJ_NEW_SMALL_INT(static_cast<zn_int_t>(v));
    }
    return zn_obj_new_int_from_ull(v);
}

// Unsigned values under 8 bytes fit a long long as they are. Only an unsigned 8-byte value can
// arrive looking negative: eight 0xff bytes come in as -1 and the cast turns them back into 2^64 -
// 1.
static zn_obj_t int_obj_from(long long v, bool is_signed, size_t size) {
    if (is_signed || size < 8) {
        return new_int_ll(v);
    }
    return new_int_ull(static_cast<unsigned long long>(v));
}

// ---- Native array elements ----

zn_obj_t zn_binary_get_val_array(char typecode, const void *p, size_t index) {
    // The index counts elements, not bytes, and the typed access needs p aligned for the element.
    // Values up to 16 bits go straight into small ints; wider ones go through constructors that
    // can build larger ints.
    switch (typecode) {
        case 'b':
            return ZN_OBJ_NEW_SMALL_INT(static_cast<const int8_t *>(p)[index]);
        case BYTEARRAY_TYPECODE:
        case 'B':
            return ZN_OBJ_NEW_SMALL_INT(static_cast<const uint8_t *>(p)[index]);
        case 'h':
            return ZN_OBJ_NEW_SMALL_INT(static_cast<const int16_t *>(p)[index]);
        case 'H':
            return ZN_OBJ_NEW_SMALL_INT(static_cast<const uint16_t *>(p)[index]);
        case 'i':
        case 'l':
            return zn_obj_new_int(static_cast<const int32_t *>(p)[index]);
        case 'I':
        case 'L':
            return zn_obj_new_int_from_uint(static_cast<const uint32_t *>(p)[index]);
        case 'q':
            return new_int_ll(static_cast<const int64_t *>(p)[index]);
        case 'Q':
            return new_int_ull(static_cast<const uint64_t *>(p)[index]);
        case 'f':
            return zn_obj_new_float(static_cast<const float *>(p)[index]);
        case 'd':
            return zn_obj_new_float(static_cast<zn_float_t>(static_cast<const double *>(p)[index]));
        case 'e':
            return zn_obj_new_float(zn_half_to_float(static_cast<const uint16_t *>(p)[index]));
        default:
            // Pointers or unknown letters never reach storage; read as 0.
            return ZN_OBJ_NEW_SMALL_INT(0);
    }
}

ZN_NORETURN static void raise_int_out_of_range(void) {
    zn_raise_msg(&zn_type_OverflowError, ZN_ERROR_TEXT("integer out of range"));
}

// Range checks come before the store, so an element that is refused keeps its old value. An
// unknown letter stores nothing.
void zn_binary_set_val_array_from_int(char typecode, void *p, size_t index, zn_int_t val) {
    switch (typecode) {
        case 'b':
            if (val < -128 || val > 127) {
                raise_int_out_of_range();
            }
            static_cast<int8_t *>(p)[index] = static_cast<int8_t>(val);
            break;
        case BYTEARRAY_TYPECODE:
        case 'B':
            if (val < 0 || val > 255) {
                raise_int_out_of_range();
            }
            static_cast<uint8_t *>(p)[index] = static_cast<uint8_t>(val);
            break;
        case 'h':
            if (val < -32768 || val > 32767) {
                raise_int_out_of_range();
            }
            static_cast<int16_t *>(p)[index] = static_cast<int16_t>(val);
            break;
        case 'H':
            if (val < 0 || val > 65535) {
                raise_int_out_of_range();
            }
            static_cast<uint16_t *>(p)[index] = static_cast<uint16_t>(val);
            break;
        case 'i':
        case 'l':
            static_cast<int32_t *>(p)[index] = static_cast<int32_t>(val);
            break;
        case 'I':
        case 'L':
            if (val < 0) {
                raise_int_out_of_range();
            }
            static_cast<uint32_t *>(p)[index] = static_cast<uint32_t>(val);
            break;
        case 'q':
            static_cast<int64_t *>(p)[index] = static_cast<int64_t>(val);
            break;
        case 'Q':
            if (val < 0) {
                raise_int_out_of_range();
            }
            static_cast<uint64_t *>(p)[index] = static_cast<uint64_t>(val);
            break;
        case 'f':
            static_cast<float *>(p)[index] = static_cast<float>(val);
            break;
        case 'd':
            static_cast<double *>(p)[index] = static_cast<double>(val);
            break;
        case 'e':
            // Ints too large for a half become infinity instead of raising: 65520 is stored as
            // 0x7c00.
            static_cast<uint16_t *>(p)[index] = zn_float_to_half(static_cast<float>(val));
            break;
        default:
            break;
    }
}

// Float letters are handled first because they accept any object that converts to a float; the
// rest need an integer.
void zn_binary_set_val_array(char typecode, void *p, size_t index, zn_obj_t val_in) {
    switch (typecode) {
        case 'f':
            static_cast<float *>(p)[index] = zn_obj_get_float(val_in);
            return;
        case 'd':
            static_cast<double *>(p)[index] = static_cast<double>(zn_obj_get_float(val_in));
            return;
        case 'e':
            static_cast<uint16_t *>(p)[index] = zn_float_to_half(zn_obj_get_float(val_in));
            return;
        default:
            break;
    }
    if (zn_obj_is_type(val_in, &zn_type_int)) {
        // A big int: its bytes in native order, with the overflow check of the conversion.
        size_t size = native_size(typecode);
        if (size == 0) {
            return;
        }
        bool is_signed = is_signed_letter(typecode);
        byte *dest = static_cast<byte *>(p) + index * size;
        // Eight bytes cover the widest element. Converting here first means an overflow error
        // leaves the array element untouched.
        byte tmp[8];
        zn_obj_int_to_bytes(val_in, size, tmp, false, is_signed, true);
        memcpy(dest, tmp, size);
        return;
    }
    zn_binary_set_val_array_from_int(typecode, p, index, zn_obj_get_int(val_in));
}

// ---- Struct-style fields ----

static const byte *align_ptr(char struct_type, size_t align, const byte *p_base, const byte *p) {
    // Alignment is counted from p_base, not from the memory address: offset 5 with alignment 4
    // becomes (5 + 3) & ~3 = 8. The mask works only for powers of two, which all native sizes are.
    if (struct_type == '@' && align > 1) {
        uintptr_t off = static_cast<uintptr_t>(p - p_base);
        off = (off + align - 1) & ~static_cast<uintptr_t>(align - 1);
        return p_base + off;
    }
    return p;
}

// Reads one field and moves the caller's pointer past it and any padding before it. No length is
// passed in, so the caller must make sure that many bytes are there.
zn_obj_t zn_binary_get_val(char struct_type, char val_type, const byte *p_base, const byte **ptr) {
    size_t align = 1;
    size_t size = zn_binary_get_size(struct_type, val_type, &align);
    const byte *p = align_ptr(struct_type, align, p_base, *ptr);
    *ptr = p + size;
    bool big_endian = struct_type == '>';
    // Float fields are also fetched as raw integers. Their lower-case letters cause sign
    // extension, which the casts below cut off: an 'e' field of 0xc000 is widened, then narrowed
    // back to 0xc000, which is -2.0.
    long long v = zn_binary_get_int(size, is_signed_letter(val_type), big_endian, p);
    switch (val_type) {
        case 'f':
            return float_from_bits32(static_cast<uint32_t>(v));
        case 'd':
            return float_from_bits64(static_cast<uint64_t>(v));
        case 'e':
            return zn_obj_new_float(zn_half_to_float(static_cast<uint16_t>(v)));
        default:
            return int_obj_from(v, is_signed_letter(val_type), size);
    }
}

// Mirror of the read. The caller's pointer moves before the value is converted, so it has advanced
// even if the conversion raises.
void zn_binary_set_val(char struct_type, char val_type, zn_obj_t val_in, byte *p_base, byte **ptr) {
    size_t align = 1;
    size_t size = zn_binary_get_size(struct_type, val_type, &align);
    byte *p = const_cast<byte *>(align_ptr(struct_type, align, p_base, *ptr));
    *ptr = p + size;
    bool big_endian = struct_type == '>';
    switch (val_type) {
        case 'f':
            zn_binary_set_int(4, p, 4, float_bits32(val_in), big_endian);
            return;
        case 'd': {
            uint64_t bits = float_bits64(val_in);
            // Written as two 32-bit halves because zn_uint_t may not hold 64 bits. In big-endian
            // order the high half goes first: for 1.0 that is 0x3ff00000 at p and zero at p + 4.
            uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
            zn_binary_set_int(4, big_endian ? p + 4 : p, 4, lo, big_endian);
            zn_binary_set_int(4, big_endian ? p : p + 4, 4, hi, big_endian);
            return;
        }
        case 'e':
            zn_binary_set_int(2, p, 2, zn_float_to_half(zn_obj_get_float(val_in)), big_endian);
            return;
        // A pad byte is written as zero and val_in is not looked at.
        case 'x':
            *p = 0;
            return;
        default:
            break;
    }
    zn_obj_t v = val_in;
    // Objects that are not ints are converted to one first, so the single call below handles every
    // integer width.
    if (!zn_obj_is_int(v)) {
        v = zn_obj_new_int(zn_obj_get_int(v));
    }
    // BYTEARRAY_TYPECODE is excluded by name so that it stays unsigned whatever character it is
    // defined as.
    zn_obj_int_to_bytes(v, size, p, big_endian, is_signed_letter(val_type) && val_type != BYTEARRAY_TYPECODE, true);
}
