#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/box.h"
#include "shapes/csg.h"
#include "shapes/height_field.h"
#include "textures/image.h"

namespace zeltra {

using namespace test;

namespace {

using HeightFn = std::function<int(int x, int z)>;

// A colour-mapped picture W x H whose grid point (x, z) has the colour index heights(x, z), so
// that its height is index * 256. Picture row 0 is the top, grid row 0 the bottom.
Image mapped_picture(int w, int h, const HeightFn& heights) {
    Image image;
    image.file_type = IMAGE_FILE_GIF;
    image.iwidth = w;
    image.iheight = h;
    image.width = w;
    image.height = h;
    image.colour_map_size = 256;
    image.colour_map.resize(256);
    image.map_lines.assign(static_cast<std::size_t>(h),
                           std::vector<std::uint8_t>(static_cast<std::size_t>(w)));
    for (int z = 0; z < h; ++z)
        for (int x = 0; x < w; ++x)
            image.map_lines[static_cast<std::size_t>(h - 1 - z)][static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(heights(x, z));
    return image;
}

// The height field of the picture scaled so that world space is grid space with the colour index
// as the height: grid point (x, z) sits at (x, index, z).
std::unique_ptr<HeightField> field(const Image& image, bool smooth = false, double water_index = 0) {
    auto hf = new_height_field();
    setup_height_field(*hf, image);
    hf->smooth = smooth;
    if (water_index > 0) hf->set_water_level(water_index * 256.0);
    hf->scale({static_cast<double>(image.iwidth), 256.0, static_cast<double>(image.iheight)});
    std::FILE* sink = std::tmpfile();  // the dots of the smooth-normal pass
    set_console_streams(nullptr, sink);
    build_height_grid(*hf, image);
    set_console_streams(nullptr, nullptr);
    std::fclose(sink);
    return hf;
}

// The 5 x 5 picture of the hand-worked cases. Only cells 1..2 in x and z lie inside the box
// (the outermost cells never count). Heights by grid point, row z = 0 first:
const int kTiny[5][5] = {
    {0, 0, 0, 0, 0},     // z = 0
    {0, 10, 20, 10, 0},  // z = 1
    {0, 20, 40, 30, 0},  // z = 2
    {0, 10, 30, 50, 0},  // z = 3
    {0, 0, 0, 0, 0},     // z = 4
};
int tiny(int x, int z) {
    return kTiny[z][x];
}

const Vector3 kDown{0, -1, 0};

}  // namespace

TEST(HeightField, GridSizeAndBlocksFollowThePicture) {
    const Image image = mapped_picture(100, 100, [](int, int) { return 7; });
    auto hf = field(image);
    EXPECT_EQ(hf->grid->block_size, 11.0);  // ceil(sqrt(101))
    EXPECT_EQ(hf->grid->block_columns, 10);
    EXPECT_EQ(hf->grid->block_rows, 10);
    expect_vec(hf->bounding_box->corner1, {1, 0, 1}, "lower corner");
    expect_vec(hf->bounding_box->corner2, {98, 65536, 98}, "upper corner");
}

TEST(HeightField, HeightsComeFromTheBottomRowUpAndRepeatAtTheFarEdges) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image);
    const HeightGrid& g = *hf->grid;
    EXPECT_EQ(g.height(2, 2), 40 * 256);
    EXPECT_EQ(g.height(3, 3), 50 * 256);
    EXPECT_EQ(g.height(1, 2), 20 * 256);
    // The extra row and column copy their neighbours.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(g.height(x, 5), g.height(x, 4));
    for (int z = 0; z < 5; ++z) EXPECT_EQ(g.height(5, z), g.height(4, z));
    // Block size 3 (ceil sqrt 6): block (0, 0) holds points 0..3 in both axes, so its range is
    // 0 .. 50 * 256; block (1, 1) holds points 3..5, where the highest is (3, 3).
    EXPECT_EQ(g.block(0, 0).lowest, 0);
    EXPECT_EQ(g.block(0, 0).highest, 50 * 256);
    EXPECT_EQ(g.block(1, 1).highest, 50 * 256);
    // Block (1, 0) holds x 3..5, z 0..3: (3, 3) on its corner is its highest point.
    EXPECT_EQ(g.block(1, 0).highest, 50 * 256);
    EXPECT_EQ(g.block(1, 0).lowest, 0);
}

