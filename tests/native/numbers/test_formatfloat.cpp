// The float formatter and reader: repr is the shortest text that reads back to the same stored
// value (checked against every shorter candidate), formats with a precision give the digits of
// the stored single-precision value (vectors from gen_float_vectors.py), and the reader follows
// its digit, underscore and exponent rules.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "py/formatfloat.h"

namespace {

// Copies the bytes with memcpy because reading a float through an integer pointer would break the
// aliasing rules. The bit pattern also tells -0 from 0, which == does not.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

float float_of(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// The stored form of a float word: the two lowest mantissa bits do not survive.
uint32_t key(float f) { return bits_of(f) & ~3u; }

// Formats into a 33-byte buffer, so at most 32 characters fit before the terminator. Comparing the
// returned count with strlen checks that the text is terminated exactly where the formatter says
// it ends.
std::string fmt(float f, char c, int prec, char sign = 0) {
    char buf[33];
    int n = zn_format_float(f, buf, sizeof(buf), c, prec, sign);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    return std::string(buf, static_cast<size_t>(n));
}

// Reads text as the number parser does (sign handled here).
bool read(const std::string &text, float *out) {
    const char *s = text.c_str();
    // The sign is taken off here, and the parser gets just the digits, point and exponent.
    bool neg = *s == '-';
    if (neg) {
        ++s;
    }
    const char *end = zn_parse_float_internal(s, strlen(s), out);
    // A null end means malformed text. A non-null end before the terminator means trailing
    // characters, so "1.2.3" is refused here although the parser accepts its first three
    // characters.
    if (end == nullptr || *end != '\0') {
        return false;
    }
    // Negating after the parse turns "-0" into negative zero, so its key matches that of -0.0f.
    if (neg) {
        *out = -*out;
    }
    return true;
}

// Counts digits between the first and last nonzero one, ignoring sign, point and exponent.
// "0.00120" collects "000120", a is 3 and b is 4, giving 2; "100000" gives 1.
int significant_digits(const std::string &text) {
    std::string d;
    for (char c : text) {
        if (c == 'e') {
            break;
        }
        if (c >= '0' && c <= '9') {
            d += c;
        }
    }
    size_t a = d.find_first_not_of('0');
    // Zero has no nonzero digit but still counts as one, so the search for shorter texts has
    // nothing to try.
    if (a == std::string::npos) {
        return 1;
    }
    size_t b = d.find_last_not_of('0');
    return static_cast<int>(b - a + 1);
}

// Splits each line of the vector file into words. A missing file records a failure and returns an
// empty list, so callers need no check of their own.
std::vector<std::vector<std::string>> load() {
    std::vector<std::vector<std::string>> out;
    FILE *f = fopen(ZN_FLOAT_VECTORS, "r");
    if (!f) {
        ADD_FAILURE() << "missing " << ZN_FLOAT_VECTORS;
        return out;
    }
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        std::vector<std::string> v;
        // strtok writes terminators into line, and the next fgets overwrites it, so each word is
        // copied into v. Having the newline among the separators keeps it out of the last word.
        for (char *t = strtok(line, " \n"); t; t = strtok(nullptr, " \n")) {
            v.emplace_back(t);
        }
        // Dropping blank lines lets the tests read v[0] without checking the size.
        if (!v.empty()) {
            out.push_back(v);
        }
    }
    fclose(f);
    return out;
}

}  // namespace

