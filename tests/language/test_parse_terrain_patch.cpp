/*
 * Parses small height_field and bicubic_patch scenes and inspects the shape each one leaves at the
 * head of the frame's object list. The height fields read a tiny Targa picture that the fixture
 * writes before each test, so expected heights can be worked out from its six red values. Loops
 * over several cases restart the fixture after each pass, because streams and settings would
 * otherwise carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language_fixture.h"
#include "shapes/bicubic_patch.h"
#include "shapes/csg.h"
#include "shapes/height_field.h"

namespace zeltra::test {
namespace {

class TerrainPatchParseTest : public LanguageTest {
  protected:
    void SetUp() override {
        LanguageTest::SetUp();
        // A 3 x 2 uncompressed true-colour Targa, top row first: red 1, 2, 3 over red 4, 5, 6.
        std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\3\0\2\0\x18\x20", 18);
        // The braces build a string of three characters, zeros included; a plain literal would end
        // at its first zero. Red comes last because Targa stores blue, green, red.
        for (int red : {1, 2, 3, 4, 5, 6}) tga += std::string{'\0', '\0', static_cast<char>(red)};
        dir.write("h.tga", tga);
    }
    bool parse(const std::string& scene) {
        open(scene);
        const int status = exit_status([&] { read_scene(); });
        // The error text is printed with the failure, and the result lets a caller stop before it
        // touches an object that was not made.
        EXPECT_EQ(status, -1) << err();
        return status == -1;
    }
    Object* first_object() { return frame().objects.get(); }

    static std::string points() {
        std::string s;
        // Point [i][j] is <i, j, 0>, so its position in the patch can be read off its coordinates.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) s += " <" + std::to_string(i) + ", " + std::to_string(j) + ", 0>";
        return s;
    }
};

TEST_F(TerrainPatchParseTest, WaterLevelIsAFractionOfTheHeightsOrOfThe256LevelsOfOlderScenes) {
    for (const auto& [version, level] : {std::pair{2.0, 32768.0}, std::pair{1.0, 128.0}}) {
        settings.language_version = version;
        ASSERT_TRUE(parse("height_field { tga \"h.tga\" water_level 0.5 }\n"));
        ASSERT_EQ(first_object()->type(), ObjectType::HEIGHT_FIELD);
        // The fraction 0.5 of 65536 heights is 32768. Under version 1.0 the same number is taken
        // of 256 levels, which gives 128.
        EXPECT_EQ(static_cast<HeightField*>(first_object())->water_level(), level) << version;
        TearDown();
        SetUp();
    }
}

TEST_F(TerrainPatchParseTest, AHeightFieldTakesItsHeightsFromThePictureAndSmoothItsNormals) {
    ASSERT_TRUE(parse("height_field { tga \"h.tga\" smooth scale <3, 1, 2> }\n"));
    auto* hf = static_cast<HeightField*>(first_object());
    EXPECT_TRUE(hf->smooth);
    EXPECT_NE(hf->kind & OBJ_LIT_FROM_BEHIND, 0u);
    ASSERT_TRUE(hf->grid);
    EXPECT_EQ(hf->grid->normals.size(), 3u * 4u);
    // Grid row 0 is the picture's bottom row.
    EXPECT_EQ(hf->grid->height(0, 0), 4 * 256);
    EXPECT_EQ(hf->grid->height(2, 1), 3 * 256);
    // A dot for every row of grid points that starts a block (block size 2: rows 0 and 2) while
    // the normals are made.
    EXPECT_EQ(err().substr(0, 3), "..\n");
}

TEST_F(TerrainPatchParseTest, AHeightFieldInACsgObjectReportsEveryHit) {
    ASSERT_TRUE(parse("intersection { height_field { tga \"h.tga\" } sphere { <0, 0, 0>, 1 } }\n"));
    auto* csg = static_cast<Csg*>(first_object());
    bool found = false;
    // If the list holds no height field, found stays false and the test fails too.
    for (Object* m = csg->children.get(); m; m = m->next.get())
        if (m->type() == ObjectType::HEIGHT_FIELD) found = (m->kind & OBJ_CSG_MEMBER) != 0;
    EXPECT_TRUE(found);
}

TEST_F(TerrainPatchParseTest, PatchParametersByKeywordOrPosition) {
    struct Case {
        const char* what;
        std::string parameters;
        int type, u_steps, v_steps;
        double flatness;
        std::string warnings;
    };
    const std::string keywords =
        "\nWarning in file scene.zel line 1\nShould use keywords for bicubic parameters.";
    const std::string type_one =
        "\nWarning in file scene.zel line 1\nPatch type no longer supported. Using type 1.";
    // Positional type 0 carries no flatness and gets 0.1, while the keyword form without one
    // leaves 0.0. Step counts that are not given stay 0. A count of 8 passes without a warning; 12
    // is cut to 8 with one.
    const Case cases[] = {
        {"keywords, steps truncated", "type 1 flatness 0.05 u_steps 2.7 v_steps 3", 1, 2, 3, 0.05, ""},
        {"keywords in another order", "v_steps 1 type 0 u_steps 4", 0, 4, 1, 0.0, ""},
        {"positional type 0", "0, 3, 3,", 0, 3, 3, 0.1, keywords},
        {"positional type 3 with its flatness", "3 0.2 4 4", 1, 4, 4, 0.2, keywords + type_one},
        {"a type above 1", "type 2 flatness 0.1", 1, 0, 0, 0.1, type_one},
        {"steps held to 8", "type 1 flatness 0.1 u_steps 12 v_steps 8", 1, 8, 8, 0.1,
         "\nWarning in file scene.zel line 1\nToo many bicubic patch steps: 12 changed to 8.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            parse("bicubic_patch { " + c.parameters + points() + " pigment { color rgb <1, 1, 1> } }\n"));
        ASSERT_EQ(first_object()->type(), ObjectType::BICUBIC_PATCH);
        const auto* p = static_cast<const BicubicPatch*>(first_object());
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->u_steps, c.u_steps);
        EXPECT_EQ(p->v_steps, c.v_steps);
        EXPECT_DOUBLE_EQ(p->flatness, c.flatness);
        EXPECT_EQ(out(), c.warnings);
        EXPECT_EQ(p->control_points[3][2].x, 3);
        EXPECT_EQ(p->control_points[3][2].y, 2);
        // The tree exists for type 1 alone; type 0 leaves it null.
        EXPECT_EQ(p->tree != nullptr, c.type == 1);
        // The output is compared whole, so the next case must begin with empty streams.
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace zeltra::test
