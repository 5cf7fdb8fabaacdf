// The fast hierarchy (+UFH) through the real binary: on scenes where no two surfaces touch, its
// pictures are the default's byte for byte (shadows, CSG, bounds and clips, mirrors and glass,
// long thin triangles, unbounded shapes); light through a transparent object keeps its colour
// in the shadow; the statistics box counts the hierarchy's own box tests; and the switch shows
// in the options summary. Without the slabs (-MB) the switch changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

const char* const kLights =
    "light_source { <-6, 10, -8> color red 0.7 green 0.7 blue 0.7 }\n"
    "light_source { <7, 6, -4> color red 0.4 green 0.4 blue 0.4 }\n";

const char* const kFloor =
    "plane { <0, 1, 0>, -1 pigment { color red 0.8 green 0.8 blue 0.8 } finish { ambient 0.1 diffuse 0.7 } "
    "}\n";

// Spheres floating a little above the floor, apart from each other.
std::string floating_spheres() {
    std::ostringstream s;
    s << "camera { location <0, 7, -9> look_at <0, 0, 0> }\n" << kLights << kFloor;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            s << "sphere { <" << 2 * i - 4 << ", 0, " << 2 * j - 3 << ">, 0.7 pigment { color red "
              << 0.2 * (i + 1) << " green 0.5 blue " << 0.25 * (j + 1)
              << " } finish { ambient 0.15 diffuse 0.7 phong 0.5 phong_size 30 } }\n";
    return s.str();
}

// A block of small spheres in layers, many to a leaf: some of glass that tints the light they let
// through, some that cast no shadow, and triangles among them; all apart from each other.
std::string sphere_block() {
    std::ostringstream s;
    s << "camera { location <0, 6, -8> look_at <0, 0, 0> }\n" << kLights << kFloor;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j)
            for (int k = 0; k < 3; ++k) {
                const int n = (i * 7 + j) * 3 + k;
                const double x = 0.8 * i - 2.4, y = 0.8 * k - 0.4, z = 0.8 * j - 2.4;
                if (n % 9 == 4) {
                    s << "triangle { <" << x - 0.3 << ", " << y << ", " << z << ">, <" << x + 0.3 << ", " << y
                      << ", " << z + 0.1 << ">, <" << x << ", " << y + 0.3 << ", " << z - 0.2
                      << "> pigment { color red 0.9 green 0.9 blue 0.2 } }\n";
                    continue;
                }
                s << "sphere { <" << x << ", " << y << ", " << z << ">, 0.25 pigment { color red "
                  << 0.1 * (i + 3) << " green " << 0.1 * (j + 3) << " blue 0.6";
                if (n % 4 == 1) s << " filter 0.8";
                s << " } finish { ambient 0.15 diffuse 0.7 phong 0.4 phong_size 20 }";
                if (n % 7 == 3) s << " no_shadow";
                s << " }\n";
            }
    return s.str();
}

// The floating spheres, their floor, lights and camera moved far from the origin, where single
// precision keeps only a few bits below the spheres' size, and the spheres made small.
std::string floating_spheres_far_out() {
    const double ox = 30000, oy = 20000, oz = -40000;
    std::ostringstream s;
    s.precision(17);
    s << "camera { location <" << ox << ", " << oy + 0.7 << ", " << oz - 0.9 << "> look_at <" << ox << ", "
      << oy << ", " << oz << "> }\n";
    s << "light_source { <" << ox - 0.6 << ", " << oy + 1 << ", " << oz - 0.8
      << "> color red 0.7 green 0.7 blue 0.7 }\n";
    s << "plane { <0, 1, 0>, " << oy - 0.1
      << " pigment { color red 0.8 green 0.8 blue 0.8 } finish { ambient 0.1 diffuse 0.7 } }\n";
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            s << "sphere { <" << ox + 0.2 * i - 0.4 << ", " << oy << ", " << oz + 0.2 * j - 0.3
              << ">, 0.07 pigment { color red " << 0.2 * (i + 1) << " green 0.5 blue " << 0.25 * (j + 1)
              << " } finish { ambient 0.15 diffuse 0.7 } }\n";
    return s.str();
}

// A fan of slivers over the floor, each far longer than wide, with gaps between them.
std::string sliver_fan() {
    std::ostringstream s;
    s << "camera { location <0, 9, -7> look_at <0, 0, 0> }\n" << kLights << kFloor;
    const int count = 120;
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count, b = a + 0.6 * 2 * M_PI / count;
        char line[256];
        std::snprintf(line, sizeof line,
                      "triangle { <%.6f, 0.5, %.6f>, <%.6f, 1.5, %.6f>, <%.6f, 1.5, %.6f> "
                      "pigment { color red 0.9 green %.3f blue 0.2 } }\n",
                      0.3 * std::cos(a), 0.3 * std::sin(a), 5 * std::cos(a), 5 * std::sin(a), 5 * std::cos(b),
                      5 * std::sin(b), 0.2 + 0.6 * k / count);
        s << line;
    }
    return s.str();
}

