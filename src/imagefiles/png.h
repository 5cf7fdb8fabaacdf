// The PNG format: the output handle that writes 8-bit RGB pictures row by row, each row on disk as
// soon as it is written, and reads them back to continue a render; and the reader that loads PNG
// pictures of every kind (grey, palette, true colour, with or without alpha, 1 to 16 bits) for
// image maps and height fields.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imagefiles/file_handle.h"

namespace zeltra {

struct Image;
class PngWriter;
struct PngReader;

class PngHandle final : public FileHandle {
  public:
    PngHandle();
    ~PngHandle() override;
    PngHandle(const PngHandle&) = delete;
    PngHandle& operator=(const PngHandle&) = delete;

    const char* default_name() const override { return "data.png"; }
    // Writing starts a picture of the window's rows (first_row up to last_row); a window that is
    // not the whole picture is recorded in the file, so that continuing it knows the picture's
    // size. Reading takes the picture size from the file. Appending (after reading) writes a new
    // file holding the rows read back and goes on after them; it replaces the old file only once
    // those rows are on disk.
    int open_file(const std::string& name, int& width, int& height, int buffer_size, int mode) override;
    // Without a buffer size every row is flushed to disk as it is written, so an interrupted file
    // keeps every finished row (and lacks only the picture's end).
    void write_line(std::span<const Colour> row, int row_number) override;
    // Rows read back are numbered from the window's first row. The end of an interrupted file is
    // an end of file before a row (0); a damaged one gives -1 once its readable rows are read.
    int read_line(std::span<Colour> row, int& row_number) override;
    // Continuing keeps only the rows read back, so a damaged file needs nothing cut.
    bool discard_partial_row() override;
    void read_image(Image& image, const std::string& name,
                    const std::vector<std::string>& library_paths) override;
    void close_file() override;
    // When every row of the picture was written, the picture's end goes to the file too.
    int finish_file() override;
    // After reading: the file's size when it holds its end (every row was written), else 0, as
    // the size of an unfinished PNG says nothing of what the finished one would take.
    long long complete_size() const override { return complete_size_; }

  private:
    [[noreturn]] void write_failed(int error);
    // Writes one row of bytes through the writer, flushing it when no buffer was asked for.
    void put_row(const std::uint8_t* bytes);

    std::unique_ptr<PngWriter> writer_;
    std::unique_ptr<PngReader> reader_;
    std::vector<std::uint8_t> row_bytes_;
    int file_rows_ = 0;  // rows the file's picture holds (the window's rows)
    int rows_done_ = 0;  // rows written, or read back, since the file was opened
    long long complete_size_ = 0;
};

// Loads a PNG picture found along the library paths into the image: palette pictures keep their
// palette as the colour map (with transparency as filter), every other kind becomes 8-bit true
// colour (16-bit samples scaled, grey repeated, alpha dropped). Image row 0 is the top. Every
// error is fatal: a missing file, a file that ends early, damaged data.
void read_png_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths);

// The same for a height field, except that a 16-bit grey picture keeps its 16 bits: the high
// byte as red (and blue), the low byte as green, which is how a true-colour picture gives a
// height field its heights.
void read_png_height_image(Image& image, const std::string& name,
                           const std::vector<std::string>& library_paths);

}  // namespace zeltra
