// Runs code that must stop the program and returns what it wrote to the error stream, with the
// exit status it asked for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/report.h"

namespace zeltra::test {

struct FatalResult {
    int status = -1;  // -1 when the code returned instead of stopping
    std::string err;
};

// The stream is held in memory, so that the message is caught also where the code under test
// has made files unwritable (a file-size limit, a full disk).
template <typename F>
FatalResult capture_fatal(F f) {
    FatalResult result;
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* err = ::open_memstream(&text, &length);
    set_console_streams(nullptr, err);
    try {
        f();
    } catch (const FatalExit& e) {
        result.status = e.status;
    }
    set_console_streams(nullptr, nullptr);
    std::fclose(err);
    result.err.assign(text, length);
    std::free(text);
    return result;
}

}  // namespace zeltra::test
