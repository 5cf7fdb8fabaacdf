// The run's reports: the banner box at start-up, the statistics box at the end, the statistics
// file of +@, and the lines naming floating-point errors with +Z.
#pragma once

#include <cstdio>
#include <string>

namespace zeltra {

// Width of the text between the two side bars of a box line.
inline constexpr std::size_t BOX_TEXT_WIDTH = 72;

// The platform named after the version number in the banner and the statistics.
const char* platform_suffix();

// One framed box line: the formatted text padded with spaces (or cut) to 72 characters between
// two side bars. The bytes are those of code page 437; on a UTF-8 terminal the same characters
// are written in UTF-8.
void box_line(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Code page 437 text as UTF-8 (for a terminal that shows UTF-8); other bytes are kept.
std::string cp437_to_utf8(const std::string& text);

// The start-up banner, to the error stream.
void print_banner();

// The version the banner and --version show.
const char* program_version();

// The statistics box: to the statistics file (created anew) with +@, else to the output stream.
// A statistics file that takes the box only in part ends the run as write_stat_file does.
void print_statistics();

// Writes one message into the statistics file: created anew, or appended to when append is set.
// A file that cannot be opened is skipped; the progress it would show is not essential. A file
// that opens but cannot take the message ends the run through fatal_close with
// "Error writing statistics file %s: %s\n" (the file's name and the system's reason).
void write_stat_file(bool append, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Error types of the mathematics library.
inline constexpr int MATH_DOMAIN = 1;
inline constexpr int MATH_SING = 2;
inline constexpr int MATH_OVERFLOW = 3;
inline constexpr int MATH_UNDERFLOW = 4;
inline constexpr int MATH_TLOSS = 5;
inline constexpr int MATH_PLOSS = 6;
inline constexpr int MATH_EDOM = 33;
inline constexpr int MATH_ERANGE = 34;

struct MathError {
    int type = 0;
    std::string name;  // the function (or the part of the program) where it happened
};

// With +Z prints the error's line to the output stream; always returns 1 (dealt with).
int report_math_error(const MathError& error);

// This platform's mathematics library calls no error hook, so errors are found from the
// floating-point exception flags instead: invalid operation (DOMAIN), division by zero (SING) and
// overflow (OVERFLOW) raised since the last check are each reported once, naming where, and the
// flags are cleared. Returns how many were reported.
int check_math_errors(const char* where);

// The same report for the errors a row of the render raised (ROW_ERROR_* bits).
int report_row_errors(int errors, const char* where);

}  // namespace zeltra
