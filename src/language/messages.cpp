/*
 * Reports problems met while reading a scene, placing each at the parser's current location and
 * adding 1 to its line, which counts from 0. Errors print the location, then the message, in most
 * cases then the source line, and end the program through exit_program. Warnings return to the
 * caller, and whether they appear depends on the language version in force.
 */
#include "language/messages.h"

#include <cstdio>
#include <string>

#include "base/locate_file.h"
#include "base/report.h"
#include "platform/console.h"
#include "language/parser.h"
#include "language/tokens.h"

namespace zeltra {

void report_location(const ParseLocation& location) {
    print_err("\nError in file %s line %d\n", location.file_name.c_str(), location.line + 1);
}

void report_location(const Parser& p) {
    report_location(p.location);
}

namespace {

// A source line longer than this is shown cut; the caret is then left out past its end.
constexpr std::size_t LONGEST_SHOWN_LINE = 400;

}  // namespace

void show_source_line(const Parser& p, bool after_line_end) {
    const ParseLocation& at = p.location;
    // The standard input cannot be read again.
    if (at.offset < 0 || at.file_name == "-" || !stream_is_terminal(err_stream())) return;
    // Opened as binary so that the bytes counted below match the token's byte offset, with no line
    // end translation.
    FilePtr file = locate_file(at.file_name, "rb", p.settings.library_paths);
    if (!file) return;
    // The line is found by the token's place in the file, which a string spanning lines does not
    // confuse as a line count would.
    std::string line;
    long long position = 0;
    long long line_start = 0;
    int c = 0;
    while (position < at.offset && (c = std::fgetc(file.get())) != EOF) {
        ++position;
        if (c == '\n') {
            line_start = position;
            line.clear();
        } else if (line.size() < LONGEST_SHOWN_LINE) {
            line.push_back(static_cast<char>(c));
        }
    }
    // The file ended before the token's offset, so no line can be matched to it.
    if (position < at.offset) return;
    // With a token at offset 12 and the last newline at byte 9, line_start is 10 and the column is
    // 2.
    const std::size_t column = static_cast<std::size_t>(at.offset - line_start);
    while ((c = std::fgetc(file.get())) != EOF && c != '\n' && line.size() < LONGEST_SHOWN_LINE)
        line.push_back(static_cast<char>(c));
    // Tabs stay tabs under the line, so the caret lands where the terminal shows the token.
    std::string caret;
    for (std::size_t i = 0; i < column && i < line.size(); ++i) caret.push_back(line[i] == '\t' ? '\t' : ' ');
    // Each control character is replaced by one space, so columns stay put and a carriage return
    // cannot move the terminal's cursor.
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < ' ' && ch != '\t') ch = ' ';
    if (!after_line_end) print_err("\n");
    print_err("%s\n", line.c_str());
    // A column equal to the length is allowed: the caret then stands just after the last character
    // shown.
    if (column <= line.size()) print_err("%s^\n", caret.c_str());
}

void fail(Parser& p, const char* text) {
    report_location(p);
    print_err("%s", text);
    const std::string message(text);
    // The emptiness test comes first because back() on an empty string is undefined.
    show_source_line(p, !message.empty() && message.back() == '\n');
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
    // A value of 300 with a limit of 256 returns 256; snprintf cuts a text too long for the
    // buffer.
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
    // Both endings describe_found can print finish with a newline, hence true.
    show_source_line(p, true);
    exit_program(1);
}

void warn_misplaced(const Parser& p, int found_token, int statement_token) {
    if (p.language_version < 1.5) return;
    print_err("\nWarning in file %s line %d\n", p.location.file_name.c_str(), p.location.line + 1);
    print_err("Found %s that should be in %s statement", token_text(found_token),
              token_text(statement_token));
}

}  // namespace zeltra
