#include "imagefiles/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

// The writer is the program's own, on zlib: libpng keeps compressed data back until a whole
// buffer of it is ready, where a picture that may be interrupted needs every finished row in the
// file at once. Each row is compressed with a sync flush and written as a data chunk of its own.
class PngWriter {
  public:
    PngWriter() = default;
    ~PngWriter() {
        if (deflating_) deflateEnd(&stream_);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Opens the file and starts the compressed stream; false (errno set) when either fails.
    bool open(const std::string& name);
    // Signature, header and the window's chunks; rows of width pixels follow.
    bool write_header(int width, int rows, int picture_height, int first_row);
    // One row of 3 x width bytes; with flush, everything of it reaches the file now.
    bool write_row(const std::uint8_t* bytes, bool flush);
    // The end of the compressed data and the end chunk.
    bool write_end();
    std::FILE* file() const { return file_.get(); }
    FilePtr release_file() { return std::move(file_); }

  private:
    bool write_chunk(const char* type, const std::uint8_t* data, std::size_t size);
    // Compresses what the stream holds with the given flush mode into data chunks.
    bool deflate_into_chunks(int flush);

    FilePtr file_;
    z_stream stream_{};
    bool deflating_ = false;
    std::vector<std::uint8_t> previous_, filtered_, best_, compressed_;
};

struct PngReader {
    PngStatus status;
    FilePtr file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool has_window = false;
    bool exhausted = false;  // the file ended before its first row
    std::uint32_t picture_height = 0, first_row = 0;
    // Rows of the whole picture, for pictures stored interlaced.
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> row_pointers;
    std::vector<png_byte> row;

    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

namespace {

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

}  // namespace

bool PngWriter::open(const std::string& name) {
    file_ = open_stream(name.c_str(), "wb");
    if (!file_) return false;
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK) {
        errno = ENOMEM;
        return false;
    }
    deflating_ = true;
    return true;
}

bool PngWriter::write_chunk(const char* type, const std::uint8_t* data, std::size_t size) {
    std::array<png_byte, 8> head{};
    put_u32(head.data(), static_cast<std::uint32_t>(size));
    std::memcpy(head.data() + 4, type, 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::array<png_byte, 4> tail{};
    put_u32(tail.data(), static_cast<std::uint32_t>(crc));
    std::FILE* f = file_.get();
    return std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, f) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
}

bool PngWriter::write_header(int width, int rows, int picture_height, int first_row) {
    static constexpr std::array<png_byte, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::fwrite(SIGNATURE.data(), 1, SIGNATURE.size(), file_.get()) != SIGNATURE.size()) return false;
    std::array<png_byte, 13> header{};
    put_u32(header.data(), static_cast<std::uint32_t>(width));
    put_u32(header.data() + 4, static_cast<std::uint32_t>(rows));
    header[8] = 8;  // bits per sample
    header[9] = 2;  // true colour; compression, filtering and interlace 0
    if (!write_chunk("IHDR", header.data(), header.size())) return false;
    if (first_row != 0 || rows != picture_height) {
        // The offset tells viewers where the window sits in the picture; the private chunk tells
        // a continuing run how tall the whole picture is.
        std::array<png_byte, 9> offset{};
        put_u32(offset.data() + 4, static_cast<std::uint32_t>(first_row));
        if (!write_chunk("oFFs", offset.data(), offset.size())) return false;
        std::array<png_byte, WINDOW_CHUNK_SIZE> window{};
        put_u32(window.data(), static_cast<std::uint32_t>(picture_height));
        put_u32(window.data() + 4, static_cast<std::uint32_t>(first_row));
        if (!write_chunk(reinterpret_cast<const char*>(WINDOW_CHUNK.data()), window.data(), window.size()))
            return false;
    }
    const std::size_t row_size = static_cast<std::size_t>(width) * 3;
    previous_.assign(row_size, 0);
    filtered_.assign(row_size + 1, 0);
    best_.assign(row_size + 1, 0);
    compressed_.assign(row_size + 1024, 0);
    return std::fflush(file_.get()) == 0;
}