TEST(HeightField, TrueColourPicturesGiveRedTimes256PlusGreen) {
    Image image;
    image.file_type = IMAGE_FILE_TGA;
    image.iwidth = 2;
    image.iheight = 2;
    image.rgb_lines.resize(2);
    image.rgb_lines[0] = {{1, 2}, {3, 4}, {9, 9}};        // top row: grid row 1
    image.rgb_lines[1] = {{200, 0}, {100, 255}, {9, 9}};  // bottom row: grid row 0
    auto hf = new_height_field();
    setup_height_field(*hf, image);
    build_height_grid(*hf, image);
    EXPECT_EQ(hf->grid->height(0, 0), 200 * 256 + 100);
    EXPECT_EQ(hf->grid->height(1, 0), 255);
    EXPECT_EQ(hf->grid->height(0, 1), 1 * 256 + 3);
    EXPECT_EQ(hf->grid->height(1, 1), 2 * 256 + 4);
}

TEST(HeightField, PotPicturesTakeTheHighByteLeftAndTheLowByteRight) {
    Image image;
    image.file_type = IMAGE_FILE_POT;
    image.iwidth = 4;
    image.iheight = 1;
    image.colour_map_size = 256;
    image.map_lines = {{1, 2, 30, 40}};
    auto hf = new_height_field();
    setup_height_field(*hf, image);
    build_height_grid(*hf, image);
    EXPECT_EQ(hf->grid->columns, 2);
    EXPECT_EQ(hf->grid->height(0, 0), 1 * 256 + 30);
    EXPECT_EQ(hf->grid->height(1, 0), 2 * 256 + 40);
    EXPECT_EQ(hf->bounding_box->corner2.x, 0.0);  // 4 / 2 - 2
}

// Vertical rays from y = 100 onto the tiny field; the depth is 100 minus the height of the
// triangle under the point, worked out from its three corners.
TEST(HeightField, HitsOnATinyPictureHaveTheDepthsAndNormalsOfTheirTriangles) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image);
    // The triangles' normals, by cell: triangle A has (h00 - h10, 1, h00 - h01) and triangle B
    // (h01 - h11, 1, h10 - h11), from the heights of the cell's corners.
    const Vector3 a11 = normalize(Vector3{-10, 1, -10}),
                  b11 = normalize(Vector3{-20, 1, -20});                                       // 10 20 20 40
    const Vector3 a21 = normalize(Vector3{10, 1, -20}), b21 = normalize(Vector3{10, 1, -20});  // 20 10 40 30
    const Vector3 a12 = normalize(Vector3{-20, 1, 10}), b12 = normalize(Vector3{-10, 1, 10});  // 20 40 10 30
    const Vector3 a22 = normalize(Vector3{10, 1, 10}), b22 = normalize(Vector3{-20, 1, -20});  // 40 30 30 50
    struct Case {
        const char* what;
        Vector3 origin, dir;
        std::optional<double> depth;
        std::vector<Vector3> normals;  // the hit's normal is one of these (two on a shared edge)
    };
    const Case cases[] = {
        // Cell (1, 1) at a = 0.25, b = 0.5: triangle A, y = 10 + 10 a + 10 b = 17.5.
        {"triangle A of cell (1, 1)", {1.25, 100, 1.5}, kDown, 100 - 17.5, {a11}},
        // At a = 0.75: triangle B, y = 40 + 20 (a - 1) + 20 (b - 1) = 25.
        {"triangle B of cell (1, 1)", {1.75, 100, 1.5}, kDown, 100 - 25, {b11}},
        // On the edge x = 2 between cells (1, 1) and (2, 1): halfway from 20 up to 40.
        {"on the grid line x = 2", {2, 100, 1.5}, kDown, 100 - 30, {b11, a21}},
        {"through the grid corner (2, 2)", {2, 100, 2}, kDown, 100 - 40, {b11, a21, b21, a12, b12, a22}},
        // Cell (2, 2) at a = b = 0.75: y = 50 + 20 (-0.25) + 20 (-0.25) = 40.
        {"triangle B of cell (2, 2)", {2.75, 100, 2.75}, kDown, 100 - 40, {b22}},
        // Cells outside the box (x < 1) are never hit.
        {"over an outermost cell", {0.5, 100, 2}, kDown, std::nullopt, {}},
        {"upwards, from below the box", {1.25, -5, 1.5}, {0, 1, 0}, 5 + 17.5, {a11}},
        // Along the grid line z = 2 at height 35: the terrain climbs from 20 at x = 1 to 40 at
        // x = 2 and reaches 35 at x = 1.75.
        {"horizontal along the grid line z = 2", {-3, 35, 2}, {1, 0, 0}, 4.75, {b11, a12}},
        // Backwards from x = 9: from 30 at x = 3 up to 40 at x = 2, 35 at x = 2.5.
        {"horizontal along z = 2, backwards", {9, 35, 2}, {-1, 0, 0}, 6.5, {b21, a22}},
        // Down the diagonal x = z through the corners, 10 down per unit across: at s units
        // across the ray is at 60 - 10 s; the terrain along the diagonal is 20 s up to s = 1,
        // then 40 s - 20, 70 - 20 s, and 40 s - 50 in triangle B of cell (2, 2), met at s = 2.2.
        {"down a diagonal through the corners",
         {0.5, 60, 0.5},
         normalize(Vector3{1, -10, 1}),
         2.2 * std::sqrt(102.0),
         {b22}},
        {"above everything", {-5, 60, 2}, {1, 0, 0}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ray ray = make_ray(c.origin, normalize(c.dir));
        const auto hits = all_hits(*hf, ray);
        if (!c.depth) {
            EXPECT_TRUE(hits.empty());
            continue;
        }
        ASSERT_FALSE(hits.empty());
        for (const auto& h : hits) {
            EXPECT_NEAR(h.depth, *c.depth, 1e-9);
            ASSERT_TRUE(h.normal_valid);
            const bool known = std::any_of(c.normals.begin(), c.normals.end(),
                                           [&](const Vector3& n) { return length(n - h.normal) < 1e-9; });
            EXPECT_TRUE(known) << "normal (" << h.normal.x << ", " << h.normal.y << ", " << h.normal.z << ")";
            expect_vec(h.point, c.origin + h.depth * normalize(c.dir), "hit point", 1e-9);
        }
    }
}

