// Objects whose prepared textures are alike hold one list between them; objects whose textures
// differ in anything, or refract, keep their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/language_fixture.h"
#include "language/parser.h"
#include "render/frame.h"
#include "shapes/sphere.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

class TextureSharingTest : public LanguageTest {
  protected:
    // The textures of the scene's objects, in the order written (the frame lists them newest first).
    std::vector<const Texture*> textures(const std::string& scene) {
        open(scene);
        const int status = exit_status([&] { read_scene(); });
        EXPECT_EQ(status, -1) << err();
        std::vector<const Texture*> list;
        for (const Object* o = frame().objects.get(); o; o = o->next.get()) {
            EXPECT_TRUE(o->owns_texture());
            list.insert(list.begin(), o->texture());
        }
        return list;
    }
};

const char* const kDeclared =
    "#declare Spotty = texture { pigment { bozo color_map { [0 color red 1] [1 color blue 1] } } "
    "finish { phong 0.5 } }\n";

struct SharingCase {
    const char* name;
    const char* middle;  // the middle sphere's modifiers; the first and last are "texture { Spotty }"
    bool shared;
};

class SharingCases : public TextureSharingTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingCases, AlikeTexturesAreHeldOnceAndChangesStayWithTheirObject) {
    const SharingCase& c = GetParam();
    const std::vector<const Texture*> list =
        textures(std::string(kDeclared) + "sphere { <0,0,0>, 1 texture { Spotty } }\nsphere { <0,0,0>, 1 " +
                 c.middle + " }\nsphere { <0,0,0>, 1 texture { Spotty } }\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0] == list[1], c.shared) << c.name;
    // What the middle sphere did to its texture reached neither the declaration nor the others.
    EXPECT_EQ(list[0], list[2]) << c.name;
    for (const Texture* t : {list[0], list[2]}) {
        ASSERT_NE(t->pigment, nullptr);
        EXPECT_EQ(t->pigment->kind, PIGMENT_BOZO) << c.name;
        EXPECT_EQ(t->pigment->transform, nullptr) << c.name;
        EXPECT_EQ(t->finish->phong, 0.5) << c.name;
        EXPECT_EQ(t->normal, nullptr) << c.name;
        EXPECT_EQ(t->next_layer, nullptr) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, SharingCases,
    ::testing::Values(
        SharingCase{"same declared texture", "texture { Spotty }", true},
        // A sphere moved after its texture moves the pattern with it.
        SharingCase{"moved sphere", "texture { Spotty } translate <1,0,0>", false},
        SharingCase{"texture moved", "texture { Spotty translate <0,1,0> }", false},
        SharingCase{"another finish", "texture { Spotty finish { phong 0.6 } }", false},
        SharingCase{"finish after the texture", "texture { Spotty } finish { phong 0.6 }", false},
        SharingCase{"pigment after the texture", "texture { Spotty } pigment { color red 1 }", false},
        SharingCase{"a normal added", "texture { Spotty normal { bumps 0.3 } }", false},
        SharingCase{"a layer on top", "texture { Spotty } texture { pigment { color red 1 } }", false},
        SharingCase{"a layer below", "texture { pigment { color red 1 } } texture { Spotty }", false},
        SharingCase{"in tiles", "texture { tiles { texture { Spotty } tile2 texture { Spotty } } }", false},
        SharingCase{"the same values written again",
                    "texture { pigment { bozo color_map { [0 color red 1] [1 color blue 1] } } "
                    "finish { phong 0.5 } }",
                    false}),  // a colour map of its own: the same only by value
    [](const ::testing::TestParamInfo<SharingCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST_F(TextureSharingTest, ADefaultChangedLaterLeavesTheObjectsBeforeIt) {
    // The default has a pigment, so that objects may receive its prepared copy at once.
    const std::vector<const Texture*> list = textures(
        "default { texture { pigment { color red 1 } } }\nsphere { <0,0,0>, 1 }\nsphere { <2,0,0>, 1 }\n"
        "default { finish { phong 1 } }\nsphere { <4,0,0>, 1 }\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], list[1]);
    EXPECT_EQ(list[0]->finish->phong, 0.0);
    EXPECT_EQ(list[2]->finish->phong, 1.0);
}

TEST_F(TextureSharingTest, MovedSpheresOfOneColourShareIt) {
    // A single colour has no pattern to move: once prepared, the moved spheres look the same.
    const std::vector<const Texture*> list = textures(
        "#declare Red = texture { pigment { color red 1 } finish { phong 1 } }\n"
        "sphere { <0,0,0>, 1 texture { Red } }\nsphere { <0,0,0>, 1 texture { Red } translate <3,0,0> }\n"
        "sphere { <0,0,0>, 1 texture { Red } rotate <0,30,0> scale <2,2,2> }\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], list[1]);
    EXPECT_EQ(list[0], list[2]);
    EXPECT_GE(list[0]->holders, 3u);
}

TEST_F(TextureSharingTest, ObjectsWithoutATextureShareTheDefault) {
    const std::vector<const Texture*> list = textures(
        "sphere { <0,0,0>, 1 }\nsphere { <2,0,0>, 1 }\nsphere { <4,0,0>, 1 pigment { color red 1 } }\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], list[1]);
    EXPECT_NE(list[0], list[2]);
}

TEST_F(TextureSharingTest, RefractingObjectsKeepTheirOwn) {
    // A refracted ray tells the objects it is inside apart by their textures: nested glass balls of
    // one texture must not look like one ball.
    const std::vector<const Texture*> list = textures(
        "#declare Glass = texture { pigment { color red 1 filter 0.9 } finish { refraction 1 ior 1.5 } }\n"
        "sphere { <0,0,0>, 2 texture { Glass } }\nsphere { <0,0,0>, 1 texture { Glass } }\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0], list[1]);
}

}  // namespace
}  // namespace zeltra::test
