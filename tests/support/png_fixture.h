// A small PNG encoder of its own for tests, sharing nothing with the program's PNG code: it writes
// the kinds of pictures the reader must take (grey, palette, true colour, with alpha, 1 to 16
// bits, interlaced), and takes files apart into chunks so that tests can damage them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltra::test {

inline constexpr int PNG_GREY = 0;
inline constexpr int PNG_RGB = 2;
inline constexpr int PNG_PALETTE = 3;
inline constexpr int PNG_GREY_ALPHA = 4;
inline constexpr int PNG_RGBA = 6;

struct PngPicture {
    int width = 0, height = 0;
    int bit_depth = 8;
    int colour_type = PNG_RGB;
    bool interlaced = false;
    // Row by row, every sample of every pixel in order (grey; grey, alpha; red, green, blue; ...),
    // each at the bit depth's own scale. Palette pictures hold one index per pixel.
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;
    // tRNS: an alpha per palette entry, or for grey and RGB the one transparent colour's samples.
    std::vector<std::uint16_t> transparency;
};

// Samples per pixel of a colour type.
int png_channels(int colour_type);

// The file's bytes: signature, IHDR, PLTE and tRNS when given, one IDAT, IEND.
std::string encode_png(const PngPicture& picture);

struct PngChunk {
    std::string type;
    std::size_t offset = 0;  // of the chunk's length field in the file
    std::string data;
};

// The chunks of a file, in order; stops at the first that does not fit in the file.
std::vector<PngChunk> png_chunks(const std::string& file);

}  // namespace zeltra::test
