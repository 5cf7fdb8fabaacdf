#include "language/braces.h"

#include <vector>

#include "base/report.h"
#include "language/messages.h"
#include "language/tokenizer.h"
#include "language/tokens.h"

namespace zeltra {

namespace {
// Every open statement is also a level of the parser's own recursion, so the depth is held to
// what the stack of open statements has always allowed rather than to what the process stack
// happens to survive.
constexpr std::size_t MAX_OPEN_STATEMENTS = 199;
std::vector<int> g_open_statements;
}  // namespace

void expect_open_brace(int statement_token) {
    if (g_open_statements.size() >= MAX_OPEN_STATEMENTS)
        fail("Statements nested too deeply: at most 199 may be open at once");
    g_open_statements.push_back(statement_token);
    next_token();
    if (CurrentToken.id == TOKEN_LEFT_CURLY) return;
    report_location();
    print_err("Missing { after %s, ", token_text(statement_token));
    describe_found();
    exit_program(1);
}

void expect_close_brace() {
    next_token();
    const int statement = g_open_statements.empty() ? TOKEN_END_OF_FILE : g_open_statements.back();
    if (CurrentToken.id != TOKEN_RIGHT_CURLY) {
        report_location();
        print_err("No matching } in %s,", token_text(statement));
        describe_found();
        exit_program(1);
    }
    if (!g_open_statements.empty()) g_open_statements.pop_back();
}

void reset_brace_stack() {
    g_open_statements.clear();
    g_open_statements.shrink_to_fit();
}

}  // namespace zeltra
