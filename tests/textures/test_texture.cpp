// Texture lists: layering, tiles resolving to the right list, copies, release, transforms and
// preparation.
#include <gtest/gtest.h>

#include <string>

#include "base/report.h"
#include "base/stats.h"
#include "support/console_capture.h"
#include "texture_support.h"
#include "textures/image.h"
#include "textures/noise.h"
#include "textures/texture.h"

namespace zeltra {
namespace {

// A plain layer with a single-colour pigment whose red component names it.
std::unique_ptr<Texture> named_layer(double name) {
    auto t = new_texture();
    t->pigment = new_pigment();
    t->pigment->kind = PIGMENT_COLOUR;
    t->pigment->colour = std::make_unique<Colour>(Colour{name, 0, 0, 0});
    t->finish = new_finish();
    return t;
}

// A plain layer whose gradient pigment shows where the pattern space lies.
std::unique_ptr<Texture> gradient_layer() {
    auto t = new_texture();
    t->pigment = new_pigment();
    t->pigment->kind = PIGMENT_GRADIENT;
    t->pigment->gradient = {1, 0, 0};
    t->pigment->colour_map = grey_ramp_map();
    t->finish = new_finish();
    return t;
}

// The names of the layers of a list, top first (-1 for a layer that is not a named one).
std::vector<double> names(const Texture* t) {
    std::vector<double> out;
    for (; t; t = t->next_layer.get()) {
        const bool named = t->kind == TEXTURE_PLAIN && t->pigment && t->pigment->colour;
        out.push_back(named ? t->pigment->colour->red : -1);
    }
    return out;
}

std::unique_ptr<Texture> list_of(std::initializer_list<double> layer_names) {
    Texture* list = nullptr;
    // Each prepend puts its layer on top, so the last name given ends up on top: reverse here.
    std::vector<double> order(layer_names);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        list = prepend_layers(named_layer(*it).release(), list);
    return std::unique_ptr<Texture>(list);
}

std::unique_ptr<Texture> tiles_of(std::unique_ptr<Texture> first, std::unique_ptr<Texture> second) {
    auto t = new_tiles_texture();
    t->first_list = std::move(first);
    t->second_list = std::move(second);
    return t;
}

// Each test evaluates its pigments with counters of its own and without the debugging lines.
class TextureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Stats setup;
        initialize_noise(setup);
    }

    Stats counters;
    PatternContext patterns{counters, false};
};

TEST_F(TextureTest, FinishStartValues) {
    auto f = new_finish();
    EXPECT_EQ(f->reflection, 0.0);
    EXPECT_EQ(f->ambient, 0.1);
    EXPECT_EQ(f->diffuse, 0.6);
    EXPECT_EQ(f->brilliance, 1.0);
    EXPECT_EQ(f->ior, 1.0);
    EXPECT_EQ(f->refraction, 0.0);
    EXPECT_EQ(f->specular, 0.0);
    EXPECT_EQ(f->roughness, 1 / 0.05);
    EXPECT_EQ(f->phong, 0.0);
    EXPECT_EQ(f->phong_size, 40.0);
    EXPECT_EQ(f->crand, 0.0);
    EXPECT_EQ(f->metallic, 0);
    f->phong = 0.7;
    f->metallic = 1;
    auto c = clone_finish(f.get());
    EXPECT_EQ(c->phong, 0.7);
    EXPECT_EQ(c->metallic, 1);
    EXPECT_EQ(clone_finish(nullptr), nullptr);
}

TEST_F(TextureTest, TheTextureWrittenLastIsTheTopLayer) {
    // T1 has layers 1 over 2; T2 has 3 over 4. Prepending T2 to T1 gives 3, 4, 1, 2.
    auto t1 = list_of({1, 2});
    auto t2 = list_of({3, 4});
    EXPECT_EQ(names(t1.get()), (std::vector<double>{1, 2}));
    std::unique_ptr<Texture> object(prepend_layers(t2.release(), t1.release()));
    EXPECT_EQ(names(object.get()), (std::vector<double>{3, 4, 1, 2}));
    // A plain list resolves to itself.
    EXPECT_EQ(resolve_texture(object.get(), {0.5, 0.5, 0.5}), object.get());
    EXPECT_EQ(resolve_texture(nullptr, {0, 0, 0}), nullptr);
    // Prepending nothing leaves the list.
    Texture* same = prepend_layers(nullptr, object.get());
    EXPECT_EQ(same, object.get());
}

