// An open C stream that closes itself.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace zeltra {

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The name that, opened for writing or appending, stands for the standard output.
inline constexpr const char* STANDARD_OUTPUT_NAME = "-";

// Opens a file with an fopen mode; empty when it cannot be opened. The name "-" opened for
// writing or appending is the standard output: each such stream is a copy of it of its own, so
// closing one leaves the standard output open, and reopening it for appending goes on writing
// there.
inline FilePtr open_stream(const char* name, const char* mode) {
    if (std::strcmp(name, STANDARD_OUTPUT_NAME) == 0 && (mode[0] == 'w' || mode[0] == 'a')) {
        const int fd = ::dup(STDOUT_FILENO);
        if (fd < 0) return nullptr;
        std::FILE* stream = ::fdopen(fd, mode);
        if (!stream) ::close(fd);
        return FilePtr(stream);
    }
    return FilePtr(std::fopen(name, mode));
}

}  // namespace zeltra
