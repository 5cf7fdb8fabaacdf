// An open C stream that closes itself.
#pragma once

#include <cstdio>
#include <memory>

namespace zeltra {

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file with an fopen mode; empty when it cannot be opened.
inline FilePtr open_stream(const char* name, const char* mode) {
    return FilePtr(std::fopen(name, mode));
}

}  // namespace zeltra
