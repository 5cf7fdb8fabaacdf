// The vista and light buffers, union splitting and quadric boxes through the real binary: every
// switch and descending method gives the slabs-only picture byte for byte; the preprocessing
// lines, the statistics table and the memory lines as printed; the switches that turn the
// buffers off; area lights; scenes that need more than the queues' first slots; and the camera
// checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

const char* const kLights =
    "light_source { <-6, 10, -8> color red 0.7 green 0.7 blue 0.7 }\n"
    "light_source { <7, 6, -4> color red 0.4 green 0.4 blue 0.4 }\n";

std::string pigment(int i) {
    static const char* const kColours[] = {"red 0.9 green 0.2 blue 0.2", "red 0.2 green 0.8 blue 0.3",
                                           "red 0.2 green 0.4 blue 0.9", "red 0.9 green 0.8 blue 0.2"};
    return std::string(" pigment { color ") + kColours[(i % 4 + 4) % 4] + " } finish { phong 0.6 } ";
}

// Spheres on a plane, some of them beside or above the picture and behind the camera (seen only
// in the mirror sphere and by their shadows), with a light inside a glass sphere.
std::string grid_scene() {
    std::ostringstream s;
    s << "camera { location <0, 5, -9> look_at <0, 0, 0> }\n"
      << kLights
      << "light_source { <0, 2, 0> color red 0.3 green 0.3 blue 0.3 }\n"
         "sphere { <0, 2, 0>, 0.4 pigment { color red 1 green 1 blue 1 filter 0.9 }\n"
         "  finish { refraction 1 ior 1.3 } }\n"
         "plane { <0, 1, 0>, 0 pigment { color red 0.8 green 0.8 blue 0.8 } }\n"
         "sphere { <0, 1.2, 3>, 1.2 pigment { color red 0.9 green 0.9 blue 0.9 }"
         " finish { reflection 0.8 diffuse 0.2 } }\n";
    for (int i = -4; i <= 4; ++i)
        for (int j = -3; j <= 2; ++j)
            s << "sphere { <" << 1.6 * i << ", 0.5, " << 1.6 * j << ">, 0.5" << pigment(i + j) << "}\n";
    // Behind the camera, and beside the picture.
    s << "sphere { <0, 5, -14>, 2" << pigment(1) << "}\n"
      << "sphere { <14, 1, 0>, 1" << pigment(2) << "}\n";
    return s.str();
}

// Boxes turned about every axis, triangles, CSG, a looks_like light and a quadric ellipsoid.
const std::string kShapesScene =
    std::string("camera { location <0, 4, -10> look_at <0, 0.5, 0> }\n") + kLights +
    "light_source { <0, 3, 1> color red 0.3 green 0.3 blue 0.3\n"
    "  looks_like { sphere { <0, 0, 0>, 0.3 pigment { color red 1 green 1 blue 0.8 }"
    " finish { ambient 1 diffuse 0 } } } }\n"
    "plane { <0, 1, 0>, -1 pigment { color red 0.7 green 0.7 blue 0.7 } }\n"
    "triangle { <-4, -1, 2>, <-2, -1, 2>, <-3, 2, 3> pigment { color red 0.9 green 0.3 blue 0.2 } }\n"
    "smooth_triangle { <-2, -1, 4>, <-0.3, 0, -1>, <0, -1, 4>, <0.3, 0, -1>, <-1, 2, 4.5>, <0, 0.5, -1>\n"
    "  pigment { color red 0.2 green 0.8 blue 0.3 } }\n"
    "box { <-1, -1, -1>, <1, 1, 1> rotate <45, 35, 10> translate <3, 0.5, 1>\n"
    "  pigment { color red 0.3 green 0.4 blue 0.9 } }\n"
    "box { <-0.5, -0.5, -0.5>, <0.5, 0.5, 0.5> rotate <0, 0, 45> translate <-4.5, 2.8, 0>\n"
    "  pigment { color red 0.8 green 0.4 blue 0.2 } }\n"
    "cone { <-3, -1, -1>, 1, <-3, 1, -1>, 0.2 pigment { color red 0.9 green 0.8 blue 0.2 } }\n"
    "difference { box { <-1, -1, -1>, <1, 1, 1> } sphere { <0, 0, 0>, 1.3 }\n"
    "  pigment { color red 0.9 green 0.3 blue 0.2 } translate <0, 0, 4> }\n"
    "union { sphere { <0, 0, 0>, 0.5 } sphere { <0.6, 0, 0>, 0.4 }\n"
    "  pigment { color red 0.2 green 0.9 blue 0.9 } bounded_by { box { <-0.6, -0.6, -0.6>, <1.1, 0.6, 0.6> } "
    "}\n"
    "  translate <1.5, 0, -2> }\n"
    "quadric { <1, 1, 1>, <0, 0, 0>, <0, 0, 0>, -0.25 translate <-1, 0, -3>\n"
    "  pigment { color red 0.5 green 0.5 blue 1 } }\n"
    "disc { <1, 2.5, -1>, <0, 0, -1>, 0.6 pigment { color red 1 green 0.5 blue 0 } }\n";

