#include "imagefiles/png.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/locate_file.h"
#include "base/report.h"
#include "platform/file.h"
#include "textures/image.h"

// libpng reports its errors by a long jump back to the call that set it up. Every function here
// that sets one keeps nothing with a destructor alive between libpng's calls, and the callbacks
// only record what went wrong before jumping; the C++ side acts on it once back.

namespace zeltra {

namespace {

constexpr double BYTE_SCALE = 255.0;
constexpr int PNG_MAX_SIZE = 0xFFFF;
constexpr std::size_t ERROR_TEXT_SIZE = 200;

// The private chunk recording a window: the picture's height and the window's first row, each
// four bytes, most significant first. The picture's width is the file's own.
constexpr std::array<png_byte, 5> WINDOW_CHUNK = {'z', 'l', 'W', 'n', '\0'};
constexpr std::size_t WINDOW_CHUNK_SIZE = 8;

// floor(c * 255); a value outside [0, 1] (or not a number) is held at the nearer end.
std::uint8_t file_byte(double component) {
    if (!(component > 0.0)) return 0;
    if (component >= 1.0) return 255;
    return static_cast<std::uint8_t>(std::floor(component * BYTE_SCALE));
}

int stream_error() {
    return errno != 0 ? errno : EIO;
}

void put_u32(png_byte* at, std::uint32_t value) {
    at[0] = static_cast<png_byte>(value >> 24);
    at[1] = static_cast<png_byte>(value >> 16);
    at[2] = static_cast<png_byte>(value >> 8);
    at[3] = static_cast<png_byte>(value);
}

std::uint32_t get_u32(const png_byte* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// What libpng's callbacks leave for the code that set the jump.
struct PngStatus {
    std::array<char, ERROR_TEXT_SIZE> message{};
    int write_error = 0;       // errno of a failed write or flush
    bool end_of_file = false;  // a read found the file's end
};

void record_error(png_structp png, png_const_charp text) {
    auto* status = static_cast<PngStatus*>(png_get_error_ptr(png));
    std::snprintf(status->message.data(), status->message.size(), "%s", text ? text : "");
    png_longjmp(png, 1);
}

// Warnings (an unknown chunk with a bad checksum, say) do not stop a picture from being read.
void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

struct PngWriter {
    PngStatus status;
    FilePtr file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::array<png_byte, WINDOW_CHUNK_SIZE> window{};
    png_unknown_chunk window_chunk{};

    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

struct PngReader {
    PngStatus status;
    FilePtr file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool has_window = false;
    std::uint32_t picture_height = 0, first_row = 0;
    // Rows of the whole picture, for pictures stored interlaced.
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> row_pointers;
    std::vector<png_byte> row;

    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

namespace {

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, writer->file.get()) != length) {
        writer->status.write_error = stream_error();
        png_error(png, "write failed");
    }
}

void flush_bytes(png_structp png) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (std::fflush(writer->file.get()) != 0) {
        writer->status.write_error = stream_error();
        png_error(png, "flush failed");
    }
}

void read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, reader->file.get()) != length) {
        reader->status.end_of_file = true;
        png_error(png, "unexpected end of file");
    }
}

int read_window_chunk(png_structp png, png_unknown_chunkp chunk) {
    auto* reader = static_cast<PngReader*>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, WINDOW_CHUNK.data(), 4) != 0) return 0;
    if (chunk->size != WINDOW_CHUNK_SIZE) return 1;
    reader->has_window = true;
    reader->picture_height = get_u32(chunk->data);
    reader->first_row = get_u32(chunk->data + 4);
    return 1;
}

// A writer for the named file; none when the file cannot be made.
std::unique_ptr<PngWriter> new_writer(const std::string& name) {
    auto writer = std::make_unique<PngWriter>();
    writer->file = open_stream(name.c_str(), "wb");
    if (!writer->file) return nullptr;
    writer->png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer->status, record_error, ignore_warning);
    if (!writer->png) return nullptr;
    writer->info = png_create_info_struct(writer->png);
    if (!writer->info) return nullptr;
    png_set_write_fn(writer->png, writer.get(), write_bytes, flush_bytes);
    return writer;
}

