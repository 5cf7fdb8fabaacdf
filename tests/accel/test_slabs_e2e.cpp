// The bounding slabs through the real binary: a picture rendered through the slab hierarchy is the
// picture rendered by walking the object list (-MB), byte for byte, on scenes that exercise
// shadows, CSG, bounds and clips, reflection and refraction, and every finite and infinite shape;
// the statistics box counts the box tests; +MB's threshold decides whether the slabs are used.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

const char* const kTexture = "finish { ambient 0.15 diffuse 0.7 phong 0.5 phong_size 30 }";

std::string colour(int i) {
    static const char* const kColours[] = {"red 0.9 green 0.2 blue 0.2", "red 0.2 green 0.8 blue 0.3",
                                           "red 0.2 green 0.4 blue 0.9", "red 0.9 green 0.8 blue 0.2"};
    return std::string("pigment { color ") + kColours[i % 4] + " }";
}

// columns x rows spheres resting on a plane, seen from above, lit by two lights with shadows:
// columns x rows + 1 objects.
std::string sphere_grid(int columns, int rows) {
    std::ostringstream s;
    s << "camera { location <0, 7, -9> look_at <0, 0, 0> }\n"
         "light_source { <-8, 12, -6> color red 0.6 green 0.6 blue 0.6 }\n"
         "light_source { <6, 9, -3> color red 0.5 green 0.5 blue 0.5 }\n"
         "plane { <0, 1, 0>, 0 pigment { color red 0.8 green 0.8 blue 0.8 } "
         "finish { ambient 0.1 diffuse 0.7 } }\n";
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            s << "sphere { <" << 2 * i - (columns - 1) << ", 0.8, " << 2 * j - (rows - 1) << ">, 0.8 "
              << colour(i + j) << " " << kTexture << " }\n";
    return s.str();
}

const char* const kLights =
    "light_source { <-6, 10, -8> color red 0.7 green 0.7 blue 0.7 }\n"
    "light_source { <7, 6, -4> color red 0.4 green 0.4 blue 0.4 }\n";

const std::string kCsgScene = std::string("camera { location <0, 3.5, -6.5> look_at <0, 0, 1> }\n") +
                              kLights +
                              "plane { <0, 1, 0>, -1 pigment { color red 0.7 green 0.7 blue 0.7 } }\n"
                              "difference { box { <-1, -1, -1>, <1, 1, 1> } sphere { <0, 0, 0>, 1.3 }\n"
                              "  pigment { color red 0.9 green 0.3 blue 0.2 } translate <-3, 0, 0> }\n"
                              "intersection { sphere { <0, 0, 0>, 1.2 } box { <-1, -1, -1>, <1, 1, 1> }\n"
                              "  pigment { color red 0.2 green 0.8 blue 0.3 } rotate <0, 30, 0> }\n"
                              "merge { sphere { <-0.5, 0, 0>, 0.9 } sphere { <0.5, 0, 0>, 0.9 }\n"
                              "  pigment { color red 0.3 green 0.4 blue 0.9 } translate <3, 0, 0> }\n"
                              "union { difference { sphere { <0, 0, 0>, 1 } sphere { <0, 0, -1>, 0.7 } }\n"
                              "  box { <-0.3, -1, -0.3>, <0.3, 2, 0.3> }\n"
                              "  pigment { color red 0.9 green 0.8 blue 0.2 } translate <-1.5, 0, 3> }\n"
                              "intersection { sphere { <0, 0, 0>, 1 } plane { <0, 1, 0>, 0.3 inverse }\n"
                              "  pigment { color red 0.8 green 0.2 blue 0.8 } translate <1.5, 0, 3> }\n";

const std::string kBoundsScene =
    std::string("camera { location <0, 3, -8> look_at <0, 0.5, 0> }\n") + kLights +
    "plane { <0, 1, 0>, -1 pigment { color red 0.7 green 0.7 blue 0.7 } }\n"
    // A bound that fits: nothing changes but the tests saved.
    "sphere { <-3, 0, 0>, 1 pigment { color red 0.9 green 0.3 blue 0.2 }\n"
    "  bounded_by { box { <-4.1, -1.1, -1.1>, <-1.9, 1.1, 1.1> } } }\n"
    // A bound that is a sphere: its box is larger than the object's, so the object keeps its own.
    "sphere { <0, 0, 0>, 1.2 pigment { color red 0.2 green 0.8 blue 0.3 }\n"
    "  bounded_by { sphere { <0, 0.1, 0>, 1.3 } } }\n"
    // Clipped by a plane and by a box.
    "sphere { <3, 0, 0>, 1 pigment { color red 0.3 green 0.4 blue 0.9 }\n"
    "  clipped_by { plane { <0, 1, 0>, 0.3 } } }\n"
    "cylinder { <0, -1, 3>, <0, 2, 3>, 1 pigment { color red 0.9 green 0.8 blue 0.2 }\n"
    "  clipped_by { box { <-0.5, -1, 2>, <2, 1.5, 4> } } }\n"
    // Bounded and clipped at once, moved after both were given.
    "sphere { <0, 0, 0>, 1 pigment { color red 0.8 green 0.2 blue 0.8 }\n"
    "  clipped_by { plane { <0, -1, 0>, 0.2 } } bounded_by { sphere { <0, 0, 0>, 1.01 } }\n"
    "  translate <-2.5, 0, 3> }\n";

