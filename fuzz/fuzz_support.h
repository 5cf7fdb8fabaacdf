// What every harness shares: a scratch folder of its own where each input is written as a file
// (the readers under test take file names), and console streams that lead nowhere.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/report.h"

namespace zeltra::fuzz {

// A folder made for this process under /dev/shm (or the system's temporary folder), removed
// when the process ends normally.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base)) base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "zeltra-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes the bytes as the named file of the folder (replacing it) and gives its path.
    std::string write(const char* name, const std::uint8_t* data, std::size_t size) const {
        const std::string file = path_ + "/" + name;
        std::FILE* stream = std::fopen(file.c_str(), "wb");
        if (!stream || std::fwrite(data, 1, size, stream) != size || std::fclose(stream) != 0) {
            std::perror(file.c_str());
            std::abort();
        }
        return file;
    }

  private:
    std::string path_;
};

// The folder of this process, made on first use.
inline const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

// Everything the program prints goes to /dev/null: messages are not what is being tested, and
// printing them would slow every run down.
inline void silence_console() {
    static std::FILE* null_stream = std::fopen("/dev/null", "w");
    if (!null_stream) {
        std::perror("/dev/null");
        std::abort();
    }
    set_console_streams(null_stream, null_stream);
}

}  // namespace zeltra::fuzz
