// The scanner of the scene language: turns the scene file and its include files into tokens,
// one at a time, with one token of look-ahead. Words that are not reserved become identifiers
// through the symbol table.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeltra {

class Parser;

// The token just read (the parser's current token). Every field stays unchanged until the next
// next_token() that reads.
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

// The keyboard check given a chance every 1001 tokens and ignored characters, and after every
// megabyte read from a file, so that a file that yields no tokens (endless NUL bytes, a comment
// or blanks without end) can be stopped as well. Its argument says whether
// statistics are printed when the run is ended. Without one, nothing is checked.
using UserAbortCheck = void (*)(int print_statistics);

// The scene file plus at most this many nested include files.
inline constexpr int MAX_INCLUDE_DEPTH = 10;
// A word, number or string holds at most 39 characters: 40 with the terminator.
inline constexpr int TOKEN_TEXT_CAPACITY = 40;

// A file read one character at a time through its own buffer. Only the character just read can
// be given back, which is all the scanner ever needs. The check, when given, is called after
// every megabyte read, whatever the characters are. A stream may also read a piece of text held
// in memory (a part of a file read ahead), as if it were the file from that place on.
class SourceStream {
  public:
    void open(std::FILE* file, UserAbortCheck check = nullptr);
    // The size bytes at text (which must outlive the reading), standing at offset in their file.
    void open_text(const unsigned char* text, std::size_t size, long long offset);
    void close() { file_.reset(); }
    int get() { return pos_ < end_ ? data_[pos_++] : refill(); }
    // Gives back the character the last get() returned; the end of the stream stays the end.
    void unget(int c) {
        if (c != EOF) --pos_;
    }
    // Bytes taken from the file so far (what get() has returned and not given back).
    long long offset() const { return consumed_ + static_cast<long long>(pos_); }
    // The characters get() will return next that are already in the buffer, for a scanner that
    // reads a run of them at once; skip(n) then takes n of them (n at most the count given).
    const unsigned char* buffered(std::size_t& count) const {
        count = end_ - pos_;
        return data_ + pos_;
    }
    void skip(std::size_t n) { pos_ += n; }
    // Reads on until at least wanted characters are buffered or the file ends; returns how many
    // are buffered (as buffered() then gives them). The buffer grows to hold them.
    std::size_t read_ahead(std::size_t wanted);
    // The size characters before the current place (taken with skip, and given here again as they
    // were) are read again next.
    void give_back(const unsigned char* text, std::size_t size);
    // Whether the stream reads a regular file, which nothing but its own reading changes.
    bool reads_regular_file() const { return regular_file_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    int refill();
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<unsigned char> buffer_;
    const unsigned char* data_ = nullptr;  // the buffer's bytes, or the text being read
    std::size_t pos_ = 0, end_ = 0;
    long long consumed_ = 0;  // bytes of the file before the buffer's first
    bool at_eof_ = false;
    bool regular_file_ = false;
    UserAbortCheck check_ = nullptr;
    int refills_ = 0;
};

struct SourceFile {
    SourceStream stream;
    std::string name;
    int line = 0;
    int serial = 0;  // tells one opening from another, so a token copies its file name only on a change
};

// Everything the scanner keeps between tokens: the stack of open files, the text of the token
// being read and the progress counters.
struct ScannerState {
    std::array<SourceFile, MAX_INCLUDE_DEPTH + 1> files;
    int top = -1;  // index of the file being read; -1 when none is open
    int next_serial = 0;
    int token_file_serial = -1;  // the file the current token's file name was copied from
    std::array<char, TOKEN_TEXT_CAPACITY> text{};
    int text_length = 0;
    int token_counter = 0;
    int dot_counter = 10;
    int check_counter = 0;       // tokens and ignored characters since the last keyboard check
    long long token_start = -1;  // offset in its file of the token being read
    // A parser of a part of a scene read apart shows no progress and polls no keyboard: it counts
    // its tokens and ignored characters, and the parser of the whole scene counts them for it
    // (count_read_elsewhere) when it takes the part's objects over.
    bool counts_only = false;
    long long tokens_counted = 0;
    long long ignored_counted = 0;

    SourceFile& file() { return files[top]; }
    void close_all_files() {
        for (; top >= 0; --top) files[top].stream.close();
    }
};

// Opens the parser's scene file (by name, then along its library paths) as the bottom of the file
// stack and sets up a fresh symbol table. Exits with "Cannot open input file" when it cannot be
// opened.
void open_scene_file(Parser& p);

// Makes the parser's current token describe the next token. Include directives are handled here.
void next_token(Parser& p);

// The next next_token() delivers the current token again (one token only).
void push_back_token(Parser& p);

// Counts tokens and ignored characters read by a parser of a part of this scene as if this
// parser had read them there: the progress dots they are owed are printed and the keyboard is
// checked as often as reading them here would have.
void count_read_elsewhere(Parser& p, long long tokens, long long ignored);

// Frees the symbol names and closes every file still open.
void close_scene_file(Parser& p);

// Prints a scanner error ("Error in %s line %d\n", the message, "\n\n") for the file being read
// and exits with status 1.
[[noreturn]] void scanner_error(Parser& p, const char* message);

// The value of a decimal number of at most 15 digits with a power of ten up to 22 either way
// (such as "0.653904", "12." or "1.5e-3"), exactly as a correctly rounding conversion gives it:
// false, and value unchanged, for any other text, which the caller converts the general way.
bool convert_short_decimal(std::string_view text, double& value);

}  // namespace zeltra
