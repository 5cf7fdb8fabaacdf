/*
 * Checks the object model with scripted shapes, which report preset hits and count the calls made
 * on them. Rays and points are sent through hit stacks, bounds and clip lists, and the outcome is
 * read from the returned hit and from the counters in a context or a Stats. Ownership is checked
 * through the static ScriptedShape::alive, which all tests share, so the tests that use it set it
 * to 0 first and expect 0 again once their objects have left scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/object.h"
#include "scripted_shape.h"
#include "shapes/sphere.h"
#include "support/rays_and_spheres.h"

namespace zeltra {

using test::make_ray;
using test::ScriptedHit;
using test::ScriptedShape;
using test::sphere_at;

namespace {

// Hit i lies at depth 1 + i and carries the tag i, so hits_at(3) gives depths 1, 2, 3 with tags 0,
// 1, 2. The tag comes back as normal.x of the hit, which lets a test tell which hit it was given.
std::vector<ScriptedHit> hits_at(int n) {
    std::vector<ScriptedHit> hits;
    for (int i = 0; i < n; ++i) hits.push_back({1.0 + i, static_cast<double>(i)});
    return hits;
}

// Each test counts in a context of its own.
class ObjectModel : public ::testing::Test {
  protected:
    // Of the 64 entries one is scratch space, so a stack from this context keeps at most 63 hits.
    HitContext context{64};
};

}  // namespace

TEST_F(ObjectModel, StackKeepsOneScratchSlotAndCountsDroppedHits) {
    struct Case {
        int max_intersections, hits, committed, overflows;
    };
    // With a maximum of m, a stack keeps the smaller of m - 1 and the number of hits, and counts
    // the rest as overflows: 70 hits on 64 entries leave 63 and drop 7, while 64 hits already drop
    // 1.
    const Case cases[] = {
        {64, 70, 63, 7}, {64, 63, 63, 0}, {64, 64, 63, 1}, {1, 5, 0, 5}, {3, 2, 2, 0}, {200, 150, 150, 0},
    };
    for (const Case& c : cases) {
        HitContext sized(c.max_intersections);
        ScriptedShape shape(hits_at(c.hits));
        // Declared after the context, so it is destroyed before the pool it draws from.
        OpenStack stack(sized.stacks);
        shape.intersect_all(make_ray({0, 0, 0}, {0, 0, 1}), *stack, sized);
        EXPECT_EQ(stack->top, c.committed) << c.max_intersections << " / " << c.hits;
        EXPECT_EQ(sized.stats.istack_overflows, c.overflows) << c.max_intersections << " / " << c.hits;
        // Hits come out in the reverse order of pushing.
        for (int expected = c.committed - 1; expected >= 0; --expected)
            EXPECT_EQ(stack->pop().normal.x, expected);
    }
}

TEST_F(ObjectModel, WithOneEntryPerStackNothingCanBeHit) {
    // The only entry is the scratch slot, so all 3 pushes are dropped and counted, and the search
    // reports no hit.
    HitContext one_entry(1);
    ScriptedShape shape(hits_at(3));
    Intersection hit;
    EXPECT_FALSE(object_nearest_hit(hit, shape, make_ray({0, 0, 0}, {0, 0, 1}), one_entry));
    EXPECT_EQ(one_entry.stats.istack_overflows, 3);
}

TEST_F(ObjectModel, PoolReusesStacksAndGrowsOnlyWithNesting) {
    Stats counters;
    IntersectionStackPool pool(counters, 64);
    IntersectionStack& a = pool.open();
    // Leaves the stack dirty on purpose: the reopened one must be the same object with top back at
    // 0.
    a.top = 5;
    pool.close(a);
    IntersectionStack& again = pool.open();
    EXPECT_EQ(&again, &a);
    EXPECT_EQ(again.top, 0);
    // The first stack is still open here, so the pool has to allocate a second.
    IntersectionStack& b = pool.open();
    EXPECT_NE(&b, &a);
    EXPECT_EQ(pool.stacks_allocated(), 2u);
    pool.close(b);
    pool.close(again);
    // Both stacks were closed above, so two nested opens are served without a third allocation.
    pool.open();
    pool.open();
    EXPECT_EQ(pool.stacks_allocated(), 2u);
}

TEST_F(ObjectModel, EachPoolSizesItsStacksByItsOwnMaximum) {
    // A warm pool of the default size next to a larger one: each hands out stacks of its own
    // size, and the smaller one's dropped pushes are counted only in its own context.
    { OpenStack warm(context.stacks); }
    HitContext larger(200);
    EXPECT_EQ(context.stacks.entries_per_stack(), 64u);
    EXPECT_EQ(larger.stacks.entries_per_stack(), 200u);
    ScriptedShape shape(hits_at(150));
    const Ray ray = make_ray({0, 0, 0}, {0, 0, 1});
    // Stays open while the smaller stack is used below, so both pools have a stack in use at once.
    OpenStack big(larger.stacks);
    EXPECT_EQ(big->capacity(), 200);
    shape.intersect_all(ray, *big, larger);
    EXPECT_EQ(big->top, 150);
    OpenStack small(context.stacks);
    EXPECT_EQ(small->capacity(), 64);
    // Same shape and ray as before; only the stack and context differ. Of 150 hits 63 fit, and the
    // other 150 - 63 = 87 are counted in this context, leaving the larger one's counter at 0.
    shape.intersect_all(ray, *small, context);
    EXPECT_EQ(small->top, 63);
    EXPECT_EQ(context.stats.istack_overflows, 87);
    EXPECT_EQ(larger.stats.istack_overflows, 0);
}

TEST_F(ObjectModel, NearestHitTakesSmallestDepthAndTheLastPushedOfATie) {
    struct Case {
        const char* what;
        std::vector<ScriptedHit> hits;
        double tag;
    };
    // Each hit is written as depth, then tag. In the second case tags 1 and 3 share the smallest
    // depth 1, and the later push, tag 3, must win.
    const Case cases[] = {
        {"smallest wins", {{3, 0}, {1, 1}, {2, 2}}, 1},
        {"tie: pushed last wins", {{2, 0}, {1, 1}, {3, 2}, {1, 3}}, 3},
        {"tie at the bottom", {{1, 0}, {1, 1}}, 1},
        {"one hit", {{5, 7}}, 7},
    };
    for (const Case& c : cases) {
        ScriptedShape shape(c.hits);
        Intersection hit;
        // Stops the test on a miss, since the checks after it read the hit that was found.
        ASSERT_TRUE(object_nearest_hit(hit, shape, make_ray({0, 0, 0}, {0, 0, 1}), context)) << c.what;
        EXPECT_EQ(hit.normal.x, c.tag) << c.what;
        EXPECT_EQ(hit.object, &shape);
    }
    ScriptedShape none;
    Intersection hit;
    EXPECT_FALSE(object_nearest_hit(hit, none, make_ray({0, 0, 0}, {0, 0, 1}), context));
}

TEST_F(ObjectModel, BoundsLetARayPassWhenItHitsOrStartsInside) {
    struct Case {
        const char* what;
        Vector3 origin, dir;
        bool passes;
    };
    // Bound: sphere of radius 2 at the origin.
    const Case cases[] = {
        {"hits the bound", {0, 0, -5}, {0, 0, 1}, true},
        {"misses the bound", {0, 5, -5}, {0, 0, 1}, false},
        {"starts inside, meets the surface", {0, 0, 0}, {0, 0, 1}, true},
        {"starts on the surface going out", {0, 0, 2}, {0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        HitContext fresh(64);
        // The scripted hit does not depend on the ray, so the bound alone decides whether the
        // shape is hit.
        ScriptedShape shape({{1, 0}});
        shape.bound = sphere_at({0, 0, 0}, 2);
        Intersection hit;
        EXPECT_EQ(object_nearest_hit(hit, shape, make_ray(c.origin, c.dir), fresh), c.passes) << c.what;
        // A failed bound must spare the shape itself: its intersection routine is not called at
        // all.
        EXPECT_EQ(shape.intersect_calls, c.passes ? 1 : 0) << c.what;
        // The one bound is tested once whatever the outcome; only the success counter depends on
        // it.
        EXPECT_EQ(fresh.stats.bounds_tests, 1) << c.what;
        EXPECT_EQ(fresh.stats.bounds_tests_succeeded, c.passes ? 1 : 0) << c.what;
    }
}

TEST_F(ObjectModel, EveryBoundMustBePassedIncludingTheBoundsOfABound) {
    const Ray ray = make_ray({0, 0, -5}, {0, 0, 1});
    // The second bound (radius 1 at y = 5) is missed.
    ScriptedShape shape({{1, 0}});
    shape.bound = sphere_at({0, 0, 0}, 2);
    // Siblings joined by next must all be passed. The ray runs along the z axis, so it meets the
    // first sphere but stays 5 away from the centre of the second, whose radius is 1: two tests,
    // one success.
    shape.bound->next = sphere_at({0, 5, 0}, 1);
    EXPECT_FALSE(ray_in_bounds(ray, shape.bound.get(), context));
    EXPECT_EQ(context.stats.bounds_tests, 2);
    EXPECT_EQ(context.stats.bounds_tests_succeeded, 1);
    // A bound that the ray would hit, itself bounded by something the ray misses.
    auto outer = sphere_at({0, 0, 0}, 2);
    // Here the missed sphere bounds the bound itself, through bound and not next, and that is
    // enough to reject the ray.
    outer->bound = sphere_at({0, 5, 0}, 1);
    EXPECT_FALSE(ray_in_bounds(ray, outer.get(), context));
    // An empty list bounds nothing, so the ray passes.
    EXPECT_TRUE(ray_in_bounds(ray, nullptr, context));
}

TEST_F(ObjectModel, ClipListsActAsAnIntersectionAndCount) {
    auto list = sphere_at({0, 0, 0}, 2);
    list->next = sphere_at({1, 0, 0}, 2);
    struct Case {
        Vector3 point;
        bool inside;
        long tests, succeeded;
    };
    // The spheres have radius 2 and centres at x = 0 and x = 1. The point at -1.5 is 1.5 from the
    // first but 2.5 from the second, giving two tests and one success. The point at 5 fails the
    // first sphere, and the second is not tested.
    const Case cases[] = {
        {{0.5, 0, 0}, true, 2, 2},
        {{-1.5, 0, 0}, false, 2, 1},
        {{5, 0, 0}, false, 1, 0},
    };
    for (const Case& c : cases) {
        Stats counters;
        EXPECT_EQ(point_in_clips(c.point, list.get(), counters), c.inside);
        EXPECT_EQ(counters.clip_tests, c.tests);
        EXPECT_EQ(counters.clip_tests_succeeded, c.succeeded);
    }
    Stats counters;
    // Without a clip list no point is cut away and nothing is counted.
    EXPECT_TRUE(point_in_clips({9, 9, 9}, nullptr, counters));
    EXPECT_EQ(counters.clip_tests, 0);
    // object_inside honours the clip list before the object's own answer.
    ScriptedShape always_inside({}, true);
    // The shape answers yes for every point, so the refusal at distance 3 can only come from the
    // clip sphere of radius 1.
    always_inside.set_clip(sphere_at({0, 0, 0}, 1));
    EXPECT_TRUE(object_inside({0.5, 0, 0}, always_inside));
    EXPECT_FALSE(object_inside({3, 0, 0}, always_inside));
}

TEST_F(ObjectModel, CopyOfAListMemberStandsAloneWithDeepCopiedLists) {
    ScriptedShape::alive = 0;
    {
        auto first = std::make_unique<ScriptedShape>();
        first->next = std::make_unique<ScriptedShape>(std::vector<ScriptedHit>{{2, 9}});
        // A borrowed pointer: the list headed by first keeps owning this object. It has siblings
        // on both sides, so the copy can be shown to take none of them along.
        Object* middle = first->next.get();
        middle->next = std::make_unique<ScriptedShape>();
        // Bound and clip both hold every point, so the copy can be hit.
        middle->bound = std::make_unique<ScriptedShape>(std::vector<ScriptedHit>{}, true);
        middle->set_clip(std::make_unique<ScriptedShape>(std::vector<ScriptedHit>{}, true));
        middle->kind = OBJ_TEXTURED;
        middle->no_shadow = NO_SHADOW_FLAG;
        middle->bbox = {{1, 2, 3}, {4, 5, 6}};

        auto copy = object_copy(middle);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->next, nullptr);
        EXPECT_EQ(copy->kind, OBJ_TEXTURED);
        EXPECT_EQ(copy->no_shadow, NO_SHADOW_FLAG);
        EXPECT_EQ(copy->bbox.lower_left, (Vector3{1, 2, 3}));
        EXPECT_EQ(copy->bbox.lengths, (Vector3{4, 5, 6}));
        ASSERT_NE(copy->bound, nullptr);
        ASSERT_NE(copy->clip(), nullptr);
        EXPECT_NE(copy->bound.get(), middle->bound.get());
        EXPECT_NE(copy->clip(), middle->clip());
        EXPECT_NE(copy->clip(), copy->bound.get());
        EXPECT_FALSE(copy->clip_is_bound());
        // The copied record behaves like the source.
        Intersection hit;
        // The hit must name the copy as its object, not the source it was made from.
        ASSERT_TRUE(object_nearest_hit(hit, *copy, make_ray({0, 0, 0}, {1, 0, 0}), context));
        EXPECT_EQ(hit.object, copy.get());
        EXPECT_EQ(hit.depth, 2);
        // Five in the source (three list members, one bound, one clip) and three in the copy (the
        // object, its bound, its clip).
        EXPECT_EQ(ScriptedShape::alive, 8);
        EXPECT_EQ(object_copy(nullptr), nullptr);
        EXPECT_EQ(object_list_copy(nullptr), nullptr);
        // A whole list copies in order.
        auto list = object_list_copy(first.get());
        int n = 0;
        for (Object* o = list.get(); o; o = o->next.get()) ++n;
        EXPECT_EQ(n, 3);
    }
    EXPECT_EQ(ScriptedShape::alive, 0);
}

TEST_F(ObjectModel, ClipThatIsTheBoundIsCopiedTransformedAndFreedOnce) {
    ScriptedShape::alive = 0;
    {
        ScriptedShape shape;
        shape.bound = std::make_unique<ScriptedShape>();
        shape.bound->next = std::make_unique<ScriptedShape>();
        // The clip now refers to the bound list instead of owning a list of its own.
        shape.set_clip_to_bound();
        EXPECT_EQ(shape.clip(), shape.bound.get());

        auto copy = object_copy(&shape);
        EXPECT_TRUE(copy->clip_is_bound());
        EXPECT_EQ(copy->clip(), copy->bound.get());
        EXPECT_NE(copy->bound.get(), shape.bound.get());
        // Three objects in the source and three in the copy. A clip list copied separately would
        // make it eight.
        EXPECT_EQ(ScriptedShape::alive, 6);  // one copy of the shared two-object list

        object_translate(copy.get(), {1, 0, 0});
        object_rotate(copy.get(), {0, 90, 0});
        object_scale(copy.get(), {2, 2, 2});
        object_transform(copy.get(), Transform{});
        auto* b0 = static_cast<ScriptedShape*>(copy->bound.get());
        auto* b1 = static_cast<ScriptedShape*>(copy->bound->next.get());
        // Four operations give four changes. Eight would mean that the shared list was transformed
        // once as bound and again as clip.
        EXPECT_EQ(b0->changes, 4);
        EXPECT_EQ(b1->changes, 4);
        EXPECT_EQ(static_cast<ScriptedShape*>(copy.get())->changes, 4);
        // The source was not touched.
        EXPECT_EQ(static_cast<ScriptedShape*>(shape.bound.get())->changes, 0);
    }
    EXPECT_EQ(ScriptedShape::alive, 0);
}

TEST_F(ObjectModel, SeparateClipListIsTransformedToo) {
    ScriptedShape shape;
    shape.bound = std::make_unique<ScriptedShape>();
    shape.set_clip(std::make_unique<ScriptedShape>());
    object_translate(&shape, {1, 2, 3});
    // With two separate lists, each must receive the change exactly once, as must the object.
    EXPECT_EQ(static_cast<ScriptedShape*>(shape.bound.get())->changes, 1);
    EXPECT_EQ(static_cast<ScriptedShape*>(shape.clip())->changes, 1);
    EXPECT_EQ(shape.changes, 1);
    // Null objects are accepted everywhere.
    object_translate(nullptr, {1, 0, 0});
    object_transform(nullptr, Transform{});
    object_invert(nullptr);
}

// The two lists are kept together apart from the object; giving, replacing, taking out or
// clearing one of them leaves the other as it was, and every object is freed once.
TEST_F(ObjectModel, BoundAndClipListsChangeIndependently) {
    // TAKE_BOUND_AS_CLIP moves the list over and leaves no bound, whereas LINK_CLIP_TO_BOUND
    // leaves the list with the bound and lets the clip refer to it.
    enum Step { GIVE_BOUND, GIVE_CLIP, CLEAR_BOUND, CLEAR_CLIP, TAKE_BOUND_AS_CLIP, LINK_CLIP_TO_BOUND };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int bound_length, clip_length;
        bool clip_is_bound;
        int alive;  // list objects still held by the object
    };
    // In the linked case the clip given first is freed, and the one remaining object serves as
    // both lists: lengths 1 and 1, but only one alive.
    const Case cases[] = {
        {"a bound only", {GIVE_BOUND}, 1, 0, false, 1},
        {"a clip only", {GIVE_CLIP}, 0, 1, false, 1},
        {"both", {GIVE_BOUND, GIVE_CLIP}, 1, 1, false, 2},
        {"the bound replaced", {GIVE_BOUND, GIVE_CLIP, GIVE_BOUND}, 1, 1, false, 2},
        {"the bound cleared", {GIVE_BOUND, GIVE_CLIP, CLEAR_BOUND}, 0, 1, false, 1},
        {"the clip cleared", {GIVE_BOUND, GIVE_CLIP, CLEAR_CLIP}, 1, 0, false, 1},
        {"the bound taken to be the clip", {GIVE_BOUND, GIVE_CLIP, TAKE_BOUND_AS_CLIP}, 0, 1, false, 1},
        {"the clip linked to the bound", {GIVE_CLIP, GIVE_BOUND, LINK_CLIP_TO_BOUND}, 1, 1, true, 1},
        {"everything cleared", {GIVE_BOUND, GIVE_CLIP, CLEAR_CLIP, CLEAR_BOUND}, 0, 0, false, 0},
    };
    auto length = [](const Object* list) {
        int n = 0;
        for (; list != nullptr; list = list->next.get()) ++n;
        return n;
    };
    for (const Case& c : cases) {
        ScriptedShape::alive = 0;
        {
            ScriptedShape shape;
            for (Step step : c.steps) {
                switch (step) {
                    case GIVE_BOUND:
                        shape.bound = std::make_unique<ScriptedShape>();
                        break;
                    case GIVE_CLIP:
                        shape.set_clip(std::make_unique<ScriptedShape>());
                        break;
                    case CLEAR_BOUND:
                        shape.bound.reset();
                        break;
                    case CLEAR_CLIP:
                        shape.set_clip(nullptr);
                        break;
                    case TAKE_BOUND_AS_CLIP:
                        // The move empties the bound, and the earlier clip is freed as it is
                        // replaced, so one of the two objects remains.
                        shape.set_clip(std::move(shape.bound));
                        break;
                    case LINK_CLIP_TO_BOUND:
                        shape.set_clip_to_bound();
                        break;
                }
            }
            EXPECT_EQ(length(shape.bound.get()), c.bound_length) << c.what;
            EXPECT_EQ(shape.bound == nullptr, c.bound_length == 0) << c.what;
            EXPECT_EQ(length(shape.clip()), c.clip_length) << c.what;
            EXPECT_EQ(shape.clip_is_bound(), c.clip_is_bound) << c.what;
            // The 1 is the shape itself, which is counted along with its list objects.
            EXPECT_EQ(ScriptedShape::alive, 1 + c.alive) << c.what;
        }
        EXPECT_EQ(ScriptedShape::alive, 0) << c.what;
    }
}

TEST_F(ObjectModel, InvertGoesThroughTheObject) {
    // Starts out answering no for every point, so a yes afterwards shows that the inversion
    // reached the shape.
    ScriptedShape shape({}, false);
    object_invert(&shape);
    EXPECT_TRUE(shape.inside({0, 0, 0}));
}

TEST_F(ObjectModel, LongSiblingListsAreDestroyedWithoutDeepRecursion) {
    ScriptedShape::alive = 0;
    std::unique_ptr<Object> head;
    // Each new object takes the old head as its next. Left to the owning pointers alone, freeing
    // such a chain would nest one destructor call per sibling, which 300000 of them could turn
    // into a stack overflow.
    for (int i = 0; i < 300000; ++i) {
        auto o = std::make_unique<ScriptedShape>();
        o->next = std::move(head);
        head = std::move(o);
    }
    EXPECT_EQ(ScriptedShape::alive, 300000);
    // Ownership of the whole list is handed over here, so every object must be gone when the call
    // returns.
    object_list_destroy(std::move(head));
    EXPECT_EQ(ScriptedShape::alive, 0);
}

}  // namespace zeltra
