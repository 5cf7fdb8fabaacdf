// The IFF reader on ILBM pictures written by netpbm (palette, hold-and-modify, 24 planes,
// compressed or not), compared with the pictures they were made from, and on files built byte by
// byte for the cases netpbm never writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/report.h"
#include "imagefiles/iff.h"
#include "support/capture_fatal.h"
#include "support/e2e.h"
#include "support/ppm.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::fixture_path;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

struct IffCase {
    const char* file;
    const char* expected;  // the picture it must load as
    int colours;           // 0 for true colour
    // Compare only the high four bits of each component: netpbm's reader widens the four data
    // bits of a hold-and-modify pixel to d x 16 + 1, where this reader, like the display
    // hardware, takes d x 17 (so that 15 is full intensity). The data bits must agree.
    bool high_nibbles = false;
};

test::Pixel high_nibbles(test::Pixel p) {
    return {static_cast<std::uint8_t>(p.red >> 4), static_cast<std::uint8_t>(p.green >> 4),
            static_cast<std::uint8_t>(p.blue >> 4)};
}

const IffCase kIffFixtures[] = {
    {"thirtytwo.iff", "thirtytwo.ppm", 32},  // 5 planes, ByteRun1
    {"sixteen-raw.iff", "sixteen.ppm", 16},  // 4 planes, stored
    {"deep.iff", "smooth.ppm", 0},           // 24 planes, ByteRun1
    {"deep-raw.iff", "smooth.ppm", 0},       // 24 planes, stored
    // HAM6 only approximates its source; netpbm's own reader gives the colours it holds.
    {"ham6.iff", "ham6.decoded.ppm", 0, true},
};

TEST(IffReader, PicturesOfNetpbmsWriterMatchTheirSources) {
    for (const IffCase& c : kIffFixtures) {
        SCOPED_TRACE(c.file);
        Image image;
        read_iff_image(image, fixture_path(c.file).string(), {});
        const auto expected = test::read_ppm(fixture_path(c.expected));
        ASSERT_TRUE(expected.has_value());
        ASSERT_EQ(image.iwidth, expected->width);
        ASSERT_EQ(image.iheight, expected->height);
        EXPECT_EQ(image.width, expected->width);
        EXPECT_EQ(image.colour_map_size, c.colours);
        EXPECT_EQ(image.rgb_lines.empty(), c.colours != 0);
        int exact = 0;
        for (int y = 0; y < expected->height; ++y)
            for (int x = 0; x < expected->width; ++x) {
                const test::Pixel got = test::loaded_pixel(image, x, y), want = expected->at(x, y);
                if (c.high_nibbles)
                    ASSERT_EQ(high_nibbles(got), high_nibbles(want)) << x << "," << y;
                else
                    ASSERT_EQ(got, want) << x << "," << y;
                exact += got == want;
            }
        // Pixels that set a palette entry come out exactly in both readers.
        if (c.high_nibbles) {
            EXPECT_GT(exact, 0);
        }
    }
}

// An ILBM built here: FORM, BMHD, optional CMAP and CAMG and extra chunks, then an uncompressed
// BODY whose rows are given plane by plane.
struct IffBuilder {
    int width = 8, height = 1, planes = 2, masking = 0, compression = 0;
    int cmap_entries = 4;
    std::uint32_t camg = 0;
    bool camg_chunk = false;
    bool bmhd_first = true;
    Bytes extra;  // whole chunks put before BMHD

