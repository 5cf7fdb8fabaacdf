// The projection of points onto pictures and the pixel lookups: where points land for each
// mapping type, the wrap at the picture's edges, the interpolations at and between pixels, and
// the guard against points that cannot be placed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/report.h"
#include "support/capture_fatal.h"
#include "textures/image.h"
#include "textures/image_map.h"

namespace zeltra {
namespace {

Image blank(int width, int height) {
    Image image;
    image.iwidth = width;
    image.iheight = height;
    image.width = width;
    image.height = height;
    return image;
}

struct MapCase {
    const char* what;
    int map_type;
    bool once;
    Vector3 point;
    bool maps;
    double column, row;
};

// Pictures of 100 x 100 pixels.
const MapCase kMapCases[] = {
    {"planar, the default gradient", 0, false, {0.25, 0.75, 5}, true, 25.001, 100 - 75.001},
    {"planar, x = 1 wraps to the left edge", 0, false, {1.0, 0.5, 0}, true, 0.001, 100 - 50.001},
    {"planar, negative coordinates wrap", 0, false, {-0.25, -0.25, 0}, true, 75.001, 100 - 75.001},
    {"planar, once, outside", 0, true, {1.5, 0.5, 0}, false, 0, 0},
    {"planar, once, inside", 0, true, {0.5, 0.5, 0}, true, 50.001, 100 - 50.001},
    {"an unknown type is planar", 3, false, {0.25, 0.75, 0}, true, 25.001, 100 - 75.001},
    {"spherical, along +x", 1, false, {2, 0, 0}, true, 0.001, 100 - 50.001},
    {"spherical, along +z: a quarter turn", 1, false, {0, 0, 3}, true, 25.001, 100 - 50.001},
    {"spherical, along -z: three quarters", 1, false, {0, 0, -3}, true, 75.001, 100 - 50.001},
    {"spherical, the north pole", 1, false, {0, 1, 0}, true, 0.001, 100 - 100.001 + 100},
    {"spherical, the centre", 1, false, {0, 0, 0}, false, 0, 0},
    {"cylindrical, y is the row", 2, false, {-1, 0.3, 0}, true, 50.001, 100 - 30.001},
    {"cylindrical, on the axis", 2, false, {0, 0.3, 0}, false, 0, 0},
    {"cylindrical, once, above", 2, true, {1, 1.5, 0}, false, 0, 0},
    // Major radius 2 (the gradient's x): on the outer equator, then on top of the tube.
    {"torus, the outer equator", 5, false, {3, 0, 0}, true, 0.001, 100 - 50.001},
    {"torus, the top of the tube", 5, false, {2, 1, 0}, true, 0.001, 100 - 75.001},
    {"torus, the centre line of the tube", 5, false, {2, 0, 0}, false, 0, 0},
    {"torus, the axis", 5, false, {0, 1, 0}, false, 0, 0},
};

TEST(MapPoint, WherePointsLandForEachMappingType) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.what);
        Image image = blank(100, 100);
        image.map_type = c.map_type;
        image.once = c.once;
        if (c.map_type == IMAGE_MAP_TORUS) image.gradient = {2, 0, 0};
        double column = -1, row = -1;
        ASSERT_EQ(map_point(c.point, image, column, row, false), c.maps);
        if (!c.maps) continue;
        EXPECT_NEAR(column, c.column, 1e-9);
        EXPECT_NEAR(row, c.row, 1e-9);
    }
}

