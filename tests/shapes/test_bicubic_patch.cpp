#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/bicubic_patch.h"
#include "shapes/box.h"
#include "support/console_capture.h"

namespace zeltra {

using namespace test;

namespace {

// P[i][j] = (i, j, z(i, j)): the surface's x and y are 3u and 3v exactly (the Bernstein weights
// of equally spaced points add up to a straight line), so its height over (x, y) is S_z(x/3, y/3).
PatchPoints height_points(double (*z)(int, int)) {
    PatchPoints p{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) p[i][j] = {double(i), double(j), z(i, j)};
    return p;
}

double flat_z(int, int) {
    return 0;
}
// A saddle with a bump: every piece is curved.
double curved_z(int i, int j) {
    const double bump[4][4] = {{0, 1, 1, 0}, {1, 3, 2, 0.5}, {0.5, 2, 3, 1}, {0, 0.5, 1, -1}};
    return bump[i][j];
}

std::unique_ptr<BicubicPatch> patch(const PatchPoints& points, int type, double flatness, int u_steps,
                                    int v_steps) {
    auto p = new_patch();
    p->type = type;
    p->flatness = flatness;
    p->u_steps = u_steps;
    p->v_steps = v_steps;
    p->control_points = points;
    p->precompute();
    return p;
}

const Vector3 kDown{0, 0, -1};

}  // namespace

TEST(BicubicPatch, APlanarPatchIsOneLeafWithTheNormalOfItsParameters) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        auto p = patch(height_points(flat_z), type, 0.1, 3, 3);
        if (type == 1) {
            ASSERT_TRUE(p->tree);
            EXPECT_EQ(p->tree->nodes.size(), 1u);
            EXPECT_EQ(p->tree->vertices.size(), 1u);
        }
        struct Case {
            const char* what;
            Vector3 origin, dir;
            std::vector<double> depths;
        };
        const Case cases[] = {
            {"inside the first triangle", {1, 2, 5}, kDown, {5}},
            {"inside the second triangle", {2, 1, 5}, kDown, {5}},
            {"on the shared diagonal: once from each triangle", {1, 1, 5}, kDown, {5, 5}},
            {"from below", {0.5, 2.5, -2}, {0, 0, 1}, {2}},
            {"slanted", {0, 0, 4}, normalize(Vector3{1, 2, -4}), {std::sqrt(21.0)}},
            {"beside the patch", {4, 1, 5}, kDown, {}},
            {"behind the ray", {1, 2, 5}, {0, 0, 1}, {}},
            {"along the plane", {-1, 1, 0}, {1, 0, 0}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const auto hits = all_hits(*p, make_ray(c.origin, c.dir));
            expect_depths(sorted_depths(hits), c.depths, c.what);
            for (const auto& h : hits) {
                EXPECT_TRUE(h.normal_valid);
                // dS/du x dS/dv = x x y = +z, whichever side the ray comes from.
                expect_vec(h.normal, {0, 0, 1}, "normal");
                expect_vec(h.point, c.origin + h.depth * c.dir, "point");
                EXPECT_EQ(h.object, p.get());
            }
        }
    }
}

TEST(BicubicPatch, FlatnessZeroCutsToTheStepLimitsAndBothTypesAgree) {
    auto tree = patch(height_points(flat_z), 1, 0, 2, 3);
    ASSERT_TRUE(tree->tree);
    EXPECT_EQ(tree->tree->vertices.size(), 32u);  // 4 x 8 leaves
    // Leaf ranges tile the unit square: 1/4 by 1/8 each.
    for (const auto& v : tree->tree->vertices) {
        EXPECT_FLOAT_EQ(v.u_hi - v.u_lo, 0.25f);
        EXPECT_FLOAT_EQ(v.v_hi - v.v_lo, 0.125f);
    }
    auto fresh = patch(height_points(curved_z), 0, 0.01, 3, 2);
    auto stored = patch(height_points(curved_z), 1, 0.01, 3, 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.5, 3.5);
    for (int n = 0; n < 500; ++n) {
        const Ray ray = make_ray({u(rng), u(rng), 8}, normalize(Vector3{u(rng) * 0.1, u(rng) * 0.1, -1}));
        const auto a = all_hits(*fresh, ray), b = all_hits(*stored, ray);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].depth, b[i].depth);
            EXPECT_TRUE(a[i].normal == b[i].normal);
        }
    }
}

