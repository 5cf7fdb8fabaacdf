#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/cone.h"

namespace zeltra {

using namespace test;

namespace {

const double kRoot2 = std::sqrt(2.0);

// Radius 2 at z = 0 narrowing to radius 1 at z = 4; its apex would be at z = 8.
std::unique_ptr<Cone> frustum(bool open = false) {
    return create_cone({0, 0, 0}, 2, {0, 0, 4}, 1, open);
}
// Radius 1 from z = 0 to z = 1: its frame is the canonical one.
std::unique_ptr<Cone> unit_cylinder(bool open = false) {
    return create_cylinder({0, 0, 1}, {0, 0, 0}, 1, open);
}

struct RayCase {
    const char* what;
    Vector3 origin, dir;
    std::vector<double> pushed;  // depths in push order
};

void check_rays(const Cone& cone, const std::vector<RayCase>& cases, const char* shape) {
    for (const RayCase& c : cases) {
        const auto got = all_hits(cone, make_ray(c.origin, c.dir));
        ASSERT_EQ(got.size(), c.pushed.size()) << shape << ": " << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].depth, c.pushed[i], 1e-9) << shape << ": " << c.what;
            expect_vec(got[i].point, c.origin + c.dir * c.pushed[i], c.what, 1e-9);
        }
    }
}

}  // namespace

TEST(Cone, NewRecordsHaveTheCanonicalShape) {
    auto cone = new_cone();
    EXPECT_EQ(cone->type(), ObjectType::CONE);
    EXPECT_FALSE(cone->is_cylinder);
    EXPECT_TRUE(cone->closed);
    EXPECT_EQ(cone->end1_radius, 1.0);
    EXPECT_EQ(cone->end2_radius, 0.0);
    EXPECT_EQ(cone->bbox.lower_left, (Vector3{-1, -1, 0}));
    EXPECT_EQ(cone->bbox.lengths, (Vector3{2, 2, 1}));
    auto cyl = new_cylinder();
    EXPECT_EQ(cyl->type(), ObjectType::CONE);
    EXPECT_TRUE(cyl->is_cylinder);
    EXPECT_EQ(cyl->end2_radius, 1.0);
}

TEST(Cone, SetupPutsTheWideEndFirstAndFindsTheApex) {
    auto a = frustum();
    auto b = create_cone({0, 0, 4}, 1, {0, 0, 0}, 2, false);  // narrow end written first
    for (Cone* c : {a.get(), b.get()}) {
        EXPECT_FALSE(c->is_cylinder);
        EXPECT_EQ(c->end1, (Vector3{0, 0, 0}));
        EXPECT_EQ(c->end1_radius, 2.0);
        EXPECT_EQ(c->end2_radius, 1.0);
        EXPECT_NEAR(c->small_z, 0.5, 1e-12);
        // The canonical apex maps to z = 8, the wide end to the base.
        Vector3 apex, rim;
        xform_point(apex, {0, 0, 0}, c->trans);
        xform_point(rim, {1, 0, 1}, c->trans);
        expect_vec(apex, {0, 0, 8}, "apex", 1e-12);
        EXPECT_NEAR(rim.z, 0, 1e-12);
        EXPECT_NEAR(std::hypot(rim.x, rim.y), 2, 1e-12);
        // The box is the canonical frame's, which reaches up to the apex.
        expect_vec(c->bbox.lower_left, {-2, -2, 0}, "box", 1e-9);
        expect_vec(c->bbox.lengths, {4, 4, 8}, "box", 1e-9);
    }
    // The order of the ends changes nothing a ray or a point can see.
    for (const Vector3& p :
         {Vector3{1.4, 0, 2}, Vector3{1.6, 0, 2}, Vector3{0, 1.9, 0.1}, Vector3{0, 0, 4.1}}) {
        EXPECT_EQ(a->inside(p), b->inside(p)) << p.x << "," << p.y << "," << p.z;
    }
    expect_vec(a->normal({1.5, 0, 2}), b->normal({1.5, 0, 2}), "side normal", 1e-12);
}