// An area light (sampled as a point without the area-light quality) and a spotlight over
// spheres.
const std::string kAreaScene =
    "camera { location <0, 3, -7> look_at <0, 0, 0> }\n"
    "light_source { <-3, 6, -3> color red 0.8 green 0.8 blue 0.8 area_light <2, 0, 0>, <0, 0, 2>, 3, 3 }\n"
    "light_source { <4, 6, -2> color red 0.5 green 0.5 blue 0.5 spotlight point_at <0, 0, 0>\n"
    "  radius 20 falloff 30 }\n"
    "plane { <0, 1, 0>, -1 pigment { color red 0.8 green 0.8 blue 0.8 } }\n"
    "sphere { <-1, 0, 0>, 1 pigment { color red 0.9 green 0.3 blue 0.3 } }\n"
    "sphere { <1.5, 0.5, 1>, 0.7 pigment { color red 0.3 green 0.3 blue 0.9 } }\n";

// Small bright spheres just beyond the four edges of the picture: only the supersamples of the
// edge pixels (and of the row traced above the picture) see them.
const std::string kBeyondTheEdges =
    "camera { location <0, 0, -10> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
    "light_source { <0, 10, -10> color red 1 green 1 blue 1 }\n"
    "sphere { <-5.05, 0, 0>, 0.04 pigment { color red 1 green 1 blue 1 } finish { ambient 1 } }\n"
    "sphere { <0, -5.07, 0>, 0.04 pigment { color red 1 green 1 blue 1 } finish { ambient 1 } }\n"
    "sphere { <5.05, 0, 0>, 0.04 pigment { color red 1 green 1 blue 1 } finish { ambient 1 } }\n"
    "sphere { <0, 5.1, 0>, 0.04 pigment { color red 1 green 1 blue 1 } finish { ambient 1 } }\n"
    "plane { <0, 0, 1>, 30 pigment { color red 0.6 green 0.5 blue 0.4 } }\n";

struct Render {
    RunResult run;
    std::string picture;
};

Render render(const TempDir& dir, const std::string& output, const std::vector<std::string>& switches,
              const std::string& size = "40x30") {
    const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
    std::vector<std::string> args = {"+W" + w, "+H" + h, "-D", "+O" + output};
    args.insert(args.end(), switches.begin(), switches.end());
    Render r;
    r.run = run_zeltra(args, dir);
    if (dir.exists(output)) r.picture = dir.read(output);
    return r;
}

// The picture is not blank: the scene is in view and the comparison means something.
void expect_lit(const TempDir& dir, const std::string& output) {
    const auto picture = read_targa(dir.path() / output);
    ASSERT_TRUE(picture.has_value());
    int lit = 0;
    for (const Pixel& p : picture->pixels) lit += (p.red | p.green | p.blue) != 0 ? 1 : 0;
    EXPECT_GT(lit, static_cast<int>(picture->pixels.size()) / 4);
}

struct PictureCase {
    const char* what;
    std::string scene;
    std::vector<std::string> switches;  // for every run of the case
    std::string size = "40x30";
};

