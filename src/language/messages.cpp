#include "language/messages.h"

#include <cstdio>

#include "base/report.h"
#include "language/parser.h"
#include "language/tokens.h"

namespace zeltra {

void report_location(const ParseLocation& location) {
    print_err("\nError in file %s line %d\n", location.file_name.c_str(), location.line + 1);
}

void report_location(const Parser& p) {
    report_location(p.location);
}

void fail(Parser& p, const char* text) {
    report_location(p);
    print_err("%s", text);
    exit_program(1);
}

void fail_out_of_memory(Parser& p, const char* what) {
    report_location(p);
    print_err("Out of memory.  Cannot allocate %s.\n", what);
    exit_program(1);
}

void warn(const Parser& p, const char* text, double level) {
    if (p.language_version < level) return;
    print_out("\nWarning in file %s line %d\n", p.location.file_name.c_str(), p.location.line + 1);
    print_out("%s", text);
}

int held_to_limit(const Parser& p, int value, int limit, const char* what) {
    if (value <= limit) return value;
    char text[160];
    std::snprintf(text, sizeof text, "Too many %s: %d changed to %d.\n", what, value, limit);
    warn(p, text, 0.0);
    return limit;
}

void describe_found(const Parser& p) {
    if (p.token.id == TOKEN_UNDECLARED_ID) {
        print_err(" undeclared identifier '%s' found instead.\n", p.token.text);
    } else {
        print_err(" %s found instead.\n", token_text(p.token.id));
    }
}

void fail_expected(Parser& p, int token) {
    fail_expected_text(p, token_text(token));
}

void fail_expected_text(Parser& p, const char* text) {
    report_location(p);
    print_err("%s expected but", text);
    describe_found(p);
    exit_program(1);
}

void warn_misplaced(const Parser& p, int found_token, int statement_token) {
    if (p.language_version < 1.5) return;
    print_err("\nWarning in file %s line %d\n", p.location.file_name.c_str(), p.location.line + 1);
    print_err("Found %s that should be in %s statement", token_text(found_token),
              token_text(statement_token));
}

}  // namespace zeltra