TEST_F(TextureTest, TilesChooseTheirListByTheTileThePointIsIn) {
    auto tiles = tiles_of(list_of({1, 2}), list_of({3}));
    struct Case {
        Vector3 point;
        std::vector<double> layers;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, {3}},        // tile number 0: the second list
        {{1.5, 0.5, 0.5}, {1, 2}},     // 1: the first
        {{1.5, 1.5, 0.5}, {3}},        // 2
        {{-0.5, 0.5, 0.5}, {1, 2}},    // -1 is odd too
        {{-0.5, -0.5, 0.5}, {3}},      // -2
        {{0.9995, 0.5, 0.5}, {1, 2}},  // shifted by 0.001: a face at 1 belongs to tile 1
        {{-1.0, 0.5, 0.5}, {1, 2}},    // -0.999 lies in tile -1
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(resolve_texture(tiles.get(), c.point)), c.layers)
            << c.point.x << " " << c.point.y << " " << c.point.z;
}

TEST_F(TextureTest, ScalingTilesScalesTheTilesAndThePatternsInside) {
    auto inside = gradient_layer();
    auto tiles = tiles_of(list_of({1}), std::move(inside));
    scale_textures(tiles.get(), {2, 2, 2});
    EXPECT_EQ(resolve_texture(tiles.get(), {1.5, 0.5, 0.5}), tiles->second_list.get());  // still tile 0
    EXPECT_EQ(resolve_texture(tiles.get(), {2.5, 0.5, 0.5}), tiles->first_list.get());   // tile 1
    Colour c;
    evaluate_pigment(c, *tiles->second_list->pigment, {1.5, 0.5, 0.5}, patterns);
    EXPECT_NEAR(c.red, 0.75, 1e-12);  // the gradient is stretched too
}

TEST_F(TextureTest, NestedTilesEachUseTheirOwnWholeTransform) {
    // Outer tiles hold, on their even side, inner tiles; everything scaled by 2 once.
    auto inner = tiles_of(list_of({1}), list_of({2}));
    auto outer = tiles_of(list_of({3}), std::move(inner));
    scale_textures(outer.get(), {2, 2, 2});
    // (0.5, 0.5, 4.5) lies in outer tile (0, 0, 2): even, so the inner tiles decide. They are 2 units
    // wide as well, so it is inner tile (0, 0, 2), even again: layer 2. (Taking the point through
    // the outer transform a second time would put it in inner tile (0, 0, 1) and give layer 1.)
    EXPECT_EQ(names(resolve_texture(outer.get(), {0.5, 0.5, 4.5})), (std::vector<double>{2}));
    // Outer tile (1, 1, 1) is odd: the outer first list.
    EXPECT_EQ(names(resolve_texture(outer.get(), {2.5, 2.5, 2.5})), (std::vector<double>{3}));
    EXPECT_EQ(names(resolve_texture(outer.get(), {0.5, 2.5, 2.5})), (std::vector<double>{2}));
}