namespace {

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool PngWriter::write_row(const std::uint8_t* bytes, bool flush) {
    // Each row takes the filter whose output has the smallest sum of magnitudes, the usual
    // estimate of what compresses best.
    constexpr int BYTES_PER_PIXEL = 3;
    const std::size_t size = previous_.size();
    long best_cost = -1;
    for (int type = 0; type < 5; ++type) {
        filtered_[0] = static_cast<std::uint8_t>(type);
        long cost = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const int left = i >= BYTES_PER_PIXEL ? bytes[i - BYTES_PER_PIXEL] : 0;
            const int up = previous_[i];
            const int corner = i >= BYTES_PER_PIXEL ? previous_[i - BYTES_PER_PIXEL] : 0;
            const int predicted = type == 0   ? 0
                                  : type == 1 ? left
                                  : type == 2 ? up
                                  : type == 3 ? (left + up) / 2
                                              : paeth(left, up, corner);
            const auto value = static_cast<std::uint8_t>(bytes[i] - predicted);
            filtered_[i + 1] = value;
            cost += value < 128 ? value : 256 - value;
        }
        if (best_cost < 0 || cost < best_cost) {
            best_cost = cost;
            best_.swap(filtered_);
        }
    }
    std::copy(bytes, bytes + size, previous_.begin());
    stream_.next_in = best_.data();
    stream_.avail_in = static_cast<uInt>(best_.size());
    if (!deflate_into_chunks(flush ? Z_SYNC_FLUSH : Z_NO_FLUSH)) return false;
    return !flush || std::fflush(file_.get()) == 0;
}

bool PngWriter::deflate_into_chunks(int flush) {
    do {
        stream_.next_out = compressed_.data();
        stream_.avail_out = static_cast<uInt>(compressed_.size());
        const int result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) {
            errno = EIO;
            return false;
        }
        const std::size_t produced = compressed_.size() - stream_.avail_out;
        if (produced > 0 && !write_chunk("IDAT", compressed_.data(), produced)) return false;
        if (result == Z_STREAM_END) break;
    } while (stream_.avail_out == 0 || (flush == Z_FINISH));
    return true;
}

bool PngWriter::write_end() {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return deflate_into_chunks(Z_FINISH) && write_chunk("IEND", nullptr, 0);
}