const std::string kCsgAndBounds =
    std::string("camera { location <0, 3.5, -7> look_at <0, 0, 1> }\n") + kLights + kFloor +
    "difference { box { <-1, -0.8, -1>, <1, 0.8, 1> } sphere { <0, 0, 0>, 1.2 }\n"
    "  pigment { color red 0.9 green 0.3 blue 0.2 } translate <-3, 0, 0> }\n"
    "intersection { sphere { <0, 0, 0>, 0.9 } box { <-0.8, -0.8, -0.8>, <0.8, 0.8, 0.8> }\n"
    "  pigment { color red 0.2 green 0.8 blue 0.3 } rotate <0, 30, 0> }\n"
    "merge { sphere { <-0.4, 0, 0>, 0.7 } sphere { <0.4, 0, 0>, 0.7 }\n"
    "  pigment { color red 0.3 green 0.4 blue 0.9 } translate <3, 0, 0> }\n"
    "sphere { <0, 0, 0>, 0.9 pigment { color red 0.2 green 0.8 blue 0.3 }\n"
    "  bounded_by { sphere { <0, 0.5, 0>, 0.8 } } translate <-1.5, 0, 3> }\n"
    "sphere { <1.5, 0, 3>, 0.8 pigment { color red 0.3 green 0.4 blue 0.9 }\n"
    "  clipped_by { plane { <0, 1, 0>, 0.3 } } }\n";

// Mirrors and a glass ball with a refracting finish, inside a mirrored sphere around the camera.
const std::string kMirrorsAndGlass =
    std::string("camera { location <0, 1, -6> look_at <0, 0, 0> }\n") + kLights +
    "sphere { <0, 0, 0>, 14 pigment { color red 0.5 green 0.6 blue 0.7 }\n"
    "  finish { ambient 0.2 diffuse 0.4 reflection 0.3 } }\n" +
    kFloor +
    "sphere { <-1.8, 0, 0>, 0.9 pigment { color red 0.9 green 0.9 blue 0.9 }\n"
    "  finish { ambient 0.05 diffuse 0.2 reflection 0.9 } }\n"
    "sphere { <1.8, 0, 0>, 0.9 pigment { color red 0.9 green 0.9 blue 0.9 }\n"
    "  finish { ambient 0.05 diffuse 0.2 reflection 0.9 } }\n"
    "sphere { <0, 0, -2>, 0.7 pigment { color red 1 green 1 blue 1 filter 0.9 }\n"
    "  finish { ambient 0 diffuse 0.1 refraction 1 ior 1.5 } }\n"
    "box { <-0.5, -0.8, 1>, <0.5, 1.5, 2> pigment { color red 0.9 green 0.3 blue 0.2 } }\n";

// Shapes of every finite kind apart from each other, an unbounded quadric, and a light that looks
// like a sphere.
const std::string kShapes =
    std::string("camera { location <0, 4, -10> look_at <0, 0.5, 0> }\n") + kLights +
    "light_source { <0, 3, 1> color red 0.3 green 0.3 blue 0.3\n"
    "  looks_like { sphere { <0, 0, 0>, 0.3 pigment { color red 1 green 1 blue 0.8 }"
    " finish { ambient 1 diffuse 0 } } } }\n" +
    kFloor +
    "triangle { <-4, -0.5, 2>, <-2, -0.5, 2>, <-3, 2, 3> pigment { color red 0.9 green 0.3 blue 0.2 } }\n"
    "smooth_triangle { <-2, -0.5, 4>, <-0.3, 0, -1>, <0, -0.5, 4>, <0.3, 0, -1>, <-1, 2, 4.5>, <0, 0.5, -1>\n"
    "  pigment { color red 0.2 green 0.8 blue 0.3 } }\n"
    "box { <-0.8, -0.8, -0.8>, <0.8, 0.8, 0.8> rotate <0, 35, 0> translate <3, 0, 1>\n"
    "  pigment { color red 0.3 green 0.4 blue 0.9 } }\n"
    "cone { <-3, -0.8, -1>, 0.8, <-3, 1, -1>, 0.2 pigment { color red 0.9 green 0.8 blue 0.2 } }\n"
    "cylinder { <1, 0, -3>, <3, 0, -2>, 0.5 pigment { color red 0.2 green 0.8 blue 0.8 } }\n"
    "disc { <-1, 0, -4>, <0, 1, -0.3>, 0.8, 0.3 pigment { color red 1 green 0.5 blue 0 } }\n"
    "quadric { <1, 0, 1>, <0, 0, 0>, <0, 0, 0>, -0.09 translate <5, 0, 5>\n"
    "  pigment { color red 0.5 green 0.5 blue 1 } }\n";

