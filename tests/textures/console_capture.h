// Points the console streams at temporary files for the life of the object, so a test can read
// back exactly what a function printed.
#pragma once

#include <cstdio>
#include <string>

#include "driver/report.h"

namespace zeltra::test {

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

    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

  private:
    static std::string read(std::FILE* f) {
        std::fflush(f);
        std::string text;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace zeltra::test