// Writes the picture's header: width x rows 8-bit RGB, with the window's chunk when the rows are
// not the whole picture. False (with the reason in the writer's status) when libpng stopped.
bool write_header(PngWriter& w, int width, int rows, int picture_height, int first_row) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (first_row != 0 || rows != picture_height) {
        // The offset tells viewers where the window sits; the private chunk tells a continuing
        // run how tall the whole picture is.
        png_set_oFFs(w.png, w.info, 0, first_row, PNG_OFFSET_PIXEL);
        put_u32(w.window.data(), static_cast<std::uint32_t>(picture_height));
        put_u32(w.window.data() + 4, static_cast<std::uint32_t>(first_row));
        std::memcpy(w.window_chunk.name, WINDOW_CHUNK.data(), WINDOW_CHUNK.size());
        w.window_chunk.data = w.window.data();
        w.window_chunk.size = w.window.size();
        w.window_chunk.location = PNG_HAVE_IHDR;
        png_set_keep_unknown_chunks(w.png, PNG_HANDLE_CHUNK_ALWAYS, w.window_chunk.name, 1);
        png_set_unknown_chunks(w.png, w.info, &w.window_chunk, 1);
    }
    png_write_info(w.png, w.info);
    png_write_flush(w.png);
    return true;
}

bool write_row(PngWriter& w, const png_byte* bytes, bool flush) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_row(w.png, bytes);
    if (flush) png_write_flush(w.png);
    return true;
}

bool write_end(PngWriter& w) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_end(w.png, nullptr);
    return true;
}

// A reader for an open file; none when libpng cannot be set up.
std::unique_ptr<PngReader> new_reader(FilePtr file) {
    auto reader = std::make_unique<PngReader>();
    reader->file = std::move(file);
    reader->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader->status, record_error, ignore_warning);
    if (!reader->png) return nullptr;
    reader->info = png_create_info_struct(reader->png);
    if (!reader->info) return nullptr;
    png_set_read_fn(reader->png, reader.get(), read_bytes);
    png_set_read_user_chunk_fn(reader->png, reader.get(), read_window_chunk);
    // Pictures larger than this could not be rendered or written either.
    png_set_user_limits(reader->png, PNG_MAX_SIZE, PNG_MAX_SIZE);
    return reader;
}

// Reads the header and sets the transformations that give 8-bit RGB rows (or, with keep_palette,
// one byte of colour index per pixel for palette pictures). Returns the number of passes.
bool read_header(PngReader& r, bool keep_palette, int& passes) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_info(r.png, r.info);
    const int colour_type = png_get_color_type(r.png, r.info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE && keep_palette) {
        png_set_packing(r.png);
    } else {
        png_set_expand(r.png);
        png_set_scale_16(r.png);
        png_set_strip_alpha(r.png);
        png_set_gray_to_rgb(r.png);
    }
    passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

bool read_row(PngReader& r, png_byte* into) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_row(r.png, into, nullptr);
    return true;
}

bool read_whole(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, r.row_pointers.data());
    return true;
}

bool read_end(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_end(r.png, nullptr);
    return true;
}

// A picture reader over the named file, for reading back; none when it is no PNG this handle can
// read row by row.
std::unique_ptr<PngReader> open_for_reading_back(const std::string& name) {
    FilePtr file = open_stream(name.c_str(), "rb");
    if (!file) return nullptr;
    std::unique_ptr<PngReader> reader = new_reader(std::move(file));
    int passes = 1;
    if (!reader || !read_header(*reader, false, passes) || passes != 1) return nullptr;
    return reader;
}

}  // namespace

PngHandle::PngHandle() = default;
PngHandle::~PngHandle() = default;