TEST(HeightField, ARayAlongACellDiagonalMayFindBothTriangles) {
    // Cell (1, 1) of a flat field: both triangles share the diagonal a + b = 1.
    const Image image = mapped_picture(5, 5, [](int, int) { return 20; });
    auto hf = field(image);
    hf->kind |= OBJ_CSG_MEMBER;  // every hit
    const auto hits = all_hits(*hf, make_ray({1.5, 50, 1.5}, kDown));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].depth, 30, 1e-12);
    EXPECT_NEAR(hits[1].depth, 30, 1e-12);
}

TEST(HeightField, TheWaterLevelCutsOffTheTerrainBelowItAndIsInside) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image, false, 25);  // water at index 25
    EXPECT_EQ(hf->water_level(), 25 * 256.0);
    // Over triangle A of cell (1, 1) the terrain lies at 17.5, below the water: the ray passes.
    EXPECT_TRUE(all_hits(*hf, make_ray({1.25, 100, 1.5}, kDown)).empty());
    // Over triangle B of cell (2, 2) at 40 it is still hit.
    const auto hits = all_hits(*hf, make_ray({2.75, 100, 2.75}, kDown));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].depth, 60, 1e-9);
    // Below the water is inside wherever the grid reaches, even with no terrain above.
    EXPECT_TRUE(hf->inside({1.25, 20, 1.5}));   // above the sunken terrain, below the water
    EXPECT_FALSE(hf->inside({1.25, 30, 1.5}));  // above the water there
    EXPECT_TRUE(hf->inside({2.75, 39, 2.75}));  // under the terrain that stands out
    EXPECT_FALSE(hf->inside({2.75, 41, 2.75}));
    EXPECT_FALSE(hf->inside({-0.5, 1, 2}));  // off the grid
    hf->invert();
    EXPECT_FALSE(hf->inside({1.25, 20, 1.5}));
    EXPECT_TRUE(hf->inside({2.75, 41, 2.75}));
}

TEST(HeightField, InsideIsBelowTheTriangleUnderThePoint) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image);
    // Triangle A of cell (1, 1) at (1.25, 1.5) is 17.5 high; triangle B at (1.75, 1.5) is 25.
    EXPECT_TRUE(hf->inside({1.25, 17.4, 1.5}));
    EXPECT_FALSE(hf->inside({1.25, 17.6, 1.5}));
    EXPECT_TRUE(hf->inside({1.75, 24.9, 1.5}));
    EXPECT_FALSE(hf->inside({1.75, 25.1, 1.5}));
    EXPECT_FALSE(hf->inside({1.75, 70000, 1.5}));  // above the box
}