TEST(Cone, NearlyEqualRadiiMakeACylinderOnlyWhenTheFirstIsNotSmaller) {
    auto c = create_cone({0, 0, 0}, 1 + 5e-6, {0, 0, 2}, 1, false);
    EXPECT_TRUE(c->is_cylinder);
    EXPECT_EQ(c->small_z, 0.0);
    expect_depths(sorted_depths(all_hits(*c, make_ray({-5, 0, 1}, {1, 0, 0}))), {4 - 5e-6, 6 + 5e-6},
                  "cylinder", 1e-9);
    // First radius the smaller by less than 1e-5: the ends are exchanged and it stays a cone,
    // with its apex very far away.
    auto d = create_cone({0, 0, 0}, 1, {0, 0, 2}, 1 + 5e-6, false);
    EXPECT_FALSE(d->is_cylinder);
    EXPECT_EQ(d->end1, (Vector3{0, 0, 2}));
    EXPECT_GT(d->small_z, 0.99999);
    expect_depths(sorted_depths(all_hits(*d, make_ray({-5, 0, 1}, {1, 0, 0}))), {4, 6}, "long cone", 1e-5);
}

TEST(Cone, RayTableOfAClosedAndAnOpenFrustum) {
    const std::vector<RayCase> closed = {
        // Along the axis: the wide cap at z = 0, then the narrow cap at z = 4.
        {"along the axis", {0, 0, -5}, {0, 0, 1}, {5, 9}},
        {"along the axis, from inside", {0, 0, 2}, {0, 0, 1}, {2}},
        // In through the side at (1.8, 0, 0.8), out through the wide cap at (1, 0, 0): the side
        // depth is pushed first.
        {"side then cap", {3, 0, 2}, normalize(Vector3{-1, 0, -1}), {1.2 * kRoot2, 2 * kRoot2}},
        // In through the wide cap at (1, 0, 0), out through the side: the side, although
        // farther, is still pushed first.
        {"cap then side", {0, 0, -1}, normalize(Vector3{1, 0, 1}), {1.8 * kRoot2, kRoot2}},
        // Across at z = 2 where the radius is 1.5: the smaller root of the side first.
        {"across the side", {-5, 0, 2}, {1, 0, 0}, {3.5, 6.5}},
        {"beside", {-5, 2.5, 2}, {1, 0, 0}, {}},
        {"above the narrow end", {-5, 0, 4.5}, {1, 0, 0}, {}},
        {"below the wide end", {-5, 0, -0.5}, {1, 0, 0}, {}},
        {"away from it", {0, 0, 10}, {0, 0, 1}, {}},
    };
    auto c = frustum();
    check_rays(*c, closed, "closed frustum");

    std::vector<RayCase> open = closed;
    open[0].pushed = {};  // the caps are all it had
    open[1].pushed = {};
    open[2].pushed = {1.2 * kRoot2};
    open[3].pushed = {1.8 * kRoot2};
    auto o = frustum(true);
    EXPECT_FALSE(o->closed);
    check_rays(*o, open, "open frustum");
}

TEST(Cone, RayTableOfAClosedAndAnOpenCylinder) {
    const std::vector<RayCase> closed = {
        // The cap at end1 (z = 1) is tried first.
        {"along the axis: both caps only", {0.2, 0.3, -5}, {0, 0, 1}, {6, 5}},
        {"across", {-5, 0, 0.5}, {1, 0, 0}, {6, 4}},
        {"from inside", {0, 0, 0.5}, {1, 0, 0}, {1}},
        // In at (-1, 0, 0.5), out through the top at (-0.5, 0, 1); the base is met at t = 0.
        {"through the side and the top cap",
         {-1.5, 0, 0},
         normalize(Vector3{1, 0, 1}),
         {0.5 * kRoot2, kRoot2}},
        // Both roots of the side coincide, and both are reported.
        {"tangent to the side", {1, -5, 0.5}, {0, 1, 0}, {5, 5}},
        {"beside", {-5, 1.5, 0.5}, {1, 0, 0}, {}},
        {"along the axis, outside the caps", {1.5, 0, -5}, {0, 0, 1}, {}},
    };
    auto c = unit_cylinder();
    EXPECT_TRUE(c->is_cylinder);
    check_rays(*c, closed, "closed cylinder");

    std::vector<RayCase> open = closed;
    open[0].pushed = {};
    open[3].pushed = {0.5 * kRoot2};
    check_rays(*unit_cylinder(true), open, "open cylinder");
}

TEST(Cone, SucceededCounterGrowsByTheNumberOfDepths) {
    auto c = unit_cylinder();
    HitContext context(64);
    all_hits(*c, make_ray({0, 0, -5}, {0, 0, 1}), context);   // 2 depths
    all_hits(*c, make_ray({0, 0, 0.5}, {1, 0, 0}), context);  // 1 depth
    all_hits(*c, make_ray({5, 5, 5}, {1, 0, 0}), context);    // none
    EXPECT_EQ(context.stats.cone_tests, 3);
    EXPECT_EQ(context.stats.cone_tests_succeeded, 3);
}

