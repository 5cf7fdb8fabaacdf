#include "language/tokenizer.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/locate_file.h"
#include "driver/options.h"
#include "base/report.h"
#include "language/braces.h"
#include "language/messages.h"
#include "language/symbols.h"
#include "language/tokens.h"

namespace zeltra {

Token CurrentToken;

namespace {

// The scene file plus at most this many nested include files.
constexpr int MAX_INCLUDE_DEPTH = 10;
// A word, number or string holds at most 39 characters: 40 with the terminator.
constexpr int TEXT_CAPACITY = 40;
constexpr std::size_t READ_BUFFER_SIZE = 1 << 16;
// A progress dot every this many tokens plus one; a new line after this many dots.
constexpr int TOKENS_PER_DOT = 1000;
constexpr int DOTS_PER_LINE = 78;
constexpr int DOS_END_OF_FILE = 26;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file read one character at a time through its own buffer. Only the character just read can
// be given back, which is all the scanner ever needs.
class SourceStream {
  public:
    void open(std::FILE* file) {
        file_.reset(file);
        if (buffer_.empty()) buffer_.resize(READ_BUFFER_SIZE);
        pos_ = end_ = 0;
        at_eof_ = false;
    }
    void close() { file_.reset(); }
    int get() { return pos_ < end_ ? buffer_[pos_++] : refill(); }
    // Gives back the character the last get() returned; the end of the stream stays the end.
    void unget(int c) {
        if (c != EOF) --pos_;
    }

  private:
    int refill() {
        if (at_eof_ || !file_) return EOF;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
        pos_ = 0;
        if (end_ == 0) {
            at_eof_ = true;
            return EOF;
        }
        return buffer_[pos_++];
    }
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool at_eof_ = false;
};

struct SourceFile {
    SourceStream stream;
    std::string name;
    int line = 0;
    int serial = 0;  // tells one opening from another, so a token copies its file name only on a change
};

enum CharClass : unsigned char {
    CHAR_ILLEGAL,
    CHAR_BLANK,
    CHAR_IGNORED,
    CHAR_PUNCTUATION,
    CHAR_SLASH,
    CHAR_QUOTE,
    CHAR_DIGIT,
    CHAR_LETTER
};

struct CharTable {
    std::array<CharClass, 256> kind{};
    std::array<int, 256> punctuation{};
    constexpr CharTable() {
        for (CharClass& k : kind) k = CHAR_ILLEGAL;
        for (unsigned char c : std::string_view(" \t\n\v\f\r")) kind[c] = CHAR_BLANK;
        kind[0] = kind[DOS_END_OF_FILE] = kind['#'] = kind[';'] = CHAR_IGNORED;
        kind['/'] = CHAR_SLASH;
        kind['"'] = CHAR_QUOTE;
        kind['.'] = CHAR_DIGIT;
        for (int c = '0'; c <= '9'; ++c) kind[c] = CHAR_DIGIT;
        for (int c = 'a'; c <= 'z'; ++c) kind[c] = kind[c - 'a' + 'A'] = CHAR_LETTER;
        kind['_'] = CHAR_LETTER;
        const std::pair<char, int> marks[] = {
            {'!', TOKEN_EXCLAMATION},
            {'$', TOKEN_DOLLAR},
            {'%', TOKEN_PERCENT},
            {'&', TOKEN_AMPERSAND},
            {'\'', TOKEN_SINGLE_QUOTE},
            {'(', TOKEN_LEFT_PAREN},
            {')', TOKEN_RIGHT_PAREN},
            {'*', TOKEN_STAR},
            {'+', TOKEN_PLUS},
            {',', TOKEN_COMMA},
            {'-', TOKEN_DASH},
            {':', TOKEN_COLON},
            {'<', TOKEN_LEFT_ANGLE},
            {'=', TOKEN_EQUALS},
            {'>', TOKEN_RIGHT_ANGLE},
            {'?', TOKEN_QUESTION},
            {'@', TOKEN_AT},
            {'[', TOKEN_LEFT_SQUARE},
            {'\\', TOKEN_BACK_SLASH},
            {']', TOKEN_RIGHT_SQUARE},
            {'^', TOKEN_HAT},
            {'`', TOKEN_BACK_QUOTE},
            {'{', TOKEN_LEFT_CURLY},
            {'|', TOKEN_BAR},
            {'}', TOKEN_RIGHT_CURLY},
            {'~', TOKEN_TILDE},
        };
        for (const auto& [c, id] : marks) {
            kind[static_cast<unsigned char>(c)] = CHAR_PUNCTUATION;
            punctuation[static_cast<unsigned char>(c)] = id;
        }
    }
};
constexpr CharTable CHARS;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_word_char(int c) {
    return c != EOF && (CHARS.kind[c] == CHAR_LETTER || is_digit(c));
}

// Everything the scanner keeps between tokens.
struct Scanner {
    std::array<SourceFile, MAX_INCLUDE_DEPTH + 1> files;
    int top = -1;  // index of the file being read; -1 when none is open
    int next_serial = 0;
    int token_file_serial = -1;  // the file CurrentToken.file_name was copied from
    std::array<char, TEXT_CAPACITY> text{};
    int text_length = 0;
    int token_counter = 0;
    int dot_counter = 10;
    UserAbortCheck abort_check = nullptr;

