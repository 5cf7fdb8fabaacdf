// The image file clause and the image map, bump map and material map bodies: their items, their
// errors, the old orientation values, and one loading of a picture shared by every map naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geometry/object.h"
#include "language/parse_texture.h"
#include "language_fixture.h"
#include "textures/image.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

// The bytes come back unchanged, because binary mode turns off newline translation. A file that
// cannot be opened gives an empty string rather than an error here, so a wrong name shows up
// later, when the picture is parsed.
std::string fixture(const std::string& name) {
    std::ifstream in(source_path("tests/imagefiles/fixtures/" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Scenes find these two pictures by bare file name. One has a palette and the other has none,
// which decides what a filter item may do, since filter values are stored in the entries of the
// colour map.
class ParseImageTest : public LanguageTest {
  protected:
    void SetUp() override {
        LanguageTest::SetUp();
        dir.write("sixteen.gif", fixture("sixteen.gif"));  // 8 x 6, 16 colours
        dir.write("true.tga", fixture("true.tga"));        // 13 x 7, true colour
    }
    // Parses a scene of one sphere with the given items after its centre and radius.
    const Texture& sphere_texture(const std::string& items) {
        // The returned reference points into the scene read last. Reading another scene replaces
        // the frame's objects, so a test must finish with one texture before it asks for the next.
        open("sphere { <0, 0, 0>, 1 " + items + " }\n");
        read_scene();
        return *frame().objects->texture();
    }
    // The status and error text of a scene that must fail.
    std::pair<int, std::string> failure(const std::string& items) {
        open("sphere { <0, 0, 0>, 1 " + items + " }\n");
        // The error stream is kept across scenes: only what this one added counts.
        const std::size_t before = err().size();
        // A status of -1 would mean that the scene was read to its end; a fatal error gives its
        // own exit status instead.
        const int status = exit_status([&] { read_scene(); });
        return {status, err().substr(before)};
    }
};

TEST_F(ParseImageTest, AnImageMapTakesItsItemsInAnyOrder) {
    // The single entries must win over the filter all before them: all 16 entries become 51, then
    // entries 3 and 5 are replaced. The comma between an entry and its value may be left out, as
    // after alpha 5.
    const Texture& t = sphere_texture(
        "pigment { image_map { gif \"sixteen.gif\" interpolate 2 once map_type 1 filter all 0.2 "
        "filter 2.995, 0.5 alpha 5 1 } }");
    const Pigment& p = *t.pigment;
    EXPECT_EQ(p.kind, PIGMENT_IMAGE_MAP);
    ASSERT_NE(p.image, nullptr);
    const Image& image = *p.image;
    EXPECT_EQ(image.file_type, IMAGE_FILE_GIF);
    EXPECT_EQ(image.iwidth, 8);
    EXPECT_EQ(image.colour_map_size, 16);
    EXPECT_EQ(image.interpolation, 2);
    EXPECT_EQ(image.once, 1);
    EXPECT_EQ(image.map_type, 1);
    EXPECT_EQ(image.use_colour, 1);  // an image map uses colours
    // trunc(2.995 + 0.01) = 3 takes trunc(0.5 x 255) = 127; entry 5 takes 255; the rest 0.2 x 255.
    EXPECT_EQ(image.colour_map[3].filter, 127);
    EXPECT_EQ(image.colour_map[5].filter, 255);
    EXPECT_EQ(image.colour_map[0].filter, 51);
    EXPECT_EQ(image.colour_map[15].filter, 51);
    // The old word still does its work, as entry 5 above shows. The notice goes to the output
    // stream and does not stop the parse.
    EXPECT_NE(out().find("Keyword ALPHA discontinued.  Use FILTER instead."), std::string::npos);
}

TEST_F(ParseImageTest, BumpMapsAndMaterialMapsTakeTheirOwnItems) {
    // The bump_size value becomes the amount of the normal, and use_index sets use_colour to 0.
    // Without that word a bump map has use_colour 1, which the sharing test further down checks.
    const Texture& bumped = sphere_texture(
        "pigment { color red 1 } normal { bump_map { tga \"true.tga\" bump_size 3 use_index } }");
    ASSERT_TRUE(bumped.normal);
    EXPECT_EQ(bumped.normal->kind, NORMAL_BUMP_MAP);
    EXPECT_EQ(bumped.normal->amount, 3);
    ASSERT_NE(bumped.normal->image, nullptr);
    EXPECT_EQ(bumped.normal->image->use_colour, 0);
    EXPECT_EQ(bumped.normal->image->file_type, IMAGE_FILE_TGA);

    const Texture& map = sphere_texture(
        "texture { material_map { gif \"sixteen.gif\" once interpolate 4 map_type 2 "
        "texture { pigment { color red 1 } } texture { pigment { color green 1 } } "
        "texture { pigment { color blue 1 } } } }");
    EXPECT_EQ(map.kind, TEXTURE_MATERIAL_MAP);
    EXPECT_EQ(map.count, 3);
    ASSERT_NE(map.image, nullptr);
    // No use_index was given: a material map works with palette indices by itself.
    EXPECT_EQ(map.image->use_colour, 0);
    EXPECT_EQ(map.image->once, 1);
    EXPECT_EQ(map.image->interpolation, 4);
    EXPECT_EQ(map.image->map_type, 2);
    // The chain must be known to hold three textures before the next lines follow it. Green in
    // second place shows that materials keep the order written, whereas layered textures put the
    // later one first.
    ASSERT_TRUE(map.materials && map.materials->next_material && map.materials->next_material->next_material);
    EXPECT_EQ(map.materials->next_material->pigment->colour->green, 1.0);
    EXPECT_FALSE(map.materials->next_material->next_material->next_material);
}

TEST_F(ParseImageTest, OldOrientationValuesSetTheGradientOrTheMapType) {
    // A vector before the file type goes to the gradient and leaves map_type at 0. A single float
    // goes to map_type instead and leaves the gradient at <1, -1, 0>.
    const Texture& by_vector = sphere_texture("pigment { image_map { <0, 1, -1> gif \"sixteen.gif\" } }");
    EXPECT_EQ(by_vector.pigment->image->gradient, (Vector3{0, 1, -1}));
    EXPECT_EQ(by_vector.pigment->image->map_type, 0);
    const Texture& by_float = sphere_texture("pigment { image_map { 2 gif \"sixteen.gif\" } }");
    EXPECT_EQ(by_float.pigment->image->map_type, 2);
    EXPECT_EQ(by_float.pigment->image->gradient, (Vector3{1, -1, 0}));
    EXPECT_NE(out().find("Should use map_type keyword and/or eliminate orientation."), std::string::npos);
}

TEST_F(ParseImageTest, ErrorsOfTheMapBodies) {
    // Sixteen colours make entries 0 to 15, so 16 is the first one refused. An entry of -2 is
    // still negative after 0.01 is added and the sum truncated: -1.99 gives -1. The pot case names
    // a readable GIF, so its refusal comes from the type word, which a material map does not
    // accept.
    struct Case {
        const char* what;
        std::string items;
        std::string message;
    } cases[] = {
        {"a palette filter on a true-colour picture",
         "pigment { image_map { tga \"true.tga\" filter 0, 1 } }",
         "Can't apply FILTER to a non colour-mapped image\n"},
        {"a palette entry beyond the table", "pigment { image_map { gif \"sixteen.gif\" filter 16, 1 } }",
         "FILTER colour register value out of range.\n"},
        {"a negative palette entry", "pigment { image_map { gif \"sixteen.gif\" filter -2, 1 } }",
         "FILTER colour register value out of range.\n"},
        {"a pot picture in a material map",
         "texture { material_map { pot \"sixteen.gif\" texture { pigment { color red 1 } } } }",
         "File type not supported here"},
        {"a material map without a texture", "texture { material_map { gif \"sixteen.gif\" } }",
         "texture expected but } found instead.\n"},
        {"an interlaced GIF", "pigment { image_map { gif \"interlaced.gif\" } }",
         "Error!  Can't deal with interlaced GIF files."},
    };
    dir.write("interlaced.gif", fixture("interlaced.gif"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, text] = failure(c.items);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(text, "\nError in file scene.zel line 1\n" + c.message);
    }
    // filter all on a picture without a palette changes nothing and is no error.
    const Texture& t = sphere_texture("pigment { image_map { tga \"true.tga\" filter all 1 } }");
    EXPECT_TRUE(t.pigment->image->colour_map.empty());
}

TEST_F(ParseImageTest, MapsNamingOnePictureShareOneLoadingAndKeepTheirOwnSettings) {
    open(
        "#declare P = pigment { image_map { gif \"sixteen.gif\" filter 1, 1 } }\n"
        "sphere { <0, 0, 0>, 1 pigment { P } }\n"
        "sphere { <0, 0, 0>, 1 pigment { image_map { gif \"sixteen.gif\" once } } }\n"
        "sphere { <0, 0, 0>, 1 normal { bump_map { gif \"sixteen.gif\" } } pigment { color red 1 } }\n");
    read_scene();
    const Image* declared = nullptr;
    const Image* once = nullptr;
    const Image* bump = nullptr;
    // The three images are told apart by their settings, not by their place in the list. The
    // normal has to be tested first: the bumped sphere has a plain colour pigment, so there is no
    // pigment image whose once flag could be read.
    for (const Object* o = frame().objects.get(); o; o = o->next.get()) {
        const Texture* t = o->texture();
        if (t->normal && t->normal->image)
            bump = t->normal->image;
        else if (t->pigment->image->once)
            once = t->pigment->image;
        else
            declared = t->pigment->image;
    }
    ASSERT_TRUE(declared && once && bump);
    // Each map has an image of its own, all showing the rows of one loading.
    EXPECT_NE(declared, once);
    EXPECT_NE(once, bump);
    const Image* rows = declared->shared_rows;
    ASSERT_NE(rows, nullptr);
    // An image that shares rows holds none itself, and index_rows() finds them through
    // shared_rows. The count of 6 is the height of the 8 x 6 picture.
    for (const Image* image : {declared, once, bump}) {
        EXPECT_EQ(image->shared_rows, rows);
        EXPECT_TRUE(image->map_lines.empty());
        EXPECT_EQ(image->index_rows().size(), 6u);
    }
    // Entry 1 was set to 1 x 255 by the declared pigment alone. The palette therefore has to
    // belong to each image, although the rows are shared; otherwise the other two would show 255
    // as well.
    EXPECT_EQ(declared->colour_map[1].filter, 255);
    EXPECT_EQ(once->colour_map[1].filter, 0) << "a filter set on one map is not another's";
    EXPECT_EQ(bump->colour_map[1].filter, 0);
    EXPECT_EQ(bump->once, 0);
    EXPECT_EQ(bump->use_colour, 1);
}

TEST_F(ParseImageTest, TheClauseAloneLoadsAPictureWithRowsOfItsOwn) {
    // What a height field reads: GIF, pot and Targa, without orientation values.
    open("pot \"sixteen.gif\" gif \"sixteen.gif\" <1, 0, 0> tga \"true.tga\"\n");
    // Each call reads one type word and one file name and leaves the parser at what follows, so
    // the order of the calls must match the text. The third call meets the vector and stops before
    // it reaches the Targa.
    Image* pot = parse_image_spec(parser(), HEIGHT_FIELD_TYPES);
    Image* gif = parse_image_spec(parser(), HEIGHT_FIELD_TYPES);
    EXPECT_EQ(pot->file_type, IMAGE_FILE_POT);
    EXPECT_EQ(gif->file_type, IMAGE_FILE_GIF);
    EXPECT_EQ(pot->shared_rows, nullptr);
    // Here the rows lie in the image itself, in contrast to the maps above, even though both
    // clauses name the same file.
    EXPECT_EQ(pot->map_lines.size(), 6u);
    EXPECT_NE(&pot->map_lines, &gif->map_lines);
    // Orientation values are not part of this clause: the vector is not a file type.
    EXPECT_EQ(exit_status([&] { parse_image_spec(parser(), HEIGHT_FIELD_TYPES); }), 1);
    EXPECT_EQ(err(), "\nError in file scene.zel line 1\nmap file spec expected but < found instead.\n");
}

}  // namespace
}  // namespace zeltra::test
