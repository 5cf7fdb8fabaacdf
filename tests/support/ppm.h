// Plain pictures for the image reader tests: the binary PPM files the fixtures are made from.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "support/e2e.h"
#include "textures/image.h"

namespace zeltra::test {

struct PpmImage {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // row by row, top row first
    Pixel at(int column, int row) const { return pixels.at(static_cast<std::size_t>(row) * width + column); }
};

// Reads a binary PPM (P6, maxval 255) or PGM (P5, maxval 255, greys as three equal components);
// nullopt when the file is missing or of another kind.
std::optional<PpmImage> read_ppm(const std::filesystem::path& file);

// The colour a loaded image holds at a pixel, through its colour map when it has one.
Pixel loaded_pixel(const Image& image, int column, int row);

// A fixture of the image reader tests, in tests/imagefiles/fixtures.
std::filesystem::path fixture_path(const std::string& name);

}  // namespace zeltra::test
