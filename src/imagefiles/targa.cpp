#include "imagefiles/targa.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/locate_file.h"
#include "base/report.h"
#include "textures/image.h"

namespace zeltra {

namespace {

// Header fields of the pictures this program writes.
constexpr std::uint8_t TARGA_TRUE_COLOUR = 2;
constexpr std::uint8_t TARGA_BITS_PER_PIXEL = 24;
constexpr std::uint8_t TARGA_TOP_FIRST = 0x20;
constexpr int TARGA_BYTES_PER_PIXEL = 3;
constexpr int TARGA_MAX_SIZE = 0xFFFF;
constexpr double BYTE_SCALE = 255.0;

// Image types the reader knows; 9 and 10 are the run-length encoded forms of 1 and 2.
constexpr int TARGA_MAPPED = 1;
constexpr int TARGA_GREY = 3;
constexpr int TARGA_RLE_MAPPED = 9;
constexpr int TARGA_RLE_TRUE_COLOUR = 10;
// A colour index is one byte, so a map always has room for every index.
constexpr std::size_t COLOUR_INDEX_COUNT = 256;

// floor(c * 255); a value outside [0, 1] (or not a number) is held at the nearer end.
std::uint8_t file_byte(double component) {
    if (!(component > 0.0)) return 0;
    if (component >= 1.0) return 255;
    return static_cast<std::uint8_t>(std::floor(component * BYTE_SCALE));
}

int read_u16(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8);
}

// Allocates the caller's buffer of the given size; false when the memory is not there.
bool allocate_buffer(std::vector<char>& buffer, int size) {
    buffer.clear();
    if (size == 0) return true;
    try {
        buffer.assign(static_cast<std::size_t>(size < 0 ? -size : size), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// One decoded pixel or colour-map entry, 0..255 each.
struct Texel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Decodes a pixel of one to four bytes: grey, 5-5-5 with a top alpha bit, blue-green-red, or
// blue-green-red-alpha.
Texel decode_texel(const std::uint8_t* p, int size) {
    Texel t;
    switch (size) {
        case 1:
            t.red = t.green = t.blue = p[0];
            break;
        case 2: {
            const int lo = p[0], hi = p[1];
            t.red = static_cast<std::uint8_t>(((hi >> 2) & 0x1F) << 3);
            t.green = static_cast<std::uint8_t>((((hi & 3) << 3) | (lo >> 5)) << 3);
            t.blue = static_cast<std::uint8_t>((lo & 0x1F) << 3);
            t.alpha = (hi & 0x80) ? 255 : 0;
            break;
        }
        case 3:
            t.blue = p[0];
            t.green = p[1];
            t.red = p[2];
            break;
        default:
            t.blue = p[0];
            t.green = p[1];
            t.red = p[2];
            t.alpha = p[3];
            break;
    }
    return t;
}

// The errno a failed stream call left, or a general input/output error when it left none.
int stream_error() {
    return errno != 0 ? errno : EIO;
}

bool valid_texel_size(int size) {
    return size >= 1 && size <= 4;
}

// Reads the picture data of one file, uncompressed or in run-length packets that may run on
// across row ends. Any short read is the premature end of the file.
class TargaPixelSource {
  public:
    TargaPixelSource(std::FILE* file, const std::string& name, int pixel_size, bool run_length)
        : file_(file), name_(name), size_(pixel_size), run_length_(run_length) {}

    const std::uint8_t* next() {
        if (!run_length_) {
            read_pixel();
            return pixel_.data();
        }
        if (remaining_ == 0) {
            const int header = std::fgetc(file_);
            if (header == EOF) premature_end();
            repeat_ = (header & 0x80) != 0;
            remaining_ = (header & 0x7F) + 1;
            if (repeat_) read_pixel();
        }
        if (!repeat_) read_pixel();
        --remaining_;
        return pixel_.data();
    }

  private:
    void read_pixel() {
        if (std::fread(pixel_.data(), 1, static_cast<std::size_t>(size_), file_) !=
            static_cast<std::size_t>(size_))
            premature_end();
    }
    [[noreturn]] void premature_end() { fatal_close("Premature EOF in image file: %s\n", name_.c_str()); }

    std::FILE* file_;
    const std::string& name_;
    int size_;
    bool run_length_;
    std::array<std::uint8_t, 4> pixel_{};
    int remaining_ = 0;  // pixels left in the current packet
    bool repeat_ = false;
};

}  // namespace

int TargaHandle::open_file(const std::string& name, int& w, int& h, int size, int open_mode) {
    close_file();
    file_name = name;
    mode = open_mode;
    rows_read_ = 0;
    file_first_row_ = 0;
    // The header holds the size in 16 bits each; a larger (or negative) size would be written as
    // another one, so such a picture is refused before any file is made.
    if (open_mode == FILE_MODE_WRITE && (w < 0 || w > TARGA_MAX_SIZE || h < 0 || h > TARGA_MAX_SIZE))
        return 0;
    const char* stream_mode = open_mode == FILE_MODE_READ ? "rb" : open_mode == FILE_MODE_WRITE ? "wb" : "ab";
    FilePtr file = open_stream(name.c_str(), stream_mode);
    if (!file || !allocate_buffer(buffer_, size)) {
        close_file();
        return 0;
    }
    buffer_size = size;
    // The stream writes through the buffer asked for, so rows go to the file a buffer at a time.
    if (!buffer_.empty() && std::setvbuf(file.get(), buffer_.data(), _IOFBF, buffer_.size()) != 0) {
        close_file();
        return 0;
    }
    if (open_mode == FILE_MODE_READ) {
        std::array<std::uint8_t, TARGA_HEADER_SIZE> header{};
        if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
            close_file();
            return 0;
        }
        complete_rows_end_ = TARGA_HEADER_SIZE;
        w = width = read_u16(&header[12]);
        h = height = read_u16(&header[14]);
        // The file's first row is the window's first row when it was created (its y origin), so
        // rows read back are numbered from there and a window that starts below the top is
        // continued after its own rows rather than after as many rows from the top.
        rows_read_ = file_first_row_ = read_u16(&header[10]);
    } else if (open_mode == FILE_MODE_WRITE) {
        const int y_origin = first_row;
        const std::array<std::uint8_t, TARGA_HEADER_SIZE> header = {
            0,
            0,
            TARGA_TRUE_COLOUR,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(y_origin & 0xFF),
            static_cast<std::uint8_t>((y_origin >> 8) & 0xFF),
            static_cast<std::uint8_t>(w & 0xFF),
            static_cast<std::uint8_t>((w >> 8) & 0xFF),
            static_cast<std::uint8_t>(h & 0xFF),
            static_cast<std::uint8_t>((h >> 8) & 0xFF),
            TARGA_BITS_PER_PIXEL,
            TARGA_TOP_FIRST};
        width = w;
        height = h;
        file_first_row_ = y_origin;
        if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() ||
            std::fflush(file.get()) != 0) {
            const int error = stream_error();
            file.reset();
            write_failed(error);
        }
    }
    try {
        row_bytes_.assign(static_cast<std::size_t>(width > 0 ? width : 0) * TARGA_BYTES_PER_PIXEL, 0);
    } catch (const std::bad_alloc&) {
        close_file();
        return 0;
    }
    file_ = std::move(file);
    return 1;
}

void TargaHandle::write_line(std::span<const Colour> row, int) {
    if (!file_) return;
    const std::size_t count = std::min(row.size(), row_bytes_.size() / TARGA_BYTES_PER_PIXEL);
    for (std::size_t x = 0; x < count; ++x) {
        row_bytes_[3 * x] = file_byte(row[x].blue);
        row_bytes_[3 * x + 1] = file_byte(row[x].green);
        row_bytes_[3 * x + 2] = file_byte(row[x].red);
    }
    // A row shorter than the picture still takes its full width in the file, padded with black,
    // so that later rows stay in their places.
    std::fill(row_bytes_.begin() + static_cast<std::ptrdiff_t>(3 * count), row_bytes_.end(), 0);
    if (std::fwrite(row_bytes_.data(), 1, row_bytes_.size(), file_.get()) != row_bytes_.size())
        write_failed(stream_error());
    if (buffer_size != 0) return;
    if (std::fflush(file_.get()) != 0) write_failed(stream_error());
    // The new stream is opened before the old one is let go, so a failed reopen loses nothing:
    // the rows are flushed already and writing goes on through the old stream.
    FilePtr reopened = open_stream(file_name.c_str(), "ab");
    if (!reopened) return;
    std::FILE* old = file_.release();
    file_ = std::move(reopened);
    if (std::fclose(old) != 0) write_failed(stream_error());
}

int TargaHandle::read_line(std::span<Colour> row, int& row_number) {
    // A picture without columns has no rows to read back.
    if (!file_ || row_bytes_.empty()) return 0;
    const std::size_t got = std::fread(row_bytes_.data(), 1, row_bytes_.size(), file_.get());
    if (got == 0) return 0;
    if (got != row_bytes_.size()) return -1;
    const std::size_t count = std::min(row.size(), row_bytes_.size() / TARGA_BYTES_PER_PIXEL);
    for (std::size_t x = 0; x < count; ++x) {
        row[x].red = row_bytes_[3 * x + 2] / BYTE_SCALE;
        row[x].green = row_bytes_[3 * x + 1] / BYTE_SCALE;
        row[x].blue = row_bytes_[3 * x] / BYTE_SCALE;
    }
    row_number = rows_read_++;
    complete_rows_end_ += static_cast<long>(row_bytes_.size());
    return 1;
}

bool TargaHandle::discard_partial_row() {
    if (mode != FILE_MODE_READ) return false;
    close_file();
    std::error_code error;
    std::filesystem::resize_file(file_name, static_cast<std::uintmax_t>(complete_rows_end_), error);
    return !error;
}

void TargaHandle::read_image(Image& image, const std::string& name,
                             const std::vector<std::string>& library_paths) {
    read_targa_image(image, name, library_paths);
}

void TargaHandle::close_file() {
    file_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

int TargaHandle::finish_file() {
    if (!file_) {
        close_file();
        return 0;
    }
    // Whatever the stream still holds goes to the file now; a write that failed earlier without
    // being noticed leaves the stream's error mark.
    int error = 0;
    if (mode != FILE_MODE_READ && (std::fflush(file_.get()) != 0 || std::ferror(file_.get())))
        error = stream_error();
    if (std::fclose(file_.release()) != 0 && error == 0 && mode != FILE_MODE_READ) error = stream_error();
    close_file();
    if (error != 0) cut_to_whole_rows();
    return error;
}

long long TargaHandle::complete_size() const {
    const long long rows = std::max(height - file_first_row_, 0);
    return TARGA_HEADER_SIZE + rows * static_cast<long long>(row_bytes_.size());
}

void TargaHandle::write_failed(int error) {
    // The stream's own close would fail the same way, and its message would add nothing.
    close_file();
    cut_to_whole_rows();
    fatal_close("Error writing output file %s: %s\n", file_name.c_str(), std::strerror(error));
}

void TargaHandle::cut_to_whole_rows() const {
    namespace fs = std::filesystem;
    std::error_code error;
    // Only a regular file can be cut; a device or a pipe keeps what it was given.
    if (row_bytes_.empty() || !fs::is_regular_file(file_name, error)) return;
    const std::uintmax_t size = fs::file_size(file_name, error);
    if (error || size <= static_cast<std::uintmax_t>(TARGA_HEADER_SIZE)) return;
    const std::uintmax_t row = row_bytes_.size();
    const std::uintmax_t whole = TARGA_HEADER_SIZE + (size - TARGA_HEADER_SIZE) / row * row;
    if (whole != size) fs::resize_file(file_name, whole, error);
}

void read_targa_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    FilePtr file = locate_file(name, "rb", library_paths);
    if (!file) fatal_close("Cannot open Targa file %s\n", name.c_str());
    std::array<std::uint8_t, TARGA_HEADER_SIZE> header{};
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size())
        fatal_close("Error reading header of Targa image: %s\n", name.c_str());

