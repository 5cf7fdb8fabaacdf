// The stack of statements whose braces are open, so that a missing brace names its statement.
#pragma once

namespace zeltra {

// Records the statement (its token id) and requires the next token to be "{".
void expect_open_brace(int statement_token);
// Requires the next token to be "}" and closes the innermost open statement.
void expect_close_brace();
// Forgets every open statement (at the start and end of parsing).
void reset_brace_stack();

}  // namespace zeltra
