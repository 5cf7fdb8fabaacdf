// A scene long enough to be read in parts on several threads, through the real binary: the
// picture, the messages and the progress dots are the same at +N1 and +N8, and so are the first
// error, its exit status and everything printed before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// A grid of spheres and boxes over a floor (some 3000 statements), with a glass texture declared
// once and used all over, a warning here and there, and a declaration half-way that changes the
// look of the objects after it. bad_statement, when given, replaces statement bad_at.
std::string grid_scene(int bad_at = -1, const std::string& bad_statement = "") {
    std::string s =
        "camera { location <0, 30, -60> look_at <0, 0, 0> }\n"
        "light_source { <-50, 80, -40> color red 0.8 green 0.8 blue 0.8 }\n"
        "#declare Glass = texture { pigment { color red 1 green 1 blue 1 filter 0.8 } "
        "finish { refraction 1 ior 1.4 phong 0.8 } }\n"
        "#declare Tint = texture { pigment { color red 0.9 green 0.5 blue 0.2 } finish { phong 0.4 } }\n"
        "plane { <0, 1, 0>, -1 pigment { color red 0.6 green 0.6 blue 0.6 } }\n";
    char text[200];
    for (int i = 0; i < 3000; ++i) {
        const int x = i % 60 - 30, z = i / 60 - 25;
        if (i == bad_at) {
            s += bad_statement;
        } else if (i == 1500) {
            s += "#declare Tint = texture { pigment { color red 0.2 green 0.5 blue 0.9 } }\n";
        } else if (i % 400 == 11) {
            std::snprintf(text, sizeof text, "composite { sphere { <%d, 0, %d>, 0.4 texture { Tint } } }\n",
                          x, z);
            s += text;
        } else if (i % 7 == 0) {
            std::snprintf(text, sizeof text, "sphere { <%d, 0, %d>, 0.45 texture { Glass } }\n", x, z);
            s += text;
        } else if (i % 3 == 0) {
            std::snprintf(text, sizeof text,
                          "box { <-0.4, -0.4, -0.4>, <0.4, 0.4, 0.4> translate <%d, 0, %d> "
                          "texture { Tint } }\n",
                          x, z);
            s += text;
        } else {
            std::snprintf(text, sizeof text,
                          "sphere { <%d, 0, %d>, 0.4 pigment { color red 0.%d green 0.%d blue 0.3 } }\n", x,
                          z, i % 10, i % 9);
            s += text;
        }
    }
    return s;
}

struct Render {
    RunResult run;
    std::string picture;
};

Render render(const TempDir& dir, const std::string& threads) {
    const std::string output = "out" + threads + ".tga";
    Render r;
    const std::vector<std::string> args = {"+W40", "+H30", "-D", "+O" + output, threads};
    r.run = run_zeltra(args, dir);
    if (dir.exists(output)) r.picture = dir.read(output);
    // The options summary names the thread count and the output file, and nothing else differs.
    r.run.out = std::regex_replace(r.run.out, std::regex("\\+n[0-9]+ "), "+n ");
    r.run.out = std::regex_replace(r.run.out, std::regex("-oout\\+N[0-9]+\\.tga"), "-oout.tga");
    return r;
}

// The output up to the statistics box: the render shares its shadow caches between rays in
// different ways at different thread counts, so the box's test counts may differ there.
std::string before_statistics(const std::string& out) {
    const std::size_t box = out.find(" statistics ");
    return out.substr(0, box == std::string::npos ? out.size() : out.rfind('\n', box));
}

TEST(ObjectRunEndToEnd, PicturesAndMessagesAreTheSameOnOneThreadAndOnEight) {
    TempDir dir;
    dir.write("object.zel", grid_scene());
    const Render one = render(dir, "+N1");
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    ASSERT_FALSE(one.picture.empty());
    // The warnings of the composites reach the output stream, among the progress dots.
    EXPECT_NE(one.run.out.find("\nWarning in file object.zel line 2417\nUse union instead of composite"),
              std::string::npos)
        << one.run.out;
    EXPECT_NE(one.run.err.find(".........."), std::string::npos) << one.run.err;
    for (const char* threads : {"+N3", "+N8"}) {
        const Render many = render(dir, threads);
        ASSERT_EQ(many.run.status, 0) << many.run.err;
        EXPECT_TRUE(many.picture == one.picture) << threads;
        EXPECT_EQ(before_statistics(many.run.out), before_statistics(one.run.out)) << threads;
        EXPECT_EQ(many.run.err, one.run.err) << threads;
    }
}

TEST(ObjectRunEndToEnd, TheFirstErrorInTheFileIsTheOneReported) {
    TempDir dir;
    // Two errors in the second half of the scene: only the first is reported, at its line, after
    // every progress dot and warning of what came before it.
    std::string scene = grid_scene(2200, "sphere { <0, 0, 0>, }\n");
    const std::size_t later = scene.find("sphere", scene.find("\n", scene.size() - 400));
    scene.insert(later, "box { <0, 0, 0> }\n");
    dir.write("object.zel", scene);
    const Render one = render(dir, "+N1");
    ASSERT_EQ(one.run.status, 1) << one.run.err;
    EXPECT_NE(one.run.err.find("\nError in file object.zel line 2206\n"), std::string::npos) << one.run.err;
    const Render many = render(dir, "+N8");
    EXPECT_EQ(many.run.status, 1);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_FALSE(dir.exists("out+N8.tga"));
}

}  // namespace
}  // namespace zeltra::test