TEST_F(TextureTest, MaterialMapsChooseByTheIndexUnderThePoint) {
    // One row of four indices: 0, 2, 7 and 3 across a picture 4 wide and 1 high.
    Image picture;
    picture.iwidth = 4;
    picture.iheight = 1;
    picture.width = 4;
    picture.height = 1;
    picture.colour_map_size = 8;
    picture.colour_map.assign(256, ImageColour{});
    picture.map_lines = {{0, 2, 7, 3}};
    auto map = new_material_texture();
    map->image = &picture;
    map->materials = list_of({10});
    map->materials->next_material = list_of({11, 12});
    map->materials->next_material->next_material = list_of({13});
    map->count = 3;
    struct Case {
        double x;
        std::vector<double> layers;
    } cases[] = {
        {0.1, {10}},      // index 0: the first material
        {0.3, {13}},      // index 2: the third
        {0.6, {11, 12}},  // index 7 is above the count: 7 mod 3 = 1, the second
        {0.9, {13}},      // index 3 is not above the count: the last
    };
    for (const Case& c : cases) EXPECT_EQ(names(resolve_texture(map.get(), {c.x, 0.5, 0})), c.layers) << c.x;
    // The map's transform places the picture; outside a picture shown once the first material.
    scale_textures(map.get(), {2, 2, 2});
    EXPECT_EQ(names(resolve_texture(map.get(), {1.2, 0.5, 0})), (std::vector<double>{11, 12}));
    picture.once = 1;
    EXPECT_EQ(names(resolve_texture(map.get(), {2.2, 0.5, 0})), (std::vector<double>{10}));
}

