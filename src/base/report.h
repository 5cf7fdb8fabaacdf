// The one reporting layer: every message of the program goes through here, so the exact
// texts, the stream they go to and the way the program ends live in one place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zeltra {

// Thrown to leave the program with a status; caught only in main (and by tests).
struct FatalExit {
    int status;
};

// The console streams. Tests may point them elsewhere; by default stdout and stderr.
std::FILE* out_stream();
std::FILE* err_stream();
void set_console_streams(std::FILE* out, std::FILE* err);

// Formatted text to the output stream and to the error stream.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flush_out();
void flush_err();

// A line of progress on the error stream (a terminal), rewritten in place by each call. Any other
// text printed to either console stream clears it first, so that a message never runs on from
// it; clear_progress_line takes it away for good at the end.
void show_progress_line(const std::string& text);
void clear_progress_line();

// While a value of this type lives on a thread, what that thread prints to either console stream
// is kept here, in order, instead of being printed: work done on a helper thread can then be shown
// later, by the thread that owns the console, woven in with its own output where it belongs. Each
// piece keeps the value *clock had when it was printed (the caller's measure of its progress).
class OutputKeeper {
  public:
    struct Piece {
        bool error_stream = false;
        long long mark = 0;
        std::string text;
    };
    explicit OutputKeeper(const long long* clock);
    ~OutputKeeper();
    OutputKeeper(const OutputKeeper&) = delete;
    OutputKeeper& operator=(const OutputKeeper&) = delete;

    void keep(bool error_stream, std::string text);
    // The pieces kept so far, in the order they were printed; the capture is left empty.
    std::vector<Piece> take();

  private:
    std::vector<Piece> pieces_;
    const long long* clock_;
    OutputKeeper* previous_;
};

// Prints a kept piece to the stream it was meant for.
void print_piece(const OutputKeeper::Piece& piece);

// Leaves the program with the given status (throws FatalExit).
[[noreturn]] void exit_program(int status);

// Prints the message to the error stream and exits with status 1, closing nothing.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the message to the error stream, runs the close handler (the driver's close_all, which
// closes the display and the output file) and exits with status 1: the shape of rendering and
// image-file errors.
[[noreturn]] void fatal_close(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What fatal_close runs before leaving; the driver installs close_all once at start-up.
void set_close_handler(void (*handler)());
// Runs the close handler (when one is installed).
void run_close_handler();

// While a value of this type lives on a thread, fatal and fatal_close on that thread keep their
// message and leave without closing: a rendering thread must not close the output while the
// thread that writes it goes on, and when several threads fail at once the message is to be
// printed once. The thread that catches the error prints message() and closes when owed().
class DeferredClose {
  public:
    DeferredClose();
    ~DeferredClose();
    DeferredClose(const DeferredClose&) = delete;
    DeferredClose& operator=(const DeferredClose&) = delete;
    bool owed() const;
    std::string message() const;
};

}  // namespace zeltra
