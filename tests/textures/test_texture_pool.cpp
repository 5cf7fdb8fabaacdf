// Texture lists held by several objects: comparison of prepared lists, the pool that hands out one
// list for alike ones, and the copy an object makes before it changes a list it shares.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "geometry/object.h"
#include "shapes/sphere.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

// A prepared plain layer: a bozo pigment over the built-in map and a finish with a highlight.
Texture* spotty() {
    // release() gives up the owning pointer, so each caller gets a raw list with one hold on it
    // and must pass it on or end it with free_textures.
    Texture* t = new_texture().release();
    t->pigment = new_pigment();
    t->pigment->kind = PIGMENT_BOZO;
    t->finish = new_finish();
    t->finish->phong = 0.5;
    prepare_textures(t);
    return t;
}

// One case of the suite: apply alters a list that is already prepared, and name serves both as the
// failure message and, after editing, as the test's name.
struct Change {
    const char* name;
    std::function<void(Texture&)> apply;
};

class OneFieldChanged : public ::testing::TestWithParam<Change> {};

// The two lists are first shown to be alike with equal hashes, so the later mismatch can come from
// nothing but the change. Hashes are not compared again, since differing lists may still collide.
TEST_P(OneFieldChanged, MakesTheListsDifferent) {
    Texture* a = spotty();
    Texture* b = spotty();
    EXPECT_TRUE(same_textures(a, b));
    EXPECT_EQ(texture_hash(a), texture_hash(b));
    GetParam().apply(*b);
    EXPECT_FALSE(same_textures(a, b)) << GetParam().name;
    free_textures(a);
    free_textures(b);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, OneFieldChanged,
    ::testing::Values(Change{"pattern", [](Texture& t) { t.pigment->kind = PIGMENT_MARBLE; }},
                      Change{"turbulence", [](Texture& t) { t.pigment->turbulence.y = 0.25; }},
                      Change{"quick colour", [](Texture& t) { t.pigment->quick_colour.blue = 0.75; }},
                      Change{"colour map", [](Texture& t) { set_colour_map(*t.pigment, grey_ramp_map()); }},
                      Change{"pattern moved",
                             [](Texture& t) {
                                 // The pattern kind and colour map stay as they were; what differs
                                 // is the transform, which a fresh list does not have.
                                 translate_pigment(t.pigment.get(), {0, 0, 1});
                             }},
                      // Minus zero and zero compare equal as numbers yet divide differently.
                      Change{"signed zero", [](Texture& t) { t.finish->reflection = -0.0; }},
                      Change{"finish", [](Texture& t) { t.finish->phong_size = 41.0; }},
                      Change{"metallic", [](Texture& t) { t.finish->metallic = 1; }},
                      Change{"normal", [](Texture& t) { t.normal = new_normal(); }},
                      Change{"layer below", [](Texture& t) { t.next_layer.reset(spotty()); }}),
    [](const ::testing::TestParamInfo<Change>& info) {
        // GoogleTest does not accept spaces in parameter names, so "quick colour" becomes
        // "quick_colour". The results must also stay unique within the suite.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST(TexturePool, HandsOutTheFirstOfAlikeListsAndCountsItsHolders) {
    TexturePool pool;
    Texture* first = spotty();
    EXPECT_EQ(pool.hold(first), first);
    EXPECT_EQ(first->holders, 2u) << "the object and the pool";
    // After the next call this pointer dangles, because the pool frees the list it was given.
    // Callers must go on with the pointer that hold returns.
    Texture* alike = spotty();
    EXPECT_EQ(pool.hold(alike), first) << "the alike list is freed and the first held in its place";
    EXPECT_EQ(first->holders, 3u);

    Texture* other = spotty();
    other->finish->phong = 0.9;
    EXPECT_EQ(pool.hold(other), other);
    EXPECT_EQ(pool.size(), 2u);

    // Clearing drops the pool's own hold on each list: first goes from 3 to 2, other from 2 to 1.
    // The frees below then match the remaining holds one for one.
    pool.clear();
    EXPECT_EQ(first->holders, 2u);
    EXPECT_EQ(other->holders, 1u);
    free_textures(first);
    EXPECT_EQ(first->holders, 1u);
    free_textures(first);
    free_textures(other);
}

TEST(TexturePool, ListsThatDifferElsewhereShareAlikeFinishes) {
    TexturePool pool;
    Texture* red = spotty();
    red->pigment->quick_colour = {1, 0, 0, 0};
    Texture* green = spotty();
    green->pigment->quick_colour = {0, 1, 0, 0};
    Texture* dull = spotty();
    dull->finish->phong = 0.0;
    // ASSERT rather than EXPECT: if hold returned another list, the one passed in would be gone
    // and the lines below would read freed memory.
    ASSERT_EQ(pool.hold(red), red);
    ASSERT_EQ(pool.hold(green), green);
    ASSERT_EQ(pool.hold(dull), dull);
    EXPECT_EQ(red->finish, green->finish);
    EXPECT_NE(red->finish, dull->finish);
    EXPECT_EQ(green->finish->phong, 0.5);
    EXPECT_EQ(dull->finish->phong, 0.0);
    // The pool lets go first, so that once red is freed it is green's hold alone that keeps the
    // finish alive.
    pool.clear();
    free_textures(red);
    EXPECT_EQ(green->finish->phong, 0.5) << "the finish outlives the first list that held it";
    free_textures(green);
    free_textures(dull);
}

TEST(TexturePool, LeavesRefractingListsAlone) {
    TexturePool pool;
    Texture* glass = spotty();
    glass->finish->refraction = 1.0;
    Texture* more_glass = spotty();
    more_glass->finish->refraction = 1.0;
    // Both lists come back as they went in although they were built alike, and the pool keeps
    // neither, so one free_textures ends each without a clear.
    EXPECT_EQ(pool.hold(glass), glass);
    EXPECT_EQ(pool.hold(more_glass), more_glass);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_FALSE(same_textures(glass, more_glass));
    free_textures(glass);
    free_textures(more_glass);
}

TEST(SharedTextures, AnObjectMovesACopyAndLeavesTheOtherHolderAlone) {
    Texture* shared = spotty();
    auto a = new_sphere();
    auto b = new_sphere();
    // a takes over the hold that spotty made, and share_textures adds a second for b, so the count
    // is 2 until the move gives b its own copy and brings it back to 1.
    a->set_texture(shared);
    b->set_texture(share_textures(shared));
    object_translate(b.get(), {1, 2, 3});
    EXPECT_EQ(a->texture(), shared);
    EXPECT_EQ(shared->holders, 1u);
    EXPECT_EQ(shared->pigment->transform, nullptr) << "the shared list was moved";
    ASSERT_NE(b->texture(), shared);
    ASSERT_NE(b->texture()->pigment->transform, nullptr);
    EXPECT_EQ(b->texture()->pigment->transform->matrix[3][0], 1.0);
}

TEST(SharedTextures, PuttingALayerOnASharedListCopiesIt) {
    Texture* shared = spotty();
    // This stands in for a second holder and raises the count to 2. prepend_layers uses up one of
    // those holds, leaving 1.
    share_textures(shared);
    Texture* top = new_texture().release();
    Texture* list = prepend_layers(top, shared);
    EXPECT_NE(list->next_layer.get(), shared);
    EXPECT_EQ(shared->holders, 1u);
    EXPECT_TRUE(same_textures(list->next_layer.get(), shared));
    // This frees top and the copy beneath it; shared is not part of that chain and needs its own
    // call.
    free_textures(list);
    free_textures(shared);
}

}  // namespace
}  // namespace zeltra::test