namespace {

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

// What the rows of a picture being read are to hold.
enum class PngRows {
    RGB,      // 8-bit red, green and blue
    INDICES,  // palette pictures: one colour index per pixel; any other: as RGB
    HEIGHTS,  // 16-bit grey: the sample's two bytes; any other: as INDICES
};

// Reads the header and sets the transformations for the rows asked for; passes is the number of
// passes over the picture (more than 1 for an interlaced one). False when libpng stopped, with
// the reason in the reader's status. sixteen tells whether the rows hold 16-bit grey samples.
bool read_header(PngReader& r, PngRows rows, int& passes, bool& sixteen) {
    sixteen = false;
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_info(r.png, r.info);
    const int colour_type = png_get_color_type(r.png, r.info);
    const bool grey = colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (colour_type == PNG_COLOR_TYPE_PALETTE && rows != PngRows::RGB) {
        png_set_packing(r.png);
    } else if (grey && rows == PngRows::HEIGHTS && png_get_bit_depth(r.png, r.info) == 16) {
        png_set_strip_alpha(r.png);
        sixteen = true;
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
    bool sixteen = false;
    if (!reader) return nullptr;
    if (!read_header(*reader, PngRows::RGB, passes, sixteen)) {
        // A picture stopped before its first row ends after its header: there is nothing to read
        // back, but the picture's size is known.
        if (!reader->status.end_of_file || png_get_image_width(reader->png, reader->info) == 0 ||
            png_get_color_type(reader->png, reader->info) != PNG_COLOR_TYPE_RGB ||
            png_get_bit_depth(reader->png, reader->info) != 8)
            return nullptr;
        reader->exhausted = true;
        return reader;
    }
    if (passes != 1) return nullptr;
    return reader;
}

// The size of a PNG file up to and with its end chunk, or 0 when it has none: the chunks are
// walked by their lengths.
long long size_with_end(const std::string& name) {
    FilePtr file = open_stream(name.c_str(), "rb");
    if (!file || std::fseek(file.get(), 8, SEEK_SET) != 0) return 0;
    long long at = 8;
    std::array<png_byte, 8> head{};
    while (std::fread(head.data(), 1, head.size(), file.get()) == head.size()) {
        const long long length = get_u32(head.data());
        if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return at + 12 + length;
        at += 12 + length;
        if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0) return 0;
    }
    return 0;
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
    complete_size_ = 0;
    if (open_mode == FILE_MODE_READ) {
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
        reader_->row.assign(static_cast<std::size_t>(width) * 3, 0);
        complete_size_ = size_with_end(name);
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
    try {
        writer_ = std::make_unique<PngWriter>();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 0;
    }
    if (!writer_->open(target)) {
        writer_.reset();
        return 0;
    }
    if (!writer_->write_header(width, file_rows_, height, first_row)) write_failed(stream_error());
    if (!appending) return 1;

    std::unique_ptr<PngReader> old = open_for_reading_back(name);
    bool copied = old != nullptr && (!old->exhausted || kept_rows == 0);
    if (copied) old->row.assign(static_cast<std::size_t>(width) * 3, 0);
    for (int i = 0; copied && i < kept_rows; ++i) {
        copied = read_row(*old, old->row.data());
        if (copied) put_row(old->row.data());
    }
    std::error_code error;
    if (copied && std::fflush(writer_->file()) == 0) {
        std::filesystem::rename(target, name, error);
        if (!error) return 1;
    }
    writer_.reset();
    std::filesystem::remove(target, error);
    errno = error ? error.value() : EIO;
    return 0;
}

void PngHandle::put_row(const std::uint8_t* bytes) {
    if (rows_done_ >= file_rows_) return;
    if (!writer_->write_row(bytes, buffer_size == 0)) write_failed(stream_error());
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
    if (!reader_ || reader_->exhausted || rows_done_ >= file_rows_) return 0;
    PngReader& r = *reader_;
    if (!read_row(r, r.row.data())) {
        const bool end_of_file = r.status.end_of_file;
        reader_.reset();
        if (end_of_file) return 0;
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
    // A picture stopped before its last row keeps its rows and no end, so that it can be
    // continued.
    int error = 0;
    if (rows_done_ == file_rows_ && !writer_->write_end()) error = stream_error();
    FilePtr file = writer_->release_file();
    if (error == 0 && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) error = stream_error();
    if (std::fclose(file.release()) != 0 && error == 0) error = stream_error();
    close_file();
    return error;
}

void PngHandle::write_failed(int error) {
    close_file();
    fatal_close("Error writing output file %s: %s\n", file_name.c_str(),
                std::strerror(error != 0 ? error : EIO));
}

namespace {

void read_png_picture(Image& image, const std::string& name, const std::vector<std::string>& library_paths,
                      PngRows wanted) {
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
    bool sixteen = false;
    if (!read_header(r, wanted, passes, sixteen)) failed();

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
                if (sixteen) {
                    // A height in red and green, as true-colour height fields take it.
                    line.red[x] = line.blue[x] = row[2 * x];
                    line.green[x] = row[2 * x + 1];
                } else {
                    line.red[x] = row[3 * x];
                    line.green[x] = row[3 * x + 1];
                    line.blue[x] = row[3 * x + 2];
                }
            }
        }
    } catch (const std::bad_alloc&) {
        fatal_close("Cannot allocate memory for image: %s\n", name.c_str());
    }
    if (!read_end(r)) failed();
}

}  // namespace

void read_png_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    read_png_picture(image, name, library_paths, PngRows::INDICES);
}

void read_png_height_image(Image& image, const std::string& name,
                           const std::vector<std::string>& library_paths) {
    read_png_picture(image, name, library_paths, PngRows::HEIGHTS);
}

}  // namespace zeltra