TEST(Cone, InsideHasAMarginThatInversionReverses) {
    struct Case {
        const char* what;
        Vector3 point;
        bool inside, inside_inverted;
    };
    // Unit cylinder (canonical frame): in when r² <= 1 + e and -e <= z <= 1 + e, e = +-1e-5.
    const Case cylinder[] = {
        {"axis", {0, 0, 0.5}, true, false},
        {"just outside the side", {1 + 4e-6, 0, 0.5}, true, true},
        {"farther outside the side", {1 + 1e-5, 0, 0.5}, false, true},
        {"just inside the side", {1 - 4e-6, 0, 0.5}, true, true},
        {"farther inside the side", {1 - 1e-5, 0, 0.5}, true, false},
        {"just below the base", {0, 0, -5e-6}, true, true},
        {"below the base", {0, 0, -2e-5}, false, true},
        {"just above the top", {0, 0, 1 + 5e-6}, true, true},
        {"above the top", {0, 0, 1 + 2e-5}, false, true},
    };
    auto c = unit_cylinder();
    for (const Case& k : cylinder) EXPECT_EQ(c->inside(k.point), k.inside) << k.what;
    c->invert();
    EXPECT_TRUE(c->inverted_flag());
    for (const Case& k : cylinder) EXPECT_EQ(c->inside(k.point), k.inside_inverted) << "inverted " << k.what;
    // An open cylinder is still a solid for inside tests.
    auto open = unit_cylinder(true);
    EXPECT_TRUE(open->inside({0, 0, 0.5}));
    EXPECT_FALSE(open->inside({0, 0, 1.5}));

    // The unit cone (apex at the origin, radius 1 at z = 1) keeps the margin on r² - z².
    auto cone = create_cone({0, 0, 1}, 1, {0, 0, 0}, 0, false);
    EXPECT_TRUE(cone->inside({0.5, 0, 0.5}));
    EXPECT_TRUE(cone->inside({std::sqrt(0.25 + 5e-6), 0, 0.5}));
    EXPECT_FALSE(cone->inside({std::sqrt(0.25 + 2e-5), 0, 0.5}));
    EXPECT_FALSE(cone->inside({0, 0, -2e-5}));
    cone->invert();
    EXPECT_TRUE(cone->inside({std::sqrt(0.25 - 5e-6), 0, 0.5}));
    EXPECT_FALSE(cone->inside({std::sqrt(0.25 - 2e-5), 0, 0.5}));
}

TEST(Cone, NormalsOfSideAndCaps) {
    struct Case {
        const char* what;
        Vector3 point, normal;
    };
    // The frustum narrows by 1 in radius over 4 in height: its side normal leans up by 1 in 4.
    const Case frustum_cases[] = {
        {"side", {1.5, 0, 2}, normalize(Vector3{4, 0, 1})},
        {"side, other way round", {0, -1.5, 2}, normalize(Vector3{0, -4, 1})},
        {"wide cap", {0.5, 0.5, 0}, {0, 0, -1}},
        {"narrow cap", {0.5, 0.5, 4}, {0, 0, 1}},
        {"within 1e-5 of the wide end (canonical)", {1.999, 0, 4e-5}, {0, 0, -1}},
    };
    for (bool open : {false, true}) {
        auto c = frustum(open);
        for (const Case& k : frustum_cases) expect_vec(c->normal(k.point), k.normal, k.what, 1e-9);
    }
    const Case cylinder_cases[] = {
        {"side", {0, 1, 0.5}, {0, 1, 0}},
        {"side, slanted", {0.6, -0.8, 0.5}, {0.6, -0.8, 0}},
        {"base", {0.2, 0, 0}, {0, 0, -1}},
        {"top", {0.2, 0, 1}, {0, 0, 1}},
        {"just below the top", {1, 0, 1 - 5e-6}, {0, 0, 1}},
        {"a little below the top", {1, 0, 1 - 2e-5}, {1, 0, 0}},
    };
    auto c = unit_cylinder(true);
    for (const Case& k : cylinder_cases) expect_vec(c->normal(k.point), k.normal, k.what, 1e-9);
}

