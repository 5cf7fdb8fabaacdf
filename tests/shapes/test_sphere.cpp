/*
 * Checks how a Sphere answers rays, inside tests and normals, first as a plain sphere and then as
 * the ellipsoid that a non-uniform scale turns it into. The tests build spheres with known
 * geometry, move them in place and compare the answers with values worked out by hand. A plain
 * sphere takes its moves into center and radius, while an ellipsoid leaves those in object space
 * and keeps later moves in its transform, so many cases repeat the same question in both states.
 * The last test compares ellipsoid_hull_box with sampled surface points instead of fixed numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/sphere.h"

namespace zeltra {

using namespace test;

namespace {

// The directions in the table are unit vectors, so a depth is also the distance from the origin.
// Where a ray has two hits the far one is pushed first: from z = -5 through the unit sphere that
// is 6, then 4.
struct RayCase {
    const char* what;
    Vector3 origin, dir;
    std::vector<double> pushed;  // depths in push order
};

// Unit sphere at the origin.
const RayCase kUnitSphereRays[] = {
    {"through the centre", {0, 0, -5}, {0, 0, 1}, {6, 4}},
    {"starts inside", {0, 0, 0}, {0, 0, 1}, {1}},
    {"off-centre chord", {0, 0.6, -5}, {0, 0, 1}, {5.8, 4.2}},
    {"on the surface aimed inward", {0, 0, -1}, {0, 0, 1}, {2}},
    {"on the surface aimed outward", {0, 0, 1}, {0, 0, 1}, {}},
    {"tangent misses", {1, 0, -5}, {0, 0, 1}, {}},
    {"passes beside", {2, 0, -5}, {0, 0, 1}, {}},
    {"points away", {0, 0, 5}, {0, 0, 1}, {}},
};

// Compares hits in the order they were pushed, without sorting, so a change in push order fails
// here.
void check_rays(const Sphere& s, const RayCase* begin, const RayCase* end, HitContext& context) {
    for (const RayCase* c = begin; c != end; ++c) {
        const auto hits = all_hits(s, make_ray(c->origin, c->dir), context);
        // Must stop on a mismatch, because the loop below indexes pushed by the hit count. ASSERT
        // leaves only this helper: the remaining rays are skipped, but the calling test goes on to
        // its counter checks.
        ASSERT_EQ(hits.size(), c->pushed.size()) << c->what;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_NEAR(hits[i].depth, c->pushed[i], 1e-9) << c->what;
            expect_vec(hits[i].point, c->origin + c->dir * c->pushed[i], c->what);
            EXPECT_EQ(hits[i].object, &s);
            // A ray test records depth, point and object but leaves the normal unset.
            EXPECT_FALSE(hits[i].normal_valid);
        }
    }
}

}  // namespace

TEST(Sphere, NewSphereHasTheDefaults) {
    auto s = new_sphere();
    EXPECT_EQ(s->type(), ObjectType::SPHERE);
    EXPECT_EQ(s->kind, 0u);
    EXPECT_EQ(s->center, (Vector3{0, 0, 0}));
    EXPECT_EQ(s->radius, 1.0);
    // The default box is practically unbounded. It becomes a real one once set_geometry runs,
    // which must also refresh the cached square and inverse of the radius.
    EXPECT_EQ(s->bbox.lengths.x, 1e30);
    EXPECT_FALSE(s->is_ellipsoid());
    s->set_geometry({1, 2, 3}, 2);
    EXPECT_EQ(s->radius_sq(), 4.0);
    EXPECT_EQ(s->inv_radius(), 0.5);
    // Centre minus radius on each axis: (1-2, 2-2, 3-2). The lengths are twice the radius.
    EXPECT_EQ(s->bbox.lower_left, (Vector3{-1, 0, 1}));
    EXPECT_EQ(s->bbox.lengths, (Vector3{4, 4, 4}));
}

TEST(Sphere, RayTableAndTestCounters) {
    auto s = sphere_at({0, 0, 0}, 1);
    HitContext context(64);
    check_rays(*s, std::begin(kUnitSphereRays), std::end(kUnitSphereRays), context);
    EXPECT_EQ(context.stats.sphere_tests, 8);
    // Successes count rays that hit, not roots: the first four rays push 2 + 1 + 2 + 1 = 6 depths
    // but add only 4.
    EXPECT_EQ(context.stats.sphere_tests_succeeded, 4);
}

TEST(Sphere, RaysFromOneOriginFollowTheSphereWhenItMoves) {
    // Asking again gives the same answers: nothing of an earlier ray is kept.
    auto s = sphere_at({0, 0, 0}, 1);
    // One context serves both rounds, so its counters add up to twice those of a single pass over
    // the table.
    HitContext context(64);
    for (int round = 0; round < 2; ++round)
        check_rays(*s, std::begin(kUnitSphereRays), std::end(kUnitSphereRays), context);
    EXPECT_EQ(context.stats.sphere_tests, 16);
    EXPECT_EQ(context.stats.sphere_tests_succeeded, 8);
    // Every ray of a view starts at the same eye: after the sphere moves or grows, rays from that
    // eye must see it where it is now.
    const Vector3 eye{0, 0, -5};
    struct Step {
        const char* what;
        Vector3 move;                         // translation applied before the rays
        double scale;                         // then a uniform scale about the origin
        Vector3 aim;                          // direction of the second ray from the eye
        std::vector<double> straight, aimed;  // sorted depths along +z and along aim
    };
    const double r50 = std::sqrt(50.0);
    // The steps act on one sphere and build on each other, so their order matters. With the sphere
    // at (0, 5, 0) the aimed ray runs through its centre at distance sqrt(50), giving that depth
    // plus and minus the radius. With the sphere at the origin the same ray passes 5/sqrt(2),
    // about 3.54, from the centre and misses even at radius 2.
    const Step steps[] = {
        {"in place", {0, 0, 0}, 1, normalize(Vector3{0, 1, 1}), {4, 6}, {}},
        {"moved up by 5", {0, 5, 0}, 1, normalize(Vector3{0, 1, 1}), {}, {r50 - 1, r50 + 1}},
        {"moved back down", {0, -5, 0}, 1, {0, 0, 1}, {4, 6}, {4, 6}},
        {"grown to radius 2", {0, 0, 0}, 2, normalize(Vector3{0, 1, 1}), {3, 7}, {}},
    };
    auto moving = sphere_at({0, 0, 0}, 1);
    for (const Step& step : steps) {
        moving->translate(step.move);
        // The centre is back at the origin when this runs, so scaling about the origin changes
        // only the radius.
        if (step.scale != 1) moving->scale({step.scale, step.scale, step.scale});
        expect_depths(sorted_depths(all_hits(*moving, make_ray(eye, {0, 0, 1}), context)), step.straight,
                      step.what);
        expect_depths(sorted_depths(all_hits(*moving, make_ray(eye, step.aim), context)), step.aimed,
                      step.what);
    }
}

TEST(Sphere, RootsBeyondTheFarLimitAreDropped) {
    // The roots are 1e7 - 1 and 1e7 + 1, and the limit falls between them. The tolerance is looser
    // than elsewhere because depths of this size keep fewer digits after the point.
    auto s = sphere_at({0, 0, 1e7}, 1);
    expect_depths(sorted_depths(all_hits(*s, make_ray({0, 0, 0}, {0, 0, 1}))), {1e7 - 1}, "far root dropped",
                  1e-6);
    // Both roots lie past the limit here, so the sphere is not seen at all.
    auto far = sphere_at({0, 0, 2e7}, 1);
    EXPECT_TRUE(all_hits(*far, make_ray({0, 0, 0}, {0, 0, 1})).empty());
}

TEST(Sphere, InsideOnAndNearTheSurface) {
    struct Case {
        Vector3 point;
        bool inside, inside_inverted;
    };
    // |P|² - 1 against the 1e-8 tolerance.
    const Case cases[] = {
        {{0, 0, 0}, true, false},        {{0.5, 0, 0}, true, false},
        {{1, 0, 0}, true, false},         // on the surface: 0 < 1e-8
        {{1 + 4e-9, 0, 0}, true, false},  // 8e-9 above: still within the tolerance
        {{1 + 1e-8, 0, 0}, false, true},  // 2e-8 above
        {{0, 2, 0}, false, true},
    };
    auto s = sphere_at({0, 0, 0}, 1);
    for (const Case& c : cases) EXPECT_EQ(s->inside(c.point), c.inside) << c.point.x << "," << c.point.y;
    // Inversion swaps the answer for every point, including those within the tolerance of the
    // surface; the geometry stays as it was.
    s->invert();
    EXPECT_TRUE(s->inverted_flag());
    for (const Case& c : cases)
        EXPECT_EQ(s->inside(c.point), c.inside_inverted) << c.point.x << "," << c.point.y;
}

// The normal is the offset from the centre divided by the radius: (3,1,1) - (1,1,1) = (2,0,0),
// which gives (1,0,0).
TEST(Sphere, NormalPointsOutwardAndIgnoresInversion) {
    auto s = sphere_at({1, 1, 1}, 2);
    expect_vec(s->normal({3, 1, 1}), {1, 0, 0});
    expect_vec(s->normal({1, 1, -1}), {0, 0, -1});
    s->invert();
    expect_vec(s->normal({3, 1, 1}), {1, 0, 0});
}

TEST(Sphere, MovesRotationsAndUniformScalesKeepAPlainSphere) {
    auto s = sphere_at({1, 0, 0}, 1);
    s->translate({0, 2, 0});
    EXPECT_EQ(s->center, (Vector3{1, 2, 0}));
    EXPECT_EQ(s->bbox.lower_left, (Vector3{0, 1, -1}));
    s->rotate({0, 0, 90});  // (1,2,0) -> (-2,1,0)
    expect_vec(s->center, {-2, 1, 0});
    // The box follows from the new centre and the radius, (-2-1, 1-1, 0-1). A sphere's box does
    // not grow when it is turned.
    expect_vec(s->bbox.lower_left, {-3, 0, -1});
    s->scale({2, 2, 2});
    EXPECT_FALSE(s->is_ellipsoid());
    expect_vec(s->center, {-4, 2, 0});
    EXPECT_EQ(s->radius, 2);
    EXPECT_EQ(s->radius_sq(), 4);
    EXPECT_EQ(s->inv_radius(), 0.5);
    expect_vec(s->bbox.lower_left, {-6, 0, -2});
    expect_vec(s->bbox.lengths, {4, 4, 4});
    expect_depths(sorted_depths(all_hits(*s, make_ray({-4, 2, -10}, {0, 0, 1}))), {8, 12}, "scaled sphere");
}

// The box has to use the size of the radius without its sign. With -2 taken as it stands, the
// lower corner would be at x = -2 - (-2) = 0 and the lengths would be negative.
TEST(Sphere, NegativeUniformScaleKeepsABoxAroundTheBall) {
    auto s = sphere_at({1, 0, 0}, 1);
    s->scale({-2, -2, -2});
    expect_vec(s->center, {-2, 0, 0});
    expect_vec(s->bbox.lower_left, {-4, -2, -2});
    expect_vec(s->bbox.lengths, {4, 4, 4});
    expect_depths(sorted_depths(all_hits(*s, make_ray({-2, 0, -10}, {0, 0, 1}))), {8, 12}, "negative radius");
}

// The two scales cancel out, yet the object stays an ellipsoid and must still give the hits of the
// unit sphere through its transform.
TEST(Ellipsoid, NonUniformScaleSwitchesForGood) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({2, 2, 3});
    EXPECT_TRUE(s->is_ellipsoid());
    EXPECT_EQ(s->type(), ObjectType::ELLIPSOID);
    s->scale({0.5, 0.5, 1.0 / 3.0});  // back to a round shape, but the switch is one-way
    EXPECT_EQ(s->type(), ObjectType::ELLIPSOID);
    expect_depths(sorted_depths(all_hits(*s, make_ray({0, 0, -5}, {0, 0, 1}))), {4, 6}, "round again");
}

TEST(Ellipsoid, RaysInsideAndNormalsOfAStretchedSphere) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({2, 2, 3});  // semi-axes 2, 2, 3
    struct Case {
        const char* what;
        Vector3 origin, dir;
        std::vector<double> depths;
    };
    const Case rays[] = {
        {"along z", {0, 0, -10}, {0, 0, 1}, {7, 13}},
        {"along x", {-10, 0, 0}, {1, 0, 0}, {8, 12}},
        {"from inside", {0, 0, 0}, {0, 1, 0}, {2}},
        {"miss", {0, 2.5, -10}, {0, 0, 1}, {}},
        {"diagonal", {-10, 0, -10}, normalize(Vector3{1, 0, 1}), {}},
    };
    for (const Case& c : rays) {
        std::vector<double> want = c.depths;
        // The table leaves this case's depths empty, as they need the square root worked out here;
        // without the replacement the ray would be expected to miss.
        if (std::string(c.what) == "diagonal") {
            // x = z = t: t²/4 + t²/9 = 1 -> t = 6/sqrt(13); depth along the diagonal from (-10,0,-10).
            const double t = 6 / std::sqrt(13.0);
            // The ray passes the centre at depth 10 sqrt(2) and meets the surface t sqrt(2) before
            // and after it: about 11.79 and 16.50.
            want = {std::sqrt(2.0) * (10 - t), std::sqrt(2.0) * (10 + t)};
        }
        expect_depths(sorted_depths(all_hits(*s, make_ray(c.origin, c.dir))), want, c.what);
    }
    EXPECT_TRUE(s->inside({0, 0, 2.9}));
    EXPECT_FALSE(s->inside({0, 0, 3.1}));
    EXPECT_TRUE(s->inside({1.9, 0, 0}));
    EXPECT_FALSE(s->inside({2.1, 0, 0}));
    expect_vec(s->normal({2, 0, 0}), {1, 0, 0});
    // On x²/4 + z²/9 = 1 the normal is along (x/4, 0, z/9).
    const double a = M_PI / 5;
    const Vector3 p{2 * std::cos(a), 0, 3 * std::sin(a)};
    // Away from the axes the normal is no longer parallel to the vector from the centre. A normal
    // carried over like an ordinary direction would pass the axis check above and fail here.
    expect_vec(s->normal(p), normalize(Vector3{p.x / 4, 0, p.z / 9}));
    expect_vec(s->bbox.lower_left, {-2, -2, -3});
    expect_vec(s->bbox.lengths, {4, 4, 6});
}

TEST(Ellipsoid, LaterMovesGoThroughTheTransformAndKeepTheBox) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({1, 2, 3});
    s->rotate({0, 0, 90});  // the y semi-axis now lies along x
    s->translate({10, 0, 0});
    EXPECT_EQ(s->center, (Vector3{0, 0, 0}));  // the centre stays in object space
    // The semi-axes along world x, y and z are now 2, 1 and 3 around (10, 0, 0), so the box starts
    // at (10-2, -1, -3).
    expect_vec(s->bbox.lower_left, {8, -1, -3});
    expect_vec(s->bbox.lengths, {4, 2, 6});
    expect_depths(sorted_depths(all_hits(*s, make_ray({0, 0, 0}, {1, 0, 0}))), {8, 12}, "moved");
    EXPECT_TRUE(s->inside({11.9, 0, 0}));
    EXPECT_FALSE(s->inside({10, 1.1, 0}));
}

// The combined matrix has to apply scale, then rotation, then translation, in the same order as
// the separate calls; another order would give a different ellipsoid.
TEST(Ellipsoid, GeneralTransformMatchesTheStepsItIsMadeOf) {
    const Transform t = scale_rotate_translate({1, 2, 3}, {30, 40, 50}, {1, -2, 3});
    auto by_matrix = sphere_at({0, 0, 0}, 1);
    by_matrix->transform(t);
    auto by_steps = sphere_at({0, 0, 0}, 1);
    by_steps->scale({1, 2, 3});
    by_steps->rotate({30, 40, 50});
    by_steps->translate({1, -2, 3});
    // The last two rays are aimed by the ellipsoid's centre (1, -2, 3): one passes through it from
    // outside, the other starts there and so has a single hit ahead of it.
    const Ray rays[] = {make_ray({-10, 0, 0}, {1, 0, 0}), make_ray({1, -2, -10}, {0, 0, 1}),
                        make_ray({1, -2, 3}, normalize(Vector3{1, 1, 1}))};
    for (const Ray& r : rays) {
        const auto a = sorted_depths(all_hits(*by_matrix, r));
        const auto b = sorted_depths(all_hits(*by_steps, r));
        expect_depths(a, b, "matrix vs steps");
    }
    expect_vec(by_matrix->bbox.lower_left, by_steps->bbox.lower_left);
    expect_vec(by_matrix->bbox.lengths, by_steps->bbox.lengths);
}

TEST(Ellipsoid, CollapsedDirectionMisses) {
    auto s = sphere_at({0, 0, 0}, 1);
    Transform t;
    // A ray along z gets a zero direction in object space, which leaves no equation to solve for a
    // depth, so it must count as a miss. The ray along x is unaffected and keeps both hits.
    t.inverse[2][2] = 0;  // world z maps to nothing in object space
    s->transform(t);
    EXPECT_TRUE(all_hits(*s, make_ray({0, 0, -5}, {0, 0, 1})).empty());
    EXPECT_EQ(all_hits(*s, make_ray({-5, 0, 0}, {1, 0, 0})).size(), 2u);
}

TEST(Sphere, CopyOwnsItsOwnTransform) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({1, 1, 2});
    s->invert();
    auto copy = object_copy(s.get());
    auto* c = static_cast<Sphere*>(copy.get());
    EXPECT_EQ(c->type(), ObjectType::ELLIPSOID);
    EXPECT_TRUE(c->inverted);
    // Moves only the original. If the copy shared its transform, the ray along z would miss the
    // copy too, instead of finding its semi-axis of 2 at depths 5 - 2 and 5 + 2.
    s->translate({100, 0, 0});
    expect_depths(sorted_depths(all_hits(*c, make_ray({0, 0, -5}, {0, 0, 1}))), {3, 7}, "copy stays");
}

}  // namespace zeltra

namespace zeltra {
namespace {

// The box around an ellipsoid holds every point of its surface and is the smallest that does:
// on each side some point of the surface comes as near to it as the sampling allows.
TEST(EllipsoidHullBox, HoldsTheSurfaceAndTouchesItOnEverySide) {
    struct EllipsoidCase {
        const char* what;
        Vector3 centre, scale, degrees, move;
        double radius;
    };
    const EllipsoidCase cases[] = {
        {"stretched along x", {0, 0, 0}, {3, 1, 1}, {0, 0, 0}, {0, 0, 0}, 1},
        {"stretched and turned", {1, -2, 0.5}, {4, 0.5, 1.5}, {30, 45, 10}, {2, 3, -1}, 0.7},
        {"flattened, turned and far away", {0, 0, 0}, {1, 0.05, 2}, {-60, 15, 80}, {1000, -40, 7}, 2},
    };
    for (const EllipsoidCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = sphere_at(c.centre, c.radius);
        e->scale(c.scale);
        e->rotate(c.degrees);
        e->translate(c.move);
        // The sampling below sends object-space points through e->trans, which describes the moves
        // only if the non-uniform scale has made this an ellipsoid.
        ASSERT_TRUE(e->is_ellipsoid());
        const BoundingBox hull = ellipsoid_hull_box(*e);
        const Vector3 high = hull.lower_left + hull.lengths;
        Vector3 seen_low{1e30, 1e30, 1e30}, seen_high{-1e30, -1e30, -1e30};
        for (int a = 0; a < 180; ++a) {
            for (int b = 0; b <= 90; ++b) {
                // Steps of two degrees both ways. phi includes both poles, while theta stops short
                // of the full turn because that would repeat its first value.
                const double theta = 2 * M_PI * a / 180, phi = M_PI * b / 90;
                const Vector3 u{std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta),
                                std::cos(phi)};
                // Scaling the unit vector by the radius gives a surface point in object space; the
                // matrix then takes it to world space, where the box lies.
                const Vector3 p = point_times(e->center + e->radius * u, e->trans->matrix);
                seen_low = {std::min(seen_low.x, p.x), std::min(seen_low.y, p.y), std::min(seen_low.z, p.z)};
                seen_high = {std::max(seen_high.x, p.x), std::max(seen_high.y, p.y),
                             std::max(seen_high.z, p.z)};
            }
        }
        // The rounding allowance grows with the distance from the origin: about 2e-6 for the case
        // moved by 1000 along x.
        const double e9 = 1e-9 * (1 + std::fabs(hull.lower_left.x) + std::fabs(high.x));
        for (int k = 0; k < 3; ++k) {
            const auto at = [k](const Vector3& v) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
            EXPECT_GE(at(seen_low), at(hull.lower_left) - e9) << k;
            EXPECT_LE(at(seen_high), at(high) + e9) << k;
            // A sampled point within a thousandth of the size of each side.
            const double size = at(hull.lengths);
            // The nearest sample is at most about 1.4 degrees from the true extreme point. The gap
            // is then near (1 - cos 1.4°) / 2, or 1.5e-4 of the side, well within the limit, so a
            // larger gap means the box is too loose.
            EXPECT_LT(at(seen_low) - at(hull.lower_left), 1e-3 * size) << k;
            EXPECT_LT(at(high) - at(seen_high), 1e-3 * size) << k;
        }
        // The hull box may not be larger than the box the object keeps through its moves; the
        // factor only absorbs rounding when the two are equal.
        EXPECT_LE(box_volume(hull), box_volume(e->bbox) * (1 + 1e-12));
    }
}

}  // namespace
}  // namespace zeltra