    SourceFile& file() { return files[top]; }

    void close_all_files() {
        for (; top >= 0; --top) files[top].stream.close();
    }
};
Scanner g_scanner;

void start_text() {
    g_scanner.text_length = 0;
}

void append_text(int c) {
    if (g_scanner.text_length + 1 >= TEXT_CAPACITY) scanner_error("String too long");
    g_scanner.text[g_scanner.text_length++] = static_cast<char>(c);
}

void end_text() {
    g_scanner.text[g_scanner.text_length] = '\0';
}

std::string_view text_view() {
    return {g_scanner.text.data(), static_cast<std::size_t>(g_scanner.text_length)};
}

// The single place that fills CurrentToken once a token is complete.
void set_token(int id, const SourceFile& file) {
    Token& token = CurrentToken;
    token.id = id;
    token.line = file.line;
    if (g_scanner.token_file_serial != file.serial) {
        g_scanner.token_file_serial = file.serial;
        token.file_name = file.name;
        parse_location().file_name = file.name;
    }
    parse_location().line = file.line;
    token.text = g_scanner.text.data();
    token.data = nullptr;
    if (id >= TOKEN_FIRST_IDENTIFIER) {
        token.symbol_index = id - TOKEN_FIRST_IDENTIFIER;
        resolve_identifier(token.symbol_index);
    }
}

void skip_blanks(SourceFile& file) {
    for (;;) {
        const int c = file.stream.get();
        if (c == '\n') {
            ++file.line;
        } else if (c == EOF || CHARS.kind[c] != CHAR_BLANK) {
            file.stream.unget(c);
            return;
        }
    }
}

void skip_line_comment(SourceFile& file) {
    for (int c = file.stream.get(); c != '\n' && c != EOF; c = file.stream.get()) {
    }
    ++file.line;
}

// Comments nest: every opening mark inside needs its own closing mark.
void skip_block_comment(SourceFile& file) {
    int depth = 1;
    while (depth > 0) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error("No */ closing comment found");
        if (c == '\n') {
            ++file.line;
        } else if (c == '*' || c == '/') {
            const int next = file.stream.get();
            if (c == '*' && next == '/') {
                --depth;
            } else if (c == '/' && next == '*') {
                ++depth;
            } else {
                file.stream.unget(next);
            }
        }
    }
}

// The string's contents up to the closing quote, without escapes; newlines are kept, not counted.
void read_string(SourceFile& file) {
    start_text();
    for (;;) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error("No end quote for string");
        if (c == '"') break;
        append_text(c);
    }
    end_text();
}

