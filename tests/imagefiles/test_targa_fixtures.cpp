// The Targa reader on pictures written by netpbm and ImageMagick: colour-mapped, true colour,
// grey and alpha, stored or run-length encoded, top or bottom first, each compared with the
// picture it was made from.
#include <gtest/gtest.h>

#include "imagefiles/targa.h"
#include "support/ppm.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::fixture_path;

struct TargaCase {
    const char* file;
    const char* source;
    int type;     // the image type byte the writer chose
    int colours;  // entries of the colour map, 0 for true colour and grey
};

const TargaCase kTargaFixtures[] = {
    {"mapped.tga", "sixteen.ppm", 1, 16},          // netpbm, colour-mapped
    {"mapped-rle.tga", "sixteen.ppm", 9, 16},      // netpbm, colour-mapped, run-length
    {"true.tga", "smooth.ppm", 2, 0},              // netpbm, 24 bits, bottom first
    {"true-rle.tga", "smooth.ppm", 10, 0},         // netpbm, 24 bits, run-length
    {"grey.tga", "greys.pgm", 3, 0},               // netpbm, grey
    {"true-top.tga", "smooth.ppm", 2, 0},          // ImageMagick, top first
    {"alpha32.tga", "smooth.ppm", 2, 0},           // ImageMagick, 32 bits with alpha
    {"true-rle-magick.tga", "smooth.ppm", 10, 0},  // ImageMagick, run-length
};

TEST(TargaReader, PicturesOfIndependentWritersMatchTheirSources) {
    for (const TargaCase& c : kTargaFixtures) {
        SCOPED_TRACE(c.file);
        const auto source = test::read_ppm(fixture_path(c.source));
        ASSERT_TRUE(source.has_value());
        Image image;
        read_targa_image(image, fixture_path(c.file).string(), {});
        ASSERT_EQ(image.iwidth, source->width);
        ASSERT_EQ(image.iheight, source->height);
        EXPECT_EQ(image.colour_map_size, c.colours);
        for (int y = 0; y < source->height; ++y)
            for (int x = 0; x < source->width; ++x)
                ASSERT_EQ(test::loaded_pixel(image, x, y), source->at(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace zeltra