// A pyramid: the smooth normal at its apex points straight up and changes smoothly across a
// cell edge, where the flat normals of the two triangles jump.
TEST(HeightField, SmoothNormalsBlendTheVertexNormalsWhereFlatOnesJump) {
    auto pyramid = [](int x, int z) { return 100 - 20 * std::max(std::abs(x - 4), std::abs(z - 4)); };
    const Image image = mapped_picture(9, 9, pyramid);
    auto flat = field(image, false);
    auto smooth = field(image, true);
    expect_vec(smooth->normal({4, 100, 4}), {0, 1, 0}, "smooth apex", 1e-3);
    EXPECT_LT(flat->normal({4.01, 99.8, 4.01}).y, 0.9) << "flat: the triangle's tilt";
    // Either side of the edge x = 3 inside row z 3.4.
    const Vector3 left_s = smooth->normal({2.999, 80, 3.4}), right_s = smooth->normal({3.001, 80, 3.4});
    const Vector3 left_f = flat->normal({2.999, 80, 3.4}), right_f = flat->normal({3.001, 80, 3.4});
    EXPECT_LT(length(left_s - right_s), 0.01);
    EXPECT_GT(length(left_f - right_f), 0.1);
    // A smooth hit carries the smooth normal.
    const auto hits = all_hits(*smooth, make_ray({3.6, 200, 3.7}, kDown));
    ASSERT_FALSE(hits.empty());
    expect_vec(hits[0].normal, smooth->normal(hits[0].point), "carried", 1e-12);
    EXPECT_GT(length(hits[0].normal - flat->normal(hits[0].point)), 1e-3);
}

// The nearest hit and (in a CSG object) every hit of the block walk agree with testing every
// triangle of the grid, for random rays and for rays along grid lines, through corners, straight
// down and nearly so.
namespace {

// Where the ray meets the plane through v with normal n (world space, where the grid is (x,
// index, z)), or nothing when it runs along it or meets it behind the start.
std::optional<double> plane_depth(const Ray& ray, const Vector3& n, const Vector3& v) {
    const double denom = dot(n, ray.direction);
    if (std::fabs(denom) < 1e-12) return std::nullopt;
    const double t = dot(n, v - ray.origin) / denom;
    if (t < 0.001) return std::nullopt;
    return t;
}

// Every triangle of every cell tested, with a margin at the edges of `margin` (in cell units),
// keeping the hits over the box (x 1 .. W - 2, z 1 .. H - 2) and above the water.
std::vector<double> reference_depths(const Image& image, const HeightFn& h, double water, const Ray& ray,
                                     double margin) {
    const int w = image.iwidth, hh = image.iheight;
    std::vector<double> depths;
    // Hits on the box's faces themselves (terrain exactly at the water level or the top) are
    // borderline: the exact reference leaves them out and the loose one takes them.
    const double face = margin > 1e-6 ? 1e-6 : -1e-6;
    auto keep = [&](double t) {
        const Vector3 p = ray.origin + t * ray.direction;
        if (p.x >= 1 - face && p.x <= w - 2 + face && p.z >= 1 - face && p.z <= hh - 2 + face &&
            p.y >= water - face && p.y <= 256 + face)
            depths.push_back(t);
    };
    for (int i = 0; i < w - 1; ++i)
        for (int k = 0; k < hh - 1; ++k) {
            const double h00 = h(i, k), h10 = h(i + 1, k), h01 = h(i, k + 1), h11 = h(i + 1, k + 1);
            if (auto t = plane_depth(ray, {h00 - h10, 1, h00 - h01}, {double(i), h00, double(k)})) {
                const Vector3 p = ray.origin + *t * ray.direction;
                const double a = p.x - i, b = p.z - k;
                if (a >= -margin && b >= -margin && a + b <= 1 + margin) keep(*t);
            }
            if (auto t = plane_depth(ray, {h01 - h11, 1, h10 - h11}, {i + 1.0, h11, k + 1.0})) {
                const Vector3 p = ray.origin + *t * ray.direction;
                const double a = p.x - i, b = p.z - k;
                if (a <= 1 + margin && b <= 1 + margin && a + b >= 1 - margin) keep(*t);
            }
        }
    std::sort(depths.begin(), depths.end());
    return depths;
}

std::vector<Ray> test_rays(int w, int h, std::mt19937& rng) {
    std::uniform_real_distribution<double> ux(-4, w + 4), uy(-30, 300), uz(-4, h + 4);
    std::uniform_real_distribution<double> tx(1, w - 2), ty(0, 256), tz(1, h - 2);
    std::uniform_int_distribution<int> ix(1, w - 2), iz(1, h - 2);
    std::vector<Ray> rays;
    for (int n = 0; n < 1500; ++n) {
        const Vector3 o{ux(rng), uy(rng), uz(rng)}, t{tx(rng), ty(rng), tz(rng)};
        rays.push_back(make_ray(o, normalize(t - o)));
    }
    for (int n = 0; n < 300; ++n) {
        const double x = ix(rng), z = iz(rng), y = ty(rng);
        // Along grid lines both ways, straight down on grid points and lines, and through
        // corners along the diagonals.
        rays.push_back(make_ray({-3, y, z}, {1, 0, 0}));
        rays.push_back(make_ray({w + 3.0, y, z}, {-1, 0, 0}));
        rays.push_back(make_ray({x, y, -3}, {0, 0, 1}));
        rays.push_back(make_ray({x, y, h + 3.0}, {0, 0, -1}));
        rays.push_back(make_ray({x, 300, z}, kDown));
        rays.push_back(make_ray({x, 300, z + 0.37}, kDown));
        rays.push_back(make_ray({x, y, z}, normalize(Vector3{1, -0.3, 1})));
        rays.push_back(make_ray({x, y, z}, normalize(Vector3{-1, -0.2, 1})));
        rays.push_back(make_ray({x, 300, z}, normalize(Vector3{1, -300, 0})));  // down a grid line
        rays.push_back(make_ray({x, y, -3}, normalize(Vector3{0, -0.5, 1})));   // down a grid line in z
        rays.push_back(
            make_ray({x + 0.3, 300, z + 0.6}, normalize(Vector3{3e-7, -1, 1e-7})));  // nearly straight down
        rays.push_back(make_ray({x * 1.0, 280, z * 1.0}, normalize(Vector3{2e-6, -1, -4e-6})));
    }
    return rays;
}

}  // namespace

