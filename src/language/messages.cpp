#include "language/messages.h"

#include "driver/options.h"
#include "base/report.h"
#include "language/tokenizer.h"
#include "language/tokens.h"

namespace zeltra {

namespace {
ParseLocation g_location;
}

ParseLocation& parse_location() {
    return g_location;
}

void report_location() {
    print_err("\nError in file %s line %d\n", g_location.file_name.c_str(), g_location.line + 1);
}

void fail(const char* text) {
    report_location();
    print_err("%s", text);
    exit_program(1);
}

void fail_out_of_memory(const char* what) {
    report_location();
    print_err("Out of memory.  Cannot allocate %s.\n", what);
    exit_program(1);
}

void warn(const char* text, double level) {
    if (options().Language_Version < level) return;
    print_out("\nWarning in file %s line %d\n", g_location.file_name.c_str(), g_location.line + 1);
    print_out("%s", text);
}

void describe_found() {
    if (CurrentToken.id == TOKEN_UNDECLARED_ID) {
        print_err(" undeclared identifier '%s' found instead.\n", CurrentToken.text);
    } else {
        print_err(" %s found instead.\n", token_text(CurrentToken.id));
    }
}

void fail_expected(int token) {
    fail_expected_text(token_text(token));
}

void fail_expected_text(const char* text) {
    report_location();
    print_err("%s expected but", text);
    describe_found();
    exit_program(1);
}

void warn_misplaced(int found_token, int statement_token) {
    if (options().Language_Version < 1.5) return;
    print_err("\nWarning in file %s line %d\n", g_location.file_name.c_str(), g_location.line + 1);
    print_err("Found %s that should be in %s statement", token_text(found_token),
              token_text(statement_token));
}

}  // namespace zeltra