struct Render {
    RunResult run;
    std::string picture;
};

Render render(const TempDir& dir, const std::string& output, std::vector<std::string> switches) {
    std::vector<std::string> args = {"+W48", "+H36", "-D", "+O" + output};
    args.insert(args.end(), switches.begin(), switches.end());
    Render r;
    r.run = run_zeltra(args, dir);
    if (dir.exists(output)) r.picture = dir.read(output);
    return r;
}

long slab_tests(const std::string& out) {
    long tests = -1, succeeded = -1;
    const std::size_t at = out.find("  Slabs  ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "  Slabs %ld %ld", &tests, &succeeded);
    return tests;
}

TEST(FastHierarchyEndToEnd, PicturesEqualTheDefaultWhereNoSurfacesTouch) {
    struct Case {
        const char* what;
        std::string scene;
    };
    const Case cases[] = {
        {"floating spheres over a floor, with shadows", floating_spheres()},
        {"a block of small spheres, glass and shadowless ones among them", sphere_block()},
        {"the same, small and far from the origin", floating_spheres_far_out()},
        {"a fan of long thin triangles", sliver_fan()},
        {"CSG, bounds and clips", kCsgAndBounds},
        {"mirrors and glass", kMirrorsAndGlass},
        {"every finite shape, an unbounded quadric and a looks_like light", kShapes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", c.scene);
        const Render slabs = render(dir, "slabs.tga", {"+MB1"});
        const Render fast = render(dir, "fast.tga", {"+MB1", "+UFH"});
        ASSERT_EQ(slabs.run.status, 0) << slabs.run.err;
        ASSERT_EQ(fast.run.status, 0) << fast.run.err;
        ASSERT_EQ(fast.picture.size(), 18u + 48 * 36 * 3);
        EXPECT_TRUE(fast.picture == slabs.picture) << "the two pictures differ";
        const auto picture = read_targa(dir.path() / "fast.tga");
        ASSERT_TRUE(picture.has_value());
        int lit = 0;
        for (const Pixel& p : picture->pixels) lit += (p.red | p.green | p.blue) != 0 ? 1 : 0;
        EXPECT_GT(lit, 48 * 36 / 4);
        EXPECT_GT(slab_tests(fast.run.out), 0) << fast.run.out;
        EXPECT_NE(fast.run.out.find("+ufh "), std::string::npos) << fast.run.out;
    }
}

// A red glass ball (without refraction: light goes straight through) high between the light and
// a white floor. The camera, below the ball, looks down at the floor, where the ball's shadow
// falls in the middle of the view.
std::string ball_shadow(const char* filter) {
    return std::string(
               "camera { location <0, 6, -0.01> look_at <0, 0, 0> }\n"
               "light_source { <0, 30, 12> color red 1 green 1 blue 1 }\n"
               "plane { <0, 1, 0>, 0 pigment { color red 1 green 1 blue 1 }"
               " finish { ambient 0.1 diffuse 0.8 } }\n") +
           "sphere { <0, 20, 8>, 0.35 pigment { color red 1 green 0.3 blue 0.3 filter " + filter +
           " } finish { ambient 0 diffuse 0 } }\n"
           // Enough objects for a hierarchy, off to the side and out of view.
           "sphere { <40, 1, 0>, 1 } sphere { <44, 1, 0>, 1 } sphere { <48, 1, 0>, 1 }\n";
}

TEST(FastHierarchyEndToEnd, ShadowsThroughTransparentObjectsKeepTheirColour) {
    TempDir dir;
    dir.write("glass.zel", ball_shadow("0.9"));
    dir.write("opaque.zel", ball_shadow("0"));
    const auto run = [&](const char* scene, const char* output, std::vector<std::string> extra) {
        std::vector<std::string> args = {"+I" + std::string(scene), "+MB1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return render(dir, output, args);
    };
    const Render glass_default = run("glass.zel", "glass-default.tga", {});
    const Render glass_fast = run("glass.zel", "glass-fast.tga", {"+UFH"});
    const Render opaque_fast = run("opaque.zel", "opaque-fast.tga", {"+UFH"});
    for (const Render* r : {&glass_default, &glass_fast, &opaque_fast})
        ASSERT_EQ(r->run.status, 0) << r->run.err;
    EXPECT_TRUE(glass_fast.picture == glass_default.picture) << "the glass shadow differs from the default's";

    const auto glass_picture = read_targa(dir.path() / "glass-fast.tga");
    const auto opaque_picture = read_targa(dir.path() / "opaque-fast.tga");
    ASSERT_TRUE(glass_picture.has_value() && opaque_picture.has_value());
    // Where the opaque ball leaves only the ambient light, the glass ball lets red light through
    // and little green or blue: the shadow is red, neither black nor white.
    int shadowed = 0, tinted = 0;
    for (std::size_t i = 0; i < opaque_picture->pixels.size(); ++i) {
        const Pixel& o = opaque_picture->pixels[i];
        const Pixel& g = glass_picture->pixels[i];
        if (o.red > 40) continue;  // lit floor in the opaque picture
        ++shadowed;
        if (g.red > 150 && g.green < 100 && g.blue < 100 && g.green == g.blue) ++tinted;
    }
    EXPECT_GT(shadowed, 20);
    EXPECT_EQ(tinted, shadowed);
}

// Every rendering thread searches the one tree with a stack of its own, and the shadow cache only
// saves work: the picture does not depend on the number of threads, with antialiasing too.
TEST(FastHierarchyEndToEnd, PicturesAreTheSameForAnyThreadCount) {
    TempDir dir;
    dir.write("object.zel", kMirrorsAndGlass + sliver_fan().substr(sliver_fan().find("triangle")));
    const Render one = render(dir, "n1.tga", {"+MB1", "+UFH", "+A0.1", "+N1"});
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    for (const char* threads : {"+N2", "+N5"}) {
        const Render many =
            render(dir, std::string("many") + threads + ".tga", {"+MB1", "+UFH", "+A0.1", threads});
        ASSERT_EQ(many.run.status, 0) << many.run.err;
        EXPECT_TRUE(many.picture == one.picture) << threads;
    }
}

// With the fast hierarchy alone no slab tree is built, only counted: the threshold (+MB) still
// decides exactly as it does for the slabs. The default run uses the slabs where the slab
// statistics count tests; the fast run must use its hierarchy at the same thresholds.
TEST(FastHierarchyEndToEnd, TheSlabThresholdDecidesAsForTheSlabs) {
    TempDir dir;
    dir.write("object.zel", floating_spheres());
    const auto uses_hierarchy = [&](int threshold, bool fast) {
        std::vector<std::string> switches = {"+MB" + std::to_string(threshold)};
        if (fast) switches.push_back("+UFH");
        const Render r = render(dir, "out.tga", switches);
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        return slab_tests(r.run.out) > 0;
    };
    // The largest threshold the default run still takes the slabs at: its number of entries.
    int low = 1, high = 1000;
    ASSERT_TRUE(uses_hierarchy(low, false));
    ASSERT_FALSE(uses_hierarchy(high, false));
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (uses_hierarchy(middle, false) ? low : high) = middle;
    }
    EXPECT_GT(low, 20);  // twenty spheres, a floor and the nodes over them
    EXPECT_TRUE(uses_hierarchy(low, true));
    EXPECT_FALSE(uses_hierarchy(low + 1, true));
}

// The buffers are built over the slabs, so with them the slab tree is built for +UFH too: the
// picture is the default one and both buffers report their memory.
TEST(FastHierarchyEndToEnd, WithTheBuffersTheSlabsAreBuiltForThem) {
    TempDir dir;
    dir.write("object.zel", floating_spheres());
    const Render slabs = render(dir, "slabs.tga", {"+MB1"});
    const Render both = render(dir, "both.tga", {"+MB1", "+UFH", "+UVB", "+ULB"});
    ASSERT_EQ(slabs.run.status, 0) << slabs.run.err;
    ASSERT_EQ(both.run.status, 0) << both.run.err;
    EXPECT_TRUE(both.picture == slabs.picture);
    for (const char* line : {"Vista Buffer : ", "Light Buffer : "}) {
        const std::size_t at = both.run.err.find(line);
        ASSERT_NE(at, std::string::npos) << both.run.err;
        EXPECT_GT(std::atof(both.run.err.c_str() + at + std::strlen(line)), 12.0) << line << both.run.err;
    }
}

TEST(FastHierarchyEndToEnd, WithoutTheSlabsTheSwitchChangesNothing) {
    TempDir dir;
    dir.write("object.zel", floating_spheres());
    const Render list = render(dir, "list.tga", {"-MB"});
    const Render fast = render(dir, "fast.tga", {"-MB", "+UFH"});
    ASSERT_EQ(fast.run.status, 0) << fast.run.err;
    EXPECT_TRUE(fast.picture == list.picture);
    EXPECT_EQ(slab_tests(fast.run.out), 0) << fast.run.out;
}

}  // namespace
}  // namespace zeltra::test
