// Captures what the program prints to its output and error streams during a test.
#pragma once

#include <cstdio>
#include <string>

#include "base/report.h"

namespace zeltra::test {

// Both streams go to temporary files for the life of the object. The text can be read between
// prints, because a read puts the position back at the end.
class ConsoleCapture {
  public:
    ConsoleCapture() : out_(std::tmpfile()), err_(std::tmpfile()) { set_console_streams(out_, err_); }
    ~ConsoleCapture() {
        set_console_streams(nullptr, nullptr);
        std::fclose(out_);
        std::fclose(err_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string out() const { return contents(out_); }
    std::string err() const { return contents(err_); }

  private:
    static std::string contents(std::FILE* file) {
        std::fflush(file);
        // The position is the length of the text so far, which holds only because the seek below
        // returns to the end after each read.
        long end = std::ftell(file);
        std::string text(static_cast<std::size_t>(end), '\0');
        std::rewind(file);
        std::size_t read = std::fread(text.data(), 1, text.size(), file);
        text.resize(read);
        std::fseek(file, 0, SEEK_END);
        return text;
    }
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace zeltra::test
