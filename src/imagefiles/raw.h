// The raw format: three headerless files, name.r8, name.g8 and name.b8, each with one byte of
// its colour component per pixel, rows top first. An output format only; it can be read back to
// continue a render.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/file_handle.h"
#include "platform/file.h"

namespace zeltra {

class RawHandle final : public FileHandle {
  public:
    const char* default_name() const override { return "data"; }
    // Opens the three files, red first. The files hold no size: width and height stay those
    // given, in every mode.
    int open_file(const std::string& name, int& width, int& height, int buffer_size, int mode) override;
    // Width bytes to each file. Without a buffer size every file is flushed and reopened for
    // appending after each row.
    void write_line(std::span<const Colour> row, int row_number) override;
    // Rows read back are numbered from the handle's first row: the files cannot say which row
    // they start at, so a continued window is given its first row again by the same switches.
    int read_line(std::span<Colour> row, int& row_number) override;
    bool discard_partial_row() override;
    void close_file() override;
    int finish_file() override;

  private:
    [[noreturn]] void write_failed(int error);
    // Cuts the three files back to the rows that all of them hold whole.
    void cut_to_whole_rows() const;

    std::array<std::string, 3> names_;
    std::array<FilePtr, 3> files_;
    std::array<std::vector<char>, 3> buffers_;
    std::vector<std::uint8_t> row_bytes_;  // one row of one file
    int rows_read_ = 0;
};

}  // namespace zeltra
