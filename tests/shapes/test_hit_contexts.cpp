// One scene object answered for two hit contexts at once: each context's counters count only the
// tests made with it, and its stacks hold only its own hits and come from its own pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/stats.h"
#include "geometry/istack.h"
#include "shape_support.h"
#include "shapes/box.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {

using namespace test;

namespace {

struct ShapeCase {
    const char* what;
    std::function<std::unique_ptr<Object>()> make;
    long Stats::*tests;
    long Stats::*succeeded;
    // Context A is given rays that all hit the shape, context B rays that all miss it.
    std::vector<Ray> hitting, missing;
};

std::vector<ShapeCase> shape_cases() {
    const Ray down_z = make_ray({0.25, 0.25, -5}, {0, 0, 1});
    const Ray slanted = make_ray({-3, 0.1, -3}, normalize(Vector3{1, 0, 1}));
    const Ray beside = make_ray({5, 5, -5}, {0, 0, 1});
    const Ray away = make_ray({0.25, 0.25, -5}, {0, 0, -1});
    return {
        {"sphere",
         [] {
             return sphere_at({0, 0, 0}, 1);
         },
         &Stats::sphere_tests,
         &Stats::sphere_tests_succeeded,
         {down_z, slanted},
         {beside, away, make_ray({0, 3, 0}, {1, 0, 0})}},
        {"box",
         [] {
             return create_box({-1, -1, -1}, {1, 1, 1});
         },
         &Stats::box_tests,
         &Stats::box_tests_succeeded,
         {down_z, slanted, make_ray({0, 0, 0}, {0, 1, 0})},
         {beside, away}},
        {"triangle",
         [] {
             return create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
         },
         &Stats::triangle_tests,
         &Stats::triangle_tests_succeeded,
         {down_z},
         {beside, away, make_ray({0.8, 0.8, -5}, {0, 0, 1})}},
        {"disc",
         [] {
             return create_disc({0, 0, 0}, {0, 0, 1}, 1);
         },
         &Stats::disc_tests,
         &Stats::disc_tests_succeeded,
         {down_z, slanted},
         {beside, away}},
        {"quadric",
         [] {
             return create_quadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1);
         },
         &Stats::quadric_tests,
         &Stats::quadric_tests_succeeded,
         {down_z, slanted},
         {beside, away}},
        {"plane",
         [] {
             auto p = new_plane();
             p->plane_normal = {0, 0, 1};
             return p;
         },
         &Stats::plane_tests,
         &Stats::plane_tests_succeeded,
         {down_z, slanted},
         {away, make_ray({0, 0, 3}, {1, 0, 0})}},
    };
}

// Three unit spheres along the x axis at x = 0, 3 and 6: six hits for a ray along the axis.
std::unique_ptr<Csg> row_of_spheres() {
    auto row = new_union();
    for (int i = 0; i < 3; ++i) row->add_member(sphere_at({3.0 * i, 0, 0}, 1));
    compute_csg_bbox(*row);
    return row;
}

const Ray kAlongX = make_ray({-5, 0, 0}, {1, 0, 0});

}  // namespace

TEST(HitContexts, EachContextCountsOnlyTheTestsMadeWithIt) {
    for (const ShapeCase& c : shape_cases()) {
        SCOPED_TRACE(c.what);
        const auto shape = c.make();
        HitContext a(64), b(64);
        // Interleaved, so that a count written to the wrong context shows in both.
        const std::size_t rounds = std::max(c.hitting.size(), c.missing.size());
        for (std::size_t i = 0; i < rounds; ++i) {
            if (i < c.hitting.size()) {
                EXPECT_FALSE(all_hits(*shape, c.hitting[i], a).empty()) << "hitting #" << i;
            }
            if (i < c.missing.size()) {
                EXPECT_TRUE(all_hits(*shape, c.missing[i], b).empty()) << "missing #" << i;
            }
        }
        EXPECT_EQ(a.stats.*c.tests, static_cast<long>(c.hitting.size()));
        EXPECT_EQ(a.stats.*c.succeeded, static_cast<long>(c.hitting.size()));
        EXPECT_EQ(b.stats.*c.tests, static_cast<long>(c.missing.size()));
        EXPECT_EQ(b.stats.*c.succeeded, 0);
        // And nothing else was counted in either.
        Stats want_a, want_b;
        want_a.*c.tests = want_a.*c.succeeded = static_cast<long>(c.hitting.size());
        want_b.*c.tests = static_cast<long>(c.missing.size());
        EXPECT_TRUE(a.stats == want_a);
        EXPECT_TRUE(b.stats == want_b);
    }
}

