// The Targa format: the output handle that writes uncompressed 24-bit pictures row by row and
// reads them back to continue a render, and the reader that loads Targa pictures of every
// common kind for image maps and height fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/file_handle.h"
#include "platform/file.h"

namespace zeltra {

struct Image;

inline constexpr int TARGA_HEADER_SIZE = 18;

class TargaHandle final : public FileHandle {
  public:
    const char* default_name() const override { return "data.tga"; }
    // Reading takes the size from the header; writing writes the header (with the window's first
    // line as the y origin) and flushes it, so that a file that cannot take it fails at once;
    // appending writes nothing. Every mode stores the buffer size given.
    int open_file(const std::string& name, int& width, int& height, int buffer_size, int mode) override;
    // Blue, green and red bytes per pixel. Without a buffer size each row is flushed and the file
    // reopened for appending, so every finished row is on disk.
    void write_line(std::span<const Colour> row, int row_number) override;
    // Rows read back are numbered from 0 in file order.
    int read_line(std::span<Colour> row, int& row_number) override;
    bool discard_partial_row() override;
    void read_image(Image& image, const std::string& name,
                    const std::vector<std::string>& library_paths) override;
    void close_file() override;
    int finish_file() override;
    long long complete_size() const override;

  private:
    // Ends the run after a write, flush or close of the picture failed with the given errno.
    [[noreturn]] void write_failed(int error);
    // Cuts a closed picture file back to the end of its last whole row; a row only partly written
    // would otherwise be taken for a damaged file when the picture is continued.
    void cut_to_whole_rows() const;

    // The stream's buffer while open (buffer_size bytes, when not 0); declared before the stream so
    // that it outlives it.
    std::vector<char> buffer_;
    FilePtr file_;
    std::vector<std::uint8_t> row_bytes_;  // one row of file bytes, sized at open
    int rows_read_ = 0;                    // rows read back since open
    long complete_rows_end_ = 0;           // file offset after the header and the rows read back
    int file_first_row_ = 0;               // the picture row the file's first row is
};

// Loads a Targa picture found along the library paths into the image: colour-mapped, true
// colour or grey, uncompressed or run-length encoded, 8, 16, 24 or 32 bits per pixel, stored top
// or bottom first. Image row 0 is always the top. Every error is fatal.
void read_targa_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths);

}  // namespace zeltra
