#include "language/braces.h"

#include <vector>

#include "base/report.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"

namespace zeltra {

namespace {
// Every open statement is also a level of the parser's own recursion, so the depth is held to
// what the stack of open statements has always allowed rather than to what the process stack
// happens to survive.
constexpr std::size_t MAX_OPEN_STATEMENTS = 199;
}  // namespace

void expect_open_brace(Parser& p, int statement_token) {
    std::vector<int>& open = p.open_statements;
    if (open.size() >= MAX_OPEN_STATEMENTS)
        fail(p, "Statements nested too deeply: at most 199 may be open at once");
    open.push_back(statement_token);
    next_token(p);
    if (p.token.id == TOKEN_LEFT_CURLY) return;
    report_location(p);
    print_err("Missing { after %s, ", token_text(statement_token));
    describe_found(p);
    show_source_line(p, true);
    exit_program(1);
}

void expect_close_brace(Parser& p) {
    std::vector<int>& open = p.open_statements;
    next_token(p);
    const int statement = open.empty() ? TOKEN_END_OF_FILE : open.back();
    if (p.token.id != TOKEN_RIGHT_CURLY) {
        report_location(p);
        print_err("No matching } in %s,", token_text(statement));
        describe_found(p);
        show_source_line(p, true);
        exit_program(1);
    }
    if (!open.empty()) open.pop_back();
}

}  // namespace zeltra