TEST_F(TextureTest, OtherCompoundKindsStopWithAMessage) {
    {
        test::ConsoleCapture console;
        auto bad = new_texture();
        bad->kind = 7;
        try {
            resolve_texture(bad.get(), {0, 0, 0});
            FAIL() << "no error";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(console.err(), "Bad texture type: 7\n");
    }
}

TEST_F(TextureTest, ClonesAreDeepAndShareOnlyMapsAndImages) {
    ColourMap* map = new_colour_map({{0, {1, 0, 0, 0}}, {1, {0, 0, 1, 0}}});
    auto top = named_layer(1);
    top->normal = new_normal();
    top->normal->kind = NORMAL_BUMPS;
    auto patterned = gradient_layer();
    set_colour_map(*patterned->pigment, map);
    auto tiles = tiles_of(std::move(patterned), list_of({5}));
    top->next_layer = std::move(tiles);
    translate_textures(top.get(), {0.5, 0, 0});

    std::unique_ptr<Texture> copy(clone_textures(top.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pigment.get(), top->pigment.get());
    ASSERT_NE(copy->normal, nullptr);
    EXPECT_NE(copy->normal.get(), top->normal.get());
    EXPECT_EQ(copy->normal->kind, NORMAL_BUMPS);
    EXPECT_NE(copy->finish.get(), top->finish.get());
    const Texture* copied_tiles = copy->next_layer.get();
    ASSERT_EQ(copied_tiles->kind, TEXTURE_TILES);
    ASSERT_NE(copied_tiles->transform, nullptr);
    EXPECT_NE(copied_tiles->transform.get(), top->next_layer->transform.get());
    EXPECT_EQ(copied_tiles->first_list->pigment->colour_map, map);
    EXPECT_EQ(map->users, 1);
    EXPECT_EQ(names(copied_tiles->second_list.get()), (std::vector<double>{5}));

    // Moving the original leaves the copy where it was.
    translate_textures(top.get(), {10, 0, 0});
    EXPECT_EQ(copied_tiles->transform->matrix[3][0], 0.5);
    EXPECT_EQ(copy->pigment->transform->matrix[3][0], 0.5);

    free_textures(copy.release());
    EXPECT_EQ(map->users, 0);
    EXPECT_EQ(clone_textures(nullptr), nullptr);
    free_textures(nullptr);
    translate_textures(nullptr, {1, 1, 1});
    rotate_textures(nullptr, {1, 1, 1});
    scale_textures(nullptr, {1, 1, 1});
    transform_textures(nullptr, Transform{});
}

TEST_F(TextureTest, MaterialMapsCopyTheirMaterialsAndShareTheImage) {
    auto m = new_material_texture();
    m->image = reinterpret_cast<Image*>(m.get());  // any address: copies only share it
    m->materials = list_of({1, 2});
    m->materials->next_material = list_of({3});
    m->materials->next_material->next_material = list_of({4, 5});
    m->count = 3;
    rotate_textures(m.get(), {0, 90, 0});

    std::unique_ptr<Texture> copy(clone_textures(m.get()));
    EXPECT_EQ(copy->image, m->image);
    EXPECT_EQ(copy->count, 3);
    ASSERT_NE(copy->transform, nullptr);
    std::vector<std::vector<double>> materials;
    for (const Texture* t = copy->materials.get(); t; t = t->next_material.get()) {
        materials.push_back(names(t));
        EXPECT_NE(t->pigment->transform, nullptr);  // the rotation reached every material
    }
    EXPECT_EQ(materials, (std::vector<std::vector<double>>{{1, 2}, {3}, {4, 5}}));
    EXPECT_NE(copy->materials.get(), m->materials.get());
    free_textures(copy.release());
    EXPECT_EQ(names(m->materials->next_material.get()), (std::vector<double>{3}));  // original intact
}

TEST_F(TextureTest, TransformsReachPigmentsAndNormalsOfEveryLayer) {
    auto top = gradient_layer();
    top->normal = new_normal();
    top->normal->kind = NORMAL_BUMPS;
    top->next_layer = gradient_layer();  // no normal: stays without one
    translate_textures(top.get(), {0.25, 0, 0});
    scale_textures(top.get(), {2, 1, 1});
    for (const Texture* t = top.get(); t; t = t->next_layer.get()) {
        Colour c;
        evaluate_pigment(c, *t->pigment, {1.0, 0, 0}, patterns);  // (1 / 2) - 0.25
        EXPECT_NEAR(c.red, 0.25, 1e-12);
    }
    ASSERT_NE(top->normal->transform, nullptr);
    EXPECT_EQ(top->next_layer->normal, nullptr);
}

TEST_F(TextureTest, PreparationCompletesEveryLayerOnceAndRefusesWhatIsMissing) {
    auto top = gradient_layer();
    top->finish.reset();
    top->normal = new_normal();
    top->normal->kind = NORMAL_DENTS;
    top->pigment->colour_map = nullptr;
    auto tiles = tiles_of(gradient_layer(), list_of({2}));
    tiles->first_list->pigment->colour_map = nullptr;
    top->next_layer = std::move(tiles);

    prepare_textures(top.get());
    prepare_textures(top.get());
    EXPECT_EQ(top->pigment->colour_map, grey_ramp_map());
    EXPECT_TRUE(top->normal->flags & PATTERN_PREPARED);
    ASSERT_NE(top->finish, nullptr);
    EXPECT_EQ(top->finish->diffuse, 0.6);
    EXPECT_EQ(top->next_layer->first_list->pigment->colour_map, grey_ramp_map());
    EXPECT_TRUE(top->next_layer->second_list->pigment->flags & PATTERN_PREPARED);

    struct Broken {
        const char* what;
        std::unique_ptr<Texture> (*make)();
        const char* message;
    };
    const Broken broken[] = {
        {"plain layer without pigment", [] { return new_texture(); }, "Missing pigment"},
        {"normal without a pattern",
         [] {
             auto t = named_layer(1);
             t->normal = new_normal();
             return t;
         },
         "No normal type given"},
        {"pigment missing deep inside tiles",
         [] {
             auto t = named_layer(1);
             t->next_layer = tiles_of(list_of({2}), new_texture());
             return t;
         },
         "Missing pigment"},
        {"tiles with an empty list", [] { return tiles_of(list_of({1}), nullptr); },
         "Tiles need at least one texture on each side of tile2"},
    };
    // The scene language adds the file and line; the texture gives only the text.
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        test::ConsoleCapture console;
        auto t = b.make();
        EXPECT_EQ(test::scene_error_text([&] { prepare_textures(t.get()); }), b.message);
        EXPECT_EQ(console.err(), "");
    }
    prepare_textures(nullptr);
}

TEST_F(TextureTest, LongListsAreReleasedWithoutDeepRecursion) {
    Texture* list = nullptr;
    for (int i = 0; i < 200000; ++i) list = prepend_layers(new_texture().release(), list);
    free_textures(list);
}

}  // namespace
}  // namespace zeltra