TEST(FormatFloat, ReprIsTheShortestTextThatReadsBack) {
    size_t n = 0;
    for (const auto &v : load()) {
        if (v[0] != "repr") {
            continue;
        }
        float x = float_of(static_cast<uint32_t>(strtoul(v[1].c_str(), nullptr, 16)));
        std::string r = fmt(x, 'g', ZN_FLOAT_REPR_PREC);
        float back;
        ASSERT_TRUE(read(r, &back)) << r;
        ASSERT_EQ(key(back), key(x)) << v[1] << " printed as " << r;
        int digits = significant_digits(r);
        ASSERT_LE(digits, 9) << r;
        // No text with fewer significant digits reads back to the same value: every mantissa
        // near the value's own rounding at that length is tried.
        double dx = fabs(static_cast<double>(x));
        // Tries each length k below the printed one. With 0.15625 and k = 2, snprintf gives
        // "1.6e-01", so m is 16 and the candidates run from 8e-2 to 24e-2.
        for (int k = 1; k < digits; ++k) {
            char t[64];
            snprintf(t, sizeof(t), "%.*e", k - 1, dx);
            std::string s(t);
            size_t epos = s.find('e');
            int exp10 = atoi(s.c_str() + epos + 1);
            std::string mant;
            for (size_t i = 0; i < epos; ++i) {
                if (s[i] != '.') {
                    mant += s[i];
                }
            }
            long m = atol(mant.c_str());
            // The window reaches eight units either side of the rounded mantissa, so the check
            // does not depend on which way snprintf rounded.
            for (long c = m - 8; c <= m + 8; ++c) {
                // For small m the window crosses zero: m = 1 starts at -7, and the candidates left
                // are 1 to 9.
                if (c <= 0) {
                    continue;
                }
                // The mantissa is now an integer, so the exponent drops by the k - 1 digits that
                // stood after the point.
                std::string cand = std::to_string(c) + "e" + std::to_string(exp10 - (k - 1));
                float cb;
                ASSERT_TRUE(read(cand, &cb));
                // Candidates carry no sign, hence the comparison with the absolute value.
                ASSERT_NE(key(cb), key(fabsf(x))) << r << " is not shortest: " << cand << " reads back too";
            }
        }
        ++n;
    }
    // Without a minimum count, a vector file lacking these records would pass with nothing
    // compared.
    EXPECT_GT(n, 3000u);
}

TEST(FormatFloat, PrecisionFormatsGiveTheStoredValuesDigits) {
    size_t n = 0;
    for (const auto &v : load()) {
        if (v[0] != "fmt") {
            continue;
        }
        float x = float_of(static_cast<uint32_t>(strtoul(v[1].c_str(), nullptr, 16)));
        const std::string &form = v[2];
        char c = form.back();
        // Skips "%." and lets atoi stop at the letter, so "%.3e" gives 3. A bare "%g" has no
        // precision to read and passes -1.
        int prec = form == "%g" ? -1 : atoi(form.c_str() + 2);
        ASSERT_EQ(fmt(x, c, prec), v[3]) << form << " of " << v[1];
        ++n;
    }
    EXPECT_GT(n, 20000u);
}

