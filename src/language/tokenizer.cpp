#include "language/tokenizer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/locate_file.h"
#include "base/options.h"  // the case mode constants
#include "base/report.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/symbols.h"
#include "language/tokens.h"
#include "platform/stream_read.h"

namespace zeltra {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1 << 16;
// The stream's own check comes every this many buffers: once a megabyte.
constexpr int REFILLS_PER_CHECK = 16;
// A progress dot every this many tokens plus one; a new line after this many dots.
constexpr int TOKENS_PER_DOT = 1000;
constexpr int DOTS_PER_LINE = 78;
constexpr int DOS_END_OF_FILE = 26;

}  // namespace

void SourceStream::open(std::FILE* file, UserAbortCheck check) {
    file_.reset(file);
    check_ = check;
    refills_ = 0;
    if (buffer_.size() != READ_BUFFER_SIZE) {
        buffer_.resize(READ_BUFFER_SIZE);
        buffer_.shrink_to_fit();
    }
    data_ = buffer_.data();
    pos_ = end_ = 0;
    consumed_ = 0;
    at_eof_ = false;
    struct stat info {};
    const int fd = file ? ::fileno(file) : -1;
    regular_file_ = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void SourceStream::open_text(const unsigned char* text, std::size_t size, long long offset) {
    file_.reset();
    check_ = nullptr;
    refills_ = 0;
    data_ = text;
    pos_ = 0;
    end_ = size;
    consumed_ = offset;
    at_eof_ = true;
    regular_file_ = false;
}

int SourceStream::refill() {
    if (at_eof_ || !file_) return EOF;
    if (check_ && ++refills_ % REFILLS_PER_CHECK == 0) check_(0);
    consumed_ += static_cast<long long>(end_);
    end_ = read_stream_piece(file_.get(), buffer_.data(), buffer_.size(), check_);
    pos_ = 0;
    if (end_ == 0) {
        at_eof_ = true;
        return EOF;
    }
    return buffer_[pos_++];
}

std::size_t SourceStream::read_ahead(std::size_t wanted) {
    if (end_ - pos_ >= wanted || at_eof_ || !file_) return end_ - pos_;
    // What is still to be read moves to the front; the buffer grows to the whole of it.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    consumed_ += static_cast<long long>(pos_);
    end_ -= pos_;
    pos_ = 0;
    if (buffer_.size() < wanted) buffer_.resize(wanted);
    data_ = buffer_.data();
    while (end_ < wanted) {
        if (check_ && ++refills_ % REFILLS_PER_CHECK == 0) check_(0);
        const std::size_t got = read_stream_piece(file_.get(), buffer_.data() + end_, wanted - end_, check_);
        if (got == 0) {
            at_eof_ = true;
            break;
        }
        end_ += got;
    }
    return end_;
}

void SourceStream::give_back(const unsigned char* text, std::size_t size) {
    if (size == 0) return;
    if (size <= pos_ && data_ == buffer_.data()) {
        // Still in the buffer where it was.
        pos_ -= size;
        return;
    }
    std::vector<unsigned char> joined;
    joined.reserve(std::max(size + (end_ - pos_), READ_BUFFER_SIZE));
    joined.insert(joined.end(), text, text + size);
    joined.insert(joined.end(), data_ + pos_, data_ + end_);
    consumed_ += static_cast<long long>(pos_) - static_cast<long long>(size);
    end_ = joined.size();
    pos_ = 0;
    joined.resize(std::max(joined.size(), READ_BUFFER_SIZE));
    buffer_.swap(joined);
    data_ = buffer_.data();
}

namespace {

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

void start_text(Parser& p) {
    p.scanner.text_length = 0;
}

void append_text(Parser& p, int c) {
    if (p.scanner.text_length + 1 >= TOKEN_TEXT_CAPACITY) scanner_error(p, "String too long");
    p.scanner.text[p.scanner.text_length++] = static_cast<char>(c);
}

void end_text(Parser& p) {
    p.scanner.text[p.scanner.text_length] = '\0';
}

std::string_view text_view(const Parser& p) {
    return {p.scanner.text.data(), static_cast<std::size_t>(p.scanner.text_length)};
}

// The single place that fills p.token once a token is complete.
void set_token(Parser& p, int id, const SourceFile& file) {
    Token& token = p.token;
    token.id = id;
    token.line = file.line;
    if (p.scanner.token_file_serial != file.serial) {
        p.scanner.token_file_serial = file.serial;
        token.file_name = file.name;
        p.location.file_name = file.name;
    }
    p.location.line = file.line;
    p.location.offset = p.scanner.token_start;
    token.text = p.scanner.text.data();
    token.data = nullptr;
    if (id >= TOKEN_FIRST_IDENTIFIER) {
        token.symbol_index = id - TOKEN_FIRST_IDENTIFIER;
        resolve_identifier(p, token.symbol_index);
    }
}

void skip_blanks(SourceFile& file) {
    // Through the buffer at once, the usual case; whatever ends it (a refill) is left below.
    std::size_t count = 0;
    const unsigned char* text = file.stream.buffered(count);
    std::size_t n = 0;
    while (n < count && CHARS.kind[text[n]] == CHAR_BLANK) {
        if (text[n] == '\n') ++file.line;
        ++n;
    }
    file.stream.skip(n);
    if (n < count) return;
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
void skip_block_comment(Parser& p, SourceFile& file) {
    int depth = 1;
    while (depth > 0) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error(p, "No */ closing comment found");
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

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> EXACT_POWERS_OF_TEN = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int SHORT_DECIMAL_DIGITS = 15;  // below 2^53: every such digit string is an exact double

// The string's contents up to the closing quote, without escapes; newlines are kept, not counted.
void read_string(Parser& p, SourceFile& file) {
    start_text(p);
    for (;;) {
        const int c = file.stream.get();
        if (c == EOF) scanner_error(p, "No end quote for string");
        if (c == '"') break;
        append_text(p, c);
    }
    end_text(p);
}

}  // namespace

namespace {

// The parts of a decimal number gathered as its characters are read: the digits as one whole
// number, the power of ten the fraction's digits take off it and the exponent written after it.
class ShortDecimal {
  public:
    void digit(int c) {
        const auto d = c - '0';
        if (in_exponent_) {
            // Past this the number is not short: the exponent stops growing, so it cannot
            // overflow however many digits it has.
            if (exponent_ > SHORT_DECIMAL_DIGITS + 22) {
                too_long_ = true;
                return;
            }
            exponent_ = exponent_ * 10 + d;
            return;
        }
        mantissa_ = mantissa_ * 10 + static_cast<std::uint64_t>(d);
        if (++digits_ > SHORT_DECIMAL_DIGITS) too_long_ = true;
        if (in_fraction_) --scale_;
    }
    void point() { in_fraction_ = true; }
    void exponent_mark() { in_exponent_ = true; }
    void exponent_sign(int c) { negative_exponent_ = c == '-'; }

    // False when the number is not short enough to convert exactly this way.
    bool value(double& result) const {
        if (too_long_ || digits_ == 0) return false;
        const int power = scale_ + (negative_exponent_ ? -exponent_ : exponent_);
        if (power < -22 || power > 22) return false;
        // Both operands are exact, so the one rounding of the product or quotient is that of
        // the decimal number itself.
        const auto m = static_cast<double>(mantissa_);
        const auto k = static_cast<std::size_t>(power < 0 ? -power : power);
        result = power < 0 ? m / EXACT_POWERS_OF_TEN[k] : m * EXACT_POWERS_OF_TEN[k];
        return true;
    }

  private:
    std::uint64_t mantissa_ = 0;
    int digits_ = 0;
    int scale_ = 0;
    int exponent_ = 0;
    bool in_fraction_ = false;
    bool in_exponent_ = false;
    bool negative_exponent_ = false;
    bool too_long_ = false;
};

}  // namespace

bool convert_short_decimal(std::string_view text, double& value) {
    ShortDecimal number;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto decimal_digit = [&text, &i, n] { return i < n && text[i] >= '0' && text[i] <= '9'; };
    for (; decimal_digit(); ++i) number.digit(text[i]);
    if (i < n && text[i] == '.') {
        number.point();
        for (++i; decimal_digit(); ++i) number.digit(text[i]);
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        number.exponent_mark();
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) number.exponent_sign(text[i++]);
        if (!decimal_digit()) return false;
        for (; decimal_digit(); ++i) number.digit(text[i]);
    }
    return i == n && number.value(value);
}

namespace {

double convert_number(const Parser& p, std::string_view text) {
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range: the C conversion's answer (infinity or zero with the right sign).
    if (result.ec == std::errc::result_out_of_range) value = std::strtod(p.scanner.text.data(), nullptr);
    return value;
}

// The text of a word or number as it is read, its length kept here rather than in the scanner
// (where every character stored would make the compiler read the length back) and stored when
// the text ends.
class TokenText {
  public:
    explicit TokenText(Parser& p) : p_(p) {}
    void append(int c) {
        if (length_ + 1 >= TOKEN_TEXT_CAPACITY) scanner_error(p_, "String too long");
        p_.scanner.text[static_cast<std::size_t>(length_++)] = static_cast<char>(c);
    }
    void end() {
        p_.scanner.text_length = length_;
        end_text(p_);
    }

  private:
    Parser& p_;
    int length_ = 0;
};

// A run of characters read straight from the stream's buffer, for a token that certainly ends
// before the buffer does: get() never meets the end of the buffer, so never a refill or EOF.
class BufferedChars {
  public:
    explicit BufferedChars(const unsigned char* text) : text_(text) {}
    int get() { return text_[n_++]; }
    void unget(int) { --n_; }
    std::size_t taken() const { return n_; }

  private:
    const unsigned char* text_;
    std::size_t n_ = 0;
};

// A token is read from the buffer directly when this many characters follow its first: more than
// the longest token text, so that it ends (or is found too long) inside them.
constexpr std::size_t BUFFERED_TOKEN_MARGIN = TOKEN_TEXT_CAPACITY + 2;

// Digits, an optional fraction and an optional exponent; never a sign in front.
// The number's parts are gathered into number as its text is read.
template <typename Chars>
void read_number_text(Parser& p, Chars& chars, ShortDecimal& number) {
    TokenText text(p);
    int state = 0;
    for (;;) {
        const int c = chars.get();
        if (c == EOF) scanner_error(p, "Unexpected end of file");
        if (state == 0) {
            if (is_digit(c)) {
                text.append(c);
                number.digit(c);
            } else if (c == '.') {
                text.append('0');  // ".5" reads as "0.5"
                number.digit('0');
                chars.unget(c);
            } else {
                scanner_error(p, "Error in decimal number");
            }
            state = 1;
        } else if (is_digit(c)) {
            text.append(c);
            number.digit(c);
            if (state == 3) state = 4;
        } else if (state == 1 && c == '.') {
            text.append(c);
            number.point();
            state = 2;
        } else if ((state == 1 || state == 2) && (c == 'e' || c == 'E')) {
            text.append(c);
            number.exponent_mark();
            state = 3;
        } else if (state == 3 && (c == '+' || c == '-')) {
            text.append(c);
            number.exponent_sign(c);
            state = 4;
        } else {
            chars.unget(c);
            break;
        }
    }
    text.end();
}

// Runs read(chars) over the buffer when the token certainly ends inside it, else over the stream.
template <typename Read>
void read_token_text(SourceFile& file, Read&& read) {
    std::size_t count = 0;
    const unsigned char* text = file.stream.buffered(count);
    if (count > BUFFERED_TOKEN_MARGIN) {
        BufferedChars chars(text);
        read(chars);
        file.stream.skip(chars.taken());
    } else {
        read(file.stream);
    }
}

void read_number(Parser& p, SourceFile& file) {
    ShortDecimal number;
    read_token_text(file, [&p, &number](auto& chars) { read_number_text(p, chars, number); });
    set_token(p, TOKEN_FLOAT, file);
    // A number too long for the short conversion takes the general one. (An exponent mark
    // without digits, as in "2e x", adds nothing in either.)
    double value = 0.0;
    p.token.value = number.value(value) ? value : convert_number(p, text_view(p));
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
template <typename Chars>
void read_word_text(Parser& p, Chars& chars) {
    TokenText text(p);
    for (;;) {
        const int c = chars.get();
        if (c == EOF) scanner_error(p, "Unexpected end of file");
        if (!is_word_char(c)) {
            chars.unget(c);
            break;
        }
        text.append(c);
    }
    text.end();
}

bool read_word(Parser& p, SourceFile& file) {
    read_token_text(file, [&p](auto& chars) { read_word_text(p, chars); });
    const std::string_view word = text_view(p);
    int& mode = p.case_mode;
    if (const int new_mode = case_mode_word(word); new_mode >= 0) {
        // Every later statement reads in the new mode.
        if (p.scanner.counts_only) throw NeedsReadingInOrder{};
        mode = new_mode;
        return false;
    }
    const int reserved = find_reserved_word(word, mode != CASE_MODE_YES);
    if (reserved >= 0) {
        set_token(p, reserved, file);
    } else {
        set_token(p, TOKEN_FIRST_IDENTIFIER + find_or_add_symbol(p, word), file);
    }
    return true;
}

// The file named after the word include becomes the file being read.
void open_include_file(Parser& p) {
    if (p.scanner.counts_only) throw NeedsReadingInOrder{};
    SourceFile& file = p.scanner.file();
    skip_blanks(file);
    const int c = file.stream.get();
    if (c != '"') scanner_error(p, "Expecting a string after INCLUDE\n");
    read_string(p, file);
    if (p.scanner.top + 1 > MAX_INCLUDE_DEPTH) scanner_error(p, "Too many nested include files\n");
    SourceFile& include = p.scanner.files[p.scanner.top + 1];
    include.name.assign(text_view(p));
    include.line = 0;
    include.serial = ++p.scanner.next_serial;
    std::FILE* stream = locate_file(include.name, "r", p.settings.library_paths).release();
    if (!stream) {
        const int error = errno;
        print_err("Cannot open include file: %s\n", include.name.c_str());
        print_err("%s: %s\n", include.name.c_str(), std::strerror(error));
        exit_program(1);
    }
    include.stream.open(stream, p.settings.user_abort_check);
    ++p.scanner.top;
}

// Tokens and ignored characters both count towards the keyboard check, so that a file of
// nothing but ignored characters is checked as often as one of tokens.
void count_towards_check(Parser& p) {
    ScannerState& s = p.scanner;
    if (++s.check_counter <= TOKENS_PER_DOT) return;
    s.check_counter = 0;
    if (p.settings.user_abort_check) p.settings.user_abort_check(0);
}

void print_dot(ScannerState& s) {
    s.token_counter = 0;
    print_err(".");
    flush_err();
    if (++s.dot_counter > DOTS_PER_LINE) {
        s.dot_counter = 0;
        print_err("\n");
    }
}

void count_token(Parser& p) {
    ScannerState& s = p.scanner;
    if (s.counts_only) {
        ++s.tokens_counted;
        return;
    }
    count_towards_check(p);
    if (++s.token_counter <= TOKENS_PER_DOT) return;
    print_dot(s);
}

void count_ignored(Parser& p) {
    ScannerState& s = p.scanner;
    if (s.counts_only) {
        ++s.ignored_counted;
        return;
    }
    count_towards_check(p);
}

}  // namespace

void count_read_elsewhere(Parser& p, long long tokens, long long ignored) {
    ScannerState& s = p.scanner;
    // Each token counts towards a dot and towards the keyboard check, each ignored character
    // towards the check only; a dot comes with every 1001st token, a check with every 1001st count.
    for (long long left = tokens; left > 0;) {
        const long long until_dot = TOKENS_PER_DOT + 1 - s.token_counter;
        if (left < until_dot) {
            s.token_counter += static_cast<int>(left);
            break;
        }
        left -= until_dot;
        print_dot(s);
    }
    for (long long left = tokens + ignored; left > 0;) {
        const long long until_check = TOKENS_PER_DOT + 1 - s.check_counter;
        if (left < until_check) {
            s.check_counter += static_cast<int>(left);
            break;
        }
        left -= until_check;
        s.check_counter = 0;
        if (p.settings.user_abort_check) p.settings.user_abort_check(0);
    }
}

void scanner_error(Parser& p, const char* message) {
    if (p.scanner.top >= 0) {
        const SourceFile& file = p.scanner.file();
        print_err("Error in %s line %d\n", file.name.c_str(), file.line + 1);
        // On a terminal the line is shown with a caret where the text being read began.
        p.location.file_name = file.name;
        p.location.line = file.line;
        p.location.offset = p.scanner.token_start;
    } else {
        print_err("Error in %s line %d\n", p.token.file_name.c_str(), p.token.line + 1);
        p.location.offset = -1;
    }
    print_err("%s\n\n", message);
    show_source_line(p, true);
    exit_program(1);
}

void open_scene_file(Parser& p) {
    close_scene_file(p);
    const std::string& name = p.settings.input_file_name;
    // The name "-" is the standard input.
    std::FILE* stream = nullptr;
    if (name == "-") {
        const int fd = ::dup(STDIN_FILENO);
        stream = fd < 0 ? nullptr : ::fdopen(fd, "r");
    } else {
        stream = locate_file(name, "r", p.settings.library_paths).release();
    }
    if (!stream) {
        const int error = errno;
        print_err("Cannot open input file\n");
        print_err("%s: %s\n", name.c_str(), std::strerror(error));
        exit_program(1);
    }
    ScannerState& s = p.scanner;
    SourceFile& scene = s.files[0];
    scene.stream.open(stream, p.settings.user_abort_check);
    scene.name = name;
    scene.line = 0;
    scene.serial = ++s.next_serial;
    s.top = 0;
    // One scene is read per run, so starting the progress counters here starts them with the run.
    s.token_counter = 0;
    s.dot_counter = 10;
    s.check_counter = 0;
    p.token = Token{};
    p.token.file_name = name;
    s.token_file_serial = scene.serial;
    p.location.file_name = name;
    p.location.line = 0;
    reset_symbol_table(p);
    p.open_statements.clear();
}

void close_scene_file(Parser& p) {
    p.scanner.close_all_files();
    clear_symbol_table(p);
}

void push_back_token(Parser& p) {
    p.token.pushed_back = true;
}

void next_token(Parser& p) {
    Token& token = p.token;
    if (token.pushed_back) {
        token.pushed_back = false;
        return;
    }
    if (token.at_end) return;
    ScannerState& s = p.scanner;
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
        s.token_start = file.stream.offset() - (c == EOF ? 0 : 1);
        if (c == EOF) {
            if (s.top > 0) {  // back to the including file, whose line count continues
                file.stream.close();
                --s.top;
                continue;
            }
            start_text(p);
            end_text(p);
            set_token(p, TOKEN_END_OF_FILE, file);
            token.at_end = true;
            if (!s.counts_only) print_err("\n");  // ends the line of progress dots
            return;
        }
        start_text(p);
        switch (CHARS.kind[c]) {
            case CHAR_BLANK:
                break;
            case CHAR_IGNORED:
                count_ignored(p);
                break;
            case CHAR_PUNCTUATION:
                append_text(p, c);
                end_text(p);
                set_token(p, CHARS.punctuation[c], file);
                pending = token.id;
                break;
            case CHAR_SLASH: {
                const int next = file.stream.get();
                if (next == '/') {
                    skip_line_comment(file);
                } else if (next == '*') {
                    skip_block_comment(p, file);
                } else {
                    file.stream.unget(next);
                    append_text(p, c);
                    end_text(p);
                    set_token(p, TOKEN_SLASH, file);
                    pending = TOKEN_SLASH;
                }
                break;
            }
            case CHAR_QUOTE:
                read_string(p, file);
                set_token(p, TOKEN_STRING, file);
                pending = TOKEN_STRING;
                break;
            case CHAR_DIGIT:
                file.stream.unget(c);
                read_number(p, file);
                pending = TOKEN_FLOAT;
                break;
            case CHAR_LETTER:
                file.stream.unget(c);
                if (read_word(p, file)) pending = token.id;
                break;
            case CHAR_ILLEGAL:
                print_err("Error in %s line %d\n", file.name.c_str(), file.line + 1);
                print_err("Illegal character in input file, value is %02x\n", static_cast<unsigned>(c));
                break;
        }
        if (pending == TOKEN_INCLUDE) {
            open_include_file(p);
            pending = TOKEN_END_OF_FILE;
        }
    }
    count_token(p);
}

}  // namespace zeltra