TEST(MapPoint, APointThatCannotBePlacedEndsTheRun) {
    const Image image = blank(4, 4);
    double column = 0, row = 0;
    const auto r = test::capture_fatal([&] { map_point({NAN, 0.5, 0}, image, column, row, false); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nPicture index out of range\n");
    // An empty picture has no pixel for any point.
    const Image empty = blank(0, 0);
    EXPECT_EQ(test::capture_fatal([&] { map_point({0.5, 0.5, 0}, empty, column, row, false); }).status, 1);
}

// A 3 x 2 colour-mapped picture: entries hold red = 10 x index, filter = index.
Image indexed() {
    Image image = blank(3, 2);
    image.colour_map_size = 6;
    image.colour_map.assign(256, ImageColour{});
    for (int i = 0; i < 6; ++i)
        image.colour_map[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(10 * i), 0, 0,
                                                         static_cast<std::uint16_t>(i)};
    image.map_lines = {{0, 1, 2}, {3, 4, 5}};
    return image;
}

TEST(ImagePixel, NearestPixelWrapsOnceAndAddsTheEntry) {
    const Image image = indexed();
    struct Case {
        double column, row;
        int index;
    } cases[] = {{0.5, 0.5, 0}, {2.9, 1.2, 5}, {3.2, 0.1, 0}, {-0.5, 1.5, 5}, {1.0, -0.1, 4}};
    for (const auto& c : cases) {
        Colour colour{0.5, 0, 0, 0};
        int index = -2;
        image_pixel(image, c.column, c.row, colour, index, false);
        EXPECT_EQ(index, c.index) << c.column << "," << c.row;
        EXPECT_DOUBLE_EQ(colour.red, 0.5 + 10 * c.index / 255.0);
        EXPECT_DOUBLE_EQ(colour.filter, c.index / 255.0);
    }
    // True colour: no index, no filter.
    Image rgb = blank(1, 1);
    rgb.rgb_lines = {{{51}, {102}, {204}}};
    Colour colour;
    int index = 7;
    image_pixel(rgb, 0.5, 0.5, colour, index, false);
    EXPECT_EQ(index, -1);
    EXPECT_DOUBLE_EQ(colour.blue, 0.8);
    EXPECT_EQ(colour.filter, 0);
}

TEST(InterpolatedPixel, BilinearAtAPixelTakesTheOneToTheRightAndBlendsBetween) {
    Image image = indexed();
    image.interpolation = IMAGE_INTERPOLATE_BILINEAR;
    Colour colour;
    int index = 0;
    // At the exact position (1, 1): the value of (ci + 1, ri), index 5.
    lookup_pixel(image, 1.0, 1.0, colour, index, false);
    EXPECT_EQ(index, 5);
    EXPECT_DOUBLE_EQ(colour.red, 50 / 255.0);
    // Half way across and down from (0, 1): (ci+1, ri) = 4, (ci, ri) = 3, (ci+1, ri-1) = 1,
    // (ci, ri-1) = 0, each a quarter.
    colour = {};
    lookup_pixel(image, 0.5, 1.5, colour, index, false);
    EXPECT_DOUBLE_EQ(colour.red, (40 + 30 + 10 + 0) / 4.0 / 255.0);
    EXPECT_EQ(index, 2);  // trunc(0.5 + 2)
}

TEST(InterpolatedPixel, NormalisedDistanceWeighsByTheReciprocalSquaredDistance) {
    Image image = indexed();
    image.interpolation = IMAGE_INTERPOLATE_NORMALISED;
    Colour colour;
    int index = 0;
    // fx = 0.25, fy = 0.5 from (0, 1): s0 = (0, 0) index 0, s1 = (1, 0) index 1, s2 = (0, 1)
    // index 3, s3 = (1, 1) index 4.
    lookup_pixel(image, 0.25, 1.5, colour, index, false);
    const double d0 = 0.0625 + 0.25, d1 = 0.5625 + 0.25, d2 = d0, d3 = d1;
    const double want = (0 / d0 + 10 / d1 + 30 / d2 + 40 / d3) / (1 / d0 + 1 / d1 + 1 / d2 + 1 / d3);
    EXPECT_NEAR(colour.red, want / 255.0, 1e-12);
    // At the exact position: s0, the pixel above.
    colour = {};
    lookup_pixel(image, 1.0, 1.0, colour, index, false);
    EXPECT_EQ(index, 1);
    // Any other setting takes the nearest pixel.
    image.interpolation = 3;
    colour = {};
    lookup_pixel(image, 1.9, 1.9, colour, index, false);
    EXPECT_EQ(index, 4);
}

TEST(ImagePixel, RowsAndEntriesAPictureLacksAreBlack) {
    // A dump picture may lack rows; a colour map may be shorter than a byte's range.
    Image rgb = blank(2, 2);
    rgb.rgb_lines.resize(2);
    rgb.rgb_lines[1] = {{255, 255}, {255, 255}, {255, 255}};
    Colour colour;
    int index = 0;
    image_pixel(rgb, 0.5, 0.5, colour, index, false);
    EXPECT_EQ(colour.red + colour.green + colour.blue, 0);
    Image mapped = indexed();
    mapped.colour_map.resize(3);
    colour = {};
    image_pixel(mapped, 2.5, 1.5, colour, index, false);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(colour.red, 0);
}

TEST(ImagePixel, TheDebuggingLinesNameTheProjectionAndThePixel) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    set_console_streams(out, nullptr);
    const Image image = indexed();
    Colour colour;
    image_map_colour({0.5, 0.25, 0}, image, colour, true);
    set_console_streams(nullptr, nullptr);
    std::fclose(out);
    const std::string printed(text, length);
    std::free(text);
    EXPECT_EQ(printed,
              "\nmap 0.5 0.25 0 xcoor 1.501 ycoor 1.499 ih 2 iw 3\n"
              "\n no_interpolation index 4 xc 1 yc 1 \n");
}

}  // namespace
}  // namespace zeltra
