// The scene language's error and warning services: a location line naming the file and line of
// the current token, the message, and for errors the exit with status 1.
#pragma once

#include <string>

namespace zeltra {

class Parser;

// File and line (counted from 0) of the token being read; the tokenizer keeps it current.
struct ParseLocation {
    std::string file_name;
    int line = 0;
    long long offset = -1;  // bytes in the file before the token; -1 when not known
};

// "\nError in file %s line %d\n" with the file name and line + 1, to the error stream.
void report_location(const ParseLocation& location);
void report_location(const Parser& p);

// When the error stream is a terminal: the source line of the location and a caret under its
// token, after a line end when the message did not end with one. Files and pipes get nothing.
void show_source_line(const Parser& p, bool after_line_end);

// The location line, then the text unchanged (no newline is added), the source line on a
// terminal, exit status 1.
[[noreturn]] void fail(Parser& p, const char* text);

// The location line, then "Out of memory.  Cannot allocate %s.\n", exit status 1.
[[noreturn]] void fail_out_of_memory(Parser& p, const char* what);

// When the language version in force is at least level: "\nWarning in file %s line %d\n" and the
// text, to the output stream. Parsing goes on.
void warn(const Parser& p, const char* text, double level);

// A count the scene asked for, held to its limit: a value above it gives the warning "Too many
// <what>: <value> changed to <limit>.\n" (at every language version) and the limit.
int held_to_limit(const Parser& p, int value, int limit, const char* what);

// These name tokens by their message texts, so they live with the tokenizer.
// " undeclared identifier '%s' found instead.\n" or " %s found instead.\n" for the current token.
void describe_found(const Parser& p);
// The location line, "%s expected but" with the token's message text, the found-instead text, exit 1.
[[noreturn]] void fail_expected(Parser& p, int token);
// The same with a given text in place of a token's.
[[noreturn]] void fail_expected_text(Parser& p, const char* text);
// From language version 1.5: "Found %s that should be in %s statement" after the warning line,
// to the error stream.
void warn_misplaced(const Parser& p, int found_token, int statement_token);

}  // namespace zeltra
