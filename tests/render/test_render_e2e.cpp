// Pictures made by the real zeltra binary, checked pixel by pixel against colours worked out here
// by hand from the shading rules: lighting, shadows, highlights, reflection, refraction, layered
// textures, fog, the background, the trace depth limit and the quality levels.
//
// Every scene is seen by the camera at <0, 0, -5> looking along +z with the default direction,
// up and right vectors. In a 4 x 4 picture the pixel at column 2, row 1 then has x_scalar =
// (2 - 4/2) / 4 = 0 and y_scalar = ((4 - 1) - 1 - 4/2) / 4 = 0, so its ray is exactly
// (0, 0, 1) from (0, 0, -5): it meets the unit sphere at the origin in (0, 0, -1) at depth 4, where
// the normal is (0, 0, -1), and the plane z = 0 in (0, 0, 0) at depth 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

struct Rgb {
    double red, green, blue;
};

Rgb operator*(double k, const Rgb& c) {
    return {k * c.red, k * c.green, k * c.blue};
}
Rgb operator*(const Rgb& a, const Rgb& b) {
    return {a.red * b.red, a.green * b.green, a.blue * b.blue};
}
Rgb operator+(const Rgb& a, const Rgb& b) {
    return {a.red + b.red, a.green + b.green, a.blue + b.blue};
}

// The byte a file holds for a colour component: floor of the clamped value times 255. An expected
// value that lands within rounding of a byte boundary would make the test depend on the order of
// floating-point operations, so such a value is refused: the scene has to be changed instead.
std::uint8_t file_byte(double c) {
    if (c <= 0.0) return 0;
    if (c >= 1.0) return 255;
    const double scaled = c * 255.0;
    const double fraction = scaled - std::floor(scaled);
    if (fraction < 1e-6 || fraction > 1.0 - 1e-6)
        ADD_FAILURE() << "expected component " << c << " sits on a byte boundary; pick other values";
    return static_cast<std::uint8_t>(std::floor(scaled));
}

Pixel file_pixel(const Rgb& c) {
    return {file_byte(c.red), file_byte(c.green), file_byte(c.blue)};
}

const char* const kCamera = "camera { location <0, 0, -5> }\n";
// The light of most cases: from the sphere's front point (0, 0, -1) it lies along (3, 0, -4),
// 5 units away, so L = (0.6, 0, -0.8) and N . L = 0.8 with N = (0, 0, -1).
const char* const kLight = "light_source { <3, 0, -5> color red 1 green 1 blue 1 }\n";
constexpr double kNdotL = 0.8;