    const int id_length = header[0];
    const int type = header[2];
    const int map_length = read_u16(&header[5]);
    const int map_entry_size = header[7] / 8;
    const int width = read_u16(&header[12]);
    const int height = read_u16(&header[14]);
    const int pixel_size = header[16] / 8;
    const bool top_first = (header[17] & TARGA_TOP_FIRST) != 0;

    bool run_length = false;
    switch (type) {
        case TARGA_MAPPED:
        case TARGA_TRUE_COLOUR:
        case TARGA_GREY:
            break;
        case TARGA_RLE_MAPPED:
        case TARGA_RLE_TRUE_COLOUR:
            run_length = true;
            break;
        default:
            fatal_close("Image file %s is an unsupported Targa type: %d\n", name.c_str(), type);
    }

    image.iwidth = width;
    image.iheight = height;
    image.width = width;
    image.height = height;
    image.colour_map_size = map_length;

    if (id_length != 0) {
        std::array<std::uint8_t, 255> id{};
        if (std::fread(id.data(), 1, static_cast<std::size_t>(id_length), file.get()) !=
            static_cast<std::size_t>(id_length))
            fatal_close("reading identification field of %s\n", name.c_str());
    }

    const bool mapped = map_length != 0;
    if (mapped) {
        if (pixel_size != 1) fatal_close("Can't support %d bits in a color map index\n", header[16]);
        if (!valid_texel_size(map_entry_size)) fatal_close("Bad pixelsize in Targa color\n");
        try {
            image.colour_map.assign(std::max(static_cast<std::size_t>(map_length), COLOUR_INDEX_COUNT),
                                    ImageColour{});
        } catch (const std::bad_alloc&) {
            fatal_close("Failed to allocate memory for image: %s\n", name.c_str());
        }
        std::array<std::uint8_t, 4> entry{};
        for (int i = 0; i < map_length; ++i) {
            if (std::fread(entry.data(), 1, static_cast<std::size_t>(map_entry_size), file.get()) !=
                static_cast<std::size_t>(map_entry_size))
                fatal_close("Premature EOF in image file: %s\n", name.c_str());
            const Texel t = decode_texel(entry.data(), map_entry_size);
            // Only the 16- and 32-bit forms carry transparency.
            const std::uint8_t filter = map_entry_size == 2 || map_entry_size == 4 ? t.alpha : 0;
            image.colour_map[static_cast<std::size_t>(i)] = {t.red, t.green, t.blue, filter};
        }
    } else if (!valid_texel_size(pixel_size)) {
        fatal_close("Bad pixelsize in Targa color\n");
    }

