// The real binary: spheres that hold one declared texture between them still show what each
// one's own modifiers did to it, and nothing of what the others did.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// A checker that shows only its own colours (no shading), and a camera three units to the right
// of the origin looking along +z, so that the picture shows whatever sits at <3, 0, 0>.
const char* const kHead =
    "#declare Checks = texture { pigment { checker color red 1 color blue 1 scale <0.4, 0.4, 0.4> } "
    "finish { ambient 1 diffuse 0 } }\n"
    "camera { location <3, 0, -5> look_at <3, 0, 0> }\n"
    "light_source { <3, 10, -10> color red 1 green 1 blue 1 }\n"
    // Behind the camera: they use the declared texture before and after the one in view.
    "sphere { <0, 0, -50>, 1 texture { Checks } }\n";
const char* const kTail = "sphere { <3, 0, -60>, 1 texture { Checks } }\n";

// The picture of one sphere statement in view, or nothing when the run failed.
std::optional<TargaImage> picture_of(const std::string& in_view) {
    TempDir dir;
    dir.write("scene.zel", std::string(kHead) + in_view + "\n" + kTail);
    const RunResult r = run_zeltra({"+Iscene.zel", "+W48", "+H48", "-D", "+Oscene.tga", "+FT"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strip_banner(r.err),
              "Parsing...\nReducing bounding boxes...(0 reduced)\nPreprocessing...\nRemoving bounds...(0 "
              "removed)\n\n");
    return read_targa(dir.path() / "scene.tga");
}

TEST(TextureSharingEndToEnd, AMovedSphereCarriesItsPatternAndLeavesTheOthers) {
    // Made at the origin and moved into view: the checker moves with it.
    const auto moved = picture_of("sphere { <0, 0, 0>, 1 texture { Checks } translate <3, 0, 0> }");
    // Made in view: the checker stays where the declaration put it.
    const auto placed = picture_of("sphere { <3, 0, 0>, 1 texture { Checks } }");
    // Made in view, with the checker moved by the same amount inside its texture statement.
    const auto pattern_moved = picture_of("sphere { <3, 0, 0>, 1 texture { Checks translate <3, 0, 0> } }");
    // Another sphere moved first, out of view: the one in view shows the declared checker still.
    const auto after_a_move = picture_of(
        "sphere { <0, 0, 0>, 1 texture { Checks } translate <3, 0, -50> }\nsphere { <3, 0, 0>, 1 texture { "
        "Checks } }");
    ASSERT_TRUE(moved && placed && pattern_moved && after_a_move);
    EXPECT_TRUE(after_a_move->pixels == placed->pixels) << "moving one sphere moved the others' checker";
    EXPECT_TRUE(moved->pixels == pattern_moved->pixels) << "the moved sphere's checker did not move with it";
    EXPECT_FALSE(moved->pixels == placed->pixels);

    // The checker of the sphere in view shows both colours, and nothing else.
    bool red = false, blue = false;
    for (const Pixel& px : placed->pixels) {
        red = red || (px.red == 255 && px.green == 0 && px.blue == 0);
        blue = blue || (px.red == 0 && px.green == 0 && px.blue == 255);
    }
    EXPECT_TRUE(red && blue);
}

}  // namespace
}  // namespace zeltra::test