// Renders the scene at 4 x 4 and returns the pixel at (column, row).
Pixel render_pixel(const std::string& scene, int column, int row,
                   const std::vector<std::string>& extra = {}) {
    TempDir dir;
    dir.write("scene.zel", scene);
    std::vector<std::string> args{"+Iscene.zel", "+Oout.tga", "+W4", "+H4", "-D"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_zeltra(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto picture = read_targa(dir.path() / "out.tga");
    if (!picture || picture->rows != 4) {
        ADD_FAILURE() << "no complete picture was written";
        return {};
    }
    return picture->at(column, row);
}

std::string sphere(const std::string& texture) {
    return "sphere { <0, 0, 0>, 1 " + texture + " }\n";
}

struct ShadingCase {
    const char* what;
    std::string scene;
    int column, row;
    Rgb expected;
};

// Hand-worked values shared by several cases.
const Rgb kRust{0.7, 0.45, 0.3};
// The specular half-way vector H = V + L = (0, 0, -1) + (0.6, 0, -0.8) = (0.6, 0, -1.8):
// H . N = 1.8 and |H| = sqrt(3.6).
const double kHalfwayCosine = 1.8 / std::sqrt(3.6);

const ShadingCase kShadingCases[] = {
    {"ambient and diffuse from one light",
     std::string(kCamera) + kLight +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }"),
     2, 1,
     // Cs x (ambient + diffuse x N.L)
     (0.2 + 0.6 * kNdotL) * kRust},
    {"a coloured light scales only the diffuse part",
     std::string(kCamera) + "light_source { <3, 0, -5> color red 1 green 0.5 blue 0.25 }\n" +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }"),
     2, 1, 0.2 * kRust + (0.6 * kNdotL) * (kRust * Rgb{1, 0.5, 0.25})},
    {"brilliance raises N.L to its power",
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.7 green 0.45 blue 0.3 } "
                "finish { ambient 0.2 diffuse 0.6 brilliance 2 } }"),
     2, 1, (0.2 + 0.6 * kNdotL * kNdotL) * kRust},
    {"a point in shadow keeps only its ambient light",
     // The blocker sits half-way between (0, 0, -1) and the light, off the primary ray.
     std::string(kCamera) + kLight +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }") +
         "sphere { <1.5, 0, -3>, 0.3 texture { pigment { color red 1 green 1 blue 1 } } }\n",
     2, 1, 0.2 * kRust},
    {"an object marked no_shadow casts none",
     std::string(kCamera) + kLight +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }") +
         "sphere { <1.5, 0, -3>, 0.3 texture { pigment { color red 1 green 1 blue 1 } } no_shadow }\n",
     2, 1, (0.2 + 0.6 * kNdotL) * kRust},
    {"light through a filtering blocker is filtered at both of its surfaces",
     // Each surface multiplies the light by colour x filter = (1, 1, 0.5) x 0.5.
     std::string(kCamera) + kLight +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }") +
         "sphere { <1.5, 0, -3>, 0.3 texture { pigment { color red 1 green 1 blue 0.5 filter 0.5 } } }\n",
     2, 1, 0.2 * kRust + (0.6 * kNdotL) * (kRust * (Rgb{0.5, 0.5, 0.25} * Rgb{0.5, 0.5, 0.25}))},
    {"a refracting blocker also lets through only its refraction",
     // Each surface: colour x refraction x filter = (1, 1, 0.5) x 0.8 x 0.5.
     std::string(kCamera) + kLight +
         sphere(
             "texture { pigment { color red 0.7 green 0.45 blue 0.3 } finish { ambient 0.2 diffuse 0.6 } }") +
         "sphere { <1.5, 0, -3>, 0.3 texture { pigment { color red 1 green 1 blue 0.5 filter 0.5 } "
         "finish { refraction 0.8 } } }\n",
     2, 1, 0.2 * kRust + (0.6 * kNdotL) * (kRust * (Rgb{0.4, 0.4, 0.2} * Rgb{0.4, 0.4, 0.2}))},
    {"a Phong highlight adds the light colour",
     // R = D - 2 (D.N) N = (0, 0, -1); R.L = 0.8; 0.8^2 x phong 0.5 = 0.32 of white.
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.5 green 0.3 blue 0.2 } "
                "finish { ambient 0.1 diffuse 0.5 phong 0.5 phong_size 2 } }"),
     2, 1, (0.1 + 0.5 * kNdotL) * Rgb{0.5, 0.3, 0.2} + Rgb{0.32, 0.32, 0.32}},
    {"a metallic Phong highlight takes the surface colour",
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.5 green 0.3 blue 0.2 } "
                "finish { ambient 0.1 diffuse 0.5 phong 0.5 phong_size 2 metallic } }"),
     2, 1, (0.1 + 0.5 * kNdotL + 0.32) * Rgb{0.5, 0.3, 0.2}},
    {"a specular highlight uses the half-way vector",
     // roughness 0.5 gives the exponent 1 / 0.5 = 2; specular 0.5.
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.5 green 0.32 blue 0.2 } "
                "finish { ambient 0.1 diffuse 0.5 specular 0.5 roughness 0.5 } }"),
     2, 1,
     (0.1 + 0.5 * kNdotL) * Rgb{0.5, 0.32, 0.2} + (0.5 * kHalfwayCosine * kHalfwayCosine) * Rgb{1, 1, 1}},
    {"a mirror adds what its reflected ray sees",
     // The reflected ray (0, 0, -1) meets the wall z = -10 behind the camera, lit by its ambient.
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.5 green 0.5 blue 0.5 } "
                "finish { ambient 0.1 diffuse 0 reflection 0.6 } }") +
         "plane { <0, 0, 1>, -10 texture { pigment { color red 0.3 green 0.6 blue 0.9 } "
         "finish { ambient 1 diffuse 0 } } }\n",
     2, 1, 0.1 * Rgb{0.5, 0.5, 0.5} + 0.6 * Rgb{0.3, 0.6, 0.9}},
    {"a mirror facing nothing reflects the background",
     std::string(kCamera) + "background { color red 0.3 green 0.5 blue 0.7 }\n" +
         sphere("texture { pigment { color red 0.5 green 0.5 blue 0.5 } "
                "finish { ambient 0.1 diffuse 0 reflection 0.6 } }"),
     2, 1, 0.1 * Rgb{0.5, 0.5, 0.5} + 0.6 * Rgb{0.3, 0.5, 0.7}},
    {"refraction through a glass sphere on its axis",
     // Head-on, n = 1 and k = 1, so the refracted direction (eta - 1) N' + eta D is D itself at
     // both surfaces. Each surface adds nothing of its own (ambient 0, diffuse 0) and passes
     // colour x filter x refraction = (1, 0.5, 1) x 0.8 x 0.5; behind is the wall z = 5.
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 1 green 0.5 blue 1 filter 0.8 } "
                "finish { ambient 0 diffuse 0 refraction 0.5 ior 1.5 } }") +
         "plane { <0, 0, 1>, 5 texture { pigment { color red 0.9 green 0.8 blue 0.6 } "
         "finish { ambient 1 diffuse 0 } } }\n",
     2, 1, (Rgb{0.4, 0.2, 0.4} * Rgb{0.4, 0.2, 0.4}) * Rgb{0.9, 0.8, 0.6}},
    {"plain transparency passes colour x filter at each surface",
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 1 green 0.5 blue 1 filter 0.8 } finish { ambient 0 diffuse 0 "
                "} }") +
         "plane { <0, 0, 1>, 5 texture { pigment { color red 0.9 green 0.8 blue 0.6 } "
         "finish { ambient 1 diffuse 0 } } }\n",
     2, 1, (Rgb{0.8, 0.4, 0.8} * Rgb{0.8, 0.4, 0.8}) * Rgb{0.9, 0.8, 0.6}},
    {"a filtering layer over an opaque one",
     // Written last, the filtering texture is the top layer: weight 1 - 0.75 for its ambient;
     // the layer below has weight 0.75 and leaves nothing to transmit.
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.2 green 0.8 blue 0.3 } finish { ambient 0.5 diffuse 0 } } "
                "texture { pigment { color red 1 green 0.5 blue 0.5 filter 0.75 } finish { ambient 0.4 "
                "diffuse 0 } }"),
     2, 1, (0.25 * 0.4) * Rgb{1, 0.5, 0.5} + (0.75 * 0.5) * Rgb{0.2, 0.8, 0.3}},
    {"a fully filtering top layer adds no light of its own",
     std::string(kCamera) + kLight +
         sphere("texture { pigment { color red 0.2 green 0.8 blue 0.3 } finish { ambient 0.5 diffuse 0.3 } } "
                "texture { pigment { color red 1 green 0.5 blue 0.5 filter 1 } finish { ambient 0.4 diffuse "
                "0.6 } }"),
     2, 1, (0.5 + 0.3 * kNdotL) * Rgb{0.2, 0.8, 0.3}},
    {"fog mixes by e^(-depth / distance)",
     // Depth 4, fog distance 8: k = e^-0.5 of the surface, 1 - k of the fog colour.
     std::string(kCamera) + "fog { color red 0.22 green 0.42 blue 0.12 distance 8 }\n" +
         sphere("texture { pigment { color red 0.6 green 0.3 blue 0.9 } finish { ambient 1 diffuse 0 } }"),
     2, 1, std::exp(-0.5) * Rgb{0.6, 0.3, 0.9} + (1 - std::exp(-0.5)) * Rgb{0.22, 0.42, 0.12}},
    {"a missed ray takes the background colour",
     std::string(kCamera) + "background { color red 0.3 green 0.5 blue 0.7 }\n" +
         sphere("texture { pigment { color red 0.6 green 0.3 blue 0.9 } }"),
     0, 0, Rgb{0.3, 0.5, 0.7}},
    {"a missed ray in fog takes the fog colour, whatever the fog distance",
     std::string(kCamera) + "background { color red 0.3 green 0.5 blue 0.7 }\n" +
         "fog { color red 0.22 green 0.42 blue 0.12 distance 8 }\n" +
         sphere("texture { pigment { color red 0.6 green 0.3 blue 0.9 } }"),
     0, 0, Rgb{0.22, 0.42, 0.12}},
};