    static void u16(Bytes& b, int v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static void u32(Bytes& b, std::uint32_t v) {
        u16(b, static_cast<int>(v >> 16));
        u16(b, static_cast<int>(v & 0xFFFF));
    }
    static void chunk(Bytes& b, const char* id, const Bytes& body) {
        b.insert(b.end(), id, id + 4);
        u32(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        if (body.size() % 2) b.push_back(0);
    }
    Bytes build(const Bytes& body) const {
        Bytes bmhd;
        u16(bmhd, width);
        u16(bmhd, height);
        u16(bmhd, 0);
        u16(bmhd, 0);
        bmhd.push_back(static_cast<std::uint8_t>(planes));
        bmhd.push_back(static_cast<std::uint8_t>(masking));
        bmhd.push_back(static_cast<std::uint8_t>(compression));
        bmhd.insert(bmhd.end(), 9, 0);
        Bytes cmap;
        for (int i = 0; i < cmap_entries; ++i) {
            cmap.push_back(static_cast<std::uint8_t>(i * 10));
            cmap.push_back(static_cast<std::uint8_t>(i * 20));
            cmap.push_back(static_cast<std::uint8_t>(i * 30));
        }
        Bytes form = {'I', 'L', 'B', 'M'};
        form.insert(form.end(), extra.begin(), extra.end());
        if (bmhd_first) chunk(form, "BMHD", bmhd);
        if (cmap_entries > 0) chunk(form, "CMAP", cmap);
        if (camg_chunk) {
            Bytes c;
            u32(c, camg);
            chunk(form, "CAMG", c);
        }
        chunk(form, "BODY", body);
        if (!bmhd_first) chunk(form, "BMHD", bmhd);
        Bytes file;
        chunk(file, "FORM", form);
        return file;
    }
};

class IffFileTest : public ::testing::Test {
  protected:
    std::string put(const Bytes& bytes) {
        const auto path = dir.path() / "picture.iff";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    TempDir dir;
};

TEST_F(IffFileTest, PlanesMakeTheIndexWithTheLastPlaneMostSignificant) {
    IffBuilder b;
    b.extra = {'A', 'N', 'N', 'O', 0, 0, 0, 3, 'h', 'i', '!', 0};  // skipped by its length and pad
    // Pixel x has plane 0 bit x & 1 and plane 1 bit x & 2: indices 0, 1, 2, 3, 0, 1, 2, 3. Each
    // plane row of 8 pixels takes 2 bytes (rows are whole 16-bit words).
    Image image;
    read_iff_image(image, put(b.build({0x55, 0x00, 0x33, 0x00})), {});
    ASSERT_EQ(image.map_lines.size(), 1u);
    EXPECT_EQ(image.map_lines[0], (std::vector<std::uint8_t>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(image.colour_map_size, 4);
    EXPECT_EQ(image.colour_map[3].blue, 90);
}

TEST_F(IffFileTest, AMaskPlaneAfterTheColourPlanesIsPassedOver) {
    IffBuilder b;
    b.masking = 1;
    Image image;
    read_iff_image(image, put(b.build({0x55, 0x00, 0x33, 0x00, 0xFF, 0xFF})), {});
    EXPECT_EQ(image.map_lines[0], (std::vector<std::uint8_t>{0, 1, 2, 3, 0, 1, 2, 3}));
}

TEST_F(IffFileTest, HoldAndModifyStartsEachRowFromTheFirstEntry) {
    IffBuilder b;
    b.width = 2;
    b.height = 2;
    b.planes = 6;
    b.camg_chunk = true;
    b.camg = 0x800;
    b.cmap_entries = 16;
    // Row pixels: (modify red to 15, modify blue to 1); the second row again, so its first pixel
    // keeps the blue of entry 0, not that of the row before. Plane p holds bit p of each value:
    // 0x2F = 10 1111, 0x11 = 01 0001.
    Bytes row;
    for (int p = 0; p < 6; ++p) {
        const int bits = (((0x2F >> p) & 1) << 7) | (((0x11 >> p) & 1) << 6);
        row.push_back(static_cast<std::uint8_t>(bits));
        row.push_back(0);
    }
    Bytes body = row;
    body.insert(body.end(), row.begin(), row.end());
    Image image;
    read_iff_image(image, put(b.build(body)), {});
    EXPECT_EQ(image.colour_map_size, 0);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(test::loaded_pixel(image, 0, y), (test::Pixel{255, 0, 0})) << y;
        EXPECT_EQ(test::loaded_pixel(image, 1, y), (test::Pixel{255, 0, 17})) << y;
    }
}

TEST_F(IffFileTest, BadFilesEndTheRunWithTheirMessage) {
    IffBuilder plain;
    const Bytes body = {0x55, 0x00, 0x33, 0x00};
    const Bytes good = plain.build(body);
    Bytes not_ilbm = good;
    not_ilbm[8] = 'X';
    IffBuilder short_map = plain;
    short_map.cmap_entries = 3;  // index 3 has no entry
    IffBuilder body_first = plain;
    body_first.bmhd_first = false;
    IffBuilder no_map = plain;
    no_map.cmap_entries = 0;
    IffBuilder ham_short_map = plain;
    ham_short_map.planes = 6;
    ham_short_map.width = 1;
    ham_short_map.camg_chunk = true;
    ham_short_map.camg = 0x800;
    ham_short_map.cmap_entries = 2;  // a set-colour code for entry 5
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"a form that is not ILBM", not_ilbm, "Invalid IFF file\n"},
        {"an index equal to the colour count", short_map.build(body),
         "Error - IFF Image Map Colour out of range\n"},
        {"the body before the header", body_first.build(body), "Invalid IFF file\n"},
        {"a palette picture without a palette", no_map.build(body), "Invalid IFF file\n"},
        {"a hold-and-modify entry beyond the palette",
         ham_short_map.build({0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         "Error - IFF Image Map Colour out of range\n"},
        {"a file cut inside the body", Bytes(good.begin(), good.end() - 2), "Invalid IFF file\n"},
        {"a file cut inside a chunk header", Bytes(good.begin(), good.begin() + 14), "Invalid IFF file\n"},
        {"an empty file", Bytes{}, "Invalid IFF file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = put(c.bytes);
        const auto r = test::capture_fatal([&] {
            Image image;
            read_iff_image(image, path, {});
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    const auto missing = test::capture_fatal([] {
        Image image;
        read_iff_image(image, "no-such.iff", {});
    });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot open IFF file no-such.iff\n");
}

TEST_F(IffFileTest, ADeepPictureWithAPaletteIsReadAsTrueColour) {
    IffBuilder b;
    b.width = 1;
    b.planes = 24;
    // Planes 0-7 red (0x81), 8-15 green (0x42), 16-23 blue (0x24), one pixel in bit 7.
    Bytes body;
    for (int p = 0; p < 24; ++p) {
        const int value = p < 8 ? 0x81 : p < 16 ? 0x42 : 0x24;
        body.push_back(static_cast<std::uint8_t>(((value >> (p % 8)) & 1) << 7));
        body.push_back(0);
    }
    Image image;
    read_iff_image(image, put(b.build(body)), {});
    EXPECT_EQ(image.colour_map_size, 0);
    EXPECT_EQ(test::loaded_pixel(image, 0, 0), (test::Pixel{0x81, 0x42, 0x24}));
}

}  // namespace
}  // namespace zeltra
