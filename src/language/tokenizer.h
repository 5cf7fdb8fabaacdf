// The scanner of the scene language: turns the scene file and its include files into tokens,
// one at a time, with one token of look-ahead. Words that are not reserved become identifiers
// through the symbol table.
#pragma once

#include <string>

namespace zeltra {

// The token just read. Every field stays unchanged until the next next_token() that reads.
struct Token {
    int id = 55;            // token id (language/tokens.h); TOKEN_FIRST_IDENTIFIER + index for a bare name
    int line = 0;           // line in its file, counted from 0 (messages print line + 1)
    std::string file_name;  // file the token came from, as named on the command line or in include
    const char* text =
        "";              // the word, the number's digits or the string's contents; valid until the next token
    double value = 0.0;  // the number, for a float constant
    int symbol_index = 0;      // for identifiers: the index in the symbol name table
    void* data = nullptr;      // for a declared identifier: its declared value (language/symbols.h)
    bool pushed_back = false;  // the next next_token() delivers this token again
    bool at_end = false;       // the end of the scene file has been reached
};

// The one token record of the scanner, read by every part of the parser.
extern Token CurrentToken;

// Opens the scene file (by name, then along the library paths) as the bottom of the file stack
// and sets up a fresh symbol table. Exits with "Cannot open input file" when it cannot be opened.
void open_scene_file(const std::string& name);

// Makes CurrentToken describe the next token. Include directives are handled here.
void next_token();

// The next next_token() delivers the current token again (one token only).
void push_back_token();

// Frees the symbol names and closes every file still open.
void close_scene_file();

// The keyboard check given a chance every 1001 tokens; the driver sets it (its argument says
// whether statistics are printed when the run is ended). Without one, nothing is checked.
using UserAbortCheck = void (*)(int print_statistics);
void set_user_abort_check(UserAbortCheck check);

// Prints a scanner error ("Error in %s line %d\n", the message, "\n\n") for the file being read
// and exits with status 1.
[[noreturn]] void scanner_error(const char* message);

}  // namespace zeltra
