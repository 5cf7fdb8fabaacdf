// Height fields and bicubic patches rendered by the real zeltra: terrains read from Targa, GIF
// and pot pictures that the tests write, with and without a water level, checked pixel by pixel
// against the geometry worked out by hand; a dome of four patches; and the messages of the two
// statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "geometry/vector.h"
#include "support/e2e.h"

namespace zeltra::test {
namespace {

using Bytes = std::string;

void put16(Bytes& b, int v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// An uncompressed 24-bit Targa picture stored top row first; rgb[row][column] = {r, g, b}.
Bytes targa(const std::vector<std::vector<std::array<int, 3>>>& rgb) {
    Bytes b;
    b += std::string("\0\0\2\0\0\0\0\0\0\0\0\0", 12);
    put16(b, static_cast<int>(rgb[0].size()));
    put16(b, static_cast<int>(rgb.size()));
    b.push_back(24);
    b.push_back(0x20);  // top row first
    for (const auto& row : rgb)
        for (const auto& p : row) {
            b.push_back(static_cast<char>(p[2]));
            b.push_back(static_cast<char>(p[1]));
            b.push_back(static_cast<char>(p[0]));
        }
    return b;
}

// A GIF picture of colour indices (row 0 the top) with a 256-entry grey table. Its LZW stream
// sends every index as a literal 9-bit code and starts the table afresh often enough that the
// code size never grows, which every decoder must accept.
Bytes gif(const std::vector<std::vector<int>>& indices) {
    const int w = static_cast<int>(indices[0].size()), h = static_cast<int>(indices.size());
    Bytes b = "GIF89a";
    put16(b, w);
    put16(b, h);
    b.push_back(static_cast<char>(0xF7));  // global table of 256 entries
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) b.push_back(static_cast<char>(i));
    b.push_back(',');
    put16(b, 0);
    put16(b, 0);
    put16(b, w);
    put16(b, h);
    b.push_back(0);
    b.push_back(8);  // minimum code size
    Bytes codes;
    std::uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](int code) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += 9;
        while (bits >= 8) {
            codes.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int since_clear = 0;
    emit(256);
    for (const auto& row : indices)
        for (int v : row) {
            if (since_clear == 250) {
                emit(256);
                since_clear = 0;
            }
            emit(v);
            ++since_clear;
        }
    emit(257);
    if (bits > 0) codes.push_back(static_cast<char>(acc & 0xFF));
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        b.push_back(static_cast<char>(n));
        b += codes.substr(at, n);
    }
    b.push_back(0);
    b.push_back(';');
    return b;
}

// The terrain picture: 10 x 10, columns 0..4 at index 200 and columns 5..9 at index 40. Its
// grid points sit at x = column / 10 and z = row from the bottom / 10, its heights at
// index * 256 / 65536: the plateau at 0.78125 and the low ground at 0.15625. The surface exists
// over 0.1 <= x, z <= 0.8 (the outermost cells never count), and the cliff between the two
// levels is the cell from x = 0.4 to 0.5.
constexpr int kHigh = 200, kLow = 40;
constexpr double kPlateau = kHigh / 256.0, kGround = kLow / 256.0;
int terrain_index(int column) {
    return column < 5 ? kHigh : kLow;
}

// The camera looks straight down from (0.45, 3, 0.45); the 16 x 16 picture's column c, row r
// looks along ((c - 8) / 32, -1, (7 - r) / 32).
const char* const kCamera =
    "camera { location <0.45, 3, 0.45> direction <0, -1, 0> up <0, 0, 0.5> right <0.5, 0, 0> }\n"
    "light_source { <0.45, 10, 0.45> color rgb <1, 1, 1> }\n"
    "#declare Unlit = finish { ambient 1 diffuse 0 }\n";
constexpr int SIZE = 16;
const Pixel kTerrain{255, 127, 0}, kWater{0, 0, 255};

Vector3 direction_of(int c, int r) {
    return {(c - 8) / 32.0, -1.0, (7 - r) / 32.0};
}

// What the pixel shows: the plateau, the cliff (the plane y = 0.78125 - 6.25 (x - 0.4)) above
// the water level 0.5 when there is one, the low ground when there is none, or else the blue
// floor at y = 0.1 under it all. The fixture keeps every ray clear of the edges, which this
// checks.
Pixel expected(int c, int r, bool water) {
    const Vector3 eye{0.45, 3, 0.45}, d = direction_of(c, r);
    auto clear_of = [](double v, double edge) {
        EXPECT_GT(std::fabs(v - edge), 1e-3) << "fixture ray on an edge";
    };
    auto over_grid_z = [&](const Vector3& p) {
        clear_of(p.z, 0.1);
        clear_of(p.z, 0.8);
        return p.z > 0.1 && p.z < 0.8;
    };
    const Vector3 top = eye + d * (3 - kPlateau);
    clear_of(top.x, 0.1);
    clear_of(top.x, 0.4);
    if (top.x > 0.1 && top.x < 0.4 && over_grid_z(top)) return kTerrain;
    const double t = (3 - kPlateau + 6.25 * 0.05) / (1 - 6.25 * d.x);
    const Vector3 cliff = eye + d * t;
    const double lowest = water ? 0.5 : kGround;
    clear_of(cliff.y, lowest);
    if (cliff.x > 0.4 && cliff.x < 0.5 && cliff.y > lowest && over_grid_z(cliff)) return kTerrain;
    if (!water) {
        const Vector3 ground = eye + d * (3 - kGround);
        clear_of(ground.x, 0.8);
        if (ground.x > 0.5 && ground.x < 0.8 && over_grid_z(ground)) return kTerrain;
    }
    return kWater;
}

struct TerrainCase {
    const char* what;
    const char* file;
    std::string statement;  // the picture clause and modifiers
    bool water;
};

TEST(TerrainRendered, EveryPixelOfATerrainFromEachPictureKindIsAsComputed) {
    std::vector<std::vector<std::array<int, 3>>> rgb(10);
    std::vector<std::vector<int>> indices(10), pot(10);
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) {
            // Targa: red * 256 + green; GIF: the index * 256; pot: the left half holds the high
            // bytes and the right half the low ones.
            rgb[row].push_back({terrain_index(column), 0, 77});
            indices[row].push_back(terrain_index(column));
            pot[row].push_back(terrain_index(column));
        }
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) pot[row].push_back(0);
    const TerrainCase cases[] = {
        {"Targa with a water level", "t.tga", "tga \"t.tga\" water_level 0.5", true},
        {"GIF with a water level", "g.gif", "gif \"g.gif\" water_level 0.5", true},
        {"pot with a water level", "p.pot", "pot \"p.pot\" water_level 0.5", true},
        {"Targa without water", "t.tga", "tga \"t.tga\"", false},
        {"GIF without water, smooth", "g.gif", "gif \"g.gif\" smooth", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("t.tga", targa(rgb));
        dir.write("g.gif", gif(indices));
        dir.write("p.pot", gif(pot));
        dir.write("object.zel",
                  std::string(kCamera) + "height_field { " + c.statement +
                      " pigment { color rgb <1, 0.5, 0> } finish { Unlit } }\n"
                      "plane { <0, 1, 0>, 0.1 pigment { color rgb <0, 0, 1> } finish { Unlit } }\n");
        for (const char* slabs : {"-MB", "+MB1"}) {
            SCOPED_TRACE(slabs);
            const RunResult r = run_zeltra({"+W16", "+H16", "-D", slabs}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto picture = read_targa(dir.path() / "data.tga");
            ASSERT_TRUE(picture.has_value());
            int terrain = 0;
            for (int row = 0; row < SIZE; ++row)
                for (int column = 0; column < SIZE; ++column) {
                    const Pixel want = expected(column, row, c.water);
                    if (want == kTerrain) ++terrain;
                    EXPECT_EQ(picture->at(column, row), want) << "column " << column << " row " << row;
                }
            EXPECT_GT(terrain, 40);
            EXPECT_NE(r.out.find("\xBA  Height Fld   "), std::string::npos) << r.out;
        }
    }
}

TEST(TerrainRendered, MisplacedWordsAndPicturesOfTheWrongKindAreRefused) {
    const struct {
        const char* what;
        const char* object;
        const char* message;
    } cases[] = {
        {"an IFF picture", "height_field { iff \"t.iff\" }", "File type not supported here"},
        {"water_level on a sphere", "sphere { <0, 0, 0>, 1 water_level 0.5 }", "Cannot use WATER_LEVEL here"},
        {"smooth on a box", "box { <0, 0, 0>, <1, 1, 1> smooth }", "Cannot use SMOOTH here"},
        {"a patch without a type",
         "bicubic_patch { flatness 0.1 <0,0,0> <1,0,0> <2,0,0> <3,0,0> <0,1,0> <1,1,0> <2,1,0> <3,1,0> "
         "<0,2,0> <1,2,0> <2,2,0> <3,2,0> <0,3,0> <1,3,0> <2,3,0> <3,3,0> }",
         "Undefined bicubic patch type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("t.iff", "FORM");
        dir.write("object.zel", std::string(kCamera) + c.object + "\n");
        const RunResult r = run_zeltra({"+W16", "+H16", "-D"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err),
                  std::string("Parsing...\nError in file object.zel line 4\n") + c.message);
    }
}

// --- Bicubic patches ---

// A dome of four patches over -2 <= x, z <= 2, height 1.5 (1 - x^2/4)(1 - z^2/4) at the control
// points, the patches sharing their edges.
std::string dome(const std::string& parameters) {
    std::string scene;
    char buffer[128];
    for (int sx : {-1, 1})
        for (int sz : {-1, 1}) {
            scene += "bicubic_patch { " + parameters + "\n";
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const double x = sx * 2.0 * i / 3, z = sz * 2.0 * j / 3;
                    const double y = 1.5 * (1 - x * x / 4) * (1 - z * z / 4);
                    std::snprintf(buffer, sizeof buffer, " <%.6f, %.6f, %.6f>", x, y, z);
                    scene += buffer;
                }
            scene += "\n  pigment { color rgb <1, 0.8, 0.6> } finish { ambient 0.1 diffuse 0.9 } }\n";
        }
    return scene;
}

const char* const kDomeCamera =
    "camera { location <0, 3, -6> look_at <0, 0.4, 0> }\n"
    "light_source { <0, 3, -6> color rgb <1, 1, 1> }\n";

TEST(PatchesRendered, ADomeOfFourPatchesIsShadedSmoothlyAndBothTypesAgree) {
    TempDir dir;
    std::string pictures[4];
    const std::string tree = "type 1 flatness 0 u_steps 2 v_steps 2";
    const struct {
        std::string parameters;
        const char* slabs;
        const char* threads;
    } runs[4] = {
        {tree, "-MB", "+N4"},
        {"type 0 flatness 0 u_steps 2 v_steps 2", "-MB", "+N4"},
        {tree, "+MB1", "+N4"},
        {tree, "-MB", "+N1"},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(runs[k].parameters + " " + runs[k].slabs + " " + runs[k].threads);
        dir.write("object.zel", std::string(kDomeCamera) + dome(runs[k].parameters));
        const RunResult r = run_zeltra({"+W32", "+H24", "-D", runs[k].slabs, runs[k].threads}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        pictures[k] = dir.read("data.tga");
        EXPECT_NE(r.out.find("\xBA  Bezier Patch "), std::string::npos) << r.out;
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << "a tree and fresh subdivision cut the same pieces";
    EXPECT_TRUE(pictures[0] == pictures[2]) << "the slabs change nothing";
    EXPECT_TRUE(pictures[0] == pictures[3]) << "one thread gives the picture of four";

    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(0, 0), (Pixel{0, 0, 0})) << "sky above the dome";
    EXPECT_EQ(picture->at(31, 0), (Pixel{0, 0, 0}));
    // Across the middle row the red channel rises strictly toward the part facing the light and
    // falls strictly after it. Each patch is cut into 4 x 4 flat pieces, about two pixels wide
    // here: shaded with their own normals they would give runs of equal pixels. The normal of
    // every hit is blended from the exact normals at its triangle's corners instead.
    const int row = 14;
    std::vector<int> red;
    for (int c = 0; c < 32; ++c) {
        const Pixel p = picture->at(c, row);
        if (!(p == Pixel{0, 0, 0})) red.push_back(p.red);
    }
    ASSERT_GT(red.size(), 12u) << "the dome spans the middle of the picture";
    const auto peak = std::max_element(red.begin(), red.end()) - red.begin();
    for (std::size_t i = 1; i < red.size(); ++i) {
        if (static_cast<long>(i) <= peak)
            EXPECT_GT(red[i], red[i - 1]) << "pixel " << i;
        else
            EXPECT_LT(red[i], red[i - 1]) << "pixel " << i;
    }
    EXPECT_GT(red[static_cast<std::size_t>(peak)] - red.front(), 100) << "the shading follows the curvature";
}

TEST(PatchesRendered, TheOlderPositionalParametersWarnAndStillWork) {
    TempDir dir;
    dir.write("object.zel", std::string(kDomeCamera) + dome("3 0.05 3 3"));
    const RunResult r = run_zeltra({"+W32", "+H24", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("\nWarning in file object.zel line 3\nShould use keywords for bicubic parameters.\n"
                   "Warning in file object.zel line 4\nPatch type no longer supported. Using type 1.\n"),
        std::string::npos)
        << r.out;
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_NE(picture->at(16, 14), (Pixel{0, 0, 0}));
}

TEST(PatchesRendered, WithPlusZAPieceWhoseCornersLieOnALineIsReported) {
    // Every control point on the x axis, three distinct corners: their normal vanishes.
    std::string scene = std::string(kDomeCamera) + "bicubic_patch { type 1 flatness 0.1\n";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) scene += " <" + std::to_string((j + 2.0 * i) / 3.0) + ", 0, 0>";
    scene += "\n}\n";
    for (const bool debugging : {false, true}) {
        SCOPED_TRACE(debugging ? "+Z" : "without +Z");
        TempDir dir;
        dir.write("object.zel", scene);
        const RunResult r = run_zeltra({"+W8", "+H6", "-D", debugging ? "+Z" : "-Z"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Subpatch normal failed in determine_subpatch_flatness\n") != std::string::npos,
                  debugging)
            << r.out;
    }
}

}  // namespace
}  // namespace zeltra::test
