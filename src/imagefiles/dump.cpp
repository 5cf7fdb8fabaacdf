/*
 * Stores pictures as a four-byte header and rows of one fixed length, and reads them back.
 * open_file sizes row_bytes_ from the width, and write_line, read_line and the cutting of damaged
 * files take the row length from it. To continue a file, open it for reading, call read_line until
 * it stops, drop a partial row if there is one, then open the same handle for appending.
 * read_dump_image works apart from the handle's state and loads a whole picture at once.
 */
#include "imagefiles/dump.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "base/locate_file.h"
#include "base/report.h"
#include "imagefiles/row_file.h"
#include "textures/image.h"

namespace zeltra {

namespace {

constexpr int DUMP_MAX_SIZE = 0xFFFF;
constexpr double BYTE_SCALE = 255.0;

// Low byte first on any machine: bytes 0x80, 0x02 give 128 + 2 * 256 = 640.
int read_u16(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8);
}

// Two bytes of row number and three per pixel, so width 4 takes 14 bytes. A negative width counts
// as 0, which keeps the cast from turning it into a huge size.
std::size_t row_size(int width) {
    return 2 + 3 * static_cast<std::size_t>(std::max(width, 0));
}

}  // namespace

int DumpHandle::open_file(const std::string& name, int& w, int& h, int size, int open_mode) {
    close_file();
    file_name = name;
    mode = open_mode;
    // The header holds the size in 16 bits each, and each row its number.
    if (open_mode == FILE_MODE_WRITE && (w < 0 || w > DUMP_MAX_SIZE || h < 0 || h > DUMP_MAX_SIZE)) return 0;
    const char* stream_mode = open_mode == FILE_MODE_READ ? "rb" : open_mode == FILE_MODE_WRITE ? "wb" : "ab";
    FilePtr file = open_stream(name.c_str(), stream_mode);
    if (!file || !allocate_row_buffer(buffer_, size)) {
        close_file();
        return 0;
    }
    buffer_size = size;
    if (open_mode == FILE_MODE_READ) {
        std::array<std::uint8_t, DUMP_HEADER_SIZE> header{};
        if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
            close_file();
            return 0;
        }
        complete_rows_end_ = DUMP_HEADER_SIZE;
        w = width = read_u16(&header[0]);
        h = height = read_u16(&header[2]);
    } else if (open_mode == FILE_MODE_WRITE) {
        const std::array<std::uint8_t, DUMP_HEADER_SIZE> header = {
            static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>((w >> 8) & 0xFF),
            static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>((h >> 8) & 0xFF)};
        width = w;
        height = h;
        if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() ||
            std::fflush(file.get()) != 0) {
            // The error is taken before the stream is closed, since closing may change errno. The
            // stream is still held by the local variable, so write_failed, which closes only
            // file_, would not close it.
            const int error = last_stream_error();
            file.reset();
            write_failed(error);
        }
    }
    try {
        // Appending sets no width above, so the row length comes from the width an earlier open of
        // this handle left.
        row_bytes_.assign(row_size(width), 0);
    } catch (const std::bad_alloc&) {
        close_file();
        return 0;
    }
    // Only a fully prepared stream becomes file_; after a failed open it stays null, and
    // write_line and read_line then do nothing.
    file_ = std::move(file);
    return 1;
}

void DumpHandle::write_line(std::span<const Colour> row, int row_number) {
    if (!file_) return;
    // The two number bytes vanish in the integer division: width 4 gives 14 / 3 = 4.
    const std::size_t w = row_bytes_.size() / 3;
    const std::size_t count = std::min(row.size(), w);
    row_bytes_[0] = static_cast<std::uint8_t>(row_number & 0xFF);
    row_bytes_[1] = static_cast<std::uint8_t>((row_number >> 8) & 0xFF);
    // A row shorter than the picture is padded with black, so that the file keeps its layout.
    std::fill(row_bytes_.begin() + 2, row_bytes_.end(), 0);
    for (std::size_t x = 0; x < count; ++x) {
        // With width 4, red fills bytes 2 to 5, green 6 to 9 and blue 10 to 13.
        row_bytes_[2 + x] = component_byte(row[x].red);
        row_bytes_[2 + w + x] = component_byte(row[x].green);
        row_bytes_[2 + 2 * w + x] = component_byte(row[x].blue);
    }
    if (std::fwrite(row_bytes_.data(), 1, row_bytes_.size(), file_.get()) != row_bytes_.size())
        write_failed(last_stream_error());
    // With a buffer size, rows may wait in the stream until it is flushed or closed.
    if (buffer_size != 0) return;
    if (std::fflush(file_.get()) != 0) write_failed(last_stream_error());
    // The new stream is opened before the old one is let go, so a failed reopen loses nothing.
    FilePtr reopened = open_stream(file_name.c_str(), "ab");
    if (!reopened) return;
    // Released from its owner so that the result of fclose can be checked.
    std::FILE* old = file_.release();
    file_ = std::move(reopened);
    if (std::fclose(old) != 0) write_failed(last_stream_error());
}