int PngHandle::open_file(const std::string& name, int& w, int& h, int size, int open_mode) {
    const bool appending = open_mode == FILE_MODE_APPEND;
    // Appending goes on from the rows the last reading found; everything else starts afresh.
    const int kept_rows = appending ? rows_done_ : 0;
    close_file();
    file_name = name;
    mode = open_mode;
    buffer_size = size;
    rows_done_ = 0;
    if (open_mode == FILE_MODE_READ) {
        damaged_ = false;
        reader_ = open_for_reading_back(name);
        if (!reader_) return 0;
        const PngReader& r = *reader_;
        width = static_cast<int>(png_get_image_width(r.png, r.info));
        file_rows_ = static_cast<int>(png_get_image_height(r.png, r.info));
        first_row = r.has_window ? static_cast<int>(std::min<std::uint32_t>(r.first_row, PNG_MAX_SIZE)) : 0;
        height = r.has_window ? static_cast<int>(std::min<std::uint32_t>(r.picture_height, PNG_MAX_SIZE))
                              : file_rows_;
        height = std::max(height, first_row + file_rows_);
        w = width;
        h = height;
        reader_->row.assign(png_get_rowbytes(r.png, r.info), 0);
        return 1;
    }
    if (open_mode == FILE_MODE_WRITE) {
        width = w;
        height = h;
        const int end = last_row < 0 ? h : std::min(last_row, h);
        file_rows_ = end - first_row;
    }
    // PNG holds at least one row and one column, and a size in 31 bits (held here to 16).
    if (width < 1 || width > PNG_MAX_SIZE || file_rows_ < 1 || height > PNG_MAX_SIZE || first_row < 0) {
        errno = EINVAL;
        return 0;
    }
    row_bytes_.assign(static_cast<std::size_t>(width) * 3, 0);

    // A continued picture is written anew beside the old one, which it replaces once the rows
    // kept from it are on disk: an interrupted continuation loses nothing.
    const std::string target = appending ? name + ".continuing" : name;
    writer_ = new_writer(target);
    if (!writer_) return 0;
    if (!write_header(*writer_, width, file_rows_, height, first_row))
        write_failed(writer_->status.write_error);
    if (!appending) return 1;

    std::unique_ptr<PngReader> old = open_for_reading_back(name);
    bool copied = old != nullptr;
    if (copied) old->row.assign(png_get_rowbytes(old->png, old->info), 0);
    for (int i = 0; copied && i < kept_rows; ++i) {
        copied = read_row(*old, old->row.data());
        if (copied) put_row(old->row.data());
    }
    std::error_code error;
    if (copied && writer_ && std::fflush(writer_->file.get()) == 0) {
        std::filesystem::rename(target, name, error);
        if (!error) return 1;
    }
    writer_.reset();
    std::filesystem::remove(target, error);
    return 0;
}

void PngHandle::put_row(const std::uint8_t* bytes) {
    if (rows_done_ >= file_rows_) return;
    if (!write_row(*writer_, bytes, buffer_size == 0)) write_failed(writer_->status.write_error);
    ++rows_done_;
}

void PngHandle::write_line(std::span<const Colour> row, int) {
    if (!writer_) return;
    const std::size_t count = std::min(row.size(), static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < count; ++x) {
        row_bytes_[3 * x] = file_byte(row[x].red);
        row_bytes_[3 * x + 1] = file_byte(row[x].green);
        row_bytes_[3 * x + 2] = file_byte(row[x].blue);
    }
    // A row shorter than the picture is padded with black.
    std::fill(row_bytes_.begin() + static_cast<std::ptrdiff_t>(3 * count), row_bytes_.end(), 0);
    put_row(row_bytes_.data());
}

int PngHandle::read_line(std::span<Colour> row, int& row_number) {
    if (!reader_ || rows_done_ >= file_rows_) return 0;
    PngReader& r = *reader_;
    if (!read_row(r, r.row.data())) {
        const bool end_of_file = r.status.end_of_file;
        reader_.reset();
        if (end_of_file) return 0;
        damaged_ = true;
        return -1;
    }
    const std::size_t count = std::min(row.size(), r.row.size() / 3);
    for (std::size_t x = 0; x < count; ++x) {
        row[x].red = r.row[3 * x] / BYTE_SCALE;
        row[x].green = r.row[3 * x + 1] / BYTE_SCALE;
        row[x].blue = r.row[3 * x + 2] / BYTE_SCALE;
    }
    row_number = first_row + rows_done_++;
    return 1;
}

bool PngHandle::discard_partial_row() {
    if (mode != FILE_MODE_READ) return false;
    close_file();
    return true;
}

void PngHandle::read_image(Image& image, const std::string& name,
                           const std::vector<std::string>& library_paths) {
    read_png_image(image, name, library_paths);
}

void PngHandle::close_file() {
    writer_.reset();
    reader_.reset();
}

