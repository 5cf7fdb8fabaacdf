// The searches' direct tests of spheres, triangles, planes and cones give the nearest hit that
// the object's own operations give, counted alike, and objects whose operations add something
// (a transform, bounds, clips, a kind without a direct test) are left to them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/direct_test.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "scene_support.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/triangle.h"

namespace zeltra::test {
namespace {

// Owns its object, so a case can only be moved: the list grows by push_back, since an initializer
// list would have to copy.
struct ShapeCase {
    std::string name;
    std::unique_ptr<Object> object;
    // The kind direct_test_of must report; OPERATIONS means the object has to go through its own
    // operations.
    DirectTest expected;
};

std::vector<ShapeCase> shapes() {
    std::vector<ShapeCase> cases;
    cases.push_back({"sphere", sphere_at({0.5, -0.25, 1}, 1.5), DirectTest::SPHERE});
    auto moved = sphere_at({0, 0, 0}, 1.0);
    // A translation alone must leave the sphere eligible for the direct test, unlike the uneven
    // scale below.
    moved->translate({1, 2, -1});
    cases.push_back({"translated sphere", std::move(moved), DirectTest::SPHERE});
    auto ellipsoid = sphere_at({0, 0, 0}, 1.0);
    ellipsoid->scale({1.0, 0.5, 2.0});
    cases.push_back({"ellipsoid", std::move(ellipsoid), DirectTest::OPERATIONS});
    auto clipped = sphere_at({0, 0, 0}, 2.0);
    // The box reaches past the radius of 2 on every side but the top, so only the part above y =
    // 0.5 is cut off.
    clipped->set_clip(create_box({-3, -3, -3}, {3, 0.5, 3}));
    cases.push_back({"clipped sphere", std::move(clipped), DirectTest::OPERATIONS});
    auto bounded = sphere_at({0, 0, 0}, 2.0);
    bounded->bound = create_box({-1, -1, -1}, {1, 1, 1});
    cases.push_back({"bounded sphere", std::move(bounded), DirectTest::OPERATIONS});
    cases.push_back(
        {"triangle", create_triangle({-2, 0, -1}, {2, 0.5, -1}, {0, 1, 2}), DirectTest::TRIANGLE});
    cases.push_back(
        {"smooth triangle",
         create_smooth_triangle({-2, -1, 0}, {0, 0, 1}, {2, -1, 0.5}, {0.2, 0, 1}, {0, 2, 0}, {0, 0.3, 1}),
         DirectTest::TRIANGLE});
    auto plane = new_plane();
    // The tilted vector is about 1.06 long, so it is scaled to unit length before it is stored as
    // the normal.
    plane->plane_normal = normalize(Vector3{0.2, 1, -0.3});
    plane->offset = 0.5;
    cases.push_back({"plane", std::move(plane), DirectTest::PLANE});
    cases.push_back({"cone", create_cone({0, -1, 0}, 1.5, {0.5, 2, 0.3}, 0.4, false), DirectTest::CONE});
    cases.push_back({"open cone", create_cone({0, -1, 0}, 1.5, {0.5, 2, 0.3}, 0.4, true), DirectTest::CONE});
    cases.push_back({"cylinder", create_cylinder({-1, 0, 0}, {1, 1, 1}, 0.8, false), DirectTest::CONE});
    cases.push_back({"box", create_box({-1, -1, -1}, {1, 2, 1}), DirectTest::OPERATIONS});
    return cases;
}

// Rays from all around towards points near the origin, where the shapes are, and some from
// inside them.
std::vector<Ray> rays_at_the_shapes() {
    // The fixed seed makes every call return the same rays, so each shape meets the same set.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> far(-6.0, 6.0), near(-1.5, 1.5);
    std::vector<Ray> rays;
    for (int i = 0; i < 4000; ++i) {
        // Every eighth origin, 500 of the 4000, is drawn from the near range. Braces fix the order
        // of the draws from left to right.
        const Vector3 origin =
            i % 8 == 0 ? Vector3{near(rng), near(rng), near(rng)} : Vector3{far(rng), far(rng), far(rng)};
        const Vector3 target{near(rng), near(rng), near(rng)};
        // A target almost on the origin gives no usable direction to normalize.
        if (length(target - origin) < 1e-3) continue;
        rays.push_back(make_ray(origin, normalize(target - origin)));
    }
    return rays;
}

TEST(DirectTest, GivesTheNearestHitOfTheObjectsOwnOperationsCountedAlike) {
    for (const ShapeCase& c : shapes()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(direct_test_of(*c.object), c.expected);
        // These kinds have no direct test to compare; only their classification is checked.
        if (c.expected == DirectTest::OPERATIONS) continue;
        // Separate contexts, kept over all rays of a shape, let the two sets of counts add up
        // independently.
        HitContext direct(64), own(64);
        int hits = 0;
        for (const Ray& ray : rays_at_the_shapes()) {
            double depth = 0.0;
            const bool found = direct_nearest_hit(c.expected, *c.object, ray, depth, direct.stats);
            Intersection hit;
            // Runs on misses too, so that both sides count the same rays.
            ASSERT_EQ(found, object_nearest_hit(hit, *c.object, ray, own));
            if (!found) continue;
            ++hits;
            // Exact equality, without a tolerance: both ways must compute the same depth to the
            // last bit.
            ASSERT_EQ(depth, hit.depth);
        }
        // Guards against agreement that comes merely from rays missing the shape.
        EXPECT_GT(hits, 400);
        EXPECT_EQ(direct.stats, own.stats);
    }
}

}  // namespace
}  // namespace zeltra::test