TEST(HeightField, TheBlockWalkFindsWhatTestingEveryTriangleFinds) {
    struct Terrain {
        const char* what;
        int w, h;
        double water;
        HeightFn heights;
    };
    std::mt19937 noise_rng(7);
    std::vector<int> noise(40 * 37);
    for (int& v : noise) v = std::uniform_int_distribution<int>(0, 255)(noise_rng);
    const Terrain terrains[] = {
        {"rolling hills", 40, 37, 0,
         [](int x, int z) { return int(128 + 100 * std::sin(x * 0.4) * std::cos(z * 0.3)); }},
        {"random spikes with water", 40, 37, 90,
         [&noise](int x, int z) { return noise[size_t(z * 40 + x)]; }},
        {"steps", 23, 31, 0, [](int x, int z) { return ((x / 3 + z / 4) % 5) * 50; }},
    };
    for (const Terrain& t : terrains) {
        SCOPED_TRACE(t.what);
        const Image image = mapped_picture(t.w, t.h, t.heights);
        auto first = field(image, false, t.water);
        auto every = field(image, false, t.water);
        every->kind |= OBJ_CSG_MEMBER;
        std::mt19937 rng(11);
        int hit_rays = 0, failures = 0;
        auto near_one_of = [](double d, const std::vector<double>& list, double eps) {
            return std::any_of(list.begin(), list.end(), [&](double v) { return std::fabs(v - d) <= eps; });
        };
        for (const Ray& ray : test_rays(t.w, t.h, rng)) {
            // The walk accepts a hit up to 1e-4 of a cell outside its triangle, so that nothing slips
            // between two triangles; near an edge it may then report the neighbour's plane a little
            // off the exact depth. Steep cells (255 per cell) move it by up to 0.03.
            const std::vector<double> exact = reference_depths(image, t.heights, t.water, ray, 1e-9);
            const std::vector<double> loose = reference_depths(image, t.heights, t.water, ray, 1.0001e-4);
            const auto got_first = sorted_depths(all_hits(*first, ray));
            const auto got_every = sorted_depths(all_hits(*every, ray));
            if (!exact.empty()) ++hit_rays;
            std::string fault;
            for (double d : got_every)
                if (!near_one_of(d, loose, 1e-6)) fault = "a hit on no triangle at " + std::to_string(d);
            for (double d : exact)
                if (!near_one_of(d, got_every, 0.03))
                    fault = "the surface at " + std::to_string(d) + " missed";
            // A ray grazing a ridge within the margin may meet it a little before the exact nearest.
            if (!exact.empty() && (got_first.empty() || got_first[0] > exact[0] + 0.03))
                fault = "the nearest hit is not " + std::to_string(exact[0]);
            if (exact.empty() && !got_first.empty() && !near_one_of(got_first[0], loose, 1e-6))
                fault = "a hit where there is none";
            if (!fault.empty() && ++failures <= 5) {
                ADD_FAILURE() << "ray from (" << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z
                              << ") along (" << ray.direction.x << ", " << ray.direction.y << ", "
                              << ray.direction.z << "): " << fault << "; " << exact.size()
                              << " exact hits, first table found " << got_first.size() << ", every-hit table "
                              << got_every.size();
            }
        }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(hit_rays, 1000) << "the rays must mostly meet the terrain to test anything";
    }
}