TEST(HitContexts, StacksHoldOnlyTheirOwnHitsAndOverflowIntoTheirOwnCounters) {
    const auto row = row_of_spheres();
    // A keeps at most two hits a stack, B all of them.
    HitContext a(3), b(64);
    OpenStack in_a(a.stacks);
    EXPECT_TRUE(row->intersect_all(kAlongX, *in_a, a));
    ASSERT_EQ(in_a->top, 2);
    const std::vector<Intersection> kept(in_a->entries.begin(), in_a->entries.begin() + 2);

    // While A's stack is still open and full, B answers a different ray on a stack of its own.
    const Ray offset = make_ray({-5, 0.6, 0}, {1, 0, 0});
    OpenStack in_b(b.stacks);
    EXPECT_NE(&*in_b, &*in_a);
    EXPECT_TRUE(row->intersect_all(offset, *in_b, b));
    EXPECT_EQ(in_b->top, 6);
    for (int i = 0; i < in_b->top; ++i) EXPECT_NEAR(in_b->entries[i].point.y, 0.6, 1e-12) << i;

    // A's stack is untouched by B's work, and each context counted its own pushes and tests.
    ASSERT_EQ(in_a->top, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(in_a->entries[i].depth, kept[i].depth) << i;
        EXPECT_EQ(in_a->entries[i].point.y, 0.0) << i;
    }
    EXPECT_EQ(a.stats.istack_overflows, 4);
    EXPECT_EQ(b.stats.istack_overflows, 0);
    EXPECT_EQ(a.stats.sphere_tests, 3);
    EXPECT_EQ(b.stats.sphere_tests, 3);
    EXPECT_EQ(a.stats.sphere_tests_succeeded, 3);
    EXPECT_EQ(b.stats.sphere_tests_succeeded, 3);
}

TEST(HitContexts, NestedCsgTakesItsSecondStackFromTheContextsOwnPool) {
    // An intersection inside a union filters its members' hits on a stack of its own.
    auto nested = new_union();
    auto lens = new_intersection();
    lens->add_member(sphere_at({-0.5, 0, 0}, 1));
    lens->add_member(sphere_at({0.5, 0, 0}, 1));
    compute_csg_bbox(*lens);
    nested->add_member(std::move(lens));
    nested->add_member(sphere_at({10, 0, 0}, 1));
    compute_csg_bbox(*nested);

    HitContext a(64), b(64);
    expect_depths(sorted_depths(all_hits(*nested, kAlongX, a)), {4.5, 5.5, 14, 16}, "first context");
    EXPECT_EQ(a.stacks.stacks_allocated(), 2u);
    EXPECT_EQ(b.stacks.stacks_allocated(), 0u);
    // A single sphere needs no stack beyond the caller's.
    all_hits(*sphere_at({0, 0, 0}, 1), kAlongX, b);
    EXPECT_EQ(b.stacks.stacks_allocated(), 1u);
    expect_depths(sorted_depths(all_hits(*nested, kAlongX, b)), {4.5, 5.5, 14, 16}, "second context");
    EXPECT_EQ(b.stacks.stacks_allocated(), 2u);
    EXPECT_EQ(a.stacks.stacks_allocated(), 2u);
    EXPECT_EQ(a.stats.sphere_tests, 3);
    EXPECT_EQ(b.stats.sphere_tests, 4);
}

TEST(HitContexts, TwoThreadsShareOneSceneAndKeepTheirCountsApart) {
    // The same shapes tested from two threads at once, each with its own context and its own
    // rays: each thread sees the hits a lone test sees, and its counts are exactly its own.
    const auto cases = shape_cases();
    std::vector<std::unique_ptr<Object>> shapes;
    for (const ShapeCase& c : cases) shapes.push_back(c.make());
    const auto row = row_of_spheres();

    struct Worker {
        bool hitting;  // which rays of the table the thread is given
        int rounds;
        std::unique_ptr<HitContext> context = std::make_unique<HitContext>(64);
        long wrong_answers = 0;
        long row_hits = 0;
    };
    std::vector<Worker> workers;
    workers.push_back({true, 2000});
    workers.push_back({false, 3000});

    auto run = [&](Worker& w) {
        for (int r = 0; r < w.rounds; ++r) {
            for (std::size_t s = 0; s < cases.size(); ++s)
                for (const Ray& ray : w.hitting ? cases[s].hitting : cases[s].missing) {
                    Ray own = ray;
                    const bool hit = !all_hits(*shapes[s], own, *w.context).empty();
                    if (hit != w.hitting) ++w.wrong_answers;
                }
            w.row_hits += static_cast<long>(
                all_hits(*row, w.hitting ? kAlongX : make_ray({-5, 5, 0}, {1, 0, 0}), *w.context).size());
        }
    };
    std::thread first(run, std::ref(workers[0]));
    std::thread second(run, std::ref(workers[1]));
    first.join();
    second.join();

    for (const Worker& w : workers) {
        SCOPED_TRACE(w.hitting ? "hitting thread" : "missing thread");
        EXPECT_EQ(w.wrong_answers, 0);
        EXPECT_EQ(w.row_hits, w.hitting ? 6L * w.rounds : 0L);
        for (const ShapeCase& c : cases) {
            SCOPED_TRACE(c.what);
            const long rays = static_cast<long>((w.hitting ? c.hitting : c.missing).size());
            // The row of spheres adds its three sphere tests per round.
            const long extra = c.tests == &Stats::sphere_tests ? 3 : 0;
            EXPECT_EQ(w.context->stats.*c.tests, (rays + extra) * w.rounds);
            EXPECT_EQ(w.context->stats.*c.succeeded,
                      ((w.hitting ? rays : 0) + (w.hitting ? extra : 0)) * w.rounds);
        }
    }
}

}  // namespace zeltra
