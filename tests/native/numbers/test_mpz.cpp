// The big-integer engine against results computed by CPython (vectors generated at build time
// by gen_int_vectors.py), plus the engine's own contracts: aliasing of destination and operands,
// background callbacks per multiplication row, fixed storage and the documented edge cases.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/mpz.h"

namespace {

// Ties an mpz_t to a scope. A failed ASSERT returns from the test early, and the destructor still
// releases the digits, which keeps the live allocation count meaningful for later tests.
struct Num {
    mpz_t z;
    Num() { mpz_init_zero(&z); }
    explicit Num(const std::string &hex) {
        mpz_init_zero(&z);
        set(hex);
    }
    ~Num() { mpz_deinit(&z); }
    // A member-wise copy would refer to the same digits, and both destructors would then release
    // them.
    Num(const Num &) = delete;
    // The engine's reader takes the sign as a separate flag, so "-ff" is passed as "ff" with neg
    // set. Requiring the full length to be consumed catches a malformed vector field, which would
    // otherwise be cut short silently.
    void set(const std::string &hex) {
        bool neg = !hex.empty() && hex[0] == '-';
        const char *s = hex.c_str() + (neg ? 1 : 0);
        size_t n = strlen(s);
        size_t used = mpz_set_from_str(&z, s, n, neg, 16);
        EXPECT_EQ(used, n) << hex;
    }
};

// Asks the engine for a size first and then writes into a buffer of just that size. The size must
// leave room for the terminator, hence n strictly below it.
std::string to_str(const mpz_t *z, unsigned base, const char *prefix = nullptr, char comma = 0, char base_char = 'a') {
    size_t size = mpz_as_str_size(z, base, prefix, comma);
    std::vector<char> buf(size);
    size_t n = mpz_as_str_inpl(z, base, prefix, base_char, comma, buf.data());
    EXPECT_LT(n, size);
    EXPECT_EQ(strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

std::string hex(const mpz_t *z) { return to_str(z, 16); }

// Returns one list of words per record, with the operation name first. A missing file records a
// failure and gives an empty list.
std::vector<std::vector<std::string>> load_vectors() {
    std::vector<std::vector<std::string>> out;
    FILE *f = fopen(ZN_INT_VECTORS, "r");
    if (!f) {
        ADD_FAILURE() << "missing vectors " << ZN_INT_VECTORS;
        return out;
    }
    char *line = nullptr;
    size_t cap = 0;
    // getline enlarges the buffer as needed, so a record with very long numbers stays in one
    // piece. The same buffer serves each line and is freed once after the loop.
    while (getline(&line, &cap, f) > 0) {
        std::vector<std::string> fields;
        for (char *tok = strtok(line, " \n"); tok; tok = strtok(nullptr, " \n")) {
            fields.emplace_back(tok);
        }
        if (!fields.empty()) {
            out.push_back(fields);
        }
    }
    free(line);
    fclose(f);
    return out;
}

// The file is parsed on the first call and kept for the whole run. A missing file is therefore
// reported just once, in whichever test asks first; later tests see an empty list.
const std::vector<std::vector<std::string>> &vectors() {
    static auto v = load_vectors();
    return v;
}

// Accepts a leading minus, so an expected comparison result of "-1" reads as -1.
long hexval(const std::string &s) { return strtol(s.c_str(), nullptr, 16); }

}  // namespace

// Several tests below only loop over the records and would pass on an empty list; this one fails
// then.
TEST(Mpz, VectorsAreLoaded) {
    EXPECT_GT(vectors().size(), 10000u);
}

// Two-operand arithmetic, bitwise operations on negatives, comparison and floor division, each
// also computed in place into either operand.
TEST(Mpz, BinaryOperationsMatchCPython) {
    size_t checked = 0;
    for (const auto &v : vectors()) {
        const std::string &op = v[0];
        // Stays null for other operations, which go on to the comparison and division branches or
        // are passed over.
        void (*fn)(mpz_t *, const mpz_t *, const mpz_t *) = nullptr;
        if (op == "add") fn = mpz_add_inpl;
        else if (op == "sub") fn = mpz_sub_inpl;
        else if (op == "mul") fn = mpz_mul_inpl;
        else if (op == "and") fn = mpz_and_inpl;
        else if (op == "or") fn = mpz_or_inpl;
        else if (op == "xor") fn = mpz_xor_inpl;
        if (fn) {
            Num a(v[1]), b(v[2]), r;
            fn(&r.z, &a.z, &b.z);
            ASSERT_EQ(hex(&r.z), v[3]) << op << " " << v[1] << " " << v[2];
            // Destination aliasing each operand.
            Num a2(v[1]), b2(v[2]);
            // The call overwrites an operand, so each aliasing case builds fresh numbers. An
            // engine that cleared or resized the destination before it had finished reading would
            // fail here.
            fn(&a2.z, &a2.z, &b2.z);
            ASSERT_EQ(hex(&a2.z), v[3]) << op << " (dest=lhs)";
            Num a3(v[1]), b3(v[2]);
            fn(&b3.z, &a3.z, &b3.z);
            ASSERT_EQ(hex(&b3.z), v[3]) << op << " (dest=rhs)";
            // A destination whose storage still holds a longer earlier value (no reliance on
            // zeroed digits).
            Num r4(std::string(600, 'f'));
            fn(&r4.z, &a.z, &b.z);
            ASSERT_EQ(hex(&r4.z), v[3]) << op << " (dest held digits)";
            ++checked;
        } else if (op == "cmp") {
            Num a(v[1]), b(v[2]);
            // The result must equal the expected value itself, not merely agree with it in sign.
            ASSERT_EQ(mpz_cmp(&a.z, &b.z), hexval(v[3])) << v[1] << " " << v[2];
        } else if (op == "divmod") {
            Num a(v[1]), b(v[2]), q, r;
            mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
            ASSERT_EQ(hex(&q.z), v[3]) << "quotient " << v[1] << " / " << v[2];
            ASSERT_EQ(hex(&r.z), v[4]) << "remainder " << v[1] << " % " << v[2];
            ASSERT_EQ(hex(&b.z), v[2]) << "divisor changed";
            // Remainder written into the dividend, quotient into the divisor.
            Num a2(v[1]), b2(v[2]);
            // Both results land on operands that the division still needs while it runs, so the
            // engine has to work from copies or write them last.
            mpz_divmod_inpl(&b2.z, &a2.z, &a2.z, &b2.z);
            ASSERT_EQ(hex(&b2.z), v[3]);
            ASSERT_EQ(hex(&a2.z), v[4]);
            // Remainder only (no quotient kept), written over the divisor.
            Num a3(v[1]), b3(v[2]);
            // A null quotient is allowed when the caller wants just the remainder.
            mpz_divmod_inpl(nullptr, &b3.z, &a3.z, &b3.z);
            ASSERT_EQ(hex(&b3.z), v[4]) << "remainder only " << v[1] << " % " << v[2];
            ++checked;
        }
    }
    // Comparison records are not counted, so this minimum covers arithmetic, bitwise and division
    // records alone.
    EXPECT_GT(checked, 10000u);
}

TEST(Mpz, UnaryOperationsShiftsAndReadersMatchCPython) {
    for (const auto &v : vectors()) {
        const std::string &op = v[0];
        if (op == "neg" || op == "not" || op == "abs") {
            Num a(v[1]), r;
            auto fn = op == "neg" ? mpz_neg_inpl : op == "not" ? mpz_not_inpl : mpz_abs_inpl;
            fn(&r.z, &a.z);
            ASSERT_EQ(hex(&r.z), v[2]) << op << " " << v[1];
            // This overwrites a, so the run into a separate destination has to come first.
            fn(&a.z, &a.z);
            ASSERT_EQ(hex(&a.z), v[2]) << op << " in place " << v[1];
        } else if (op == "shl" || op == "shr") {
            Num a(v[1]), r;
            // Shift counts are written in hex like the operands: "10" shifts by 16 bits.
            size_t n = static_cast<size_t>(hexval(v[2]));
            auto fn = op == "shl" ? mpz_shl_inpl : mpz_shr_inpl;
            fn(&r.z, &a.z, n);
            ASSERT_EQ(hex(&r.z), v[3]) << op << " " << v[1] << " by " << n;
            fn(&a.z, &a.z, n);
            ASSERT_EQ(hex(&a.z), v[3]) << op << " in place";
        } else if (op == "bitlen") {
            Num a(v[1]);
            ASSERT_EQ(static_cast<long>(mpz_bit_length(&a.z)), hexval(v[2])) << v[1];
        } else if (op == "hash") {
            Num a(v[1]);
            // The expected hash is parsed as 64 bits and then narrowed to the engine's integer
            // type before comparing.
            ASSERT_EQ(mpz_hash(&a.z), static_cast<zn_int_t>(strtoll(v[2].c_str(), nullptr, 16))) << v[1];
        } else if (op == "asint") {
            Num a(v[1]);
            zn_int_t value = 0;
            bool ok = mpz_as_int_checked(&a.z, &value);
            // Whether the number fits is part of the expected result. The value field is read only
            // when it does, so a record that does not fit can omit it.
            ASSERT_EQ(ok, v[2] == "1") << v[1];
            if (ok) {
                ASSERT_EQ(value, static_cast<zn_int_t>(strtoll(v[3].c_str(), nullptr, 16)));
            }
        } else if (op == "pow") {
            Num a(v[1]), e(v[2]), r;
            mpz_pow_inpl(&r.z, &a.z, &e.z);
            ASSERT_EQ(hex(&r.z), v[3]) << v[1] << " ** " << v[2];
        } else if (op == "powmod") {
            Num a(v[1]), e(v[2]), m(v[3]), r;
            mpz_pow3_inpl(&r.z, &a.z, &e.z, &m.z);
            ASSERT_EQ(hex(&r.z), v[4]) << "pow(" << v[1] << ", " << v[2] << ", " << v[3] << ")";
        }
    }
}

// Text in every base 2..36, written and read back.
TEST(Mpz, TextInEveryBaseMatchesCPython) {
    size_t n = 0;
    for (const auto &v : vectors()) {
        if (v[0] != "str") {
            continue;
        }
        Num a(v[1]);
        // The base itself is stored in hex, so "24" stands for base 36.
        unsigned base = static_cast<unsigned>(hexval(v[2]));
        ASSERT_EQ(to_str(&a.z, base), v[3]) << v[1] << " base " << base;
        Num b;
        bool neg = v[3][0] == '-';
        const char *digits = v[3].c_str() + (neg ? 1 : 0);
        // The reader must consume the whole text, which shows that it accepts the digits the
        // writer produces in this base.
        ASSERT_EQ(mpz_set_from_str(&b.z, digits, strlen(digits), neg, base), strlen(digits));
        ASSERT_EQ(mpz_cmp(&a.z, &b.z), 0) << v[3] << " base " << base;
        ++n;
    }
    EXPECT_GT(n, 3000u);
}

TEST(Mpz, BytesMatchCPython) {
    for (const auto &v : vectors()) {
        if (v[0] == "tobytes") {
            Num a(v[1]);
            // The length is decimal, unlike the shift counts and bases, which are hex.
            size_t len = static_cast<size_t>(atoi(v[2].c_str()));
            bool is_signed = v[3] == "1";
            bool ok_expected = v[4] == "1";
            // One extra byte with a known pattern follows the output area. It is checked whether
            // or not the conversion succeeds, so a refused conversion may not spill over either.
            std::vector<byte> buf(len + 1, 0xa5);
            bool ok = mpz_as_bytes(&a.z, true, is_signed, len, buf.data());
            ASSERT_EQ(ok, ok_expected) << v[1] << " into " << len << " signed " << is_signed;
            ASSERT_EQ(buf[len], 0xa5) << "wrote past the buffer";
            if (ok) {
                std::string got;
                char t[3];
                for (size_t i = 0; i < len; ++i) {
                    snprintf(t, sizeof(t), "%02x", buf[i]);
                    got += t;
                }
                // Fields are split at spaces and cannot be empty, so a zero-length result is
                // written as ".".
                ASSERT_EQ(got.empty() ? "." : got, v[5]) << v[1];
                // Little-endian is the same bytes reversed.
                std::vector<byte> le(len);
                ASSERT_TRUE(mpz_as_bytes(&a.z, false, is_signed, len, le.data()));
                for (size_t i = 0; i < len; ++i) {
                    ASSERT_EQ(le[i], buf[len - 1 - i]);
                }
            }
        } else if (v[0] == "frombytes") {
            std::vector<byte> b;
            // Takes two hex characters per byte. A one-character field such as "." holds no pair
            // and leaves b empty.
            for (size_t i = 0; i + 1 < v[1].size(); i += 2) {
                b.push_back(static_cast<byte>(strtol(v[1].substr(i, 2).c_str(), nullptr, 16)));
            }
            Num be, le;
            // The same bytes are read in both orders: 01 02 gives 102 big-endian and 201
            // little-endian.
            mpz_set_from_bytes(&be.z, true, b.size(), b.data());
            mpz_set_from_bytes(&le.z, false, b.size(), b.data());
            ASSERT_EQ(hex(&be.z), v[2]);
            ASSERT_EQ(hex(&le.z), v[3]);
        }
    }
}

TEST(Mpz, TextPrefixSeparatorAndCase) {
    Num a("10000000000000000");  // 2**64
    EXPECT_EQ(to_str(&a.z, 16, "0x"), "0x10000000000000000");
    // Group size follows the base: three digits in decimal, four in hex and binary. No separator
    // comes before the first group, even when that group is short.
    EXPECT_EQ(to_str(&a.z, 10, nullptr, ','), "18,446,744,073,709,551,616");
    EXPECT_EQ(to_str(&a.z, 16, nullptr, '_'), "1_0000_0000_0000_0000");
    Num b("-abcdef");
    // The base character sets the case of the digits only; the prefix is copied as given and
    // follows the sign.
    EXPECT_EQ(to_str(&b.z, 16, "0x", 0, 'A'), "-0xABCDEF");
    EXPECT_EQ(to_str(&b.z, 2, "0b", '_'), "-0b1010_1011_1100_1101_1110_1111");
    Num zero;
    // Zero still prints one digit after the prefix.
    EXPECT_EQ(to_str(&zero.z, 16, "0x"), "0x0");
    EXPECT_EQ(to_str(&zero.z, 10), "0");
}

TEST(Mpz, TextReaderStopsAtTheFirstNonDigit) {
    Num a;
    // Reading stops at 'x' after 20 characters, and the sign flag still applies to the digits
    // already read.
    EXPECT_EQ(mpz_set_from_str(&a.z, "12345678901234567890xyz", 23, true, 10), 20u);
    EXPECT_EQ(to_str(&a.z, 10), "-12345678901234567890");
    // Base 9 has digits 0 to 8, so '9' ends the number after the 1.
    EXPECT_EQ(mpz_set_from_str(&a.z, "19a", 3, false, 9), 1u);
    EXPECT_EQ(to_str(&a.z, 10), "1");
    // Both cases of a letter have the same value: 35 * 36 + 35 = 1295.
    EXPECT_EQ(mpz_set_from_str(&a.z, "zZ", 2, false, 36), 2u);
    EXPECT_EQ(to_str(&a.z, 10), "1295");
    // Empty input consumes nothing but must still replace the 1295 left in a by zero, and the sign
    // flag is ignored.
    EXPECT_EQ(mpz_set_from_str(&a.z, "", 0, true, 10), 0u);
    EXPECT_TRUE(mpz_is_zero(&a.z));
    EXPECT_FALSE(mpz_is_neg(&a.z));  // zero is never negative
}

TEST(Mpz, EdgeCasesOfShiftsAndBitwise) {
    Num x("10000000000");  // 2**40
    Num m;
    mpz_neg_inpl(&m.z, &x.z);
    Num r;
    // Right shifts round down, so a negative number shifted past its last bit gives -1, while the
    // positive one below gives 0.
    mpz_shr_inpl(&r.z, &m.z, 100);
    EXPECT_EQ(hex(&r.z), "-1");
    mpz_shr_inpl(&r.z, &x.z, 100);
    EXPECT_EQ(hex(&r.z), "0");
    Num ffff("ffff");
    // In two's complement, -2**40 has forty zero bits at the bottom, so masking the low sixteen
    // leaves nothing.
    mpz_and_inpl(&r.z, &m.z, &ffff.z);
    EXPECT_EQ(hex(&r.z), "0");
    Num minus1("-1");
    // XOR with -1 inverts every bit, which gives -(x + 1).
    mpz_xor_inpl(&r.z, &x.z, &minus1.z);
    EXPECT_EQ(hex(&r.z), "-10000000001");
    // Carry out of the top digit of a negative result.
    mpz_xor_inpl(&r.z, &minus1.z, &ffff.z);
    // Inverting ffff gives -(ffff + 1), so the magnitude needs a second 16-bit digit although both
    // operands have one.
    EXPECT_EQ(hex(&r.z), "-10000");
}

TEST(Mpz, FloatConversions) {
    struct { zn_float_t f; const char *hex; } cases[] = {
        {0.0f, "0"}, {-0.0f, "0"}, {0.99f, "0"}, {-0.99f, "0"}, {1.0f, "1"}, {-1.5f, "-1"},
        {65536.0f, "10000"}, {16777215.0f, "ffffff"}, {1099511627776.0f, "10000000000"},
        {-3.4028235e38f, "-ffffff00000000000000000000000000"}, {123456.789f, "1e240"},
    };
    // Conversion drops the fraction towards zero: -1.5 becomes -1 and -0.99 becomes plain 0 with
    // no sign, unlike the right shift, which rounds down.
    for (auto &c : cases) {
        Num r;
        mpz_set_from_float(&r.z, c.f);
        EXPECT_EQ(hex(&r.z), c.hex) << c.f;
    }
    Num big("10000000000");
    EXPECT_EQ(mpz_as_float(&big.z), 1099511627776.0f);
    Num nbig("-ffffff00000000000000000000000000");
    EXPECT_EQ(mpz_as_float(&nbig.z), -3.4028235e38f);
    // Exact comparison with floats: 2**24 + 1 is above the float 2**24 although it rounds to it.
    Num a("1000001");
    EXPECT_EQ(mpz_cmp_float(&a.z, 16777216.0f), 1);
    // 2**24 + 1 lies between two neighbouring floats, so it must compare above one and below the
    // other, with equality to neither.
    EXPECT_EQ(mpz_cmp_float(&a.z, 16777218.0f), -1);
    Num b("-5");
    // The fraction has to count: cutting -5.5 down to -5 would make the two look equal.
    EXPECT_EQ(mpz_cmp_float(&b.z, -5.5f), 1);
    EXPECT_EQ(mpz_cmp_float(&b.z, -5.0f), 0);
    EXPECT_EQ(mpz_cmp_float(&b.z, -4.5f), -1);
    EXPECT_EQ(mpz_cmp_float(&b.z, 0.0f), -1);
}

// Squares (an operand multiplied by itself) against the general product of two equal values,
// for every operand length in the vectors.
TEST(Mpz, SquaresMatchGeneralProducts) {
    size_t checked = 0;
    for (const auto &v : vectors()) {
        if (v[0] != "mul") {
            continue;
        }
        // a and b hold equal values in separate storage, so the second product cannot be
        // recognised as a square by its operand pointers.
        Num a(v[1]), b(v[1]), sq, prod;
        mpz_mul_inpl(&sq.z, &a.z, &a.z);
        mpz_mul_inpl(&prod.z, &a.z, &b.z);
        ASSERT_EQ(hex(&sq.z), hex(&prod.z)) << "square of " << v[1];
        mpz_mul_inpl(&a.z, &a.z, &a.z);  // in place
        ASSERT_EQ(hex(&a.z), hex(&prod.z)) << "square in place of " << v[1];
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
    // The callbacks run once per digit of a square too.
    Num c(std::string(200, 'e'));  // 50 digits
    // The counter runs on across tests, so only its change is meaningful. Four hex characters fill
    // one 16-bit digit, which makes 200 characters 50 digits.
    size_t before = fixture_background_runs;
    mpz_mul_inpl(&c.z, &c.z, &c.z);
    EXPECT_EQ(fixture_background_runs - before, 50u);
}

TEST(Mpz, MultiplicationServesBackgroundCallbacksOncePerRow) {
    Num a, b, r;
    std::string h1(200, 'f'), h2(120, '7');  // 50 and 30 digits
    a.set(h1);
    b.set(h2);
    size_t before = fixture_background_runs;
    mpz_mul_inpl(&r.z, &a.z, &b.z);
    // The row count is that of b, the shorter operand: 120 hex characters make 30 digits, not the
    // 50 of a.
    EXPECT_EQ(fixture_background_runs - before, 30u);
}

TEST(Mpz, FixedStorageAndLifecycle) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t f;
    mpz_init_fixed_from_int(&f, dig, MPZ_NUM_DIG_FOR_INT, -0x7fffffff);
    EXPECT_EQ(hex(&f), "-7fffffff");
    size_t allocs = fixture_live_allocs;
    // The digits live in the local array dig, so no release may be counted. The number is cloned
    // just below, so its value must also survive this call.
    mpz_deinit(&f);  // not ours to free
    EXPECT_EQ(fixture_live_allocs, allocs);
    mpz_t *c = mpz_clone(&f);
    // The clone owns heap digits even though its source does not, so it can outlive dig and must
    // be given to mpz_free.
    EXPECT_FALSE(c->fixed_dig);
    EXPECT_EQ(hex(c), "-7fffffff");
    mpz_free(c);
    EXPECT_EQ(fixture_live_allocs, allocs);
    // Temporaries of the long operations are all released.
    {
        Num a(std::string(300, '9')), b(std::string(77, '3')), q, r, p;
        // p grows to twice the length of a, making the division that follows a long one with a
        // divisor of many digits.
        mpz_mul_inpl(&p.z, &a.z, &a.z);
        mpz_divmod_inpl(&q.z, &r.z, &p.z, &b.z);
        Num e("1f");
        mpz_pow_inpl(&p.z, &b.z, &e.z);
    }
    // The inner block has ended and its numbers are destroyed, so a count above the starting one
    // would mean that an operation kept a temporary.
    EXPECT_EQ(fixture_live_allocs, allocs);
}

TEST(Mpz, SixtyFourBitValues) {
    Num r;
    // The magnitude 2**63 does not fit a signed 64-bit integer, so simply negating the argument
    // would overflow.
    mpz_set_from_ll(&r.z, INT64_MIN, true);
    EXPECT_EQ(hex(&r.z), "-8000000000000000");
    long long v = 0;
    EXPECT_TRUE(mpz_as_ll_checked(&r.z, &v));
    EXPECT_EQ(v, INT64_MIN);
    // With the signed flag off, the same bits are read as 2**64 - 1. That is above the signed
    // range, so the checked read back must refuse it.
    mpz_set_from_ll(&r.z, -1, false);
    EXPECT_EQ(hex(&r.z), "ffffffffffffffff");
    EXPECT_FALSE(mpz_as_ll_checked(&r.z, &v));
    // r still has storage from the larger value; setting zero must not leave those digits visible.
    mpz_set_from_ll(&r.z, 0, true);
    EXPECT_TRUE(mpz_is_zero(&r.z));
}
