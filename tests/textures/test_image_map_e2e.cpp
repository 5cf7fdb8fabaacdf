// Pictures wrapped around a plane and a sphere by the real zeltra binary: every output pixel whose
// point lies well inside one pixel of the map must show that map pixel, for each mapping type;
// the interpolations blend neighbours as they should; bump maps light the slopes of their
// picture and material maps choose textures by its indices.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

constexpr int OUT = 48;  // the rendered picture is OUT x OUT pixels
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// An uncompressed 24-bit Targa picture, top row first.
std::string targa_file(int width, int height, const std::vector<Pixel>& pixels) {
    std::string b(18, '\0');
    b[2] = 2;
    b[12] = static_cast<char>(width);
    b[14] = static_cast<char>(height);
    b[16] = 24;
    b[17] = 0x20;
    for (const Pixel& p : pixels) {
        b += static_cast<char>(p.blue);
        b += static_cast<char>(p.green);
        b += static_cast<char>(p.red);
    }
    return b;
}

// The map: 8 x 4 pixels, each a colour of its own.
constexpr int MAP_W = 8, MAP_H = 4;
Pixel map_pixel(int column, int row) {
    return {static_cast<std::uint8_t>(20 + 30 * column), static_cast<std::uint8_t>(30 + 60 * row),
            static_cast<std::uint8_t>(230 - 20 * column - 15 * row)};
}
std::vector<Pixel> map_pixels() {
    std::vector<Pixel> out;
    for (int y = 0; y < MAP_H; ++y)
        for (int x = 0; x < MAP_W; ++x) out.push_back(map_pixel(x, y));
    return out;
}

struct Vec {
    double x, y, z;
};

// The camera looks along +z from z = -distance with up y and right x, one unit each, so the ray
// of column i and row j is (x_scalar, y_scalar, 1) as the render loop makes it.
Vec ray_direction(int i, int j) {
    return {(i - OUT / 2.0) / OUT, ((OUT - 1.0) - j - OUT / 2.0) / OUT, 1.0};
}

enum class Surface { plane, sphere };
const double kCameraDistance[] = {2.0, 3.0};
// The plane stands off the origin so that the mappings around the y axis vary across it.
constexpr double PLANE_Z = 0.3;

// Where the ray of a pixel meets the surface: the plane z = 0, or the unit sphere at the origin.
std::optional<Vec> hit_point(Surface s, int i, int j) {
    const Vec d = ray_direction(i, j);
    const double oz = -kCameraDistance[static_cast<int>(s)];
    if (s == Surface::plane) {
        const double t = (PLANE_Z - oz) / d.z;
        return Vec{t * d.x, t * d.y, PLANE_Z};
    }
    // |o + t d|^2 = 1 with o = (0, 0, oz).
    const double a = d.x * d.x + d.y * d.y + d.z * d.z, b = 2 * oz * d.z, c = oz * oz - 1;
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return std::nullopt;
    // Rays that graze the edge are left to the tracer's own rounding.
    if (disc < 0.05) return Vec{NAN, NAN, NAN};
    const double t = (-b - std::sqrt(disc)) / (2 * a);
    return Vec{t * d.x, t * d.y, oz + t * d.z};
}

double frac(double v) {
    return v - std::floor(v);
}

// The angle of (a, b) from the a axis, from 0 to a full turn, as a fraction of the turn.
double turn(double a, double b) {
    return frac(std::atan2(b, a) / TWO_PI);
}

constexpr double TORUS_RADIUS = 0.5;

// Where a point falls on the map, as fractions (u across from the left, v up from the bottom).
std::pair<double, double> map_fraction(int map_type, const Vec& p) {
    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    switch (map_type) {
        case 1:
            return {turn(p.x, p.z), std::asin(p.y / l) / std::numbers::pi + 0.5};
        case 2:
            return {turn(p.x, p.z), frac(p.y)};
        case 5: {
            const double d = std::sqrt(p.x * p.x + p.z * p.z) - TORUS_RADIUS;
            return {turn(p.x, p.z), turn(-d, -p.y)};
        }
        default:
            return {frac(p.x), frac(p.y)};
    }
}

