// A picture loaded from a file for an image map, bump map, material map or height field, with
// the settings that say how it is wrapped around a surface.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/vector.h"

namespace zeltra {

// Map types.
inline constexpr int IMAGE_MAP_PLANAR = 0;
inline constexpr int IMAGE_MAP_SPHERICAL = 1;
inline constexpr int IMAGE_MAP_CYLINDRICAL = 2;
inline constexpr int IMAGE_MAP_TORUS = 5;

// File type codes: which reader loaded the picture.
inline constexpr int IMAGE_FILE_GIF = 1;
inline constexpr int IMAGE_FILE_POT = 2;
inline constexpr int IMAGE_FILE_DUMP = 4;
inline constexpr int IMAGE_FILE_IFF = 8;
inline constexpr int IMAGE_FILE_TGA = 16;
// 32 is left free: the scene language uses that bit of its file-type masks for old orientations.
inline constexpr int IMAGE_FILE_PNG = 64;

// Interpolation kinds.
inline constexpr int IMAGE_INTERPOLATE_NONE = 0;
inline constexpr int IMAGE_INTERPOLATE_BILINEAR = 2;
inline constexpr int IMAGE_INTERPOLATE_NORMALISED = 4;

// One colour-map entry, each value 0..255.
struct ImageColour {
    std::uint16_t red = 0, green = 0, blue = 0, filter = 0;
};

// One row of a true-colour picture: a byte per pixel for each of red, green and blue.
struct ImageLine {
    std::vector<std::uint8_t> red, green, blue;
};

struct Image {
    int map_type = IMAGE_MAP_PLANAR;
    int file_type = 0;
    int interpolation = IMAGE_INTERPOLATE_NONE;
    std::int16_t once = 0;        // 1: the picture is not repeated outside 0..1
    std::int16_t use_colour = 0;  // bump maps: use the intensity even with a colour map
    // Planar mapping: the point axis with a positive component runs along the columns, the one
    // with a negative component along the rows.
    Vector3 gradient{1.0, -1.0, 0.0};
    double width = 0.0, height = 0.0;
    int iwidth = 0, iheight = 0;
    // Entries in the file's colour map; 0 for a true-colour picture.
    int colour_map_size = 0;
    // At least 256 entries whenever there is a map, so that every byte index finds one; entries
    // beyond colour_map_size are black.
    std::vector<ImageColour> colour_map;
    // Colour-mapped pictures: one row of colour indices per picture row, row 0 the top. A row the
    // file did not fill may be empty (GIF and dump pictures cut short): its pixels are index 0, or
    // black in a true-colour picture. Rows are never longer than the width.
    std::vector<std::vector<std::uint8_t>> map_lines;
    // True-colour pictures: row 0 the top.
    std::vector<ImageLine> rgb_lines;
    // A picture used by several maps is loaded once: each map then has an image of its own (its
    // settings and its colour map, whose filters it may change) that shows the rows of that one
    // loading, which lives as long as every image does. Null: the rows are this image's own.
    const Image* shared_rows = nullptr;

    const std::vector<std::vector<std::uint8_t>>& index_rows() const {
        return shared_rows ? shared_rows->map_lines : map_lines;
    }
    const std::vector<ImageLine>& colour_rows() const {
        return shared_rows ? shared_rows->rgb_lines : rgb_lines;
    }
};

// A new, empty picture with the default settings. Pictures are shared by the patterns that use
// them and live until the program ends. Running out of memory is the scene parser's report.
Image* new_image();

}  // namespace zeltra