TEST(BuffersEndToEnd, EveryBufferAndMethodGivesTheSlabsPicture) {
    const std::vector<PictureCase> cases = {
        {"a grid of spheres with a mirror, a light in glass, objects off the picture", grid_scene(), {}},
        {"the grid, antialiased", grid_scene(), {"+A0.1"}},
        {"the grid on four threads, antialiased with jitter", grid_scene(), {"+A0.1", "+R3", "+N4"}},
        {"turned boxes, triangles, CSG, a bounded union, a looks_like light", kShapesScene, {"+MB1"}},
        {"the same antialiased", kShapesScene, {"+MB1", "+A0.1"}},
        {"an area light without area-light quality, and a spotlight", kAreaScene, {"+MB1", "+Q4"}},
        {"an area light sampled as an area", kAreaScene, {"+MB1", "+A0.2"}},
        {"a window of the picture", grid_scene(), {"+SR7", "+ER25", "+SC5", "+EC33", "+A0.1"}},
        {"objects seen only by supersamples beyond the picture's edges",
         kBeyondTheEdges,
         {"+MB1", "+A0.0"},
         "50x50"},
        {"the same with 2 x 2 samples and a jitter of 3",
         kBeyondTheEdges,
         {"+MB1", "+A0.0", "+R2", "+J3"},
         "50x50"},
    };
    const std::vector<std::vector<std::string>> buffers = {{"+UVB"}, {"+ULB"}, {"+UVB", "+ULB"}};
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", c.scene);
        const Render base = render(dir, "base.tga", c.switches, c.size);
        ASSERT_EQ(base.run.status, 0) << base.run.err;
        expect_lit(dir, "base.tga");
        for (const auto& b : buffers) {
            for (const char* method : {"+UM1", "+UM2", "+UM3"}) {
                std::vector<std::string> switches = c.switches;
                switches.insert(switches.end(), b.begin(), b.end());
                switches.push_back(method);
                const Render r = render(dir, "buffers.tga", switches, c.size);
                ASSERT_EQ(r.run.status, 0) << r.run.err;
                EXPECT_TRUE(r.picture == base.picture)
                    << "the picture differs with " << b.front() << (b.size() > 1 ? " +ULB " : " ") << method;
                EXPECT_NE(r.run.err.find("Scene contains"), std::string::npos) << r.run.err;
                // The searches of the buffers are counted in the statistics box.
                EXPECT_NE(r.run.out.find("  Projections  "), std::string::npos) << r.run.out;
            }
        }
    }
}

// The lines between "Parsing..." and the statistics box.
std::string preprocessing_lines(const RunResult& r) {
    return strip_banner(r.err);
}

// "Name : %.2f KBytes" of the memory report, or -1 when the line is missing.
double kilobytes(const std::string& err, const std::string& name) {
    const std::size_t at = err.find(name + " : ");
    if (at == std::string::npos) return -1;
    double value = -1;
    std::sscanf(err.c_str() + at + name.size() + 3, "%lf KBytes", &value);
    return value;
}

// Lights see the spheres; the camera, looking away, sees nothing (the floor is a box behind it).
// The queue and node stack (512 slots of 16 bytes and 512 pointers) are then the whole
// vista-buffer memory.
const std::string kLookingAway =
    "camera { location <0, 1, -5> look_at <0, 1, -10> }\n"
    "light_source { <0, 10, 0> color red 1 green 1 blue 1 }\n"
    "box { <-10, -1, -4>, <10, 0, 4> pigment { color red 0.5 green 0.5 blue 0.5 } }\n"
    "sphere { <0, 1, 0>, 1 pigment { color red 1 } bounded_by { box { <-2, -2, -2>, <2, 2, 2> } } }\n"
    "sphere { <3, 1, 0>, 1 pigment { color green 1 } }\n"
    "sphere { <-3, 1, 0>, 1 pigment { color blue 1 }\n"
    "  clipped_by { box { <-3.5, 0, -1>, <-2.5, 1.5, 1> } } }\n";

// The lines of the buffers' builds: each title with its dots.
std::string build_lines(const std::string& err) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Building", 0) == 0) lines += line + "\n";
    return lines;
}