int PngHandle::finish_file() {
    if (!writer_) {
        close_file();
        return 0;
    }
    PngWriter& w = *writer_;
    int error = 0;
    // A picture stopped before its last row keeps its rows and no end, so that it can be
    // continued; libpng would refuse to end it anyway.
    if (rows_done_ == file_rows_ && !write_end(w))
        error = w.status.write_error != 0 ? w.status.write_error : EIO;
    if (error == 0 && (std::fflush(w.file.get()) != 0 || std::ferror(w.file.get()))) error = stream_error();
    if (std::fclose(w.file.release()) != 0 && error == 0) error = stream_error();
    close_file();
    return error;
}

void PngHandle::write_failed(int error) {
    close_file();
    fatal_close("Error writing output file %s: %s\n", file_name.c_str(),
                std::strerror(error != 0 ? error : EIO));
}

void read_png_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    FilePtr file = locate_file(name, "rb", library_paths);
    if (!file) fatal_close("Cannot open PNG file %s\n", name.c_str());
    std::unique_ptr<PngReader> reader;
    try {
        reader = new_reader(std::move(file));
    } catch (const std::bad_alloc&) {
    }
    if (!reader) fatal_close("Cannot allocate memory for image: %s\n", name.c_str());
    PngReader& r = *reader;
    auto failed = [&] {
        if (r.status.end_of_file) fatal_close("Premature EOF in image file: %s\n", name.c_str());
        fatal_close("Error reading PNG image %s: %s\n", name.c_str(), r.status.message.data());
    };
    int passes = 1;
    if (!read_header(r, true, passes)) failed();

    const int width = static_cast<int>(png_get_image_width(r.png, r.info));
    const int height = static_cast<int>(png_get_image_height(r.png, r.info));
    const bool mapped = png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE;
    const auto columns = static_cast<std::size_t>(width);
    image.iwidth = width;
    image.iheight = height;
    image.width = width;
    image.height = height;
    image.colour_map_size = 0;
    try {
        if (mapped) {
            png_colorp palette = nullptr;
            int entries = 0;
            png_get_PLTE(r.png, r.info, &palette, &entries);
            png_bytep alpha = nullptr;
            int alphas = 0;
            if (png_get_valid(r.png, r.info, PNG_INFO_tRNS))
                png_get_tRNS(r.png, r.info, &alpha, &alphas, nullptr);
            // Every byte index finds an entry; those beyond the palette are black.
            image.colour_map.assign(256, ImageColour{});
            image.colour_map_size = entries;
            for (int i = 0; i < entries && i < 256; ++i) {
                // The file's alpha is opacity; the filter lets light through.
                const int opacity = i < alphas ? alpha[i] : 255;
                image.colour_map[static_cast<std::size_t>(i)] = {palette[i].red, palette[i].green,
                                                                 palette[i].blue,
                                                                 static_cast<std::uint16_t>(255 - opacity)};
            }
            image.map_lines.resize(static_cast<std::size_t>(height));
        } else {
            image.rgb_lines.resize(static_cast<std::size_t>(height));
        }
        const std::size_t row_size = png_get_rowbytes(r.png, r.info);
        r.row.assign(row_size, 0);
        if (passes > 1) {
            // An interlaced picture arrives in passes over the whole picture.
            r.rows.assign(static_cast<std::size_t>(height), std::vector<png_byte>(row_size, 0));
            for (auto& row : r.rows) r.row_pointers.push_back(row.data());
            if (!read_whole(r)) failed();
        }
        // Rows are allocated as they are read, so a file that claims a huge picture but ends early
        // fails at its end rather than by reserving memory for all of it.
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
            const png_byte* row = r.row.data();
            if (passes > 1)
                row = r.rows[y].data();
            else if (!read_row(r, r.row.data()))
                failed();
            if (mapped) {
                image.map_lines[y].assign(row, row + columns);
                continue;
            }
            ImageLine& line = image.rgb_lines[y];
            line.red.resize(columns);
            line.green.resize(columns);
            line.blue.resize(columns);
            for (std::size_t x = 0; x < columns; ++x) {
                line.red[x] = row[3 * x];
                line.green[x] = row[3 * x + 1];
                line.blue[x] = row[3 * x + 2];
            }
        }
    } catch (const std::bad_alloc&) {
        fatal_close("Cannot allocate memory for image: %s\n", name.c_str());
    }
    if (!read_end(r)) failed();
}

}  // namespace zeltra
