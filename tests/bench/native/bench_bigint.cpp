// Big-integer benchmark: a product of two 1000-digit numbers and str(2**10000), timed here and
// under CPython in the same run; prints the times and the ratios (not a test).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "py/mpz.h"

// Times two big-integer operations in this process, then has a Python child process time the same
// operations. Each figure is the best of five batches divided by the batch size, which reduces
// noise from other load. The decimal texts made for the multiplication also go into the Python
// setup, so both sides multiply the same numbers. The conversion result is checked before anything
// is reported.
static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per run of CPython's timeit for the statement, or a negative value.
static double cpython(const char *setup, const char *stmt, int number) {
    char cmd[4096];
    // The statement and setup land inside single quotes within a double-quoted shell argument, so
    // neither may contain quotes. Python prints seconds per run, already divided by number.
    snprintf(cmd, sizeof(cmd),
             "/usr/bin/python3 -c \"import timeit,sys; sys.set_int_max_str_digits(0) if hasattr(sys,'set_int_max_str_digits') else 0; "
             "print(min(timeit.repeat('%s', '%s', number=%d, repeat=5))/%d)\"",
             stmt, setup, number, number);
    FILE *p = popen(cmd, "r");
    if (!p) {
        return -1;
    }
    double t = -1;
    if (fscanf(p, "%lf", &t) != 1) {
        t = -1;
    }
    pclose(p);
    return t;
}

int main(void) {
    // Two 1000-digit decimal numbers.
    char a_txt[1001], b_txt[1001];
    // A fixed seed repeats the same operands from run to run with the same C library.
    srand(1);
    for (int i = 0; i < 1000; ++i) {
        // Digits run from 1 to 9, so there is no leading zero and both numbers have exactly 1000
        // digits.
        a_txt[i] = static_cast<char>('1' + rand() % 9);
        b_txt[i] = static_cast<char>('1' + rand() % 9);
    }
    a_txt[1000] = b_txt[1000] = '\0';
    mpz_t a, b, r;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&r);
    mpz_set_from_str(&a, a_txt, 1000, false, 10);
    mpz_set_from_str(&b, b_txt, 1000, false, 10);

    const int mul_n = 20000;
    double best_mul = 1e9;
    for (int rep = 0; rep < 5; ++rep) {
        double t0 = now();
        for (int i = 0; i < mul_n; ++i) {
            mpz_mul_inpl(&r, &a, &b);
        }
        double t = (now() - t0) / mul_n;
        best_mul = t < best_mul ? t : best_mul;
    }

    mpz_t one, p;
    mpz_init_from_int(&one, 1);
    mpz_init_zero(&p);
    mpz_shl_inpl(&p, &one, 10000);
    // The size is asked for once, outside the timed loop, so neither it nor malloc counts towards
    // the conversion time.
    size_t size = mpz_as_str_size(&p, 10, nullptr, 0);
    char *buf = static_cast<char *>(malloc(size));
    const int str_n = 200;
    double best_str = 1e9;
    for (int rep = 0; rep < 5; ++rep) {
        double t0 = now();
        for (int i = 0; i < str_n; ++i) {
            mpz_as_str_inpl(&p, 10, nullptr, 'a', 0, buf);
        }
        double t = (now() - t0) / str_n;
        best_str = t < best_str ? t : best_str;
    }
    // Compares the leading 100 digits of the last conversion.
    if (strncmp(buf, "19950631168807583848837421626835850838234968318861924548520089498529438830221946631919961684036194597", 100) != 0) {
        printf("wrong digits of 2**10000\n");
        return 1;
    }

    char setup[2100];
    // Needs 2005 characters and a terminator: two 1000-digit numbers plus "a=" and ";b=".
    snprintf(setup, sizeof(setup), "a=%s;b=%s", a_txt, b_txt);
    double py_mul = cpython(setup, "a*b", 20000);
    double py_str = cpython("p=2**10000", "str(p)", 200);
    // A ratio above 1 means slower than CPython; 0.00 means that no CPython time was obtained.
    printf("1000-digit multiply: %.2f us (CPython %.2f us, ratio %.2f)\n", best_mul * 1e6, py_mul * 1e6,
           py_mul > 0 ? best_mul / py_mul : 0.0);
    printf("str(2**10000):       %.2f us (CPython %.2f us, ratio %.2f)\n", best_str * 1e6, py_str * 1e6,
           py_str > 0 ? best_str / py_str : 0.0);
    free(buf);
    return 0;
}
