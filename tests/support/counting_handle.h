// An output file handle that opens without a file, writes nowhere and counts how often it is
// closed, for tests of the ways a run ends.
#pragma once

#include <span>
#include <string>

#include "imagefiles/file_handle.h"

namespace zeltra::test {

class CountingHandle final : public FileHandle {
  public:
    explicit CountingHandle(int* closes) : closes_(closes) {}
    const char* default_name() const override { return "counted"; }
    int open_file(const std::string&, int&, int&, int, int) override { return 1; }
    void write_line(std::span<const Colour>, int) override {}
    int read_line(std::span<Colour>, int&) override { return 0; }
    void close_file() override { ++*closes_; }

  private:
    int* closes_;
};

}  // namespace zeltra::test
