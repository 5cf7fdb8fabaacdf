// Runs code that must stop the program and returns what it wrote to the error stream, with the
// exit status it asked for.
#pragma once

#include <cstdio>
#include <string>

#include "base/report.h"

namespace zeltra::test {

struct FatalResult {
    int status = -1;  // -1 when the code returned instead of stopping
    std::string err;
};

template <typename F>
FatalResult capture_fatal(F f) {
    FatalResult result;
    std::FILE* err = std::tmpfile();
    set_console_streams(nullptr, err);
    try {
        f();
    } catch (const FatalExit& e) {
        result.status = e.status;
    }
    set_console_streams(nullptr, nullptr);
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;) result.err.push_back(static_cast<char>(c));
    std::fclose(err);
    return result;
}

}  // namespace zeltra::test
