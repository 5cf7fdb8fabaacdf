// The dump format: a header of width and height, then rows that each carry their row number and
// their red, green and blue bytes as three runs. The output handle writes and reads it back to
// continue a render; the reader loads dump pictures for maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/file_handle.h"
#include "platform/file.h"

namespace zeltra {

struct Image;

inline constexpr int DUMP_HEADER_SIZE = 4;

class DumpHandle final : public FileHandle {
  public:
    const char* default_name() const override { return "data.dis"; }
    // Reading takes the size from the header; writing writes it and flushes it, so that a file
    // that cannot take it fails at once; appending writes nothing.
    int open_file(const std::string& name, int& width, int& height, int buffer_size, int mode) override;
    // The row number, then the red, green and blue bytes of the row. Without a buffer size each
    // row is flushed and the file reopened for appending, so every finished row is on disk.
    void write_line(std::span<const Colour> row, int row_number) override;
    // Rows read back carry the numbers they were written with.
    int read_line(std::span<Colour> row, int& row_number) override;
    bool discard_partial_row() override;
    void read_image(Image& image, const std::string& name,
                    const std::vector<std::string>& library_paths) override;
    void close_file() override;
    int finish_file() override;

  private:
    [[noreturn]] void write_failed(int error);
    void cut_to_whole_rows() const;

    FilePtr file_;
    std::vector<char> buffer_;
    std::vector<std::uint8_t> row_bytes_;  // one row as stored, number included
    long complete_rows_end_ = 0;           // file offset after the header and the rows read back
};

// Loads a dump picture found along the library paths into a true-colour image; each row goes to
// the picture row it names, and rows the file lacks are left empty (they show black). A row
// numbered beyond the picture's height, or a file that ends inside a row, ends the run.
void read_dump_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths);

}  // namespace zeltra
