#include "imagefiles/iff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/locate_file.h"
#include "base/report.h"
#include "platform/file.h"
#include "textures/image.h"

namespace zeltra {

namespace {

constexpr std::uint32_t CAMG_HAM = 0x800;
constexpr int MASK_PLANE = 1;  // a mask plane follows the colour planes of each row
constexpr int DEEP_PLANES = 24;
constexpr int MIN_HAM_PLANES = 3;
constexpr int MAX_MAPPED_PLANES = 16;
constexpr std::size_t COLOUR_INDEX_COUNT = 256;

[[noreturn]] void invalid_file() {
    fatal_close("Invalid IFF file\n");
}

class IffStream {
  public:
    explicit IffStream(std::FILE* file) : file_(file) {}

    int byte() {
        const int c = std::fgetc(file_);
        if (c == EOF) invalid_file();
        return c;
    }
    void bytes(std::uint8_t* out, std::size_t count) {
        if (std::fread(out, 1, count, file_) != count) invalid_file();
    }
    int u16() {
        const int hi = byte();
        return (hi << 8) | byte();
    }
    std::uint32_t u32() {
        const std::uint32_t hi = static_cast<std::uint32_t>(u16());
        return (hi << 16) | static_cast<std::uint32_t>(u16());
    }
    void skip(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) byte();
    }
    // The identifier of the next chunk; false at a clean end of the file.
    bool chunk_id(std::array<char, 4>& id) {
        const int first = std::fgetc(file_);
        if (first == EOF) return false;
        id[0] = static_cast<char>(first);
        for (int k = 1; k < 4; ++k) id[static_cast<std::size_t>(k)] = static_cast<char>(byte());
        return true;
    }

  private:
    std::FILE* file_;
};

bool is(const std::array<char, 4>& id, const char* name) {
    return std::memcmp(id.data(), name, 4) == 0;
}

struct Header {
    bool seen = false;
    int width = 0, height = 0;
    int planes = 0;
    int masking = 0;
    int compression = 0;
};

// Fills one plane's row: stored bytes (and the pad byte after an odd count), or ByteRun1. A run
// that would go past the row has its excess read and dropped, so the next row starts in step.
void read_plane_row(IffStream& in, int compression, std::vector<std::uint8_t>& row) {
    const std::size_t size = row.size();
    if (compression == 0) {
        in.bytes(row.data(), size);
        if (size % 2 != 0) in.byte();
        return;
    }
    std::size_t at = 0;
    while (at < size) {
        const int n = in.byte();
        if (n < 128) {
            for (int k = 0; k <= n; ++k) {
                const int b = in.byte();
                if (at < size) row[at++] = static_cast<std::uint8_t>(b);
            }
        } else if (n > 128) {
            const auto b = static_cast<std::uint8_t>(in.byte());
            for (int k = 0; k < 257 - n && at < size; ++k) row[at++] = b;
        }
    }
}

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
};

class BodyDecoder {
  public:
    BodyDecoder(Image& image, const Header& header, const std::vector<Rgb>& table, bool ham)
        : image_(image), header_(header), table_(table), ham_(ham) {}

    void decode(IffStream& in) {
        const int planes = header_.planes;
        const bool deep = !ham_ && planes == DEEP_PLANES;
        const bool mapped = !ham_ && !deep;
        if (planes <= 0 || planes > DEEP_PLANES || (ham_ && planes < MIN_HAM_PLANES) ||
            (mapped && (table_.empty() || planes > MAX_MAPPED_PLANES)))
            invalid_file();
        const auto width = static_cast<std::size_t>(header_.width);
        const std::size_t row_bytes = 2 * ((width + 15) / 16);
        const int stored_planes = planes + (header_.masking == MASK_PLANE ? 1 : 0);
        try {
            plane_rows_.assign(static_cast<std::size_t>(stored_planes),
                               std::vector<std::uint8_t>(row_bytes, 0));
            if (mapped)
                image_.map_lines.resize(static_cast<std::size_t>(header_.height));
            else
                image_.rgb_lines.resize(static_cast<std::size_t>(header_.height));
        } catch (const std::bad_alloc&) {
            fatal_close("Cannot allocate memory for row bytes\n");
        }
        // Indices select entries of the table that is there, and fit in a byte.
        const std::size_t index_limit = std::min(table_.size(), COLOUR_INDEX_COUNT);
        const int data_bits = ham_ ? planes - 2 : 0;
        const unsigned data_mask = (1u << data_bits) - 1;
        for (int y = 0; y < header_.height; ++y) {
            for (auto& plane : plane_rows_) read_plane_row(in, header_.compression, plane);
            const auto row = static_cast<std::size_t>(y);
            try {
                if (mapped) {
                    image_.map_lines[row].assign(width, 0);
                } else {
                    image_.rgb_lines[row].red.assign(width, 0);
                    image_.rgb_lines[row].green.assign(width, 0);
                    image_.rgb_lines[row].blue.assign(width, 0);
                }
            } catch (const std::bad_alloc&) {
                fatal_close("Cannot allocate memory for picture\n");
            }
            // Each row of a hold-and-modify picture starts from the background colour.
            Rgb previous = table_.empty() ? Rgb{} : table_[0];
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned v = pixel_value(x, planes);
                if (mapped) {
                    if (v >= index_limit) fatal_close("Error - IFF Image Map Colour out of range\n");
                    image_.map_lines[row][x] = static_cast<std::uint8_t>(v);
                    continue;
                }
                Rgb c;
                if (deep) {
                    c = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                         static_cast<std::uint8_t>((v >> 16) & 0xFF)};
                } else {
                    const unsigned code = v >> data_bits;
                    const unsigned d = v & data_mask;
                    // The modified component takes the data bits scaled to the full byte (d x 17
                    // for the four data bits of six planes).
                    const auto full = static_cast<std::uint8_t>(d * 255 / data_mask);
                    c = previous;
                    switch (code) {
                        case 0:
                            if (d >= table_.size())
                                fatal_close("Error - IFF Image Map Colour out of range\n");
                            c = table_[d];
                            break;
                        case 1:
                            c.blue = full;
                            break;
                        case 2:
                            c.red = full;
                            break;
                        default:
                            c.green = full;
                            break;
                    }
                    previous = c;
                }
                image_.rgb_lines[row].red[x] = c.red;
                image_.rgb_lines[row].green[x] = c.green;
                image_.rgb_lines[row].blue[x] = c.blue;
            }
        }
    }

  private:
    // The value of a pixel from its bit in every colour plane, the first plane least significant.
    unsigned pixel_value(std::size_t x, int planes) const {
        unsigned v = 0;
        const std::size_t byte = x / 8;
        const int bit = 7 - static_cast<int>(x % 8);
        for (int p = planes - 1; p >= 0; --p)
            v = (v << 1) | ((plane_rows_[static_cast<std::size_t>(p)][byte] >> bit) & 1u);
        return v;
    }

    Image& image_;
    const Header& header_;
    const std::vector<Rgb>& table_;
    bool ham_;
    std::vector<std::vector<std::uint8_t>> plane_rows_;
};

}  // namespace

