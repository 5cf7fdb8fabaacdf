// What the picture reader harnesses share: loading an input with a reader as a map would, where
// every reading error is fatal (FatalExit) or, for the GIF reader's interlaced pictures, a scene
// error; then looking up pixels of whatever loaded with every mapping type and interpolation,
// so that a picture whose rows or colour map do not match its size shows up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/scene_error.h"
#include "geometry/colour.h"
#include "imagefiles/file_handle.h"
#include "textures/image.h"
#include "textures/image_map.h"

namespace zeltra::fuzz {

template <typename Reader>
void load_and_look_up(Reader read, const std::string& path, const std::uint8_t* data, std::size_t size) {
    Image image;
    try {
        read(image, path, std::vector<std::string>{});
    } catch (const FatalExit&) {
        return;
    } catch (const SceneError&) {
        return;
    }
    if (image.iwidth <= 0 || image.iheight <= 0) return;
    // Points spread over and beyond the picture, taken from the input so they vary with it.
    for (std::size_t k = 0; k < 8; ++k) {
        const auto byte = [&](std::size_t i) { return size ? data[(k * 3 + i) % size] : 0; };
        const Vector3 point{byte(0) / 64.0 - 1.0, byte(1) / 64.0 - 1.0, byte(2) / 64.0 - 1.0};
        for (const int map_type :
             {IMAGE_MAP_PLANAR, IMAGE_MAP_SPHERICAL, IMAGE_MAP_CYLINDRICAL, IMAGE_MAP_TORUS})
            for (const int interpolation :
                 {IMAGE_INTERPOLATE_NONE, IMAGE_INTERPOLATE_BILINEAR, IMAGE_INTERPOLATE_NORMALISED}) {
                image.map_type = map_type;
                image.interpolation = interpolation;
                Colour colour;
                try {
                    image_map_colour(point, image, colour, false);
                } catch (const FatalExit&) {
                }
            }
    }
}

// Opens the input as the output file of an interrupted render and reads it back row by row, as
// +C does, cutting off a partial last row where the format can.
template <typename Handle>
void read_back_as_continued(const std::string& path) {
    Handle handle;
    int width = 0, height = 0;
    if (handle.open_file(path, width, height, 0, FILE_MODE_READ) != 1) return;
    std::vector<Colour> row(static_cast<std::size_t>(std::max(width, 0)) + 1);
    const std::span<Colour> line(row.data(), static_cast<std::size_t>(std::max(width, 0)));
    int row_number = 0;
    int result = 0;
    while ((result = handle.read_line(line, row_number)) == 1) {
    }
    if (result == -1) handle.discard_partial_row();
    handle.close_file();
}

}  // namespace zeltra::fuzz
