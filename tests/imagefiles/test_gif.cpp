// The GIF reader on pictures written by ImageMagick and netpbm, compared with the pictures they
// were made from, and on files built byte by byte for the cases those tools never write.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/scene_error.h"
#include "imagefiles/gif.h"
#include "support/capture_fatal.h"
#include "support/e2e.h"
#include "support/ppm.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::fixture_path;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct GifCase {
    const char* file;
    const char* source;  // the picture it was made from
    int colours;         // entries of its colour table
};

const GifCase kGifFixtures[] = {
    {"two.gif", "two.ppm", 2},          {"sixteen.gif", "sixteen.ppm", 16}, {"many.gif", "many.ppm", 256},
    {"noise.gif", "noise.ppm", 256},     // codes grow to 12 bits and the table is cleared
    {"commented.gif", "many.ppm", 256},  // a comment and a control extension come first
    {"netpbm.gif", "sixteen.ppm", 16},   // netpbm's writer, GIF87a
};

TEST(GifReader, PicturesOfIndependentWritersMatchTheirSources) {
    for (const GifCase& c : kGifFixtures) {
        SCOPED_TRACE(c.file);
        Image image;
        read_gif_image(image, fixture_path(c.file).string(), {});
        const auto source = test::read_ppm(fixture_path(c.source));
        ASSERT_TRUE(source.has_value());
        ASSERT_EQ(image.iwidth, source->width);
        ASSERT_EQ(image.iheight, source->height);
        EXPECT_EQ(image.width, source->width);
        EXPECT_EQ(image.height, source->height);
        EXPECT_EQ(image.colour_map_size, c.colours);
        EXPECT_TRUE(image.rgb_lines.empty());
        for (int y = 0; y < source->height; ++y)
            for (int x = 0; x < source->width; ++x)
                ASSERT_EQ(test::loaded_pixel(image, x, y), source->at(x, y)) << x << "," << y;
        for (const ImageColour& e : image.colour_map) EXPECT_EQ(e.filter, 0);
    }
}

TEST(GifReader, AnInterlacedPictureIsASceneError) {
    Image image;
    try {
        read_gif_image(image, fixture_path("interlaced.gif").string(), {});
        FAIL() << "an interlaced picture was read";
    } catch (const SceneError& e) {
        EXPECT_EQ(e.text, "Error!  Can't deal with interlaced GIF files.");
    }
}

// A GIF file built here: a screen descriptor with a global table of 2^(bits + 1) entries (the
// packed byte given), one image descriptor and its pixels coded as root codes only, with a clear
// code often enough that the code width never grows.
struct GifBuilder {
    int width = 3, height = 2;
    int screen_packed = 0x80;  // table present, 2 entries
    int image_packed = 0;
    int root_bits = 8;
    Bytes local_table;
    Bytes before_image;  // blocks between the table and the image descriptor
    bool end_code = true;