void read_iff_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths) {
    FilePtr file = locate_file(name, "rb", library_paths);
    if (!file) fatal_close("Cannot open IFF file %s\n", name.c_str());
    IffStream in(file.get());
    Header header;
    std::vector<Rgb> table;
    std::uint32_t viewport_mode = 0;
    std::array<char, 4> id{};
    for (;;) {
        // A file that ends before its picture has none to give.
        if (!in.chunk_id(id)) invalid_file();
        const std::uint32_t length = in.u32();
        if (is(id, "FORM")) {
            std::array<std::uint8_t, 4> form{};
            in.bytes(form.data(), form.size());
            if (std::memcmp(form.data(), "ILBM", 4) != 0) invalid_file();
            continue;
        }
        if (is(id, "BMHD")) {
            if (length < 20) invalid_file();
            header.seen = true;
            header.width = in.u16();
            header.height = in.u16();
            in.u16();  // x and y of the picture's position
            in.u16();
            header.planes = in.byte();
            header.masking = in.byte();
            header.compression = in.byte();
            in.skip(length - 11);
        } else if (is(id, "CMAP")) {
            const std::uint32_t count = length / 3;
            // Entries are taken as they are read, so a length the file does not hold ends at its
            // end rather than by reserving room for it.
            table.clear();
            for (std::uint32_t i = 0; i < count; ++i) {
                Rgb entry;
                entry.red = static_cast<std::uint8_t>(in.byte());
                entry.green = static_cast<std::uint8_t>(in.byte());
                entry.blue = static_cast<std::uint8_t>(in.byte());
                try {
                    table.push_back(entry);
                } catch (const std::bad_alloc&) {
                    fatal_close("Cannot allocate memory for IFF colour map\n");
                }
            }
            in.skip(length - count * 3);
        } else if (is(id, "CAMG")) {
            if (length < 4) invalid_file();
            viewport_mode = in.u32();
            in.skip(length - 4);
        } else if (is(id, "BODY")) {
            // The picture's layout must be known before its rows.
            if (!header.seen) invalid_file();
            const bool ham = (viewport_mode & CAMG_HAM) != 0;
            // A 24-plane picture holds its colours in its pixels; a palette beside it is unused.
            const bool mapped = !ham && header.planes != DEEP_PLANES;
            image.iwidth = header.width;
            image.iheight = header.height;
            image.width = header.width;
            image.height = header.height;
            image.colour_map_size = 0;
            image.colour_map.clear();
            if (mapped && !table.empty()) {
                try {
                    image.colour_map.assign(std::max(table.size(), COLOUR_INDEX_COUNT), ImageColour{});
                } catch (const std::bad_alloc&) {
                    fatal_close("Cannot allocate memory for IFF colour map\n");
                }
                for (std::size_t i = 0; i < table.size(); ++i)
                    image.colour_map[i] = {table[i].red, table[i].green, table[i].blue, 0};
                image.colour_map_size = static_cast<int>(table.size());
            }
            BodyDecoder(image, header, table, ham).decode(in);
            return;
        } else {
            in.skip(length);
        }
        // Chunks of odd length are followed by a pad byte.
        if (length % 2 != 0) in.byte();
    }
}

}  // namespace zeltra
