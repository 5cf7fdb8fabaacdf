// The scene parser in process: small scenes parsed into the frame, which is then inspected.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "language/language_fixture.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"
#include "support/console_capture.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

class ParserTest : public LanguageTest {
  protected:
    // Parses the scene; true when it was read without a fatal error.
    bool parse(const std::string& scene) {
        open(scene);
        // A result of -1 means that read_scene() came back normally; a fatal error yields its exit
        // status.
        const int status = exit_status([&] { read_scene(); });
        EXPECT_EQ(status, -1) << err();
        return status == -1;
    }
    // The list runs from the newest object to the oldest, so index 0 is the last statement of a
    // scene. The indices in the tests below count backwards through the scene text for this
    // reason.
    std::vector<Object*> objects() {
        std::vector<Object*> list;
        for (Object* o = frame().objects.get(); o; o = o->next.get()) list.push_back(o);
        return list;
    }
    // The caller must pass a sphere. A wrong type is recorded as a failure, but the check does not
    // return early.
    static Sphere& sphere(Object* o) {
        EXPECT_EQ(o->type(), ObjectType::SPHERE);
        return static_cast<Sphere&>(*o);
    }
    // The colour of a plain layer's single-colour pigment.
    static Colour colour_of(const Texture* layer) {
        // The value -1 in every component equals none of the colours the tests expect, so a
        // missing layer or pigment shows up as a failed comparison instead of a null access.
        if (!layer || !layer->pigment || !layer->pigment->colour) return Colour{-1, -1, -1, -1};
        return *layer->pigment->colour;
    }
};

// The small tolerance absorbs the rounding left by rotations and square roots; the name tells
// which of several vectors was off.
void expect_vector(const Vector3& v, double x, double y, double z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-12) << what;
    EXPECT_NEAR(v.y, y, 1e-12) << what;
    EXPECT_NEAR(v.z, z, 1e-12) << what;
}

const Colour kRed{1, 0, 0, 0};
const Colour kGreen{0, 1, 0, 0};
const Colour kBlue{0, 0, 1, 0};
const char* const kDeclareColours =
    "#declare T1 = texture { pigment { color red 1 } }\n"
    "#declare T2 = texture { pigment { color green 1 } }\n"
    "#declare T3 = texture { pigment { color blue 1 } }\n";

TEST_F(ParserTest, LookAtKeepsTheLengthsAndTheRightHandSide) {
    ASSERT_TRUE(
        parse("camera { location <0,0,-5> look_at <0,0,0> }\nsphere { <0,0,0>, 1 pigment { color red 1 } }"));
    // This reference belongs to the first scene. The checks after the later parses fetch the
    // camera from the frame again, since a new scene brings a new one.
    const Camera& c = *frame().camera;
    expect_vector(c.direction, 0, 0, 1, "direction");
    expect_vector(c.up, 0, 1, 0, "up");
    expect_vector(c.right, 1.33, 0, 0, "right");

    // Turned to look along +x with a longer direction: lengths stay, right points to the image's right.
    ASSERT_TRUE(
        parse("camera { location <0,0,-5> direction <0,0,2> up <0,3,0> look_at <5,0,-5> }\n"
              "sphere { <0,0,0>, 1 pigment { color red 1 } }"));
    // The view runs from <0,0,-5> to <5,0,-5>, so the unit direction is +x and the old length 2
    // makes it <2,0,0>. The right vector follows up x direction, which is -z here, with its length
    // of 1.33 kept.
    expect_vector(frame().camera->direction, 2, 0, 0, "turned direction");
    expect_vector(frame().camera->up, 0, 3, 0, "turned up");
    expect_vector(frame().camera->right, 0, 0, -1.33, "turned right");

    // A mirrored camera (right to the left) stays mirrored.
    ASSERT_TRUE(
        parse("camera { right <-1.33,0,0> location <0,0,-5> look_at <0,0,0> }\n"
              "sphere { <0,0,0>, 1 pigment { color red 1 } }"));
    // The given right vector lies opposite to up x direction. That sign has to survive look_at, or
    // the image would be flipped back.
    expect_vector(frame().camera->right, -1.33, 0, 0, "mirrored right");
}