int DumpHandle::read_line(std::span<Colour> row, int& row_number) {
    if (!file_) return 0;
    const std::size_t got = std::fread(row_bytes_.data(), 1, row_bytes_.size(), file_.get());
    if (got == 0) return 0;
    // complete_rows_end_ is not advanced here, so it still marks where the partial row begins.
    if (got != row_bytes_.size()) return -1;
    const std::size_t w = row_bytes_.size() / 3;
    const std::size_t count = std::min(row.size(), w);
    for (std::size_t x = 0; x < count; ++x) {
        row[x].red = row_bytes_[2 + x] / BYTE_SCALE;
        row[x].green = row_bytes_[2 + w + x] / BYTE_SCALE;
        row[x].blue = row_bytes_[2 + 2 * w + x] / BYTE_SCALE;
    }
    row_number = read_u16(row_bytes_.data());
    // After three rows of width 4 this is 4 + 3 * 14 = 46.
    complete_rows_end_ += static_cast<long>(row_bytes_.size());
    return 1;
}

bool DumpHandle::discard_partial_row() {
    if (mode != FILE_MODE_READ) return false;
    close_file();
    std::error_code error;
    std::filesystem::resize_file(file_name, static_cast<std::uintmax_t>(complete_rows_end_), error);
    return !error;
}

void DumpHandle::read_image(Image& image, const std::string& name,
                            const std::vector<std::string>& library_paths) {
    read_dump_image(image, name, library_paths);
}

// Leaves the name, width, row length and complete_rows_end_ in place, because cutting the file and
// reopening it to append need them after the close.
void DumpHandle::close_file() {
    file_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

int DumpHandle::finish_file() {
    if (!file_) {
        close_file();
        return 0;
    }
    int error = 0;
    // ferror also catches a write that failed earlier, even if this flush succeeds. The first
    // error found is the one returned; errors on a file being read are ignored.
    if (mode != FILE_MODE_READ && (std::fflush(file_.get()) != 0 || std::ferror(file_.get())))
        error = last_stream_error();
    if (std::fclose(file_.release()) != 0 && error == 0 && mode != FILE_MODE_READ)
        error = last_stream_error();
    close_file();
    if (error != 0) cut_to_whole_rows();
    return error;
}

// Callers pass the error in because closing and cutting may overwrite errno. The file is closed
// before the cut so that no buffered bytes land after it.
void DumpHandle::write_failed(int error) {
    close_file();
    cut_to_whole_rows();
    fatal_close("Error writing output file %s: %s\n", file_name.c_str(), std::strerror(error));
}

void DumpHandle::cut_to_whole_rows() const {
    cut_file_to_rows(file_name, DUMP_HEADER_SIZE, row_bytes_.size());
}

void read_dump_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    FilePtr file = locate_file(name, "rb", library_paths);
    std::array<std::uint8_t, DUMP_HEADER_SIZE> header{};
    if (!file || std::fread(header.data(), 1, header.size(), file.get()) != header.size())
        fatal_close("Cannot open dump file %s\n", name.c_str());
    const int width = read_u16(&header[0]);
    const int height = read_u16(&header[2]);
    image.iwidth = width;
    image.iheight = height;
    image.width = width;
    image.height = height;
    image.colour_map_size = 0;
    image.colour_map.clear();
    try {
        image.rgb_lines.clear();
        // Each row starts empty and is filled only if the file holds it.
        image.rgb_lines.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        fatal("Cannot allocate memory for picture: %s\n", name.c_str());
    }
    const auto columns = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(row_size(width), 0);
    } catch (const std::bad_alloc&) {
        fatal_close("Cannot allocate memory for picture: %s\n", name.c_str());
    }
    // Rows may come in any order, and a repeated number replaces the earlier row.
    for (;;) {
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
        if (got == 0) break;
        if (got != bytes.size()) fatal_close("Error reading dump file %s\n", name.c_str());
        const int number = read_u16(bytes.data());
        // The number comes from two unsigned bytes and cannot be negative, so this one test keeps
        // the index below in range.
        if (number >= height)
            fatal_close("Dump file %s holds row %d of a picture %d rows high\n", name.c_str(), number,
                        height);
        ImageLine& line = image.rgb_lines[static_cast<std::size_t>(number)];
        try {
            line.red.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(columns));
            line.green.assign(bytes.begin() + 2 + static_cast<std::ptrdiff_t>(columns),
                              bytes.begin() + 2 + static_cast<std::ptrdiff_t>(2 * columns));
            line.blue.assign(bytes.begin() + 2 + static_cast<std::ptrdiff_t>(2 * columns), bytes.end());
        } catch (const std::bad_alloc&) {
            fatal_close("Cannot allocate memory for picture: %s\n", name.c_str());
        }
    }
}

}  // namespace zeltra