TEST(HeightField, InsideACsgIntersectionOnlyTheTerrainWithinTheOtherMemberCounts) {
    // Two ridges along z at x = 8 and x = 16 (height 200) on flat ground at 20; a horizontal ray
    // at height 100 crosses four slopes, in different blocks.
    auto ridges = [](int x, int) { return (x == 8 || x == 16) ? 200 : 20; };
    const Image image = mapped_picture(25, 25, ridges);
    const Ray ray = make_ray({-2, 100, 10.5}, {1, 0, 0});
    // The slopes from 20 at x = 7 to 200 at x = 8 reach 100 at x = 7 + 80/180.
    const double up = 7 + 80.0 / 180.0 + 2, down = 9 - 80.0 / 180.0 + 2;
    auto alone = field(image);
    // Alone, the walk stops at the first cell that gives a hit: the nearest hit is all there is.
    expect_depths(sorted_depths(all_hits(*alone, ray)), {up}, "alone");

    auto csg = new_intersection();
    csg->add_member(field(image));
    csg->add_member(create_box({12, -10, 0}, {30, 300, 30}));
    compute_csg_bbox(*csg);
    // The box's faces lie outside the terrain (at height 100 over flat ground, or beyond the grid)
    // and the first ridge outside the box: what is left is the second ridge's two slopes, which
    // only a walk that goes on past the first hit finds.
    const auto hits = all_hits(*csg, ray);
    std::vector<double> terrain;
    for (const auto& h : hits)
        if (h.object->type() == ObjectType::HEIGHT_FIELD) terrain.push_back(h.depth);
    std::sort(terrain.begin(), terrain.end());
    expect_depths(terrain, {up + 8, down + 8}, "in the intersection: the second ridge");
}

TEST(HeightField, CopiesShareTheGridAndMoveOnTheirOwn) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image);
    auto copy = hf->copy();
    auto& c = static_cast<HeightField&>(*copy);
    EXPECT_EQ(c.grid.get(), hf->grid.get());
    c.translate({0, 10, 0});
    const auto moved = all_hits(c, make_ray({2.75, 100, 2.75}, kDown));
    const auto still = all_hits(*hf, make_ray({2.75, 100, 2.75}, kDown));
    ASSERT_EQ(moved.size(), 1u);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_NEAR(moved[0].depth, 50, 1e-9);
    EXPECT_NEAR(still[0].depth, 60, 1e-9);
    copy.reset();
    EXPECT_EQ(hf->grid->height(2, 2), 40 * 256) << "the grid outlives a destroyed copy";
}

TEST(HeightField, TheWorldBoxHoldsTheTerrain) {
    const Image image = mapped_picture(5, 5, tiny);
    auto hf = field(image);
    hf->translate({10, 0, 0});
    expect_vec(hf->bbox.lower_left, {11, 0, 1}, "lower");
    expect_vec(box_upper(hf->bbox), {13, 256, 3}, "upper");
}

TEST(HeightField, CountsATestPerRayAndASuccessPerHit) {
    const Image image = mapped_picture(5, 5, [](int, int) { return 20; });
    auto hf = field(image);
    hf->kind |= OBJ_CSG_MEMBER;
    HitContext context(64);
    all_hits(*hf, make_ray({1.5, 50, 1.5}, kDown), context);  // the diagonal: two hits
    all_hits(*hf, make_ray({1.5, 50, 1.5}, {0, 1, 0}), context);
    EXPECT_EQ(context.stats.height_field_tests, 2);
    EXPECT_EQ(context.stats.height_field_tests_succeeded, 2);
}

}  // namespace zeltra
