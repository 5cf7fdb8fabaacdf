/*
 * Builds PNG files in memory from plain sample arrays, and cuts finished files back into their
 * chunks. Encoding first gathers all rows into one raw string, a filter byte ahead of each, then
 * compresses that string and wraps it with the header, palette and transparency as chunks appended
 * in file order. The chunk writer and the chunk splitter share the same big-endian length layout,
 * so offsets reported by the splitter point straight at bytes that the encoder wrote.
 */
#include "support/png_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace zeltra::test {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The cast through unsigned char matters where char is signed: a byte such as 0x80 would otherwise
// sign-extend and set all the higher bits of the result.
std::uint32_t get_u32(const std::string& in, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i]));
    };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    // The checksum covers the type and the data but not the length, which is why those two are
    // joined in body first.
    put_u32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
}

// One row of samples packed at the bit depth, behind its filter byte (none).
void put_row(std::string& raw, const PngPicture& p, const std::vector<std::uint16_t>& samples) {
    raw.push_back('\0');
    if (p.bit_depth == 16) {
        for (std::uint16_t s : samples) {
            raw.push_back(static_cast<char>(s >> 8));
            raw.push_back(static_cast<char>(s & 0xFF));
        }
    } else if (p.bit_depth == 8) {
        for (std::uint16_t s : samples) raw.push_back(static_cast<char>(s));
    } else {
        // Samples below 8 bits fill each byte from its high end. At depth 2, samples 1, 2, 3 give
        // binary 011011 with 6 bits used; the final shift by 2 makes it 01101100, or 108. Each row
        // starts on a fresh byte. Samples must fit the depth, since they are not masked here and a
        // larger one would spill into its neighbours.
        int bits = 0;
        unsigned byte = 0;
        for (std::uint16_t s : samples) {
            byte = (byte << p.bit_depth) | s;
            bits += p.bit_depth;
            if (bits == 8) {
                raw.push_back(static_cast<char>(byte));
                bits = 0;
                byte = 0;
            }
        }
        if (bits > 0) raw.push_back(static_cast<char>(byte << (8 - bits)));
    }
}

}  // namespace

int png_channels(int colour_type) {
    switch (colour_type) {
        case PNG_RGB:
            return 3;
        case PNG_GREY_ALPHA:
            return 2;
        case PNG_RGBA:
            return 4;
        default:
            return 1;
    }
}

std::string encode_png(const PngPicture& p) {
    const int channels = png_channels(p.colour_type);
    auto sample = [&](int x, int y, int c) {
        return p.samples.at((static_cast<std::size_t>(y) * p.width + x) * channels + c);
    };
    std::string raw;
    // Adam7: each pass takes every n-th pixel from a starting column and row.
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes =
        p.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                     : std::vector<Pass>{{0, 0, 1, 1}};
    for (const Pass& pass : passes) {
        // A picture 4 wide has no pixels in the pass starting at column 4. Without this skip its
        // rows would still each add a filter byte, which a decoder does not expect for an empty
        // pass.
        if (pass.x0 >= p.width) continue;
        for (int y = pass.y0; y < p.height; y += pass.dy) {
            std::vector<std::uint16_t> row;
            for (int x = pass.x0; x < p.width; x += pass.dx)
                for (int c = 0; c < channels; ++c) row.push_back(sample(x, y, c));
            put_row(raw, p, row);
        }
    }
    // compress takes the buffer's capacity in size and replaces it with the length used, so the
    // string starts at the worst case and is trimmed afterwards.
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                   static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    packed.resize(size);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(p.width));
    put_u32(header, static_cast<std::uint32_t>(p.height));
    header.push_back(static_cast<char>(p.bit_depth));
    header.push_back(static_cast<char>(p.colour_type));
    // Compression and filter methods, both 0. The explicit count is needed because a zero byte
    // would otherwise end the literal.
    header += std::string("\0\0", 2);
    header.push_back(p.interlaced ? 1 : 0);
    put_chunk(out, "IHDR", header);
    if (!p.palette.empty()) {
        std::string plte;
        for (const auto& e : p.palette) plte += std::string(reinterpret_cast<const char*>(e.data()), 3);
        put_chunk(out, "PLTE", plte);
    }
    if (!p.transparency.empty()) {
        std::string trns;
        for (std::uint16_t t : p.transparency) {
            // Palette alphas take one byte per entry, while a transparent colour takes two bytes
            // per sample whatever the bit depth.
            if (p.colour_type == PNG_PALETTE) {
                trns.push_back(static_cast<char>(t));
            } else {
                trns.push_back(static_cast<char>(t >> 8));
                trns.push_back(static_cast<char>(t & 0xFF));
            }
        }
        put_chunk(out, "tRNS", trns);
    }
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    return out;
}

std::vector<PngChunk> png_chunks(const std::string& file) {
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    // Starts past the 8-byte signature, which is not checked. The 12 bytes are length, type and
    // checksum, so an IHDR at 8 with 13 data bytes puts the next chunk at 33. Checksums are not
    // verified.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = get_u32(file, at);
        if (at + 12 + length > file.size()) break;
        chunks.push_back({file.substr(at + 4, 4), at, file.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

}  // namespace zeltra::test