// Mirrors facing each other and a glass sphere, all inside a mirrored room whose box holds the
// camera (every primary ray starts inside the root's box).
const std::string kMirrorScene =
    std::string("camera { location <0, 1, -6> look_at <0, 0, 0> }\n") + kLights +
    "sphere { <0, 0, 0>, 14 pigment { color red 0.5 green 0.6 blue 0.7 }\n"
    "  finish { ambient 0.2 diffuse 0.4 reflection 0.3 } }\n"
    "plane { <0, 1, 0>, -1 pigment { color red 0.6 green 0.6 blue 0.6 }\n"
    "  finish { reflection 0.4 } }\n"
    "sphere { <-1.8, 0, 0>, 1 pigment { color red 0.9 green 0.9 blue 0.9 }\n"
    "  finish { ambient 0.05 diffuse 0.2 reflection 0.9 } }\n"
    "sphere { <1.8, 0, 0>, 1 pigment { color red 0.9 green 0.9 blue 0.9 }\n"
    "  finish { ambient 0.05 diffuse 0.2 reflection 0.9 } }\n"
    "sphere { <0, 0, -2>, 0.8 pigment { color red 1 green 1 blue 1 filter 0.9 }\n"
    "  finish { ambient 0 diffuse 0.1 refraction 1 ior 1.5 } }\n"
    "box { <-0.5, -1, 1>, <0.5, 1.5, 2> pigment { color red 0.9 green 0.3 blue 0.2 } }\n";

// Triangles, a smooth triangle, boxes, cones, a cylinder, a disc, a quadric (unbounded), and a
// light that looks like a sphere (entered in the hierarchy as that sphere).
const std::string kShapesScene =
    std::string("camera { location <0, 4, -10> look_at <0, 0.5, 0> }\n") + kLights +
    "light_source { <0, 3, 1> color red 0.3 green 0.3 blue 0.3\n"
    "  looks_like { sphere { <0, 0, 0>, 0.3 pigment { color red 1 green 1 blue 0.8 }"
    " finish { ambient 1 diffuse 0 } } } }\n"
    "plane { <0, 1, 0>, -1 pigment { color red 0.7 green 0.7 blue 0.7 } }\n"
    "triangle { <-4, -1, 2>, <-2, -1, 2>, <-3, 2, 3> pigment { color red 0.9 green 0.3 blue 0.2 } }\n"
    "smooth_triangle { <-2, -1, 4>, <-0.3, 0, -1>, <0, -1, 4>, <0.3, 0, -1>, <-1, 2, 4.5>, <0, 0.5, -1>\n"
    "  pigment { color red 0.2 green 0.8 blue 0.3 } }\n"
    "box { <-1, -1, -1>, <1, 1, 1> rotate <0, 35, 0> translate <3, 0, 1>\n"
    "  pigment { color red 0.3 green 0.4 blue 0.9 } }\n"
    "cone { <-3, -1, -1>, 1, <-3, 1, -1>, 0.2 pigment { color red 0.9 green 0.8 blue 0.2 } }\n"
    "cone { <0, -1, -1>, 0.8, <0, 1, -1>, 0 open pigment { color red 0.8 green 0.2 blue 0.8 } }\n"
    "cylinder { <1, 0, -3>, <3, 0, -2>, 0.5 pigment { color red 0.2 green 0.8 blue 0.8 } }\n"
    "disc { <-1, 0, -4>, <0, 1, -0.3>, 0.8, 0.3 pigment { color red 1 green 0.5 blue 0 } }\n"
    "quadric { <1, 0, 1>, <0, 0, 0>, <0, 0, 0>, -0.09 translate <5, 0, 5>\n"
    "  pigment { color red 0.5 green 0.5 blue 1 } }\n";

struct SlabCase {
    const char* what;
    std::string scene;
    // What turns the slabs on: nothing for a scene with enough entries for the default threshold.
    std::vector<std::string> slab_switches;
};

const SlabCase kSlabCases[] = {
    {"a grid of spheres over a plane, with shadows", sphere_grid(5, 4), {}},
    {"CSG: differences, intersections, a merge, a nested union, an inverse half-space", kCsgScene, {"+MB1"}},
    {"bounded_by and clipped_by objects", kBoundsScene, {"+MB1"}},
    {"mirrors and glass inside a mirrored room", kMirrorScene, {"+MB1"}},
    {"triangles, boxes, cones, a disc, a quadric and a looks_like light", kShapesScene, {"+MB1"}},
};