TEST_F(ParserTest, DifferenceInvertsEveryMemberAfterTheFirst) {
    ASSERT_TRUE(
        parse("difference { sphere { <0,0,0>, 1 } sphere { <1,0,0>, 1 } sphere { <2,0,0>, 1 }"
              " pigment { color red 1 } }"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 1u);
    // A difference has no type of its own: it is an intersection in which the members after the
    // first are turned inside out. The first stays as it is, since it is the body the others are
    // cut from.
    ASSERT_EQ(list[0]->type(), ObjectType::CSG_INTERSECTION);
    std::vector<std::pair<double, bool>> members;  // centre x, inverted
    for (Object* m = static_cast<Csg*>(list[0])->children.get(); m; m = m->next.get())
        members.emplace_back(sphere(m).center.x, sphere(m).inverted);
    // Children are chained newest first, so the sphere at x = 0, written first, comes last and is
    // the one not inverted.
    const std::vector<std::pair<double, bool>> expected = {{2, true}, {1, true}, {0, false}};
    EXPECT_EQ(members, expected);
    for (Object* m = static_cast<Csg*>(list[0])->children.get(); m; m = m->next.get()) {
        EXPECT_TRUE(m->kind & OBJ_CSG_MEMBER);
        EXPECT_EQ(m->texture(), list[0]->texture()) << "members share the difference's texture";
    }
}

TEST_F(ParserTest, AnUnboundedUnionDissolvesIntoItsMembersUnlessAutomaticBoundingIsOff) {
    const std::string scene =
        "union { sphere { <0,0,0>, 1 } sphere { <1,0,0>, 1 } pigment { color red 1 } }\n"
        "union { sphere { <5,0,0>, 1 } sphere { <6,0,0>, 1 } clipped_by { plane { y, 0 } } }";
    ASSERT_TRUE(parse(scene));
    std::vector<Object*> list = objects();
    // The clipped union counts as one object and the dissolved one as its two spheres, which makes
    // three. The clip belongs to the union as a whole, so dissolving that union would lose it.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->type(), ObjectType::CSG_UNION) << "a clipped union stays whole";
    // The dissolved members stand in the order written, x = 0 before x = 1, although separate
    // statements appear newest first.
    EXPECT_EQ(sphere(list[1]).center.x, 0);
    EXPECT_EQ(sphere(list[2]).center.x, 1);
    // The members still see the dissolved union's texture, which the frame keeps alive.
    EXPECT_EQ(list[1]->texture(), list[2]->texture());
    // Neither sphere owns the texture, so something else must keep it alive once the union object
    // is gone. The single entry in shared_textures does that.
    EXPECT_FALSE(list[1]->owns_texture());
    EXPECT_EQ(colour_of(list[1]->texture()), kRed);
    EXPECT_EQ(frame().shared_textures.size(), 1u);

    // Automatic bounding is what makes loose members worthwhile. With it off both unions stay
    // whole, which leaves two objects.
    settings.use_slabs = false;
    ASSERT_TRUE(parse(scene));
    EXPECT_EQ(objects().size(), 2u);
}

TEST_F(ParserTest, LaterTexturesLieOnTopOfEarlierOnes) {
    ASSERT_TRUE(parse(std::string(kDeclareColours) + "sphere { <0,0,0>, 1 texture { T1 } texture { T2 } }\n"
                                                     "#declare Layered = texture { T1 } texture { T3 }\n"
                                                     "sphere { <0,0,0>, 1 texture { Layered } }"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 2u);
    // The last sphere comes first in the list, so this is the one using Layered, with T3 over T1.
    // The layer chain starts at the top and next_layer leads downwards.
    const Texture* declared = list[0]->texture();
    EXPECT_EQ(colour_of(declared), kBlue);
    EXPECT_EQ(colour_of(declared->next_layer.get()), kRed);
    const Texture* layered = list[1]->texture();
    EXPECT_EQ(colour_of(layered), kGreen);
    ASSERT_NE(layered->next_layer, nullptr);
    EXPECT_EQ(colour_of(layered->next_layer.get()), kRed);
    // The chain ends after the two given layers: no default texture is put beneath them.
    EXPECT_EQ(layered->next_layer->next_layer, nullptr);
}

TEST_F(ParserTest, TilesLayerEachListAndTakeTheTransform) {
    ASSERT_TRUE(
        parse(std::string(kDeclareColours) +
              "sphere { <0,0,0>, 1 texture { tiles { texture { T1 } texture { T2 } tile2 texture { T3 } }"
              " scale <2,2,2> } }"));
    const Texture* tiles = objects().at(0)->texture();
    ASSERT_EQ(tiles->kind, TEXTURE_TILES);
    // T1 and T2 before the tile2 word form one layered list with T2 on top, and T3 after it starts
    // the second list. The two lists stay separate, so blue is not layered with the others.
    EXPECT_EQ(colour_of(tiles->first_list.get()), kGreen);
    EXPECT_EQ(colour_of(tiles->first_list->next_layer.get()), kRed);
    EXPECT_EQ(colour_of(tiles->second_list.get()), kBlue);
    // The scale is held by the tiles texture itself. Passing <1,1,1> through the transform gives
    // <2,2,2>, which shows that it was recorded as written and not as its inverse.
    ASSERT_NE(tiles->transform, nullptr);
    Vector3 p;
    xform_point(p, {1, 1, 1}, *tiles->transform);
    expect_vector(p, 2, 2, 2, "tiles scaled");
}

TEST_F(ParserTest, DeclaredObjectsAreCopiedNotShared) {
    ASSERT_TRUE(
        parse("#declare Ball = sphere { <0,0,0>, 1 pigment { color red 1 } }\n"
              "object { Ball translate <3,0,0> }\nBall\nunion { Ball scale <2,2,2> }"));
    // Three statements use Ball, and each must start from the declared sphere. If they shared it,
    // the translation by 3 or the scale by 2 would also show in the plain copy, which still has
    // its centre at the origin.
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(sphere(list[0]).radius, 2.0) << "the union statement gave a scaled copy, not a union";
    expect_vector(sphere(list[1]).center, 0, 0, 0, "plain copy");
    expect_vector(sphere(list[2]).center, 3, 0, 0, "moved copy");
    // Both copies are alike once prepared and may hold one list; each holds it in its own right,
    // so it outlives the declaration.
    for (const Object* copy : {list[1], list[2]}) {
        EXPECT_TRUE(copy->owns_texture());
        EXPECT_EQ(colour_of(copy->texture()), kRed);
    }
}

TEST_F(ParserTest, DefaultsMayBeGivenPieceByPiece) {
    ASSERT_TRUE(
        parse("default { pigment { color red 1 } }\ndefault { finish { phong 1 } normal { bumps 0.5 } }\n"
              "sphere { <0,0,0>, 1 }\nsphere { <0,0,0>, 1 finish { ambient 0.3 } }\n"
              "default { camera { location <0,0,-9> } }\n#declare C = camera { }\ncamera { C }"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 2u);
    // The second default block names no pigment, yet both spheres are red: a later default adds to
    // the earlier ones and does not start afresh. The second sphere, which gives a finish of its
    // own, still has phong 1 from the default.
    for (const Object* o : list) {
        const Texture* t = o->texture();
        EXPECT_EQ(colour_of(t), kRed);
        EXPECT_EQ(t->finish->phong, 1.0);
        ASSERT_NE(t->normal, nullptr);
        EXPECT_EQ(t->normal->kind, NORMAL_BUMPS);
        EXPECT_TRUE(o->kind & OBJ_LIT_FROM_BEHIND);
        EXPECT_EQ(t->next_layer, nullptr) << "one layer: no second default at completion";
    }
    // Setting ambient changed a finish that already held the default values, so only the named
    // value differs.
    EXPECT_EQ(list[0]->texture()->finish->ambient, 0.3);
    // The flag tells a sphere that gave a texture item from one that was completed with the
    // default. Both end up with a texture, so the texture pointer cannot tell them apart.
    EXPECT_TRUE(list[0]->kind & OBJ_TEXTURED);
    EXPECT_FALSE(list[1]->kind & OBJ_TEXTURED);
    // The location passes through two steps: the empty camera C takes it from the default, and the
    // final camera takes it from C.
    expect_vector(frame().camera->location, 0, 0, -9, "declared camera starts from the default camera");
}

TEST_F(ParserTest, LightSourcesJoinBothListsAndCarryTheirShape) {
    ASSERT_TRUE(
        parse("light_source { <1,2,3> color red 1 looks_like { sphere { <0,0,0>, 1 } } }\n"
              "light_source { <0,9,0> color rgb <1,1,1> spotlight point_at <0,0,0> radius 10"
              " falloff 20 tightness 5 area_light <1,0,0>, <0,0,1>, 3, 4 jitter adaptive 2.7 }"));
    // Light sources are also chained newest first, so the spotlight leads and the plain light
    // follows. The same two lights make up the object list, which is why its size is 2.
    const LightSource* spot = frame().light_sources;
    ASSERT_NE(spot, nullptr);
    const LightSource* first = spot->next_light_source;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->next_light_source, nullptr);
    EXPECT_EQ(objects().size(), 2u);

    EXPECT_EQ(spot->light_type, LIGHT_TYPE_SPOT);
    // The cone angles are kept as cosines, so the order turns round: radius 10 degrees is about
    // 0.985 and falloff 20 degrees about 0.940. The wider angle has the smaller value.
    EXPECT_DOUBLE_EQ(spot->radius, std::cos(10 * std::numbers::pi / 180));
    EXPECT_DOUBLE_EQ(spot->falloff, std::cos(20 * std::numbers::pi / 180));
    EXPECT_EQ(spot->tightness, 5.0);
    EXPECT_TRUE(spot->area_light && spot->jitter);
    EXPECT_EQ(spot->area_size1, 3);
    EXPECT_EQ(spot->area_size2, 4);
    // The adaptive level is a whole number, and 2.7 is truncated to 2 rather than rounded to 3.
    EXPECT_EQ(spot->adaptive_level, 2);

    EXPECT_EQ(first->colour, kRed);
    ASSERT_NE(first->looks_like(), nullptr);
    // The sphere was written at the origin and has been moved to the position of the light.
    expect_vector(static_cast<const Sphere*>(first->looks_like())->center, 1, 2, 3, "shape at the light");
    EXPECT_EQ(first->looks_like()->no_shadow, NO_SHADOW_FLAG);
    EXPECT_FALSE(first->kind & OBJ_NO_INSIDE);
    EXPECT_NE(first->looks_like()->texture(), nullptr) << "the shape gets the default texture";
}

TEST_F(ParserTest, TopLevelSettings) {
    ASSERT_TRUE(
        parse("max_intersections 10.9\nmax_trace_level 7\nbackground { color blue 1 }\n"
              "fog { color green 1 distance 50 }\nplane { <0,2,0>, 3 pigment { color red 1 } }"));
    // The limit of 10.9 intersections is cut to the whole number 10, while the trace level is kept
    // as a floating value.
    EXPECT_EQ(frame().max_intersections, 10);
    EXPECT_EQ(frame().max_trace_level, 7.0);
    EXPECT_EQ(frame().background_colour, kBlue);
    EXPECT_EQ(frame().fog_colour, kGreen);
    EXPECT_EQ(frame().fog_distance, 50.0);
    const auto& plane = static_cast<const Plane&>(*objects().at(0));
    // The normal <0,2,0> is reduced to unit length, but the distance 3 is not divided by 2 along
    // with it. The stored offset is the distance with its sign turned.
    expect_vector(plane.plane_normal, 0, 1, 0, "unit normal");
    EXPECT_EQ(plane.offset, -3.0);
}

TEST_F(ParserTest, PatternAndFinishValues) {
    ASSERT_TRUE(
        parse("sphere { <0,0,0>, 1 pigment { radial wood octaves 0 } finish { roughness 0.05 } }\n"
              "sphere { <0,0,0>, 1 pigment { bozo octaves 12 } normal { bumps 1 octaves 0 } }\n"
              "sphere { <0,0,0>, 1 texture { bozo turbulence 0.5 } }\n"
              "sphere { <0,0,0>, 1 texture { pigment { color red 1 } ripples 0.5 frequency 2 0.3 } }"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 4u);
    const Texture& old_normal = *list[0]->texture();
    ASSERT_NE(old_normal.normal, nullptr);
    EXPECT_EQ(old_normal.normal->kind, NORMAL_RIPPLES);
    EXPECT_EQ(old_normal.normal->amount, 0.5);
    EXPECT_EQ(old_normal.normal->frequency, 2.0);
    // The bare 0.3 after the frequency is not a second frequency: inside an old-style texture a
    // float standing alone sets crand in the finish.
    EXPECT_EQ(old_normal.finish->crand, 0.3);

    const Pigment& turbulent = *list[1]->texture()->pigment;
    EXPECT_EQ(turbulent.kind, PIGMENT_BOZO);
    // One float stands for the three axes, so 0.5 becomes <0.5, 0.5, 0.5>. The flag has to be set
    // along with it.
    expect_vector(turbulent.turbulence, 0.5, 0.5, 0.5, "turbulence");
    EXPECT_TRUE(turbulent.flags & PATTERN_TURBULENCE);

    // For a pigment the octaves are held to the range 1 to 10: 12 becomes 10 here and 0 becomes 1
    // below. A normal takes its number as given, so its 0 stays 0.
    EXPECT_EQ(list[2]->texture()->pigment->octaves, 10);
    EXPECT_EQ(list[2]->texture()->normal->octaves, 0);

    // Both radial and wood are named, and the later pattern replaces the earlier one.
    EXPECT_EQ(list[3]->texture()->pigment->kind, PIGMENT_WOOD);
    EXPECT_EQ(list[3]->texture()->pigment->octaves, 1);
    // Roughness is stored as its reciprocal: 1 / 0.05 = 20.
    EXPECT_DOUBLE_EQ(list[3]->texture()->finish->roughness, 20.0);
}

TEST_F(ParserTest, BoundsAndClipsCanBeOneList) {
    ASSERT_TRUE(
        parse("sphere { <0,0,0>, 1 pigment { color red 1 } clipped_by { plane { y, 0 } plane { x, 0 } }"
              " bounded_by { clipped_by } }\n"
              "sphere { <0,0,0>, 1 pigment { color red 1 } bounded_by { sphere { <0,0,0>, 2 } }"
              " bounded_by { sphere { <0,0,0>, 3 } translate <1,0,0> } }"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 2u);
    const Object* two_bounds = list[0];
    ASSERT_NE(two_bounds->bound, nullptr);
    EXPECT_EQ(sphere(two_bounds->bound.get()).radius, 3.0) << "the newer list comes first";
    // The translation inside the second bounded_by moves that list before it is joined to the
    // older one. The sphere it bounds is not affected by it.
    expect_vector(sphere(two_bounds->bound.get()).center, 1, 0, 0, "the list's own transform");
    ASSERT_NE(two_bounds->bound->next, nullptr);
    EXPECT_EQ(sphere(two_bounds->bound->next.get()).radius, 2.0);
    EXPECT_EQ(two_bounds->clip(), nullptr);

    const Object* linked = list[1];
    // Naming clipped_by inside bounded_by makes one list serve both purposes. The pointers are
    // compared, because an equal copy would not be enough, and the flag records the sharing.
    EXPECT_TRUE(linked->clip_is_bound());
    ASSERT_NE(linked->bound, nullptr);
    EXPECT_EQ(linked->clip(), linked->bound.get());
    // The two planes remain chained in the single list, so linking did not drop the second clip.
    EXPECT_NE(linked->bound->next, nullptr);
    EXPECT_EQ(linked->bound->texture(), nullptr) << "bounds receive no texture";
}

TEST_F(ParserTest, ShapeStatementsReadTheirParameters) {
    ASSERT_TRUE(
        parse("default { pigment { color red 1 } }\nbox { <1,1,1>, <-1,-1,-1> }\n"
              "disc { <0,0,0>, <0,1,0>, 2, 3 1 }\n"
              "cylinder { <0,0,0>, <0,2,0>, 1 open }\n"
              "cone { <0,0,0> 1 <0,2,0> 0.5 }\n"
              "quadric { <1,1,0>, <0,0,0>, <0,0,1>, -1 }\n"
              "smooth_triangle { <0,0,0>, <0,0,1>, <1,0,0>, <0,0,1>, <0,1,0>, <0,0,1> }\n"
              "triangle { <0,0,0>, <1,1,1>,\n <2,2,2> }\n"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 7u);
    // The three vertices lie on one line. That gives a notice and sets a flag but is no error, so
    // the triangle stays in the list and the count remains 7.
    EXPECT_EQ(out(), "Degenerate triangle on line 9.  Please remove.\n") << "the line of the last vertex";
    EXPECT_TRUE(static_cast<const Triangle*>(list[0])->degenerate);
    EXPECT_FALSE(static_cast<const Triangle*>(list[1])->degenerate);
    EXPECT_EQ(list[1]->type(), ObjectType::SMOOTH_TRIANGLE);
    const auto& quadric = static_cast<const Quadric&>(*list[2]);
    expect_vector(quadric.sq_terms, 1, 1, 0, "squares");
    EXPECT_EQ(quadric.const_term, -1.0);
    // A cylinder is held as a cone too. The closed flag is set by default and cleared by the word
    // open.
    EXPECT_TRUE(static_cast<const Cone*>(list[3])->closed);
    EXPECT_FALSE(static_cast<const Cone*>(list[4])->closed);
    const auto& disc = static_cast<const Disc&>(*list[5]);
    // Radii are stored squared: 2 gives 4, and the hole radius 1 gives 1. Had the first hole value
    // of 3 been kept, inner_sq would be 9.
    EXPECT_EQ(disc.radius_sq, 4.0);
    EXPECT_EQ(disc.inner_sq, 1.0) << "the last hole radius counts";
    const auto& box = static_cast<const Box&>(*list[6]);
    // The corners were written with the larger one first. They are exchanged so that corner1 holds
    // the smaller coordinates.
    expect_vector(box.corner1, -1, -1, -1, "corner1");
    expect_vector(box.corner2, 1, 1, 1, "corner2");
}

struct ShapeErrorCase {
    const char* what;
    std::string scene;
    const char* err;  // the whole error stream after the parse began
};

// The shapes raise these without knowing where they are; the parser names the file and line of the
// token it was reading, as for its own errors.
const ShapeErrorCase kShapeErrors[] = {
    {"a cone with its ends together, named at its last parameter",
     "sphere { <0,0,0>, 1 }\ncone { <1,2,3>, 2,\n <1,2,3.000005>, 1 }\n",
     "\nError in file scene.zel line 3\nDegenerate cone/cylinder\n"},
    {"a cylinder without length", "\n\n\ncylinder { <1,1,1>, <1,1,1>, 1 }\n",
     "\nError in file scene.zel line 4\nDegenerate cylinder, base point = apex point\n"},
    {"a disc with a zero normal in an include file", "sphere { <0,0,0>, 1 }\n#include \"rings.inc\"\n",
     "\nError in file rings.inc line 3\nDisc normal must not be zero"},
    {"a texture whose tile list is empty",
     "sphere { <0,0,0>, 1\n texture { tiles { texture { pigment { color red 1 } } tile2 } } }\n",
     "\nError in file scene.zel line 2\nThe tile2 list of tiles holds no texture"},
};

class ShapeErrorTable : public ParserTest, public ::testing::WithParamInterface<ShapeErrorCase> {};

TEST_P(ShapeErrorTable, NamesTheFileAndLine) {
    const ShapeErrorCase& c = GetParam();
    dir.write("rings.inc", "// rings\n\ndisc { <0,0,0>, <0,0,0>, 1 }\n");
    open(c.scene);
    EXPECT_EQ(exit_status([&] { read_scene(); }), 1) << c.what;
    EXPECT_EQ(err(), c.err) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ShapeErrorTable, ::testing::ValuesIn(kShapeErrors));

TEST_F(ParserTest, WarningsFromBelowTheLanguageCarryTheLocationAndFollowTheVersion) {
    // An empty merge has no bounding box: the warning comes from the CSG shape, at level 1.0.
    const std::string merge = "sphere { <0,0,0>, 1 }\n\nmerge { pigment { color red 1 } }\n";
    const std::string notice =
        "\nWarning in file scene.zel line 3\nDegenerate CSG bounding box (not used!)\n";
    struct Case {
        double version;
        bool warned;
    };
    for (const Case c : {Case{1.0, true}, Case{0.5, false}}) {
        // The version has to be set before the scene is opened. The warning is printed when the
        // version is at least its level: 1.0 reaches level 1.0 and 0.5 does not.
        settings.language_version = c.version;
        ASSERT_TRUE(parse(merge)) << c.version;
        EXPECT_EQ(out(), c.warned ? notice : "") << c.version;
        TearDown();
        SetUp();
    }
}

TEST_F(ParserTest, TheParserWarnsForItsOwnLanguageVersionOnly) {
    struct Case {
        double version;
        double level;
        bool printed;
    };
    // The second row has version and level equal, which still prints. Only version 1.0 against
    // level 1.5 falls short.
    const Case cases[] = {{2.0, 1.5, true}, {1.5, 1.5, true}, {1.0, 1.5, false}, {1.0, 0.0, true}};
    for (const Case& c : cases) {
        open("sphere { <0,0,0>, 1 }\n");
        parser().language_version = c.version;
        next_token(parser());
        // The fixture is not restarted between rows, so output piles up. Remembering its length
        // before the two warnings leaves just their text to compare.
        const std::string before = out();
        warn_scene("text", c.level);  // no sink: printed as it is
        parser().warn("text", c.level);
        EXPECT_EQ(out().substr(before.size()),
                  std::string("text") + (c.printed ? "\nWarning in file scene.zel line 1\ntext" : ""))
            << c.version << " " << c.level;
    }
}

// Two parsers are alive at once here, so the test makes its own directory, settings and console
// capture instead of using the fixture, which provides one parser.
TEST(Parsers, OneAfterTheOtherOrInterleavedShareNothing) {
    TempDir dir;
    dir.write("first.zel", "#declare A = 1\ncase_sensitive_no\nversion 1.0\nSPHERE { <0,0,0>, A }\n");
    dir.write("second.zel", "#declare B = 2\nsphere { <0,0,0>, B }\nsphere { <0,0,0>, A }\n");
    ParseSettings settings;
    settings.library_paths = {dir.path().string()};
    settings.input_file_name = "first.zel";
    ConsoleCapture console;

    Parser first(settings);
    // The settings object is changed after the first parser was made, yet that parser still opens
    // first.zel below. A parser must therefore hold settings of its own.
    settings.input_file_name = "second.zel";
    Parser second(settings);
    open_scene_file(first);
    open_scene_file(second);
    // Interleaved: each reads its own file and keeps its own names, modes and version.
    next_token(first);
    // Both parsers need a current token before a declaration can be parsed, and taking turns would
    // mix up their names or positions if any of that state were common.
    next_token(second);
    parse_declaration(first);
    parse_declaration(second);
    // Each looked one token ahead in its own file (the first past its case mode word).
    EXPECT_EQ(first.token.id, TOKEN_VERSION);
    EXPECT_EQ(second.token.id, TOKEN_SPHERE);
    EXPECT_EQ(declared_count(first), 1);
    EXPECT_EQ(symbol_count(first), 1);
    // Symbols are numbered from 1, so a count of 1 makes 1 the last valid number.
    EXPECT_EQ(symbol_name(first, 1), "A");
    EXPECT_EQ(symbol_count(second), 1);
    EXPECT_EQ(symbol_name(second, 1), "B");

    // The parse goes on from where the declaration left off. The capital SPHERE is accepted
    // because the case mode word has already been read, and its radius A is found among the
    // parser's own names.
    const ParsedScene one = parse_scene(first);
    EXPECT_EQ(one.language_version, 1.0);
    EXPECT_EQ(first.case_mode, CASE_MODE_NO);
    EXPECT_EQ(second.case_mode, CASE_MODE_YES);
    // The first file chose version 1.0 and a case mode that ignores capitals; neither choice has
    // reached the second parser.
    EXPECT_EQ(second.language_version, 2.0);
    EXPECT_NE(one.frame->objects, nullptr);

    // A is declared only in the first scene: the second stops at it.
    int status = -1;
    // The exception carries the exit status. If none were thrown, status would keep its -1 and the
    // check after the block would fail.
    try {
        parse_scene(second);
    } catch (const FatalExit& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    // The first scene's end closed its line of progress dots.
    EXPECT_EQ(console.err(),
              "\n\nError in file second.zel line 3\n"
              "float factor expected but undeclared identifier 'A' found instead.\n");
    close_scene_file(first);
    close_scene_file(second);

    // One after the other: a new parser of the first file starts from the settings again.
    settings.input_file_name = "first.zel";
    Parser again(settings);
    open_scene_file(again);
    // An earlier parser of this same file switched the case mode off and declared A. Opening the
    // file again shows neither, because nothing of it has been parsed yet.
    EXPECT_EQ(again.case_mode, CASE_MODE_YES);
    EXPECT_EQ(symbol_count(again), 0);
    const ParsedScene three = parse_scene(again);
    EXPECT_EQ(three.location.file_name, "first.zel");
    EXPECT_EQ(three.location.line, 4);
    close_scene_file(again);
}

}  // namespace
}  // namespace zeltra::test