// A flat patch is its plane: a tilted square patch cut into pieces gives the depth of the plane
// and the plane's normal for every ray that meets it inside the square, and nothing outside.
TEST(BicubicPatch, AFlatPatchIsItsPlane) {
    PatchPoints points = height_points(flat_z);
    Transform tilt = rotate_transform({30, -20, 10});
    chain_transform(tilt, translate_transform({0.5, -1, 2}));
    auto p = patch(points, 1, 0, 2, 2);
    p->transform(tilt);
    Vector3 corner, normal_dir;
    xform_point(corner, {0, 0, 0}, tilt);
    xform_normal(normal_dir, {0, 0, 1}, tilt);
    const Vector3 n = normalize(normal_dir);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> s(-0.5, 3.5);
    int inside = 0;
    for (int k = 0; k < 400; ++k) {
        // Aim at the plane point of parameters (a, b) from a point off the plane.
        const double a = s(rng), b = s(rng);
        Vector3 target, origin;
        xform_point(target, {a, b, 0}, tilt);
        xform_point(origin, {a + 0.3, b - 0.2, 6}, tilt);
        const Vector3 dir = normalize(target - origin);
        const auto hits = all_hits(*p, make_ray(origin, dir));
        const bool on_patch = a > 1e-6 && a < 3 - 1e-6 && b > 1e-6 && b < 3 - 1e-6;
        if (!on_patch) {
            if (a < -1e-6 || a > 3 + 1e-6 || b < -1e-6 || b > 3 + 1e-6) {
                EXPECT_TRUE(hits.empty());
            }
            continue;
        }
        ++inside;
        ASSERT_FALSE(hits.empty());
        for (const auto& h : hits) {
            EXPECT_NEAR(h.depth, length(target - origin), 1e-9);
            expect_vec(h.normal, n, "normal", 1e-9);
        }
    }
    EXPECT_GT(inside, 100);
}

// Each final piece stands in for the surface within the flatness: a ray straight down meets the
// triangles at most a little more than the flatness from the exact surface height, and finer
// flatness brings it closer. The interpolated normal follows the exact one.
TEST(BicubicPatch, ACurvedPatchStaysWithinItsFlatnessOfTheBezierSurface) {
    const PatchPoints points = height_points(curved_z);
    double previous_error = 1e9;
    for (double flatness : {0.2, 0.05, 0.01}) {
        SCOPED_TRACE(flatness);
        auto p = patch(points, 1, flatness, 10, 10);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> s(0.01, 2.99);
        double worst = 0, worst_angle = 0;
        for (int k = 0; k < 400; ++k) {
            const double x = s(rng), y = s(rng);
            const auto hits = all_hits(*p, make_ray({x, y, 20}, kDown));
            ASSERT_FALSE(hits.empty()) << x << ", " << y;
            Vector3 exact, exact_normal;
            patch_point_normal(points, x / 3, y / 3, exact, exact_normal);
            ASSERT_NEAR(exact.x, x, 1e-12);
            ASSERT_NEAR(exact.y, y, 1e-12);
            for (const auto& h : hits) {
                worst = std::max(worst, std::fabs(h.point.z - exact.z));
                worst_angle = std::max(worst_angle, std::acos(std::min(1.0, dot(h.normal, exact_normal))));
            }
        }
        // The pieces' control points lie within the flatness of their corner plane and the
        // surface inside their hull; the two triangles stray from that plane by the same amount.
        EXPECT_LT(worst, 2 * flatness);
        EXPECT_LT(worst, previous_error);
        EXPECT_LT(worst_angle, flatness);  // radians: about a third of it in practice
        previous_error = worst;
    }
}

TEST(BicubicPatch, TheExactSurfaceAndItsNormalAtTheCorners) {
    const PatchPoints points = height_points(curved_z);
    Vector3 point, normal;
    patch_point_normal(points, 0, 0, point, normal);
    expect_vec(point, points[0][0], "S(0, 0) is P00");
    // At u = v = 0 the derivatives are 3 (P10 - P00) and 3 (P01 - P00).
    expect_vec(normal, normalize(cross(points[1][0] - points[0][0], points[0][1] - points[0][0])), "normal");
    patch_point_normal(points, 1, 1, point, normal);
    expect_vec(point, points[3][3], "S(1, 1) is P33");
    // Splitting leaves the surface as it was: the halves meet at the surface's midline.
    PatchPoints first, second;
    split_u(points, first, second);
    Vector3 mid;
    patch_point_normal(points, 0.5, 0.25, mid, normal);
    Vector3 from_half;
    patch_point_normal(second, 0.0, 0.25, from_half, normal);
    expect_vec(from_half, mid, "split_u", 1e-12);
    split_v(points, first, second);
    patch_point_normal(points, 0.75, 0.5, mid, normal);
    patch_point_normal(first, 0.75, 1.0, from_half, normal);
    expect_vec(from_half, mid, "split_v", 1e-12);
}

