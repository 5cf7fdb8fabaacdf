/*
 * Checks the plane shape: where rays meet it, which side counts as inside, and how moves,
 * inversion, bounding and copying affect it. A plane is a unit normal n and an offset, with the
 * surface where dot(n, p) + offset = 0 and the inside where that sum is negative. Expected values
 * are mostly worked out by hand from this equation, while the transform tests compare two routes
 * to the same result. Moves and inversion change the plane in place, so the order of calls within
 * a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/plane.h"

namespace zeltra {

using namespace test;

namespace {

// Only the normal is normalised; the offset is taken as given and must already fit the unit
// normal. The plane x + y + z = 1 therefore needs offset -1/sqrt(3), not -1.
std::unique_ptr<Plane> plane_of(const Vector3& n, double offset) {
    auto p = new_plane();
    p->plane_normal = normalize(n);
    p->offset = offset;
    return p;
}

// Compares the representation, not just the surface: negating both normal and offset describes the
// same points but swaps the sides, and fails here.
void expect_same_plane(const Plane& a, const Plane& b, const char* what) {
    expect_vec(a.plane_normal, b.plane_normal, what, 1e-12);
    EXPECT_NEAR(a.offset, b.offset, 1e-12) << what;
}

}  // namespace

// With normal (0, 1, 0) and offset 0, the inside is y <= 0.
TEST(Plane, NewPlaneIsTheLowerHalfSpaceOfY) {
    auto p = new_plane();
    EXPECT_EQ(p->type(), ObjectType::PLANE);
    EXPECT_EQ(p->plane_normal, (Vector3{0, 1, 0}));
    EXPECT_EQ(p->offset, 0.0);
    EXPECT_EQ(p->bbox.lengths.y, 1e30);
    EXPECT_FALSE(is_inverted(*p));
}

TEST(Plane, RayTable) {
    struct Case {
        const char* what;
        Vector3 origin, dir;
        std::vector<double> depths;
    };
    // Plane y = 2 (normal (0,1,0), offset -2).
    const Case cases[] = {
        {"straight down", {0, 7, 0}, {0, -1, 0}, {5}},
        {"from below, up", {1, -1, 1}, {0, 1, 0}, {3}},
        {"slanted", {0, 0, 0}, normalize(Vector3{1, 1, 0}), {2 * std::sqrt(2.0)}},
        {"away", {0, 7, 0}, {0, 1, 0}, {}},
        {"parallel", {0, 7, 0}, {1, 0, 0}, {}},
        {"n.D = 5e-9 is parallel", {0, 7, 0}, {1, -5e-9, 0}, {}},
        {"n.D = 1e-8 is not", {0, 2 - 1e-9, 0}, {1, 1e-8, 0}, {0.1}},
        {"starts on the plane", {0, 2, 0}, {0, -1, 0}, {}},
        {"beyond 1e7", {0, 2e7, 0}, {0, -1, 0}, {}},
    };
    // For the 1e-8 row the ray starts 1e-9 below the plane and climbs 1e-8 per unit, giving depth
    // 1e-9 / 1e-8 = 0.1. That division also magnifies the rounding in 2 - 1e-9, so the depths need
    // a looser tolerance than the points.
    auto p = plane_of({0, 1, 0}, -2);
    HitContext context(64);
    for (const Case& c : cases) {
        const auto hits = all_hits(*p, make_ray(c.origin, c.dir), context);
        expect_depths(sorted_depths(hits), c.depths, c.what, 1e-6);
        for (const auto& h : hits) {
            EXPECT_NEAR(h.point.y, 2.0, 1e-9) << c.what;
            EXPECT_EQ(h.object, p.get());
        }
    }
    // The context is shared by all nine rows, so its counters add up. Only the four rows with a
    // depth count as succeeded; a crossing dropped for being too near or too far does not.
    EXPECT_EQ(context.stats.plane_tests, 9);
    EXPECT_EQ(context.stats.plane_tests_succeeded, 4);
}

// The eye stays put while the plane moves, so an answer remembered for that origin would show up
// as an old depth, such as 5 instead of 4 after the first move.
TEST(Plane, RaysFromOneOriginFollowThePlaneWhenItMoves) {
    // Rays from one eye in several directions, before and after each move of the plane.
    const Vector3 eye{0, 7, 0};
    const Vector3 down{0, -1, 0};
    const Vector3 slanted = normalize(Vector3{0, -1, 1});
    struct Step {
        const char* what;
        Vector3 move;
        double height;  // of the plane after the move
    };
    const Step steps[] = {
        {"y = 2", {0, 0, 0}, 2},
        {"moved up to y = 3", {0, 1, 0}, 3},
        {"moved sideways: still y = 3", {4, 0, -2}, 3},
        {"moved above the eye to y = 9", {0, 6, 0}, 9},
    };
    auto p = plane_of({0, 1, 0}, -2);
    for (const Step& step : steps) {
        // Moves accumulate on the one plane, so the heights run 2, 3, 3, 9 and the drops from the
        // eye 5, 4, 4, -2. The slanted ray falls 1/sqrt(2) per unit of length, hence depth drop *
        // sqrt(2).
        p->translate(step.move);
        const double drop = eye.y - step.height;
        const std::vector<double> want_down = drop > 0 ? std::vector<double>{drop} : std::vector<double>{};
        const std::vector<double> want_slanted =
            drop > 0 ? std::vector<double>{drop * std::sqrt(2.0)} : std::vector<double>{};
        expect_depths(sorted_depths(all_hits(*p, make_ray(eye, down))), want_down, step.what);
        expect_depths(sorted_depths(all_hits(*p, make_ray(eye, slanted))), want_slanted, step.what);
        // Looking up meets a plane above the eye only.
        const std::vector<double> want_up = drop < 0 ? std::vector<double>{-drop} : std::vector<double>{};
        expect_depths(sorted_depths(all_hits(*p, make_ray(eye, {0, 1, 0}))), want_up, step.what);
    }
}

TEST(Plane, InsideIsTheSideAwayFromTheNormalWithSurfacePointsIn) {
    struct Case {
        double y;
        bool inside, inside_inverted;
    };
    const Case cases[] = {
        {2, true, true},         // on the surface counts for both sides
        {2 + 5e-9, true, true},  // within the margin of either side
        {2 + 2e-8, false, true}, {2 - 5e-9, true, true}, {2 - 2e-8, true, false},
        {-10, true, false},      {10, false, true},
    };
    auto p = plane_of({0, 1, 0}, -2);
    for (const Case& c : cases) EXPECT_EQ(p->inside({3, c.y, -4}), c.inside) << c.y;
    // Inverting turns the normal round instead of setting a flag, which is why is_inverted stays
    // false below.
    p->invert();
    expect_vec(p->normal({0, 2, 0}), {0, -1, 0});
    for (const Case& c : cases) EXPECT_EQ(p->inside({3, c.y, -4}), c.inside_inverted) << c.y;
    EXPECT_FALSE(is_inverted(*p));
}

// The steps build on each other: y = 4 is scaled to y = 8, then lifted to y = 11, where the x and
// z parts of the move only slide the plane along itself. The quarter turn takes +y to -x, so -x -
// 11 = 0 and the origin, at -11, is inside.
TEST(Plane, TranslateRotateAndScaleMoveTheSurface) {
    auto p = plane_of({0, 1, 0}, -4);
    p->scale({1, 2, 1});
    expect_vec(p->plane_normal, {0, 1, 0});
    EXPECT_DOUBLE_EQ(p->offset, -8);
    p->translate({5, 3, 5});
    EXPECT_DOUBLE_EQ(p->offset, -11);
    p->rotate({0, 0, 90});
    expect_vec(p->plane_normal, {-1, 0, 0});
    EXPECT_DOUBLE_EQ(p->offset, -11);  // now x = -11
    EXPECT_TRUE(p->inside({0, 0, 0}));
    EXPECT_FALSE(p->inside({-12, 0, 0}));
}

// Each operation is applied directly to one plane and as a matrix to an equal one. The tilted
// normal makes every component of the argument matter.
TEST(Plane, EveryOperationAgreesWithTheGeneralTransform) {
    struct Op {
        const char* what;
        int kind;  // 0 translate, 1 rotate, 2 scale
        Vector3 arg;
    };
    const Op ops[] = {
        {"translate", 0, {1, -2, 3}},
        {"rotate", 1, {30, -45, 60}},
        {"scale", 2, {2, 0.5, 3}},
        {"negative scale", 2, {-1, 2, 1}},
    };
    for (const Op& op : ops) {
        auto a = plane_of({1, 2, -0.5}, 1.5);
        auto b = plane_of({1, 2, -0.5}, 1.5);
        Transform t;
        switch (op.kind) {
            case 0:
                a->translate(op.arg);
                make_translate_transform(t, op.arg);
                break;
            case 1:
                a->rotate(op.arg);
                make_rotate_transform(t, op.arg);
                break;
            default:
                a->scale(op.arg);
                make_scale_transform(t, op.arg);
                break;
        }
        b->transform(t);
        expect_same_plane(*a, *b, op.what);
    }
}

TEST(Plane, ShearingTransformMapsSurfaceAndSidesAlong) {
    Transform t;
    t.matrix = Matrix4{{{1, 0.5, 0, 0}, {0.2, 1, 0.3, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}};
    // The matrix is written by hand, so its inverse has to be computed before the transform is
    // used.
    MInvers(t.inverse, t.matrix);
    // The plane x + y + z = 1.
    auto p = plane_of({1, 1, 1}, -1 / std::sqrt(3.0));
    // An untransformed twin supplies the expected side of each point before it is mapped.
    auto before = plane_of({1, 1, 1}, -1 / std::sqrt(3.0));
    p->transform(t);
    // The normal must come out at unit length again, since a shear does not preserve lengths.
    EXPECT_NEAR(length(p->plane_normal), 1.0, 1e-12);
    const Vector3 samples[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, -1, -1}, {0.5, 0.25, 0.25}};
    for (const Vector3& s : samples) {
        Vector3 image;
        xform_point(image, s, t);
        EXPECT_NEAR(dot(p->plane_normal, image) + p->offset, 0.0, 1e-12);
    }
    // The coordinate sums are 0, 15, -2 and 3, so the points lie on alternating sides of x + y + z
    // = 1.
    const Vector3 sides[] = {{0, 0, 0}, {5, 5, 5}, {-3, 1, 0}, {2, 2, -1}};
    for (const Vector3& s : sides) {
        Vector3 image;
        xform_point(image, s, t);
        EXPECT_EQ(p->inside(image), before->inside(s));
    }
}

TEST(Plane, BoxOfTheHalfSpace) {
    struct Case {
        Vector3 normal;
        double offset;
        Vector3 lower, upper;
    };
    // Half of the 1e30 box length, standing for no limit in that direction. Only a normal along an
    // axis gives a finite bound: normal (0, -1, 0) with offset 3 means -y + 3 <= 0, so the lower y
    // is 3.
    const double U = 5e29;
    const Case cases[] = {
        {{0, -1, 0}, 3, {-U, 3, -U}, {U, U, U}},    // y >= 3
        {{0, 1, 0}, -2, {-U, -U, -U}, {U, 2, U}},   // y <= 2
        {{-1, 0, 0}, -4, {-4, -U, -U}, {U, U, U}},  // x >= -4
        {{0, 0, 1}, 0, {-U, -U, -U}, {U, U, 0}},    // z <= 0
        {{1, 1, 0}, 0, {-U, -U, -U}, {U, U, U}},    // slanted: unbounded
    };
    for (const Case& c : cases) {
        auto p = plane_of(c.normal, c.offset);
        Vector3 lo, hi;
        plane_box(*p, lo, hi);
        EXPECT_EQ(lo, c.lower);
        EXPECT_EQ(hi, c.upper);
    }
}

TEST(Plane, CopyKeepsEveryField) {
    auto p = plane_of({0, 0, 1}, 2);
    auto copy = object_copy(p.get());
    auto* c = static_cast<Plane*>(copy.get());
    EXPECT_EQ(c->plane_normal, p->plane_normal);
    EXPECT_EQ(c->offset, 2);
    // Moving the original one unit along its normal takes its offset from 2 to 1; the copy must
    // still hold 2.
    p->translate({0, 0, 1});
    EXPECT_EQ(c->offset, 2);
}

}  // namespace zeltra
