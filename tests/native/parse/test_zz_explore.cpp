/*
 * Prints the parse_text result beside each line of the file named by PARSE_EXPLORE; it asserts
 * nothing and returns at once when the variable is unset.
 */
#include "parse_support.h"
#include <stdio.h>
#include <stdlib.h>
using namespace parse_test;
class Explore : public Interp {};
TEST_F(Explore, Dump) {
    const char *f = getenv("PARSE_EXPLORE");
    if (!f) return;
    FILE *fp = fopen(f, "r");
    char line[4096];
    while (fgets(line, sizeof line, fp)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        std::string src;
        for (size_t i = 0; i < s.size(); i++) {
            // A backslash followed by n becomes a real newline, so one line can hold a multi-line
            // source.
            if (s[i] == '\\' && i + 1 < s.size() && s[i+1] == 'n') { src += '\n'; i++; }
            else src += s[i];
        }
        printf("%-40s => %s\n", s.c_str(), parse_text(src).c_str());
    }
}