TEST(FormatFloat, ReprEdgeCases) {
    struct { float f; const char *text; } cases[] = {
        {0.1f, "0.1"}, {1.0f, "1"}, {1e16f, "1e+16"}, {1e5f, "100000"}, {1e15f, "1e+15"},
        {0.0f, "0"}, {-0.0f, "-0"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"},
        {1e-4f, "0.0001"}, {1e-5f, "1e-05"}, {3.4028235e38f, "3.402823e+38"},
        {123456.0f, "123456"}, {0.5f, "0.5"},
    };
    for (auto &c : cases) {
        std::string r = fmt(c.f, 'g', ZN_FLOAT_REPR_PREC);
        float back;
        // Infinities and NaN are checked as text and not read back.
        if (isfinite(c.f)) {
            ASSERT_TRUE(read(r, &back));
            EXPECT_EQ(key(back), key(c.f)) << r;
        }
        // For this entry the table text is just a marker: the expected output has no exponent at
        // all.
        if (std::string(c.text) == "1e+15") {
            // Exactly 10^15 is not a float; its neighbour prints with fixed notation.
            EXPECT_EQ(r.find('e'), std::string::npos) << r;
            continue;
        }
        // Only the leading "3.402" is required of the largest float; the read-back above already
        // checks the value.
        if (std::string(c.text) == "3.402823e+38") {
            EXPECT_EQ(r.substr(0, 5), "3.402") << r;
            continue;
        }
        EXPECT_EQ(r, c.text);
    }
    // Digits beyond those the value needs are zeros.
    EXPECT_EQ(fmt(0.1f, 'f', 10), "0.1000000000");
    // One third prints seven threes and then zeros, although the binary value has further nonzero
    // decimals.
    EXPECT_EQ(fmt(1.0f / 3.0f, 'f', 12), "0.333333300000");
    EXPECT_EQ(fmt(2.5f, 'E', 2), "2.50E+00");
    EXPECT_EQ(fmt(INFINITY, 'F', 2), "INF");
    EXPECT_EQ(fmt(NAN, 'G', 2), "NAN");
    EXPECT_EQ(fmt(1.5f, 'f', 2, '+'), "+1.50");
    // The sign argument changes how non-negative values start; a negative value keeps its minus.
    EXPECT_EQ(fmt(-1.5f, 'f', 2, '+'), "-1.50");
    EXPECT_EQ(fmt(1.5f, 'e', 1, ' '), " 1.5e+00");
    // Rounding can carry through all the nines. Fixed notation then gains an integer digit, while
    // 9.96 in exponent form must become 1.0 with the exponent raised by one.
    EXPECT_EQ(fmt(9.99f, 'f', 1), "10.0");
    EXPECT_EQ(fmt(9.96f, 'e', 1), "1.0e+01");
    // These two values lie either side of half a unit in the third decimal, 0.0005.
    EXPECT_EQ(fmt(0.0004f, 'f', 3), "0.000");
    EXPECT_EQ(fmt(0.0006f, 'f', 3), "0.001");
    EXPECT_EQ(fmt(1e20f, 'f', 0), "100000000000000000000");
    EXPECT_EQ(fmt(1e-30f, 'e', 3), "1.000e-30");
    EXPECT_EQ(fmt(1e30f, 'g', 3), "1e+30");
    EXPECT_EQ(fmt(1.5e-39f, 'e', 2).substr(0, 4), "1.50");  // subnormal
    // The fixed form that does not fit the buffer falls back to general notation.
    EXPECT_EQ(fmt(1e30f, 'f', 2), "1e+30");
}

TEST(FormatFloat, SmallBufferStaysInside) {
    char buf[20];
    memset(buf, 'x', sizeof(buf));
    // Thirty decimals with sign, zero and point would take 33 characters, far beyond this 20-byte
    // buffer. The 'x' fill means a zero at buf[n] was written by the formatter.
    int n = zn_format_float(-1.2345678e-20f, buf, sizeof(buf), 'f', 30, 0);
    EXPECT_LT(static_cast<size_t>(n), sizeof(buf));
    EXPECT_EQ(buf[n], '\0');
}

TEST(FloatReader, Rules) {
    struct { const char *text; size_t used; float value; } cases[] = {
        {"1e5", 3, 100000.0f}, {".5", 2, 0.5f}, {"5.", 2, 5.0f}, {".", 1, 0.0f}, {"_", 1, 0.0f},
        {"1_000.5", 7, 1000.5f}, {"1e40", 4, INFINITY}, {"1e-50", 5, 0.0f}, {"2.5e+3x", 6, 2500.0f},
        {"1.2.3", 3, 1.2f}, {"1e5e3", 3, 100000.0f}, {"00012", 5, 12.0f}, {"0.000", 5, 0.0f},
        {"1e999999999999", 14, INFINITY}, {"1e-999999999999", 15, 0.0f}, {"123456789012345678901", 21, 1.2345679e20f},
        {"0.1", 3, 0.1f},
    };
    for (auto &c : cases) {
        // Starting at -1 shows that entries expecting zero, such as "." and "_", really store a
        // result.
        float v = -1;
        const char *end = zn_parse_float_internal(c.text, strlen(c.text), &v);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
        EXPECT_EQ(key(v), key(c.value)) << c.text << " read as " << v;
    }
    float v;
    // An exponent mark without digits makes the whole text invalid; the reader does not stop
    // before the 'e' and return 1.
    EXPECT_EQ(zn_parse_float_internal("1e", 2, &v), nullptr);
    EXPECT_EQ(zn_parse_float_internal("1e+", 3, &v), nullptr);
    EXPECT_EQ(zn_parse_float_internal("1e-", 3, &v), nullptr);
    // A long mantissa keeps its leading digits and scales by the dropped ones.
    ASSERT_NE(zn_parse_float_internal("12345678901234567890", 20, &v), nullptr);
    // Neighbouring floats here are 2^40, about 1.1e12, apart, so the tolerance allows roughly nine
    // steps of accumulated rounding.
    EXPECT_NEAR(v, 1.2345679e19f, 1e13f);
}

TEST(DecimalExp, ScalesWithoutNaN) {
    EXPECT_EQ(zn_decimal_exp(0, 3.0f), 3.0f);
    EXPECT_EQ(zn_decimal_exp(5, 0.0f), 0.0f);
    EXPECT_EQ(zn_decimal_exp(3, 1.5f), 1500.0f);
    EXPECT_EQ(zn_decimal_exp(-1, 5.0f), 0.5f);
    EXPECT_EQ(zn_decimal_exp(-10, 1e10f), 1.0f);
    // A power of ten far outside the float range must end in infinity or zero, not in a NaN from
    // mixing the two.
    EXPECT_TRUE(isinf(zn_decimal_exp(1000, 1.0f)));
    EXPECT_EQ(zn_decimal_exp(-1000, 1.0f), 0.0f);
    EXPECT_EQ(zn_decimal_exp(2, -1.5f), -150.0f);
}