// The map pixel a point falls in, or none when it lies within a tenth of a map pixel of an edge
// (where the small offsets of the projection may decide).
std::optional<Pixel> expected_pixel(int map_type, const Vec& p) {
    const auto [u, v] = map_fraction(map_type, p);
    const double cu = u * MAP_W, cv = v * MAP_H;
    if (frac(cu) < 0.1 || frac(cu) > 0.9 || frac(cv) < 0.1 || frac(cv) > 0.9) return std::nullopt;
    const int column = static_cast<int>(cu) % MAP_W;
    const int row = MAP_H - 1 - static_cast<int>(cv) % MAP_H;
    return map_pixel(column, row);
}

std::string scene(Surface s, const std::string& pigment) {
    const std::string camera = "camera { location <0, 0, -" +
                               std::to_string(kCameraDistance[static_cast<int>(s)]) +
                               "> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
                               "background { color red 0.5 green 0.5 blue 0.5 }\n";
    const std::string texture = " texture { pigment { " + pigment + " } finish { ambient 1 diffuse 0 } }";
    return camera + (s == Surface::plane ? "plane { z, 0.3" : "sphere { <0, 0, 0>, 1") + texture + " }\n";
}

std::optional<TargaImage> render(const TempDir& dir, const std::string& text, RunResult& r,
                                 const std::vector<std::string>& more = {}) {
    dir.write("scene.zel", text);
    std::vector<std::string> args{"+Iscene.zel", "+Oout.tga", "+W" + std::to_string(OUT),
                                  "+H" + std::to_string(OUT), "-D"};
    args.insert(args.end(), more.begin(), more.end());
    r = run_zeltra(args, dir);
    return read_targa(dir.path() / "out.tga");
}

struct MappingCase {
    const char* what;
    int map_type;
    std::string items;  // the file clause and the mapping items
};

const MappingCase kMappings[] = {
    {"planar", 0, "tga \"map.tga\""},
    {"spherical", 1, "tga \"map.tga\" map_type 1"},
    {"cylindrical", 2, "tga \"map.tga\" map_type 2"},
    // The torus takes its major radius from the old orientation vector.
    {"torus", 5, "<0.5, 0, 0> tga \"map.tga\" map_type 5"},
};

TEST(ImageMapPictures, EveryMappingTypeOnAPlaneAndASphereShowsTheMapsPixels) {
    TempDir dir;
    dir.write("map.tga", targa_file(MAP_W, MAP_H, map_pixels()));
    for (const MappingCase& c : kMappings) {
        for (const Surface s : {Surface::plane, Surface::sphere}) {
            SCOPED_TRACE(std::string(c.what) + (s == Surface::plane ? " on a plane" : " on a sphere"));
            RunResult r;
            const auto picture = render(dir, scene(s, "image_map { " + c.items + " }"), r);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(picture && picture->rows == OUT);
            int checked = 0;
            for (int j = 0; j < OUT; ++j)
                for (int i = 0; i < OUT; ++i) {
                    const auto p = hit_point(s, i, j);
                    if (!p) {
                        ASSERT_EQ(picture->at(i, j), (Pixel{127, 127, 127})) << i << "," << j;
                        continue;
                    }
                    if (std::isnan(p->x)) continue;
                    const auto want = expected_pixel(c.map_type, *p);
                    if (!want) continue;
                    ASSERT_EQ(picture->at(i, j), *want) << i << "," << j;
                    ++checked;
                }
            // Much of the picture lies well inside map pixels.
            EXPECT_GT(checked, OUT * OUT / 8);
        }
    }
}

