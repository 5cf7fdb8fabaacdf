/*
 * Sends printed text to the console streams or, while an OutputKeeper lives on the calling thread,
 * into that keeper for later replay through print_piece. Fatal errors take the same path and then
 * throw FatalExit, so the stack unwinds to whoever catches it. A DeferredClose holds back its
 * thread's fatal message and close handler, leaving both to be read through message() and owed().
 * The streams and the handler are shared by all threads, while capture and deferral belong to one.
 */
#include "base/report.h"

#include <atomic>
#include <cstdarg>
#include <string>
#include <utility>

namespace zeltra {

namespace {
std::FILE* g_out = nullptr;
std::FILE* g_err = nullptr;
void (*g_close_handler)() = nullptr;
// Per thread: closing is deferred (a DeferredClose lives), a fatal_close asked for it, and the
// message of the fatal error, kept for the thread that reports it.
thread_local bool t_close_deferred = false;
thread_local bool t_close_owed = false;
thread_local std::string t_deferred_message;
// What this thread prints is kept there instead, while one lives.
thread_local OutputKeeper* t_capture = nullptr;
// A progress line is on the error stream's current line.
std::atomic<bool> g_progress_shown{false};

// Back to the start of the line, and the line cleared.
constexpr const char* ERASE_LINE = "\r\033[K";

void take_progress_line_away() {
    // Testing and clearing the flag in one step lets only one of several printing threads erase
    // the line.
    if (g_progress_shown.exchange(false)) {
        std::fputs(ERASE_LINE, g_err ? g_err : stderr);
        std::fflush(g_err ? g_err : stderr);
    }
}

std::string formatted(const char* format, va_list args) {
    // Measuring uses up the argument list it is given, so it works on a copy and args stays fresh
    // for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // One byte more for the terminating zero: "abc" has length 3, is written into 4 bytes and is
    // cut back to 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void print_to(bool error_stream, const char* format, va_list args) {
    // Kept text has not reached the console, so the progress line stays.
    if (t_capture) {
        t_capture->keep(error_stream, formatted(format, args));
        return;
    }
    take_progress_line_away();
    std::vfprintf(error_stream ? err_stream() : out_stream(), format, args);
}

// The message of a fatal error: printed at once, or kept while closing is deferred.
void fatal_message(const char* format, va_list args) {
    if (!t_close_deferred) {
        print_to(true, format, args);
        return;
    }
    t_deferred_message += formatted(format, args);
}

}  // namespace

std::FILE* out_stream() {
    return g_out ? g_out : stdout;
}
std::FILE* err_stream() {
    return g_err ? g_err : stderr;
}

void set_console_streams(std::FILE* out, std::FILE* err) {
    g_out = out;
    g_err = err;
}

void print_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_to(false, format, args);
    va_end(args);
}

void print_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_to(true, format, args);
    va_end(args);
}

// Keepers nest by remembering the one before, so they must end in reverse order on the thread that
// made them. The clock is read at each keep and must outlive the keeper.
OutputKeeper::OutputKeeper(const long long* clock) : clock_(clock), previous_(t_capture) {
    t_capture = this;
}

OutputKeeper::~OutputKeeper() {
    t_capture = previous_;
}

void OutputKeeper::keep(bool error_stream, std::string text) {
    // Only neighbours with the same stream and mark are joined, which preserves the printed order:
    // out, err, out at one mark stays three pieces.
    if (!pieces_.empty() && pieces_.back().error_stream == error_stream && pieces_.back().mark == *clock_) {
        pieces_.back().text += text;
        return;
    }
    pieces_.push_back({error_stream, *clock_, std::move(text)});
}

std::vector<OutputKeeper::Piece> OutputKeeper::take() {
    return std::exchange(pieces_, {});
}

void print_piece(const OutputKeeper::Piece& piece) {
    // Passed as an argument, so a percent sign in the text is not read as a format.
    if (piece.error_stream)
        print_err("%s", piece.text.c_str());
    else
        print_out("%s", piece.text.c_str());
}

void flush_out() {
    if (!t_capture) std::fflush(out_stream());
}
void flush_err() {
    if (!t_capture) std::fflush(err_stream());
}

void show_progress_line(const std::string& text) {
    std::FILE* err = err_stream();
    std::fputs(ERASE_LINE, err);
    std::fputs(text.c_str(), err);
    std::fflush(err);
    g_progress_shown = true;
}

void clear_progress_line() {
    take_progress_line_away();
}

void exit_program(int status) {
    flush_out();
    flush_err();
    throw FatalExit{status};
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fatal_message(format, args);
    va_end(args);
    exit_program(1);
}

void fatal_close(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fatal_message(format, args);
    va_end(args);
    if (t_close_deferred)
        t_close_owed = true;
    else
        run_close_handler();
    exit_program(1);
}

void set_close_handler(void (*handler)()) {
    g_close_handler = handler;
}

void run_close_handler() {
    if (g_close_handler) g_close_handler();
}

DeferredClose::DeferredClose() {
    // A flag, not a count: when any DeferredClose on the thread ends, deferral ends.
    t_close_deferred = true;
    t_close_owed = false;
    t_deferred_message.clear();
}
DeferredClose::~DeferredClose() {
    t_close_deferred = false;
}
bool DeferredClose::owed() const {
    return t_close_owed;
}
std::string DeferredClose::message() const {
    return t_deferred_message;
}

}  // namespace zeltra