// Enough spheres for the buffers' builds to be shared by threads: at every thread count the
// same lines, dot for dot, and the slabs-only picture.
TEST(BuffersEndToEnd, TheBuildAtEveryThreadCountPrintsTheSameLinesAndGivesTheSlabsPicture) {
    std::ostringstream s;
    s << "camera { location <0, 9, -16> look_at <0, 0, 0> }\n"
      << kLights
      << "light_source { <0, 4, 0> color red 0.3 green 0.3 blue 0.3 }\n"
         "light_source { <2, 8, 2> color red 0.2 green 0.2 blue 0.2 area_light <1, 0, 0>, <0, 0, 1>, 2, 2 }\n"
         "plane { <0, 1, 0>, 0 pigment { color red 0.8 green 0.8 blue 0.8 } }\n";
    for (int i = -30; i < 30; ++i)
        for (int j = -30; j < 30; ++j)
            s << "sphere { <" << 0.4 * i << ", 0.15, " << 0.4 * j << ">, 0.15" << pigment(i * j) << "}\n";
    TempDir dir;
    dir.write("object.zel", s.str());
    const Render base = render(dir, "base.tga", {"+N1"}, "64x48");
    ASSERT_EQ(base.run.status, 0) << base.run.err;
    expect_lit(dir, "base.tga");
    const Render one = render(dir, "one.tga", {"+N1", "+UVB", "+ULB"}, "64x48");
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    EXPECT_TRUE(one.picture == base.picture);
    const std::string lines = build_lines(one.run.err);
    // 3601 objects in the hierarchy: a dot for the first of every 100 on the picture, and on the
    // light faces a dot for the first of every 600 objects projected onto a face. Two point lights
    // and the light in the grid's middle; the area light gets no buffer.
    EXPECT_EQ(lines.rfind("Building vista buffer..." + std::string(37, '.') + "\n", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nBuilding light buffer 3..."), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Building light buffer 4"), std::string::npos) << lines;
    for (const char* threads : {"+N3", "+N8"}) {
        SCOPED_TRACE(threads);
        const Render many = render(dir, "many.tga", {threads, "+UVB", "+ULB"}, "64x48");
        ASSERT_EQ(many.run.status, 0) << many.run.err;
        EXPECT_TRUE(many.picture == base.picture);
        EXPECT_EQ(build_lines(many.run.err), lines);
    }
}

