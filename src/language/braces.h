// The stack of statements whose braces are open, so that a missing brace names its statement.
// The stack itself is the parser's (Parser::open_statements).
#pragma once

namespace zeltra {

class Parser;

// Records the statement (its token id) and requires the next token to be "{".
void expect_open_brace(Parser& p, int statement_token);
// Requires the next token to be "}" and closes the innermost open statement.
void expect_close_brace(Parser& p);

}  // namespace zeltra