TEST(Cone, DegenerateEndsAreASceneError) {
    // The scene language adds the file and line; the shape gives only the text.
    struct Case {
        const char* what;
        std::function<void()> build;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"cone with ends 5e-6 apart",
         [] {
             create_cone({1, 2, 3}, 2, {1, 2, 3 + 5e-6}, 1, false);
         },
         "Degenerate cone/cylinder\n"},
        {"cylinder with equal ends",
         [] {
             create_cylinder({1, 2, 3}, {1, 2, 3}, 1, true);
         },
         "Degenerate cylinder, base point = apex point\n"},
        // A cone whose radii make it a cylinder reports as a cylinder.
        {"cone with equal radii and ends",
         [] {
             create_cone({0, 0, 0}, 1, {0, 0, 0}, 1, false);
         },
         "Degenerate cylinder, base point = apex point\n"},
        {"cylinder just long enough",
         [] {
             create_cylinder({0, 0, 0}, {0, 0, 2e-5}, 1, false);
         },
         std::nullopt},
        {"cone just long enough",
         [] {
             create_cone({0, 0, 0}, 2, {0, 0, 2e-5}, 1, false);
         },
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(scene_error_of(c.build), c.error) << c.what;
}

TEST(Cone, TransformedCylinderMatchesOneBuiltInPlace) {
    // Along z from 0 to 2, radius 0.5, rotated 90 degrees about y (z goes to x), stretched and
    // moved: the same as a cylinder built from (10, 1, 0) to (14, 1, 0) with radius 0.5.
    auto moved = create_cylinder({0, 0, 2}, {0, 0, 0}, 0.5, false);
    moved->rotate({0, 90, 0});
    moved->scale({2, 1, 1});
    moved->translate({10, 1, 0});
    auto built = create_cylinder({14, 1, 0}, {10, 1, 0}, 0.5, false);
    expect_vec(moved->bbox.lower_left, built->bbox.lower_left, "box", 1e-9);
    expect_vec(moved->bbox.lengths, built->bbox.lengths, "box", 1e-9);
    expect_vec(built->bbox.lower_left, {10, 0.5, -0.5}, "box", 1e-9);
    const Ray rays[] = {make_ray({0, 1, 0}, {1, 0, 0}), make_ray({12, -5, 0}, {0, 1, 0}),
                        make_ray({12, 1, 0}, normalize(Vector3{1, 1, 1})),
                        make_ray({9, 1.2, 0.1}, normalize(Vector3{1, 0.1, 0}))};
    for (const Ray& r : rays)
        expect_depths(sorted_depths(all_hits(*moved, r)), sorted_depths(all_hits(*built, r)),
                      "moved vs built", 1e-9);
    for (const Vector3& p :
         {Vector3{12, 1.49, 0}, Vector3{12, 1.51, 0}, Vector3{9.9, 1, 0}, Vector3{13.9, 1, 0.2}})
        EXPECT_EQ(moved->inside(p), built->inside(p)) << p.x << "," << p.y;
    for (const Vector3& p : {Vector3{12, 1.5, 0}, Vector3{10, 1.2, 0}, Vector3{14, 1, 0.3}})
        expect_vec(moved->normal(p), built->normal(p), "normal", 1e-9);
}

TEST(Cone, GeneralTransformMatchesTheStepsItIsMadeOf) {
    const Transform t = scale_rotate_translate({1, 2, 3}, {30, 40, 50}, {1, -2, 3});
    auto by_matrix = frustum();
    by_matrix->transform(t);
    auto by_steps = frustum();
    by_steps->scale({1, 2, 3});
    by_steps->rotate({30, 40, 50});
    by_steps->translate({1, -2, 3});
    for (const Ray& r : {make_ray({-20, 0, 0}, {1, 0, 0}), make_ray({1, -2, -20}, {0, 0, 1}),
                         make_ray({1, -2, 3}, normalize(Vector3{1, 1, 1}))})
        expect_depths(sorted_depths(all_hits(*by_matrix, r)), sorted_depths(all_hits(*by_steps, r)),
                      "matrix vs steps", 1e-9);
    expect_vec(by_matrix->bbox.lower_left, by_steps->bbox.lower_left, "box", 1e-9);
    expect_vec(by_matrix->bbox.lengths, by_steps->bbox.lengths, "box", 1e-9);
}

TEST(Cone, CollapsedDirectionAndCopies) {
    auto c = unit_cylinder();
    Transform t;
    t.inverse[2][2] = 0;  // world z maps to nothing in the canonical frame
    t.inverse[0][0] = 0;
    t.inverse[1][1] = 0;
    auto squashed = object_copy(c.get());
    squashed->transform(t);
    EXPECT_TRUE(all_hits(*squashed, make_ray({0, 0, -5}, {0, 0, 1})).empty());

    c->invert();
    auto copy = object_copy(c.get());
    auto* k = static_cast<Cone*>(copy.get());
    EXPECT_TRUE(k->inverted);
    EXPECT_TRUE(k->is_cylinder);
    c->translate({100, 0, 0});
    expect_depths(sorted_depths(all_hits(*copy, make_ray({0, 0, -5}, {0, 0, 1}))), {5, 6}, "copy stays");
}

}  // namespace zeltra