struct SlabCounts {
    long tests = -1;
    long succeeded = -1;
};

// The Slabs line of the statistics box: box tests and the ones that hit.
SlabCounts slab_counts(const std::string& out) {
    SlabCounts c;
    const std::size_t at = out.find("  Slabs  ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "  Slabs %ld %ld", &c.tests, &c.succeeded);
    return c;
}

struct Render {
    RunResult run;
    std::string picture;  // the bytes of the Targa file, empty when there is none
};

Render render(const TempDir& dir, const std::string& output, std::vector<std::string> switches) {
    std::vector<std::string> args = {"+W40", "+H30", "-D", "+O" + output};
    args.insert(args.end(), switches.begin(), switches.end());
    Render r;
    r.run = run_zeltra(args, dir);
    if (dir.exists(output)) r.picture = dir.read(output);
    return r;
}

TEST(SlabsEndToEnd, PicturesThroughTheSlabsEqualPicturesFromTheObjectList) {
    for (const SlabCase& c : kSlabCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", c.scene);
        const Render with = render(dir, "slabs.tga", c.slab_switches);
        const Render without = render(dir, "list.tga", {"-MB"});
        ASSERT_EQ(with.run.status, 0) << with.run.err;
        ASSERT_EQ(without.run.status, 0) << without.run.err;
        ASSERT_EQ(with.picture.size(), 18u + 40 * 30 * 3);
        EXPECT_TRUE(with.picture == without.picture) << "the two pictures differ";

        // Not a blank picture: the scene is in view and the comparison means something.
        const auto picture = read_targa(dir.path() / "slabs.tga");
        ASSERT_TRUE(picture.has_value());
        int lit = 0;
        for (const Pixel& p : picture->pixels) lit += (p.red | p.green | p.blue) != 0 ? 1 : 0;
        EXPECT_GT(lit, 40 * 30 / 4);

        EXPECT_NE(with.run.err.find("Preprocessing...\n"), std::string::npos);
        EXPECT_EQ(without.run.err.find("Preprocessing...\n"), std::string::npos);
        const SlabCounts on = slab_counts(with.run.out);
        const SlabCounts off = slab_counts(without.run.out);
        EXPECT_GT(on.tests, 0) << with.run.out;
        EXPECT_GT(on.succeeded, 0) << with.run.out;
        EXPECT_LE(on.succeeded, on.tests);
        EXPECT_EQ(off.tests, 0) << without.run.out;
        EXPECT_EQ(off.succeeded, 0) << without.run.out;
    }
}

// The threshold is compared with the number of entries in the hierarchy (objects plus nodes),
// not with the number of objects. 20 spheres and a plane make 21 objects; halving gives eight
// leaves of two or three, two nodes above them and the root: 32 entries.
TEST(SlabsEndToEnd, ThresholdAgainstTheEntriesOfTheHierarchyDecidesWhetherSlabsAreUsed) {
    struct ThresholdCase {
        const char* threshold;
        bool slabs_used;
    };
    const ThresholdCase kCases[] = {
        {"+MB25", true},   // the default, above the 21 objects
        {"+MB32", true},   // exactly the entries
        {"+MB33", false},  // one more than the entries
        {"+MB1000", false},
    };
    TempDir dir;
    dir.write("object.zel", sphere_grid(5, 4));
    const Render reference = render(dir, "list.tga", {"-MB"});
    ASSERT_EQ(reference.run.status, 0) << reference.run.err;
    for (const ThresholdCase& c : kCases) {
        SCOPED_TRACE(c.threshold);
        const Render r = render(dir, "slabs.tga", {c.threshold});
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_TRUE(r.picture == reference.picture) << "the pictures differ";
        // The hierarchy is built (and announced) either way; only its use depends on the threshold.
        EXPECT_NE(r.run.err.find("Preprocessing...\n"), std::string::npos);
        const SlabCounts counts = slab_counts(r.run.out);
        if (c.slabs_used)
            EXPECT_GT(counts.tests, 0) << r.run.out;
        else
            EXPECT_EQ(counts.tests, 0) << r.run.out;
    }
}

// At most four objects make a single node and five entries: below the default threshold.
TEST(SlabsEndToEnd, AFewObjectsAreTestedOneByOneUnderTheDefaultThreshold) {
    TempDir dir;
    dir.write("object.zel", sphere_grid(3, 1));
    const Render r = render(dir, "data.tga", {});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(slab_counts(r.run.out).tests, 0) << r.run.out;
    const Render forced = render(dir, "forced.tga", {"+MB5"});
    ASSERT_EQ(forced.run.status, 0) << forced.run.err;
    EXPECT_GT(slab_counts(forced.run.out).tests, 0) << forced.run.out;
    EXPECT_TRUE(forced.picture == r.picture);
}

}  // namespace
}  // namespace zeltra::test
