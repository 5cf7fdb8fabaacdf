#include "imagefiles/gif.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "base/locate_file.h"
#include "base/report.h"
#include "base/scene_error.h"
#include "platform/file.h"
#include "textures/image.h"

namespace zeltra {

namespace {

constexpr int GIF_EXTENSION = 0x21;
constexpr int GIF_IMAGE_DESCRIPTOR = 0x2C;
constexpr int GIF_TABLE_PRESENT = 0x80;
constexpr int GIF_INTERLACED = 0x40;
constexpr int GIF_LOCAL_TABLE_SIZE_BITS = 0x07;
constexpr int GIF_SCREEN_TABLE_SIZE_BITS = 0x0F;
constexpr int LZW_MAX_BITS = 12;
constexpr int LZW_TABLE_SIZE = 1 << LZW_MAX_BITS;
constexpr int LZW_MIN_ROOT_BITS = 2;
constexpr int LZW_MAX_ROOT_BITS = 9;
// A colour index is stored in one byte; an image keeps room for every byte value in its map.
constexpr std::size_t COLOUR_INDEX_COUNT = 256;

// The bytes of one GIF file; every read that meets the end of the file ends the run.
class GifStream {
  public:
    explicit GifStream(std::FILE* file) : file_(file) {}

    int byte() {
        const int c = std::fgetc(file_);
        if (c == EOF) premature_end();
        return c;
    }
    void bytes(std::uint8_t* out, std::size_t count) {
        if (std::fread(out, 1, count, file_) != count) premature_end();
    }
    int u16() {
        const int lo = byte();
        return lo | (byte() << 8);
    }
    // Skips data sub-blocks (a size byte, then that many bytes) up to the empty one.
    void skip_sub_blocks() {
        for (int size = byte(); size != 0; size = byte())
            for (int i = 0; i < size; ++i) byte();
    }

  private:
    [[noreturn]] static void premature_end() { fatal("Premature End Of File reading GIF image\n"); }

    std::FILE* file_;
};

// Codes of the image data, least significant bit first, gathered across the data sub-blocks. An
// empty sub-block ends the data as the end code does.
class CodeReader {
  public:
    explicit CodeReader(GifStream& stream) : stream_(stream) {}

    // The next code of the given width, or -1 once the data sub-blocks have ended.
    int next(int width) {
        while (bits_held_ < width) {
            if (block_left_ == 0) {
                if (ended_) return -1;
                block_left_ = stream_.byte();
                if (block_left_ == 0) {
                    ended_ = true;
                    return -1;
                }
            }
            held_ |= static_cast<std::uint32_t>(stream_.byte()) << bits_held_;
            bits_held_ += 8;
            --block_left_;
        }
        const int code = static_cast<int>(held_ & ((1u << width) - 1));
        held_ >>= width;
        bits_held_ -= width;
        return code;
    }

  private:
    GifStream& stream_;
    std::uint32_t held_ = 0;
    int bits_held_ = 0;
    int block_left_ = 0;
    bool ended_ = false;
};

// Takes decoded pixels row by row into the image, checking each against the colour table.
class RowSink {
  public:
    RowSink(Image& image, int table_size)
        : image_(image),
          width_(static_cast<std::size_t>(image.iwidth)),
          limit_(std::min(table_size, static_cast<int>(COLOUR_INDEX_COUNT))) {}

    // False once every row of the picture is full: further data is not part of it.
    bool put(int value) {
        if (full()) return false;
        if (column_ == 0) start_row();
        // An index beyond the table (or beyond what a byte holds) would select no colour.
        if (value >= limit_) fatal("Error - GIF Image Map Colour out of range\n");
        image_.map_lines[row_][column_] = static_cast<std::uint8_t>(value);
        if (++column_ == width_) {
            column_ = 0;
            ++row_;
        }
        return !full();
    }

  private:
    bool full() const { return row_ >= image_.map_lines.size(); }
    // Rows are allocated as the data reaches them, so a file that claims a huge picture but holds
    // little fails only when its data would really fill it.
    void start_row() {
        try {
            image_.map_lines[row_].assign(width_, 0);
        } catch (const std::bad_alloc&) {
            fatal("Cannot allocate memory for picture\n");
        }
    }

    Image& image_;
    std::size_t width_;
    int limit_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
};

// The GIF form of LZW: variable-width codes from root_bits + 1 up to 12 bits, with clear and end
// codes. Every string is a chain of prefixes toward a root code; each entry's prefix is an
// earlier code, so no chain is longer than the table and the output stack cannot overflow.
class LzwDecoder {
  public:
    explicit LzwDecoder(int root_bits) : clear_(1 << root_bits), end_(clear_ + 1), root_bits_(root_bits) {
        reset();
    }

