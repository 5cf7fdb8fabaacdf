// Reading a long run of top-level object statements on several threads. A quick look through the
// text (comments, strings and braces only) finds where each statement ends; the run is cut into
// parts of whole statements, each read by a parser of its own on a thread of its own, and the
// parts' objects, light sources, warnings and progress join the scene in file order, exactly as
// reading the statements in turn would have left them.
#pragma once

#include <array>
#include <cstddef>

namespace zeltra {

class Parser;

// How the look through the text found the statement at its start.
enum class StatementScan {
    OBJECT,  // an object statement, complete: its length (with what precedes it) and lines are given
    MORE,    // the text ends before the statement does
    OTHER,   // not an object statement, or one the look cannot tell the end of
};

struct ScannedStatement {
    StatementScan kind = StatementScan::OTHER;
    std::size_t length = 0;  // bytes from the start of the text to just after the closing brace
    int lines = 0;           // line ends the scanner counts in those bytes
};

// The word that began the last statement looked at, and whether it begins an object.
struct LastWord {
    std::array<char, 64> text{};
    std::size_t length = 0;
    bool object = false;
};

// Looks at the statement at the start of text (after any blanks, ignored characters and
// comments): an object statement is a reserved word that starts an object (in the scene's case
// mode) followed by a brace and everything up to the brace that closes it.
ScannedStatement scan_statement(const unsigned char* text, std::size_t size, int case_mode);
// The same, remembering the word between calls (in one case mode).
ScannedStatement scan_statement(const unsigned char* text, std::size_t size, int case_mode, LastWord& last);

// Reads the run of object statements at the current place of the scene file when it is long
// enough to be worth reading on several threads, and returns true; returns false, having read
// nothing, when the parser reads on one thread, is inside an include file or the run is short.
// A part that meets anything it cannot read exactly as reading in turn would (an error, an
// include, a change of case mode, an undeclared name) is left, with the rest of the run, to be
// read in turn by the caller, which then reports what the reading in turn finds.
bool read_object_run(Parser& p);

}  // namespace zeltra
