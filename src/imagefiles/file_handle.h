// Output image files: one handle kind per format (Targa, PNG, dump, raw), all used through FileHandle,
// and the factory that makes the handle for an output format letter.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "geometry/colour.h"

namespace zeltra {

struct Image;

// Modes of open_file.
inline constexpr int FILE_MODE_READ = 0;
inline constexpr int FILE_MODE_WRITE = 1;
inline constexpr int FILE_MODE_APPEND = 2;

class FileHandle {
  public:
    virtual ~FileHandle() = default;

    // The format's file name when none is given.
    virtual const char* default_name() const = 0;
    // Opens the named file in a mode above; reading takes the picture size from the file into width
    // and height. Returns 1 on success, 0 on failure (no message). A new file whose header cannot
    // be written ends the run as a failed write_line does.
    virtual int open_file(const std::string& name, int& width, int& height, int buffer_size, int mode) = 0;
    // Writes one row of width colours (already clamped to [0, 1]). A write that fails ends the run
    // through fatal_close, naming the file and the system's reason, with the file closed first and
    // cut back to its last whole row so that it can still be continued.
    virtual void write_line(std::span<const Colour> row, int row_number) = 0;
    // Reads one row back: 1 a row was read, 0 end of file before a row, -1 an error.
    virtual int read_line(std::span<Colour> row, int& row_number) = 0;
    // After read_line gave -1: closes the file and cuts it back to the end of the last complete row,
    // so that appending continues cleanly. False when it cannot (a format without this ability).
    virtual bool discard_partial_row() { return false; }
    // Loads a picture of this format, found by its name or along the library paths, into an
    // image; a format without a reader leaves it empty.
    virtual void read_image(Image&, const std::string& /*name*/,
                            const std::vector<std::string>& /*library_paths*/) {}
    // Closes the file if it is open; closing twice is harmless.
    virtual void close_file() = 0;
    // Closes the file as close_file does, telling whether everything written reached it: 0, or the
    // errno of the flush or close that failed (the file is then cut back to its last whole row).
    virtual int finish_file() {
        close_file();
        return 0;
    }
    // The bytes a file of this format takes when it holds the whole picture its header describes
    // (from the file's first row on); 0 when the format cannot say.
    virtual long long complete_size() const { return 0; }

    std::string file_name;
    int mode = FILE_MODE_READ;
    int width = 0;
    int height = 0;
    int buffer_size = 0;
    // The picture row a new file starts at (the window's first row); formats that store it write it
    // into their header. Set before open_file.
    int first_row = 0;
    // The picture row after the window's last row, or -1 for the picture's bottom; formats whose
    // files must hold every row they announce size their pictures by it. Set before open_file.
    int last_row = -1;
};

// The handle for an output format letter: 't' or 'T' Targa, 'p' or 'P' PNG, 'd', 'D' or '\0' dump,
// 'r' or 'R' raw.
// Any other letter prints "Unrecognized output file format %c\n" and gives none; so does a handle
// that cannot be allocated, after "Cannot allocate memory for output file handle\n".
std::unique_ptr<FileHandle> create_output_handle(char type);

std::unique_ptr<FileHandle> new_targa_handle();
std::unique_ptr<FileHandle> new_png_handle();
std::unique_ptr<FileHandle> new_dump_handle();
std::unique_ptr<FileHandle> new_raw_handle();

}  // namespace zeltra