TEST(ImageMapPictures, AGifMapShowsItsPaletteColours) {
    TempDir dir;
    // Two colours, 9 x 5, from ImageMagick: each pixel the colour of the picture it was made from.
    dir.write("map.gif", [] {
        std::ifstream in(source_path("tests/imagefiles/fixtures/two.gif"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }());
    RunResult r;
    const auto picture =
        render(dir, scene(Surface::plane, "image_map { gif \"map.gif\" } scale <1.8, 1, 1>"), r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(picture.has_value());
    // two.ppm: white where (3x + y^2) mod 4 < 2, else navy (0, 0, 128).
    int checked = 0;
    for (int j = 0; j < OUT; ++j)
        for (int i = 0; i < OUT; ++i) {
            const Vec p = *hit_point(Surface::plane, i, j);
            const double cu = frac(p.x / 1.8) * 9, cv = frac(p.y) * 5;
            if (frac(cu) < 0.1 || frac(cu) > 0.9 || frac(cv) < 0.1 || frac(cv) > 0.9) continue;
            const int x = static_cast<int>(cu), y = 4 - static_cast<int>(cv);
            const Pixel want = (3 * x + y * y) % 4 < 2 ? Pixel{255, 255, 255} : Pixel{0, 0, 128};
            ASSERT_EQ(picture->at(i, j), want) << i << "," << j;
            ++checked;
        }
    EXPECT_GT(checked, OUT * OUT / 4);
}

TEST(ImageMapPictures, OutsideAPictureShownOnceTheSurfaceLetsTheBackgroundThrough) {
    TempDir dir;
    dir.write("map.tga", targa_file(MAP_W, MAP_H, map_pixels()));
    RunResult r;
    const auto picture = render(dir, scene(Surface::plane, "image_map { tga \"map.tga\" once }"), r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(picture.has_value());
    for (int j = 0; j < OUT; ++j)
        for (int i = 0; i < OUT; ++i) {
            const Vec p = *hit_point(Surface::plane, i, j);
            const bool inside = p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
            const auto want = expected_pixel(0, p);
            if (inside && want) {
                EXPECT_EQ(picture->at(i, j), *want) << i << "," << j;
            } else if (!inside && (p.x < -0.01 || p.y < -0.01)) {
                EXPECT_EQ(picture->at(i, j), (Pixel{127, 127, 127})) << i << "," << j;
            }
        }
}

// A map whose red rises by 30 per column and is the same on every row: across columns bilinear
// interpolation gives the straight line from a pixel to the next, the normalised distance another
// blend of the same two pixels.
std::vector<Pixel> ramp_pixels() {
    std::vector<Pixel> out;
    for (int y = 0; y < MAP_H; ++y)
        for (int x = 0; x < MAP_W; ++x) out.push_back({static_cast<std::uint8_t>(20 + 30 * x), 100, 100});
    return out;
}

TEST(ImageMapPictures, InterpolationsBlendNeighbouringPixelsOnAPlaneAndASphere) {
    TempDir dir;
    dir.write("ramp.tga", targa_file(MAP_W, MAP_H, ramp_pixels()));
    for (const Surface s : {Surface::plane, Surface::sphere}) {
        const int map_type = s == Surface::plane ? 0 : 1;
        SCOPED_TRACE(s == Surface::plane ? "plane" : "sphere");
        const std::string clause = "tga \"ramp.tga\" map_type " + std::to_string(map_type);
        RunResult r;
        const auto bilinear = render(dir, scene(s, "image_map { " + clause + " interpolate 2 }"), r);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto normalised = render(dir, scene(s, "image_map { " + clause + " interpolate 4 }"), r);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(bilinear && normalised);
        int checked = 0, differing = 0;
        for (int j = 0; j < OUT; ++j)
            for (int i = 0; i < OUT; ++i) {
                const auto p = hit_point(s, i, j);
                if (!p || std::isnan(p->x)) continue;
                // The column position on the map; the last column blends with the first, so it is
                // left out.
                const double x = map_fraction(map_type, *p).first * MAP_W + 0.001;
                if (x >= MAP_W - 1) continue;
                const int ci = static_cast<int>(x);
                const double fx = x - ci;
                const double left = 20 + 30 * ci, right = left + 30;
                const Pixel b = bilinear->at(i, j), n = normalised->at(i, j);
                EXPECT_NEAR(b.red, left + fx * 30, 1.0) << i << "," << j;
                EXPECT_NEAR(b.green, 100, 1);  // blends of 100 with 100 may come out a hair below
                EXPECT_GE(n.red, left - 1) << i << "," << j;
                EXPECT_LE(n.red, right) << i << "," << j;
                differing += n.red != b.red;
                ++checked;
            }
        EXPECT_GT(checked, OUT * OUT / 4);
        EXPECT_GT(differing, checked / 4);
    }
}

// A plane facing the camera, lit from the front left, under a bump map whose picture rises from
// left to right over its first half, falls over the second half and is flat in a band at the top.
// Slopes rising to the right face the light more than the flat plane, falling ones less (planes
// are lit on both sides, so they must not turn away from the light entirely).
TEST(ImageMapPictures, ABumpMapLightsTheSlopesFacingTheLight) {
    TempDir dir;
    std::vector<Pixel> hills;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const auto v = static_cast<std::uint8_t>(y < 2 ? 128 : (x < 4 ? 40 + 50 * x : 40 + 50 * (7 - x)));
            hills.push_back({v, v, v});
        }
    dir.write("hills.tga", targa_file(8, 8, hills));
    const std::string lit =
        "camera { location <0.5, 0.5, -2> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
        "light_source { <-3, 0.5, -3> color red 1 green 1 blue 1 }\n";
    const std::string plane =
        "plane { -z, 0 pigment { color red 1 green 1 blue 1 } finish { ambient 0 diffuse 1 }";
    RunResult r;
    const auto flat = render(dir, lit + plane + " }\n", r);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bumped =
        render(dir, lit + plane + " normal { bump_map { tga \"hills.tga\" bump_size 4 } } }\n", r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(flat && bumped);
    int brighter = 0, darker = 0, same = 0;
    for (int j = 0; j < OUT; ++j)
        for (int i = 0; i < OUT; ++i) {
            // The point the pixel sees, in map pixels (8 x 8 over the unit square).
            const Vec d = ray_direction(i, j);
            const double px = frac(0.5 + 2 * d.x) * 8, py = frac(0.5 + 2 * d.y) * 8;
            if (frac(px) < 0.2 || frac(px) > 0.8 || frac(py) < 0.2 || frac(py) > 0.8) continue;
            const int row = 7 - static_cast<int>(py), column = static_cast<int>(px);
            const int f = flat->at(i, j).red, b = bumped->at(i, j).red;
            // The three pixels the slope is taken from (this one and its neighbours a row below)
            // must all lie in one part of the picture.
            if (row >= 2 && row < 7 && column >= 1 && column <= 2) {
                EXPECT_GT(b, f) << i << "," << j;  // rising to the right: turned toward the light
                ++brighter;
            } else if (row >= 2 && row < 7 && column >= 5 && column <= 6) {
                EXPECT_LT(b, f) << i << "," << j;  // falling: turned away from it
                ++darker;
            } else if (row == 0 && column >= 1 && column <= 6) {
                EXPECT_EQ(b, f) << i << "," << j;  // flat: the normal is left as it was
                ++same;
            }
        }
    EXPECT_GT(brighter, 20);
    EXPECT_GT(darker, 20);
    EXPECT_GT(same, 20);
}

TEST(ImageMapPictures, AMaterialMapChoosesTexturesByThePicturesIndices) {
    TempDir dir;
    // A colour-mapped Targa picture of 4 x 1 pixels with indices 0, 1, 2 and 5.
    std::string b(18, '\0');
    b[1] = 1;
    b[2] = 1;
    b[5] = 6;  // six map entries of 24 bits
    b[7] = 24;
    b[12] = 4;
    b[14] = 1;
    b[16] = 8;
    b[17] = 0x20;
    b += std::string(18, '\x10');
    b += std::string{0, 1, 2, 5};
    dir.write("materials.tga", b);
    const std::string text =
        "camera { location <0.5, 0.5, -2> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
        "plane { z, 0 texture { material_map { tga \"materials.tga\"\n"
        "  texture { pigment { color red 1 } finish { ambient 1 diffuse 0 } }\n"
        "  texture { pigment { color green 1 } finish { ambient 1 diffuse 0 } }\n"
        "  texture { pigment { color blue 1 } finish { ambient 1 diffuse 0 } } } } }\n";
    RunResult r;
    const auto picture = render(dir, text, r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(picture.has_value());
    // Index 5 is above the count of 3: 5 mod 3 = 2, the third material.
    const Pixel by_index[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 255}};
    int checked = 0;
    for (int j = 0; j < OUT; ++j)
        for (int i = 0; i < OUT; ++i) {
            const Vec d = ray_direction(i, j);
            const double px = frac(0.5 + 2 * d.x) * 4;
            if (frac(px) < 0.1 || frac(px) > 0.9) continue;
            ASSERT_EQ(picture->at(i, j), by_index[static_cast<int>(px)]) << i << "," << j;
            ++checked;
        }
    EXPECT_GT(checked, OUT * OUT / 2);
}

}  // namespace
}  // namespace zeltra::test