TEST(RenderedPixels, ShadingWorkedOutByHand) {
    for (const auto& c : kShadingCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render_pixel(c.scene, c.column, c.row), file_pixel(c.expected));
    }
}

// Two facing mirrors, the planes z = 0 and z = -10, each with ambient colour 0.3 and reflection
// 0.5: the centre ray bounces between them for ever, so the picture shows the sum of
// 0.3 x 0.5^k over the levels k = 0 .. trunc(max_trace_level); the level after that is black.
TEST(RenderedPixels, TraceDepthLimitEndsInBlack) {
    const std::string mirrors =
        std::string(kCamera) +
        "plane { <0, 0, 1>, 0 texture { pigment { color red 0.3 green 0.3 blue 0.3 } "
        "finish { ambient 1 diffuse 0 reflection 0.5 } } }\n"
        "plane { <0, 0, 1>, -10 texture { pigment { color red 0.3 green 0.3 blue 0.3 } "
        "finish { ambient 1 diffuse 0 reflection 0.5 } } }\n"
        // Black would be no different from the background without this.
        "background { color red 1 green 1 blue 1 }\n";
    const struct {
        const char* directive;
        int deepest_level;
    } cases[] = {
        {"", 5},  // the default, 5
        {"max_trace_level 0\n", 0},
        {"max_trace_level 0.9\n", 0},
        {"max_trace_level -0.5\n", 0},  // truncated to 0: the primary ray is still traced
        {"max_trace_level 1\n", 1},
        {"max_trace_level 2\n", 2},
        {"max_trace_level 7\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directive);
        double sum = 0.0;
        for (int k = 0; k <= c.deepest_level; ++k) sum += 0.3 * std::pow(0.5, k);
        EXPECT_EQ(render_pixel(c.directive + mirrors, 2, 1), file_pixel({sum, sum, sum}));
    }
}

// The same mirrors asked for far more levels than nested calls could follow: the run still ends
// with a picture, and levels that far down add nothing that shows, so the centre pixel is the
// whole sum 0.35 / (1 - 0.5) = 0.7.
TEST(RenderedPixels, AnyTraceDepthEndsWithAPicture) {
    const std::string mirrors =
        std::string(kCamera) +
        "plane { <0, 0, 1>, 0 texture { pigment { color red 0.35 green 0.35 blue 0.35 } "
        "finish { ambient 1 diffuse 0 reflection 0.5 } } }\n"
        "plane { <0, 0, 1>, -10 texture { pigment { color red 0.35 green 0.35 blue 0.35 } "
        "finish { ambient 1 diffuse 0 reflection 0.5 } } }\n";
    for (const char* directive : {"max_trace_level 1000000\n", "max_trace_level 1e300\n"}) {
        SCOPED_TRACE(directive);
        EXPECT_EQ(render_pixel(directive + mirrors, 2, 1), file_pixel({0.7, 0.7, 0.7}));
    }
}

// Quality levels switch parts of the shading off. The probe is the plane z = 0 seen head-on: its
// checker colour at (0, 0, 0) is the first one, (0.9, 0.6, 0.3) with filter 0.4, and its quick
// colour is (0.22, 0.7, 0.5); a blocker shadows it from the light (N.L = 0.8 from (0, 0, 0) to
// (3, 0, -4)); its reflected ray sees the wall z = -10, its transmitted ray the wall z = 3.
TEST(RenderedPixels, QualityLevelsZeroToNine) {
    const std::string scene =
        std::string(kCamera) +
        "light_source { <3, 0, -4> color red 1 green 1 blue 1 }\n"
        "plane { <0, 0, 1>, 0 texture { pigment { checker color red 0.9 green 0.6 blue 0.3 filter 0.4 "
        "color red 0 green 0 blue 1 quick_color red 0.22 green 0.7 blue 0.5 } "
        "finish { ambient 0.2 diffuse 0.6 reflection 0.3 } } }\n"
        "sphere { <1.5, 0, -2>, 0.3 texture { pigment { color red 1 green 1 blue 1 } } }\n"
        "plane { <0, 0, 1>, -10 texture { pigment { color red 0.5 green 0.5 blue 0.1 } "
        "finish { ambient 1 diffuse 0 } } }\n"
        "plane { <0, 0, 1>, 3 texture { pigment { color red 0.1 green 0.3 blue 0.8 } "
        "finish { ambient 1 diffuse 0 } } }\n";
    const Rgb pattern{0.9, 0.6, 0.3};
    const double pattern_filter = 0.4;
    const Rgb quick{0.22, 0.7, 0.5};
    const Rgb mirrored{0.5, 0.5, 0.1};
    const Rgb behind{0.1, 0.3, 0.8};

    // What each level does, from the quality table.
    const struct {
        int quality;
        bool colour_only, quick_colour, shadows, transmit, reflect;
    } levels[] = {
        {0, true, true, false, false, false},  {1, true, true, false, false, false},
        {2, false, true, false, false, false}, {3, false, true, false, false, false},
        {4, false, true, true, false, false},  {5, false, true, true, false, false},
        {6, false, false, true, true, false},  {7, false, false, true, true, false},
        {8, false, false, true, true, true},   {9, false, false, true, true, true},
    };
    for (const auto& q : levels) {
        SCOPED_TRACE("+Q" + std::to_string(q.quality));
        const Rgb cs = q.quick_colour ? quick : pattern;
        const double filter = q.quick_colour ? 0.0 : pattern_filter;  // quick colours are opaque here
        Rgb expected{};
        if (q.colour_only) {
            expected = cs;  // unlit, nothing seen through it
        } else {
            const double weight = 1.0 - filter;
            const double lit = q.shadows ? 0.0 : 0.8;
            expected = (weight * (0.2 + 0.6 * lit)) * cs;
            if (q.reflect) expected = expected + 0.3 * mirrored;
            if (q.transmit && filter > 0.003) expected = expected + filter * (cs * behind);
        }
        EXPECT_EQ(render_pixel(scene, 2, 1, {"+Q" + std::to_string(q.quality)}), file_pixel(expected));
    }
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// The bundled demo scene parses and renders without a message, and shows more than one colour.
TEST(DemoScene, RendersCleanly) {
    TempDir dir;
    const RunResult r = run_zeltra(
        {"+I" + source_path("scenes/demo.zel").string(), "+Odemo.tga", "+W64", "+H48", "+A0.3", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strip_banner(r.err),
              "Parsing...\nReducing bounding boxes...(0 reduced)\nPreprocessing...\nRemoving bounds...(0 "
              "removed)\n\n");
    const auto picture = read_targa(dir.path() / "demo.tga");
    ASSERT_TRUE(picture && picture->rows == 48);
    EXPECT_NE(picture->at(0, 0), picture->at(32, 40));
}

}  // namespace
}  // namespace zeltra::test