    void decode(CodeReader& codes, RowSink& rows) {
        int previous = -1;
        int first = 0;  // the first pixel of the previous string
        for (;;) {
            const int code = codes.next(width_);
            if (code < 0 || code == end_) return;
            if (code == clear_) {
                reset();
                previous = -1;
                continue;
            }
            int top = 0;
            int string_code = code;
            if (previous < 0) {
                // After a clear only a root code makes sense; anything else stands for the first
                // pixel of the (empty) previous string.
                if (code >= clear_) {
                    ++bad_codes_;
                    string_code = first;
                }
                first = string_code;
                if (!rows.put(string_code)) return;
                previous = string_code;
                continue;
            }
            if (code >= next_free_) {
                // The string being defined by this very code: the previous one and its first pixel.
                if (code > next_free_) ++bad_codes_;
                stack_[top++] = static_cast<std::uint16_t>(first);
                string_code = previous;
            }
            while (string_code >= clear_) {
                stack_[top++] = suffix_[static_cast<std::size_t>(string_code)];
                string_code = prefix_[static_cast<std::size_t>(string_code)];
            }
            stack_[top++] = static_cast<std::uint16_t>(string_code);
            first = string_code;
            int added = -1;
            if (next_free_ < LZW_TABLE_SIZE) {
                added = next_free_++;
                prefix_[static_cast<std::size_t>(added)] = static_cast<std::uint16_t>(previous);
                suffix_[static_cast<std::size_t>(added)] = static_cast<std::uint16_t>(first);
                if (next_free_ >= limit_ && width_ < LZW_MAX_BITS) {
                    ++width_;
                    limit_ <<= 1;
                }
            }
            while (top > 0)
                if (!rows.put(stack_[static_cast<std::size_t>(--top)])) return;
            // A code beyond the table stands for the entry just made from it.
            previous = code >= added && added >= 0 ? added : code;
        }
    }

    long bad_codes() const { return bad_codes_; }

  private:
    void reset() {
        width_ = root_bits_ + 1;
        limit_ = 1 << width_;
        next_free_ = end_ + 1;
    }

    const int clear_;
    const int end_;
    const int root_bits_;
    int width_ = 0;
    int limit_ = 0;
    int next_free_ = 0;
    long bad_codes_ = 0;  // codes beyond the next free one; decoded as if they were it
    std::array<std::uint16_t, LZW_TABLE_SIZE> prefix_{};
    std::array<std::uint16_t, LZW_TABLE_SIZE> suffix_{};
    std::array<std::uint16_t, LZW_TABLE_SIZE + 1> stack_{};
};

bool valid_signature(const std::array<std::uint8_t, 13>& head) {
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    return head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && digit(head[3]) && digit(head[4]) &&
           head[5] >= 'A' && head[5] <= 'z';
}

// Reads a colour table of the given number of entries into the image's map.
void read_colour_table(GifStream& in, Image& image, int entries) {
    try {
        image.colour_map.assign(std::max(static_cast<std::size_t>(entries), COLOUR_INDEX_COUNT),
                                ImageColour{});
    } catch (const std::bad_alloc&) {
        fatal("Cannot allocate GIF Colour Map\n");
    }
    std::array<std::uint8_t, 3> rgb{};
    for (int i = 0; i < entries; ++i) {
        in.bytes(rgb.data(), rgb.size());
        image.colour_map[static_cast<std::size_t>(i)] = {rgb[0], rgb[1], rgb[2], 0};
    }
    image.colour_map_size = entries;
}

void read_picture(GifStream& in, Image& image) {
    std::array<std::uint8_t, 9> descriptor{};
    in.bytes(descriptor.data(), descriptor.size());
    const int width = descriptor[4] | (descriptor[5] << 8);
    const int height = descriptor[6] | (descriptor[7] << 8);
    const int packed = descriptor[8];
    if (packed & GIF_INTERLACED) raise_scene_error("Error!  Can't deal with interlaced GIF files.");
    // A table of the picture's own replaces the file's for this picture.
    if (packed & GIF_TABLE_PRESENT)
        read_colour_table(in, image, 1 << ((packed & GIF_LOCAL_TABLE_SIZE_BITS) + 1));
    image.iwidth = width;
    image.iheight = height;
    image.width = width;
    image.height = height;
    try {
        image.map_lines.clear();
        image.map_lines.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        fatal("Cannot allocate memory for picture\n");
    }
    RowSink rows(image, image.colour_map_size);
    // A last line the data filled only in part keeps index 0 for the rest.
    const int root_bits = in.byte();
    if (width > 0 && root_bits >= LZW_MIN_ROOT_BITS && root_bits <= LZW_MAX_ROOT_BITS) {
        CodeReader codes(in);
        // The decoder's tables take 24 KiB: too much for the stack of a rendering thread.
        auto decoder = std::make_unique<LzwDecoder>(root_bits);
        decoder->decode(codes, rows);
    }
}

}  // namespace

void read_gif_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    FilePtr file = locate_file(name, "rb", library_paths);
    if (!file) fatal("Cannot open GIF file %s\n", name.c_str());
    GifStream in(file.get());

    std::array<std::uint8_t, 13> head{};
    in.bytes(head.data(), head.size());
    if (!valid_signature(head)) fatal("Invalid GIF file format: %s\n", name.c_str());
    const int screen_packed = head[10];
    const int entries = 1 << ((screen_packed & GIF_SCREEN_TABLE_SIZE_BITS) + 1);
    if (!(screen_packed & GIF_TABLE_PRESENT)) fatal("Invalid GIF file format: %s\n", name.c_str());
    read_colour_table(in, image, entries);

    for (;;) {
        const int introducer = in.byte();
        if (introducer == GIF_EXTENSION) {
            in.byte();  // the label; every extension is skipped
            in.skip_sub_blocks();
        } else if (introducer == GIF_IMAGE_DESCRIPTOR) {
            read_picture(in, image);
            return;
        } else {
            // The trailer, or a byte that begins no block, before any picture: the file holds no
            // picture to map.
            fatal("Invalid GIF file format: %s\n", name.c_str());
        }
    }
}

}  // namespace zeltra
