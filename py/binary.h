// Packing of values by struct letters: sizes and alignments, native array elements and
// byte-ordered fields, including IEEE 754 half-precision floats.
#pragma once

#include "py/obj.h"

// The element letter of bytearray (an unsigned byte; native mode only).
#define BYTEARRAY_TYPECODE 1

// Size in bytes of one value of letter in mode ('@' native, '<' little, '>' big); the alignment
// is stored when palign is given. An unknown mode or letter raises ValueError "bad typecode".
size_t zn_binary_get_size(char struct_type, char val_type, size_t *palign);
// Like zn_binary_get_size, but returns 0 instead of raising.
size_t zn_binary_get_size_maybe(char struct_type, char val_type, size_t *palign);

zn_obj_t zn_binary_get_val_array(char typecode, const void *p, size_t index);
void zn_binary_set_val_array(char typecode, void *p, size_t index, zn_obj_t val_in);
void zn_binary_set_val_array_from_int(char typecode, void *p, size_t index, zn_int_t val);

zn_obj_t zn_binary_get_val(char struct_type, char val_type, const byte *p_base, const byte **ptr);
void zn_binary_set_val(char struct_type, char val_type, zn_obj_t val_in, byte *p_base, byte **ptr);

long long zn_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
// Writes the val_sz-byte value val into a field of dest_sz bytes; a wider field is filled with
// the value's sign and the value bytes go to its least significant end.
void zn_binary_set_int(size_t dest_sz, byte *dest, size_t val_sz, zn_uint_t val, bool big_endian);

// Half-precision conversion of single-precision float bits.
uint16_t zn_float_to_half_bits(uint32_t f);
uint32_t zn_half_bits_to_float(uint16_t h);
float zn_half_to_float(uint16_t h);
uint16_t zn_float_to_half(float f);