namespace zeltra {
namespace {

// The box around the end circles: exact for cones along an axis and at a slant, and around
// every point of the surface, caps included, whatever transform the cone was given.
TEST(ConeHullBox, IsTheBoxOfTheEndCircles) {
    struct HullCase {
        const char* what;
        std::unique_ptr<Cone> cone;
        Vector3 low, high;
    };
    const double s = std::sqrt(0.5);
    HullCase cases[] = {
        {"frustum along z", frustum(), {-2, -2, 0}, {2, 2, 4}},
        {"unit cylinder", unit_cylinder(), {-1, -1, 0}, {1, 1, 1}},
        // Along (1, 1, 0) / sqrt 2 from the origin to (4, 4, 0), radius 1: each end circle
        // reaches sqrt(1/2) along x and y and 1 along z.
        {"cylinder at 45 degrees",
         create_cylinder({4, 4, 0}, {0, 0, 0}, 1, false),
         {-s, -s, -1},
         {4 + s, 4 + s, 1}},
        {"pointed cone along x",
         create_cone({0, 0, 0}, 0, {3, 0, 0}, 1.5, false),
         {0, -1.5, -1.5},
         {3, 1.5, 1.5}},
    };
    for (const HullCase& c : cases) {
        SCOPED_TRACE(c.what);
        const BoundingBox hull = cone_hull_box(*c.cone);
        expect_vec(hull.lower_left, c.low, "low", 1e-12);
        expect_vec(hull.lower_left + hull.lengths, c.high, "high", 1e-12);
    }
    // At a slant the hull is much tighter than the carried canonical box.
    const BoundingBox slanted = cone_hull_box(*cases[2].cone);
    EXPECT_LT(box_volume(slanted), 0.8 * box_volume(cases[2].cone->bbox));
}

TEST(ConeHullBox, HoldsEveryPointOfTheSurfaceUnderAnyTransform) {
    std::vector<std::unique_ptr<Cone>> cones;
    cones.push_back(frustum());
    cones.push_back(create_cone({1, 2, 3}, 0.2, {-4, 5, 2}, 1.7, false));
    cones.push_back(create_cylinder({-3, 1, 7}, {2, -2, 1}, 0.6, false));
    cones.back()->transform(scale_rotate_translate({1, 3, 0.5}, {20, -35, 70}, {4, 0, -1}));
    cones.push_back(create_cone({0, 0, 0}, 1, {0, 5, 1}, 0.25, true));
    cones.back()->transform(scale_rotate_translate({2, 0.5, 1}, {10, 80, -15}, {0, -3, 2}));
    for (std::size_t i = 0; i < cones.size(); ++i) {
        SCOPED_TRACE(i);
        const Cone& cone = *cones[i];
        const BoundingBox hull = cone_hull_box(cone);
        const Vector3 high = hull.lower_left + hull.lengths;
        // Points of the canonical surface: the side between the ends and the two caps.
        int outside = 0;
        for (int a = 0; a < 64; ++a) {
            const double t = 2 * M_PI * a / 64;
            for (int h = 0; h <= 8; ++h) {
                const double z = cone.small_z + (1 - cone.small_z) * h / 8;
                const double r = cone.is_cylinder ? 1.0 : z;
                for (const double f : {1.0, 0.5, 0.0}) {
                    if (f != 1.0 && h != 0 && h != 8) continue;  // inner points only on the caps
                    const Vector3 p =
                        point_times({f * r * std::cos(t), f * r * std::sin(t), z}, cone.trans.matrix);
                    const double e = 1e-9 * (1 + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
                    if (p.x < hull.lower_left.x - e || p.y < hull.lower_left.y - e ||
                        p.z < hull.lower_left.z - e || p.x > high.x + e || p.y > high.y + e ||
                        p.z > high.z + e)
                        ++outside;
                }
            }
        }
        EXPECT_EQ(outside, 0);
        // Never larger than the carried canonical box.
        EXPECT_LE(box_volume(hull), box_volume(cone.bbox) * (1 + 1e-12));
    }
}

}  // namespace
}  // namespace zeltra