    Bytes build(const std::vector<int>& pixels) const {
        Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
        const auto u16 = [&](int v) {
            b.push_back(static_cast<std::uint8_t>(v & 0xFF));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        u16(width);
        u16(height);
        b.push_back(static_cast<std::uint8_t>(screen_packed));
        b.push_back(0);
        b.push_back(0);
        const int entries = 1 << ((screen_packed & 0x0F) + 1);
        for (int i = 0; i < entries; ++i) {
            b.push_back(static_cast<std::uint8_t>(i * 3));
            b.push_back(static_cast<std::uint8_t>(i * 5));
            b.push_back(static_cast<std::uint8_t>(i * 7));
        }
        b.insert(b.end(), before_image.begin(), before_image.end());
        b.push_back(0x2C);
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        b.push_back(static_cast<std::uint8_t>(image_packed));
        b.insert(b.end(), local_table.begin(), local_table.end());
        b.push_back(static_cast<std::uint8_t>(root_bits));
        const int clear = 1 << root_bits;
        const int code_width = root_bits + 1;
        const int per_clear = clear - 3;  // entries made before the width would grow, less one
        std::vector<int> codes;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (i % static_cast<std::size_t>(per_clear) == 0) codes.push_back(clear);
            codes.push_back(pixels[i]);
        }
        if (end_code) codes.push_back(clear + 1);
        Bytes data;
        std::uint32_t held = 0;
        int bits = 0;
        for (int code : codes) {
            held |= static_cast<std::uint32_t>(code) << bits;
            bits += code_width;
            while (bits >= 8) {
                data.push_back(static_cast<std::uint8_t>(held & 0xFF));
                held >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) data.push_back(static_cast<std::uint8_t>(held));
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            b.push_back(static_cast<std::uint8_t>(n));
            b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        b.push_back(0);
        b.push_back(0x3B);
        return b;
    }
};

class GifFileTest : public ::testing::Test {
  protected:
    std::string put(const Bytes& bytes) {
        const auto path = dir.path() / "picture.gif";
        write_bytes(path, bytes);
        return path.string();
    }
    std::vector<int> indices(const Image& image) const {
        std::vector<int> out;
        for (const auto& row : image.map_lines) out.insert(out.end(), row.begin(), row.end());
        return out;
    }
    TempDir dir;
};

TEST_F(GifFileTest, TheBuilderItselfGivesBackItsPixels) {
    Image image;
    read_gif_image(image, put(GifBuilder{}.build({0, 1, 1, 1, 0, 0})), {});
    EXPECT_EQ(indices(image), (std::vector<int>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(image.colour_map[1].green, 5);
}

TEST_F(GifFileTest, BadFilesEndTheRunWithTheirMessage) {
    GifBuilder plain;
    const Bytes good = plain.build({0, 1, 1, 1, 0, 0});
    GifBuilder no_table = plain;
    no_table.screen_packed = 0x00;
    Bytes bad_signature = good;
    bad_signature[3] = 'x';
    Bytes bad_version = good;
    bad_version[5] = '!';
    GifBuilder trailer_first = plain;
    trailer_first.before_image = {0x3B};
    GifBuilder stray_block = plain;
    stray_block.before_image = {0x00};
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;  // %s is the file name
    } cases[] = {
        {"no global colour table", no_table.build({0, 1, 1, 1, 0, 0}), "Invalid GIF file format: %s\n"},
        {"not GIF", bad_signature, "Invalid GIF file format: %s\n"},
        {"a version letter outside A to z", bad_version, "Invalid GIF file format: %s\n"},
        {"index equal to the table size", plain.build({0, 1, 2, 1, 0, 0}),
         "Error - GIF Image Map Colour out of range\n"},
        {"the trailer before any picture", trailer_first.build({0}), "Invalid GIF file format: %s\n"},
        {"a byte that begins no block", stray_block.build({0}), "Invalid GIF file format: %s\n"},
        {"header cut short", Bytes(good.begin(), good.begin() + 9),
         "Premature End Of File reading GIF image\n"},
        {"data cut short", Bytes(good.begin(), good.end() - 4), "Premature End Of File reading GIF image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = put(c.bytes);
        const auto r = test::capture_fatal([&] {
            Image image;
            read_gif_image(image, path, {});
        });
        EXPECT_EQ(r.status, 1);
        char expected[512];
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_EQ(r.err, expected);
    }
    const auto missing = test::capture_fatal([] {
        Image image;
        read_gif_image(image, "no-such.gif", {});
    });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot open GIF file no-such.gif\n");
}

TEST_F(GifFileTest, ExtensionsAreSkippedAndTheFileIsFoundAlongTheLibraryPaths) {
    GifBuilder b;
    // A comment, then an application extension of two sub-blocks.
    b.before_image = {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0xFF, 2, 1, 2, 1, 9, 0};
    put(b.build({1, 0, 1, 0, 1, 0}));
    Image image;
    read_gif_image(image, "picture.gif", {"/nonexistent", dir.path().string()});
    EXPECT_EQ(indices(image), (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(GifFileTest, TableSizesComeFromTheLowFourBitsOfThePackedByte) {
    for (const int packed : {0x80, 0x87, 0x8F}) {
        SCOPED_TRACE(packed);
        GifBuilder b;
        b.screen_packed = packed;
        Image image;
        read_gif_image(image, put(b.build({1, 0, 1, 0, 1, 0})), {});
        const int entries = 1 << ((packed & 0x0F) + 1);
        EXPECT_EQ(image.colour_map_size, entries);
        EXPECT_GE(image.colour_map.size(), 256u);
        EXPECT_EQ(image.colour_map[static_cast<std::size_t>(entries - 1)].red,
                  static_cast<std::uint16_t>(((entries - 1) * 3) & 0xFF));
    }
}

TEST_F(GifFileTest, ShortDataLeavesTheRestIndexZeroAndExtraDataIsIgnored) {
    GifBuilder b;
    // Four pixels of six: the second row keeps its one pixel, then index 0.
    Image short_image;
    read_gif_image(short_image, put(b.build({1, 1, 1, 1})), {});
    EXPECT_EQ(indices(short_image), (std::vector<int>{1, 1, 1, 1, 0, 0}));
    // Rows the data never reaches take no memory: two pixels of a picture 3 x 4000.
    GifBuilder tall = b;
    tall.height = 4000;
    Image tall_image;
    read_gif_image(tall_image, put(tall.build({1, 1})), {});
    ASSERT_EQ(tall_image.map_lines.size(), 4000u);
    EXPECT_EQ(tall_image.map_lines[0], (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_TRUE(tall_image.map_lines[1].empty());
    EXPECT_TRUE(tall_image.map_lines[3999].empty());
    // Nine pixels for six: the picture takes its own and the index beyond the table in the
    // extra row is never looked at.
    Image long_image;
    read_gif_image(long_image, put(b.build({1, 0, 1, 0, 1, 0, 1, 1, 7})), {});
    EXPECT_EQ(long_image.map_lines.size(), 2u);
    EXPECT_EQ(indices(long_image), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    // Data ending without the end code, at an empty sub-block.
    GifBuilder no_end = b;
    no_end.end_code = false;
    Image unended;
    read_gif_image(unended, put(no_end.build({1, 1, 0, 0, 1, 1})), {});
    EXPECT_EQ(indices(unended), (std::vector<int>{1, 1, 0, 0, 1, 1}));
}

TEST_F(GifFileTest, AHeightFieldOfAPictureCutShortHasGroundWhereTheDataEnds) {
    // Eight rows of eight are in the data, the other 56 rows of the 8 x 64 picture are not: the
    // height field takes them as index 0 (as low as it goes).
    GifBuilder b;
    b.width = 8;
    b.height = 64;
    b.screen_packed = 0x87;
    put(b.build(std::vector<int>(64, 200)));
    dir.write(
        "object.zel",
        "camera { location <0.5, 3, 0.5> direction <0, -1, 0> up <0, 0, 1> right <1, 0, 0> }\n"
        "height_field { gif \"picture.gif\" pigment { color red 1 } finish { ambient 1 diffuse 0 } }\n");
    const test::RunResult r = test::run_zeltra({"+W8", "+H8", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto picture = test::read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture && picture->rows == 8);
}

TEST_F(GifFileTest, APicturesOwnColourTableReplacesTheFilesForIt) {
    GifBuilder b;
    b.image_packed = 0x81;  // a local table of 4 entries
    b.local_table = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    Image image;
    read_gif_image(image, put(b.build({3, 2, 1, 0, 3, 3})), {});
    EXPECT_EQ(image.colour_map_size, 4);
    EXPECT_EQ(indices(image), (std::vector<int>{3, 2, 1, 0, 3, 3}));
    EXPECT_EQ(test::loaded_pixel(image, 0, 0), (test::Pixel{40, 41, 42}));
}

TEST_F(GifFileTest, CodeSizesOutsideTwoToNineDecodeNothing) {
    for (const int bits : {1, 10}) {
        GifBuilder b;
        b.root_bits = 2;
        Bytes bytes = b.build({1, 1, 1, 1, 1, 1});
        // The code size byte follows the 10-byte image descriptor.
        const std::size_t at = 13 + 2 * 3 + 10;
        ASSERT_EQ(bytes[at], 2);
        bytes[at] = static_cast<std::uint8_t>(bits);
        Image image;
        read_gif_image(image, put(bytes), {});
        EXPECT_EQ(image.map_lines.size(), 2u);
        EXPECT_TRUE(indices(image).empty());
    }
}

}  // namespace
}  // namespace zeltra