    // Rows are allocated as they are filled, so a file that claims a huge picture but ends early
    // fails at its end rather than by reserving memory for all of it.
    try {
        if (mapped)
            image.map_lines.resize(static_cast<std::size_t>(height));
        else
            image.rgb_lines.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        fatal_close("Cannot allocate memory for image: %s\n", name.c_str());
    }
    TargaPixelSource source(file.get(), name, pixel_size, run_length);
    const auto columns = static_cast<std::size_t>(width);
    for (int file_row = 0; file_row < height; ++file_row) {
        const int row = top_first ? file_row : height - 1 - file_row;
        try {
            if (mapped) {
                image.map_lines[static_cast<std::size_t>(row)].assign(columns, 0);
            } else {
                ImageLine& line = image.rgb_lines[static_cast<std::size_t>(row)];
                line.red.assign(columns, 0);
                line.green.assign(columns, 0);
                line.blue.assign(columns, 0);
            }
        } catch (const std::bad_alloc&) {
            fatal_close("Cannot allocate memory for image: %s\n", name.c_str());
        }
        for (std::size_t x = 0; x < columns; ++x) {
            const std::uint8_t* p = source.next();
            if (mapped) {
                image.map_lines[static_cast<std::size_t>(row)][x] = p[0];
            } else {
                const Texel t = decode_texel(p, pixel_size);
                ImageLine& line = image.rgb_lines[static_cast<std::size_t>(row)];
                line.red[x] = t.red;
                line.green[x] = t.green;
                line.blue[x] = t.blue;
            }
        }
    }
}

}  // namespace zeltra