TEST(BuffersEndToEnd, ThePreprocessingLinesTheTableAndTheMemoryLines) {
    TempDir dir;
    dir.write("object.zel", kLookingAway);
    const Render r = render(dir, "out.tga", {"+MB1", "+UVB", "+ULB"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string err = preprocessing_lines(r.run);
    const std::string head =
        "Parsing...\n"
        "Reducing bounding boxes....(1 reduced)\n"
        "Preprocessing...\n"
        "Building vista buffer....\n"
        "Building light buffer 1....\n"
        "Removing bounds....(1 removed)\n"
        "\n"
        "                     sum   csg infin bound  clip bounded clipped  KBytes\n"
        "Blob             :     0     0     0     0     0       0       0\n"
        "Box              :     2     0     0     0     1       0       0\n"
        "Cone/Cylinder    :     0     0     0     0     0       0       0\n"
        "Ellipsoid        :     0     0     0     0     0       0       0\n"
        "Height Field     :     0     0     0     0     0       0       0\n"
        "Sphere           :     3     0     0     0     0       0       1\n"
        "Bicubic Patch    :     0     0     0     0     0       0       0\n"
        "Disc             :     0     0     0     0     0       0       0\n"
        "Smooth Triangle  :     0     0     0     0     0       0       0\n"
        "Triangle         :     0     0     0     0     0       0       0\n"
        "Plane            :     0     0     0     0     0       0       0\n"
        "Poly/Quartic     :     0     0     0     0     0       0       0\n"
        "Quadric          :     0     0     0     0     0       0       0\n"
        "CSG Intersection :     0     0     0     0     0       0       0\n"
        "CSG Merge        :     0     0     0     0     0       0       0\n"
        "CSG Union        :     0     0     0     0     0       0       0\n"
        "Light Source     :     1     0     0     0     0       0       0\n"
        "TOTAL            :     6     0     0     0     1       0       1\n"
        "Scene contains 4 frame level objects.\n"
        "Vista Buffer : 12.00 KBytes\n";
    EXPECT_EQ(err.substr(0, head.size()), head);
    const double light = kilobytes(err, "Light Buffer");
    const double total = kilobytes(err, "Total       ");
    EXPECT_GT(light, 0);
    EXPECT_NEAR(total, 12.00 + light, 0.011);
    EXPECT_TRUE(std::regex_search(err, std::regex("KBytes\nPreprocessing time: [0-9]+ seconds\n$"))) << err;
    // Nothing is seen, so nothing is searched: the statistics box has no projection tests.
    EXPECT_EQ(r.run.out.find("  Projections  "), std::string::npos) << r.run.out;
}

TEST(BuffersEndToEnd, TheSharedQueueIsVistaMemoryEvenWithTheLightBufferAlone) {
    TempDir dir;
    dir.write("object.zel", kLookingAway);
    const Render r = render(dir, "out.tga", {"+MB1", "+ULB"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(kilobytes(r.run.err, "Vista Buffer"), 12.00) << r.run.err;
    EXPECT_GT(kilobytes(r.run.err, "Light Buffer"), 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("Building vista buffer"), std::string::npos);
}

TEST(BuffersEndToEnd, SwitchesThatLeaveNoBufferPrintNoTable) {
    struct OffCase {
        const char* what;
        std::vector<std::string> switches;
        bool table, vista, light;
    };
    const std::vector<OffCase> cases = {
        {"no buffer asked for", {"+MB1"}, false, false, false},
        {"the slabs off", {"-MB", "+UVB", "+ULB"}, false, false, false},
        {"too few objects for the slabs", {"+UVB", "+ULB"}, false, false, false},
        {"no shadows in the quality: no light buffer", {"+MB1", "+ULB", "+Q3"}, false, false, false},
        {"no shadows, the vista buffer stays", {"+MB1", "+UVB", "+ULB", "+Q3"}, true, true, false},
    };
    TempDir dir;
    dir.write("object.zel", kLookingAway);
    for (const OffCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Render r = render(dir, "out.tga", c.switches);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        // Bounds are removed on every run.
        EXPECT_NE(r.run.err.find("Removing bounds....(1 removed)\n\n"), std::string::npos) << r.run.err;
        EXPECT_EQ(r.run.err.find("Scene contains") != std::string::npos, c.table) << r.run.err;
        EXPECT_EQ(r.run.err.find("Preprocessing time: ") != std::string::npos, c.table) << r.run.err;
        EXPECT_EQ(r.run.err.find("Building vista buffer") != std::string::npos, c.vista) << r.run.err;
        EXPECT_EQ(r.run.err.find("Building light buffer") != std::string::npos, c.light) << r.run.err;
    }
}

TEST(BuffersEndToEnd, AnAreaLightHasNoBufferAndStillCastsShadows) {
    TempDir dir;
    dir.write("object.zel", kAreaScene);
    // Shadows without area-light sampling: the area light is tested like a point light.
    const Render plain = render(dir, "plain.tga", {"+MB1", "+Q4"});
    const Render buffered = render(dir, "buffered.tga", {"+MB1", "+Q4", "+ULB"});
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    ASSERT_EQ(buffered.run.status, 0) << buffered.run.err;
    EXPECT_TRUE(buffered.picture == plain.picture);
    // Only the spotlight is numbered.
    EXPECT_NE(buffered.run.err.find("Building light buffer 1"), std::string::npos);
    EXPECT_EQ(buffered.run.err.find("Building light buffer 2"), std::string::npos);
    // The shadows are there: without them the picture is another.
    dir.write("object.zel",
              std::regex_replace(kAreaScene, std::regex("0.7 pigment"), "0.7 no_shadow pigment"));
    const Render unshadowed = render(dir, "unshadowed.tga", {"+MB1", "+Q4", "+ULB"});
    ASSERT_EQ(unshadowed.run.status, 0) << unshadowed.run.err;
    EXPECT_FALSE(unshadowed.picture == buffered.picture);
}

// Six hundred spheres one behind the other on the line of sight, and six hundred more in a
// column between a light and the floor: a search meets more candidates than the queues' first
// 512 slots hold.
TEST(BuffersEndToEnd, ScenesNeedingMoreThanTheQueuesFirstSlotsRender) {
    std::ostringstream s;
    s << "camera { location <0, 0, -5> look_at <0, 0, 0> }\n"
         "light_source { <3, 30, 5> color red 1 green 1 blue 1 }\n"
         "plane { <0, 1, 0>, -1 pigment { color green 1 } }\n";
    for (int i = 0; i < 600; ++i) {
        s << "sphere { <0, 0, " << 0.02 * i << ">, 0.3 pigment { color red 1 } }\n";
        s << "sphere { <3, " << 1 + 0.02 * i << ", 5>, 0.3 pigment { color blue 1 } }\n";
    }
    TempDir dir;
    dir.write("object.zel", s.str());
    const Render base = render(dir, "base.tga", {}, "16x16");
    ASSERT_EQ(base.run.status, 0) << base.run.err;
    for (const char* method : {"+UM1", "+UM2", "+UM3"}) {
        const Render r = render(dir, "buffers.tga", {"+UVB", "+ULB", method}, "16x16");
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(r.run.err.find("overflow"), std::string::npos) << r.run.err;
        EXPECT_TRUE(r.picture == base.picture) << method;
    }
}

TEST(BuffersEndToEnd, CameraVectorsMustBePerpendicularForTheVistaBuffer) {
    TempDir dir;
    dir.write("object.zel",
              "camera { location <0, 0, -5> direction <0, 0, 1> up <0, 1, 0> right <1.33, 0.2, 0> }\n"
              "light_source { <0, 10, -5> color red 1 green 1 blue 1 }\n"
              "sphere { <0, 0, 0>, 1 pigment { color red 1 } }\n");
    const Render without = render(dir, "out.tga", {"+MB1"});
    EXPECT_EQ(without.run.status, 0) << without.run.err;
    const Render with = render(dir, "out.tga", {"+MB1", "+UVB"});
    EXPECT_EQ(with.run.status, 1);
    const std::string tail = "Camera: Right-vector not perpendicular to Up-vector.\n";
    ASSERT_GE(with.run.err.size(), tail.size());
    EXPECT_EQ(with.run.err.substr(with.run.err.size() - tail.size()), tail) << with.run.err;
}

TEST(BuffersEndToEnd, SplittingABoundedUnionKeepsThePicture) {
    TempDir dir;
    dir.write("object.zel", kShapesScene);
    const Render plain = render(dir, "plain.tga", {"+MB1", "+UVB"});
    const Render split = render(dir, "split.tga", {"+MB1", "+UVB", "+USF"});
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    ASSERT_EQ(split.run.status, 0) << split.run.err;
    EXPECT_TRUE(split.picture == plain.picture);
    EXPECT_NE(split.run.err.find("Splitting union objects....(1 split)\n"), std::string::npos)
        << split.run.err;
    // The union's two spheres are frame-level objects now, and no union is left.
    EXPECT_NE(split.run.err.find("CSG Union        :     0"), std::string::npos) << split.run.err;
    EXPECT_NE(plain.run.err.find("CSG Union        :     1"), std::string::npos) << plain.run.err;
}

TEST(BuffersEndToEnd, BoundingQuadricsGivesAnEllipsoidQuadricAFiniteBox) {
    TempDir dir;
    dir.write("object.zel", kShapesScene);
    const Render plain = render(dir, "plain.tga", {"+MB1", "+UVB"});
    const Render bounded = render(dir, "bounded.tga", {"+MB1", "+UVB", "+UBQ"});
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    ASSERT_EQ(bounded.run.status, 0) << bounded.run.err;
    EXPECT_TRUE(bounded.picture == plain.picture);
    EXPECT_NE(plain.run.err.find("Quadric          :     1     0     1"), std::string::npos) << plain.run.err;
    EXPECT_NE(bounded.run.err.find("Quadric          :     1     0     0"), std::string::npos)
        << bounded.run.err;
}

}  // namespace
}  // namespace zeltra::test