double convert_number(std::string_view text) {
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range: the C conversion's answer (infinity or zero with the right sign).
    if (result.ec == std::errc::result_out_of_range) value = std::strtod(g_scanner.text.data(), nullptr);
    return value;
}

// Digits, an optional fraction and an optional exponent; never a sign in front.
void read_number(SourceFile& file) {
    start_text();
    int state = 0;
    for (;;) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error("Unexpected end of file");
        if (state == 0) {
            if (is_digit(c)) {
                append_text(c);
            } else if (c == '.') {
                append_text('0');  // ".5" reads as "0.5"
                file.stream.unget(c);
            } else {
                scanner_error("Error in decimal number");
            }
            state = 1;
        } else if (is_digit(c)) {
            append_text(c);
            if (state == 3) state = 4;
        } else if (state == 1 && c == '.') {
            append_text(c);
            state = 2;
        } else if ((state == 1 || state == 2) && (c == 'e' || c == 'E')) {
            append_text(c);
            state = 3;
        } else if (state == 3 && (c == '+' || c == '-')) {
            append_text(c);
            state = 4;
        } else {
            file.stream.unget(c);
            break;
        }
    }
    end_text();
    set_token(TOKEN_FLOAT, file);
    CurrentToken.value = convert_number(text_view());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) {
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The case mode a pseudo-keyword sets (compared ignoring case in every mode), or -1.
int case_mode_word(std::string_view word) {
    constexpr std::string_view prefix = "case_sensitive_";
    if (word.size() <= prefix.size() || !equals_ignoring_case(word.substr(0, prefix.size()), prefix))
        return -1;
    const std::string_view rest = word.substr(prefix.size());
    if (equals_ignoring_case(rest, "yes")) return CASE_MODE_YES;
    if (equals_ignoring_case(rest, "no")) return CASE_MODE_NO;
    if (equals_ignoring_case(rest, "opt")) return CASE_MODE_OPT;
    return -1;
}

// A word sets the case mode, or is a reserved word, or names an identifier. Returns false for
// the case-mode words, which produce no token.
bool read_word(SourceFile& file) {
    start_text();
    for (;;) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error("Unexpected end of file");
        if (!is_word_char(c)) {
            file.stream.unget(c);
            break;
        }
        append_text(c);
    }
    end_text();
    const std::string_view word = text_view();
    int& mode = options().Case_Mode;
    if (const int new_mode = case_mode_word(word); new_mode >= 0) {
        mode = new_mode;
        return false;
    }
    const int reserved = find_reserved_word(word, mode != CASE_MODE_YES);
    if (reserved >= 0) {
        set_token(reserved, file);
    } else {
        set_token(TOKEN_FIRST_IDENTIFIER + find_or_add_symbol(word), file);
    }
    return true;
}

// The file named after the word include becomes the file being read.
void open_include_file() {
    SourceFile& file = g_scanner.file();
    skip_blanks(file);
    const int c = file.stream.get();
    if (c != '"') scanner_error("Expecting a string after INCLUDE\n");
    read_string(file);
    if (g_scanner.top + 1 > MAX_INCLUDE_DEPTH) scanner_error("Too many nested include files\n");
    SourceFile& include = g_scanner.files[g_scanner.top + 1];
    include.name.assign(text_view());
    include.line = 0;
    include.serial = ++g_scanner.next_serial;
    std::FILE* stream = locate_file(include.name, "r", options().library_paths).release();
    if (!stream) {
        print_err("Cannot open include file: %s\n", include.name.c_str());
        exit_program(1);
    }
    include.stream.open(stream);
    ++g_scanner.top;
}

void count_token() {
    Scanner& s = g_scanner;
    if (++s.token_counter <= TOKENS_PER_DOT) return;
    s.token_counter = 0;
    if (s.abort_check) s.abort_check(0);
    print_err(".");
    flush_err();
    if (++s.dot_counter > DOTS_PER_LINE) {
        s.dot_counter = 0;
        print_err("\n");
    }
}

}  // namespace