TEST(BicubicPatch, WithDebuggingAPieceWhoseCornersLieOnALineIsReported) {
    // Three distinct corners on the x axis: their normal vanishes.
    PatchPoints on_a_line{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) on_a_line[i][j] = {(j + 2.0 * i) / 3.0, 0.0, 0.0};
    const char* const line = "Subpatch normal failed in determine_subpatch_flatness\n";
    {
        test::ConsoleCapture console;
        EXPECT_EQ(determine_subpatch_flatness(on_a_line, true), -1);
        EXPECT_EQ(console.out(), line);
    }
    {
        test::ConsoleCapture console;
        EXPECT_EQ(determine_subpatch_flatness(on_a_line, false), -1);
        // A piece whose corners coincide is not a failed normal.
        PatchPoints collapsed{};
        EXPECT_EQ(determine_subpatch_flatness(collapsed, true), -1);
        EXPECT_EQ(console.out(), "");
    }
    // The patch reports each such piece its build meets, only when asked to.
    {
        test::ConsoleCapture console;
        auto quiet = patch(on_a_line, 1, 0.1, 0, 0);
        EXPECT_EQ(console.out(), "");
    }
    test::ConsoleCapture console;
    auto reporting = new_patch();
    reporting->type = 1;
    reporting->flatness = 0.1;
    reporting->control_points = on_a_line;
    reporting->report_degenerate_pieces = true;
    reporting->precompute();
    EXPECT_EQ(console.out(), line);
}

TEST(BicubicPatch, FlatnessOfPiecesWhoseCornersSpanNoPlaneIsUnknown) {
    EXPECT_NEAR(determine_subpatch_flatness(height_points(flat_z)), 0, 1e-12);
    EXPECT_NEAR(determine_subpatch_flatness(height_points(curved_z)), 3, 1e-12);
    PatchPoints collapsed{};  // every point the same
    EXPECT_EQ(determine_subpatch_flatness(collapsed), -1);
    // A piece with flatness unknown is never flat: it is cut to the limits.
    auto p = patch(collapsed, 1, 10, 1, 1);
    EXPECT_EQ(p->tree->vertices.size(), 4u);
}

TEST(BicubicPatch, MovesChangeTheControlPointsAndCopiesKeepTheirOwnTree) {
    auto p = patch(height_points(flat_z), 1, 0, 1, 1);
    auto copy = p->copy();
    p->translate({0, 0, 2});
    EXPECT_EQ(p->control_points[1][2].z, 2);
    const Ray ray = make_ray({1, 2, 5}, kDown);
    expect_depths(sorted_depths(all_hits(*p, ray)), {3}, "moved");
    expect_depths(sorted_depths(all_hits(*copy, ray)), {5}, "the copy stays");
    p->scale({2, 2, 2});
    expect_depths(sorted_depths(all_hits(*p, make_ray({5, 4, 9}, kDown))), {5}, "scaled: the plane z = 4");
    EXPECT_NEAR(p->bbox.lower_left.z, 4, 1e-12);
    EXPECT_FALSE(p->inside({1, 1, 4}));
    p->invert();
    EXPECT_FALSE(p->inside({1, 1, 4}));
}

// Two patches mirrored about x = 0 share their edge there; rays in that plane run exactly along
// the shared triangle edges, where rounding once put the hit just outside both.
TEST(BicubicPatch, RaysAlongAnEdgeTwoPatchesShareFindIt) {
    auto mirrored = [](double sx) {
        PatchPoints p{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double x = sx * 2.0 * i / 3, z = -2.0 * j / 3;
                p[i][j] = {x, 1.5 * (1 - x * x / 4) * (1 - z * z / 4), z};
            }
        return patch(p, 1, 0, 2, 2);
    };
    auto left = mirrored(-1), right = mirrored(1);
    for (double z = -1.9; z < 0; z += 0.1) {
        const Vector3 eye{0, 3, -6};
        const Ray ray = make_ray(eye, normalize(Vector3{0, 0.5, z} - eye));
        EXPECT_FALSE(all_hits(*left, ray).empty() && all_hits(*right, ray).empty()) << "a crack at z " << z;
    }
}

TEST(BicubicPatch, ClippedByAppliesToItsHits) {
    auto p = patch(height_points(flat_z), 1, 0.1, 2, 2);
    p->set_clip(create_box({-1, -1, -1}, {1.5, 5, 1}));
    EXPECT_EQ(all_hits(*p, make_ray({1, 2, 5}, kDown)).size(), 1u);
    EXPECT_TRUE(all_hits(*p, make_ray({2, 2.5, 5}, kDown)).empty());
}

TEST(BicubicPatch, CountsOneTestPerRayAndOneSuccessPerRayThatHits) {
    auto p = patch(height_points(flat_z), 1, 0.1, 2, 2);
    HitContext context(64);
    all_hits(*p, make_ray({1, 1, 5}, kDown), context);  // two hits
    all_hits(*p, make_ray({9, 1, 5}, kDown), context);
    EXPECT_EQ(context.stats.bicubic_patch_tests, 2);
    EXPECT_EQ(context.stats.bicubic_patch_tests_succeeded, 1);
}

}  // namespace zeltra