void scanner_error(const char* message) {
    if (g_scanner.top >= 0) {
        const SourceFile& file = g_scanner.file();
        print_err("Error in %s line %d\n", file.name.c_str(), file.line + 1);
    } else {
        print_err("Error in %s line %d\n", CurrentToken.file_name.c_str(), CurrentToken.line + 1);
    }
    print_err("%s\n\n", message);
    exit_program(1);
}

void set_user_abort_check(UserAbortCheck check) {
    g_scanner.abort_check = check;
}

void open_scene_file(const std::string& name) {
    close_scene_file();
    std::FILE* stream = locate_file(name, "r", options().library_paths).release();
    if (!stream) {
        print_err("Cannot open input file\n");
        exit_program(1);
    }
    Scanner& s = g_scanner;
    SourceFile& scene = s.files[0];
    scene.stream.open(stream);
    scene.name = name;
    scene.line = 0;
    scene.serial = ++s.next_serial;
    s.top = 0;
    // One scene is read per run, so starting the progress counters here starts them with the run.
    s.token_counter = 0;
    s.dot_counter = 10;
    CurrentToken = Token{};
    CurrentToken.file_name = name;
    s.token_file_serial = scene.serial;
    parse_location().file_name = name;
    parse_location().line = 0;
    reset_symbol_table();
    reset_brace_stack();
}

void close_scene_file() {
    g_scanner.close_all_files();
    clear_symbol_table();
}

void push_back_token() {
    CurrentToken.pushed_back = true;
}

void next_token() {
    Token& token = CurrentToken;
    if (token.pushed_back) {
        token.pushed_back = false;
        return;
    }
    if (token.at_end) return;
    Scanner& s = g_scanner;
    if (s.top < 0) {  // nothing open: the end of input
        token.id = TOKEN_END_OF_FILE;
        token.at_end = true;
        return;
    }
    int pending = TOKEN_END_OF_FILE;
    while (pending == TOKEN_END_OF_FILE) {
        SourceFile& file = s.file();
        skip_blanks(file);
        const int c = file.stream.get();
        if (c == EOF) {
            if (s.top > 0) {  // back to the including file, whose line count continues
                file.stream.close();
                --s.top;
                continue;
            }
            start_text();
            end_text();
            set_token(TOKEN_END_OF_FILE, file);
            token.at_end = true;
            print_err("\n");  // ends the line of progress dots
            return;
        }
        start_text();
        switch (CHARS.kind[c]) {
            case CHAR_BLANK:
            case CHAR_IGNORED:
                break;
            case CHAR_PUNCTUATION:
                append_text(c);
                end_text();
                set_token(CHARS.punctuation[c], file);
                pending = token.id;
                break;
            case CHAR_SLASH: {
                const int next = file.stream.get();
                if (next == '/') {
                    skip_line_comment(file);
                } else if (next == '*') {
                    skip_block_comment(file);
                } else {
                    file.stream.unget(next);
                    append_text(c);
                    end_text();
                    set_token(TOKEN_SLASH, file);
                    pending = TOKEN_SLASH;
                }
                break;
            }
            case CHAR_QUOTE:
                read_string(file);
                set_token(TOKEN_STRING, file);
                pending = TOKEN_STRING;
                break;
            case CHAR_DIGIT:
                file.stream.unget(c);
                read_number(file);
                pending = TOKEN_FLOAT;
                break;
            case CHAR_LETTER:
                file.stream.unget(c);
                if (read_word(file)) pending = token.id;
                break;
            case CHAR_ILLEGAL:
                print_err("Error in %s line %d\n", file.name.c_str(), file.line + 1);
                print_err("Illegal character in input file, value is %02x\n", static_cast<unsigned>(c));
                break;
        }
        if (pending == TOKEN_INCLUDE) {
            open_include_file();
            pending = TOKEN_END_OF_FILE;
        }
    }
    count_token();
}

}  // namespace zeltra
