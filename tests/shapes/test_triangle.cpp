/*
 * Builds flat and smooth triangles, fires rays at them and compares the sorted hit depths, plane
 * data and normals with values worked out by hand. The flat tests share one table of rays aimed at
 * the unit right triangle in z = 0, so that an inverted or reordered triangle can be held to the
 * same answers. Moved triangles are compared with ones built directly at the new place, or with
 * depths known in advance. The last tests cover copies and the corners that neighbours in a mesh
 * share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/report.h"
#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/triangle.h"

namespace zeltra {

using namespace test;

namespace {

// Runs f with the output stream captured and returns what it printed.
template <typename F>
std::string captured_output(F f) {
    std::FILE* out = std::tmpfile();
    // The stream is detached again before the file is closed, so that later output cannot go to a
    // closed file. An exception from f would skip that step.
    set_console_streams(out, nullptr);
    f();
    set_console_streams(nullptr, nullptr);
    // A C stream that was just written must be repositioned before it is read; rewind does this
    // and also flushes the pending text.
    std::rewind(out);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

// One ray with the depths expected along it. The directions are unit vectors, so a depth is a
// plain distance, and an empty list means a miss.
struct RayCase {
    const char* what;
    Vector3 origin, dir;
    std::vector<double> depths;
};

// The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) in the plane z = 0.
const double kGrazeLong = std::sqrt(1 + 0.0011 * 0.0011);
// The rows pin the limits from both sides. The slanted ray drops 1 while moving 0.2 in x and in y,
// so it lands on (0.2, 0.2, 0) at depth sqrt(0.04 + 0.04 + 1) = sqrt(1.08). The grazing rays
// travel 1 in x and also land on (0.2, 0.2, 0), well inside; only their slope, 0.0009 against
// 0.0011, decides between miss and hit. Points on an edge or a vertex count as hits, while 1e-9
// outside does not.
const RayCase kTriangleRays[] = {
    {"inside, from above", {0.25, 0.25, 5}, {0, 0, -1}, {5}},
    {"inside, from below", {0.25, 0.25, -2}, {0, 0, 1}, {2}},
    {"on the edge along x", {0.5, 0, 5}, {0, 0, -1}, {5}},
    {"on the slanted edge", {0.5, 0.5, 5}, {0, 0, -1}, {5}},
    {"on a vertex", {1, 0, 5}, {0, 0, -1}, {5}},
    {"on the right-angle vertex", {0, 0, 5}, {0, 0, -1}, {5}},
    {"just beyond the slanted edge", {0.5, 0.5 + 1e-9, 5}, {0, 0, -1}, {}},
    {"left of the edge along y", {-0.01, 0.5, 5}, {0, 0, -1}, {}},
    {"slanted, inside", {0, 0, 1}, normalize(Vector3{0.2, 0.2, -1}), {std::sqrt(1.08)}},
    {"grazing: |n.D| below 0.001", {-0.8, 0.2, 0.0009}, normalize(Vector3{1, 0, -0.0009}), {}},
    {"grazing: |n.D| above 0.001", {-0.8, 0.2, 0.0011}, normalize(Vector3{1, 0, -0.0011}), {kGrazeLong}},
    {"closer than 0.001", {0.25, 0.25, 0.0005}, {0, 0, -1}, {}},
    {"just beyond 0.001", {0.25, 0.25, 0.002}, {0, 0, -1}, {0.002}},
    {"behind the ray", {0.25, 0.25, 5}, {0, 0, 1}, {}},
    {"beyond 1e7", {0.25, 0.25, 2e7}, {0, 0, -1}, {}},
};

// t must cover the same area as the table's triangle. The caller passes the context when it wants
// to read the counters afterwards.
void check_table(const Triangle& t, const char* what, HitContext& context) {
    for (const RayCase& c : kTriangleRays) {
        const auto got = all_hits(t, make_ray(c.origin, c.dir), context);
        expect_depths(sorted_depths(got), c.depths, (std::string(what) + ": " + c.what).c_str(), 1e-12);
        // The depth alone would not show a wrong hit point, so its height above the plane is
        // checked as well.
        for (const auto& h : got) EXPECT_NEAR(h.point.z, 0, 1e-12) << c.what;
    }
}

// For callers that do not look at the counters: a fresh context is used and dropped.
void check_table(const Triangle& t, const char* what) {
    HitContext context(64);
    check_table(t, what, context);
}

}  // namespace

TEST(Triangle, NewRecordsAndTheirKinds) {
    auto t = new_triangle();
    EXPECT_EQ(t->type(), ObjectType::TRIANGLE);
    EXPECT_EQ(t->kind, OBJ_NO_INSIDE);
    EXPECT_EQ(t->tri_normal, (Vector3{0, 1, 0}));
    EXPECT_EQ(t->p2, (Vector3{1, 0, 0}));
    EXPECT_FALSE(t->degenerate);
    // A new record is not yet bounded; 1e30 is also the box length that a degenerate triangle
    // keeps in the tests below.
    EXPECT_EQ(t->bbox.lengths.x, 1e30);
    auto s = new_smooth_triangle();
    EXPECT_EQ(s->type(), ObjectType::SMOOTH_TRIANGLE);
    EXPECT_EQ(s->kind, OBJ_NO_INSIDE | OBJ_LIT_FROM_BEHIND);
    EXPECT_EQ(s->vn3, (Vector3{0, 1, 0}));
    EXPECT_EQ(s->base_delta, 0.0);
    // No inside, and inversion changes nothing.
    auto flat = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_FALSE(flat->inside({0.25, 0.25, 0}));
    // invert() must leave both the flag and the hits as they were, so the whole ray table is run
    // again.
    flat->invert();
    EXPECT_FALSE(is_inverted(*flat));
    check_table(*flat, "inverted");
}

TEST(Triangle, ComputeDerivesPlaneAxisAndBox) {
    auto t = create_triangle({1, 2, 3}, {4, 2, 3}, {1, 2, 7});  // in the plane y = 2
    EXPECT_EQ(t->normal_axis(), 1);
    // The sign of the normal follows from the vertex order, so only its size along y is checked.
    EXPECT_NEAR(std::fabs(t->tri_normal.y), 1, 1e-15);
    // The plane is stored as n.P + offset = 0: with y = 2 and a normal of (0, 1, 0) the offset is
    // -2, with the opposite normal 2.
    EXPECT_NEAR(dot(t->tri_normal, {1, 2, 3}) + t->offset, 0, 1e-12);
    EXPECT_EQ(t->bbox.lower_left, (Vector3{1, 2, 3}));
    // The corners span 3, 0 and 4. Each length is padded by 1e-5, which gives the flat y side some
    // thickness, while the lower corner stays exact.
    expect_vec(t->bbox.lengths, {3 + 1e-5, 1e-5, 4 + 1e-5}, "padded box", 1e-15);
    EXPECT_EQ(t->normal({2, 2, 4}), t->tri_normal);

    struct Case {
        const char* what;
        Vector3 p1, p2, p3;
        int axis;
    };
    // The axis is the one where the normal is largest, and a tie goes to the later axis. For the
    // third row the edges (0, 0, 1) and (1, -1, 0) have the cross product (1, 1, 0), so y wins
    // over x; for the last it is (1, 1, 1), so z wins.
    const Case cases[] = {
        {"mostly x", {0, 0, 0}, {0.1, 1, 0}, {0.1, 0, 1}, 0},
        {"mostly z", {0, 0, 0}, {1, 0, 0.1}, {0, 1, 0.1}, 2},
        {"|x| = |y| > |z| goes to y", {0, 0, 0}, {0, 0, 1}, {1, -1, 0}, 1},
        {"|y| = |z| > |x| goes to z", {0, 0, 0}, {1, 0, 0}, {0, 1, -1}, 2},
        {"all equal goes to z", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        auto k = create_triangle(c.p1, c.p2, c.p3);
        EXPECT_EQ(k->normal_axis(), c.axis) << c.what;
        // The centroid is hit along the normal whatever the axis.
        const Vector3 centre = (c.p1 + c.p2 + c.p3) / 3.0;
        // The normal has length 1, so a start two normals away from the centroid gives depth 2.
        const auto hits = all_hits(*k, make_ray(centre + k->tri_normal * 2.0, -k->tri_normal));
        expect_depths(sorted_depths(hits), {2}, c.what, 1e-12);
        // The centroid mirrored through p1 lies in the same plane but outside the triangle, so the
        // ray must miss. In the last row that point is (5/3, -1/3, -1/3).
        const auto past = all_hits(*k, make_ray(c.p1 * 2.0 - centre + k->tri_normal * 2.0, -k->tri_normal));
        EXPECT_TRUE(past.empty()) << c.what;
    }
}

TEST(Triangle, RayTableAndTestCounters) {
    auto t = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    HitContext context(64);
    check_table(*t, "triangle", context);
    // Misses count as tests too: the 15 rows give 15 tests, and the 9 rows with a depth give 9
    // successes.
    EXPECT_EQ(context.stats.triangle_tests, static_cast<long>(std::size(kTriangleRays)));
    long hits = 0;
    for (const RayCase& c : kTriangleRays) hits += c.depths.empty() ? 0 : 1;
    EXPECT_EQ(context.stats.triangle_tests_succeeded, hits);
}

TEST(Triangle, EveryVertexOrderGivesTheSameHits) {
    std::array<Vector3, 3> v{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}};
    // next_permutation visits all the orders only when it starts from the sorted one, under the
    // same comparison. The key x + 2y gives the corners 0, 1 and 2, so no two compare equal.
    std::sort(v.begin(), v.end(),
              [](const Vector3& a, const Vector3& b) { return a.x + 2 * a.y < b.x + 2 * b.y; });
    int orders = 0;
    do {
        auto t = create_triangle(v[0], v[1], v[2]);
        check_table(*t, "permuted");
        ++orders;
    } while (std::next_permutation(v.begin(), v.end(), [](const Vector3& a, const Vector3& b) {
        return a.x + 2 * a.y < b.x + 2 * b.y;
    }));
    // Guards the loop itself: a poor sort key would end it early and leave orders untried.
    EXPECT_EQ(orders, 6);
}

TEST(Triangle, DegenerateTriangleIsMarkedKeptAndNeverHit) {
    // The scene language reports a degenerate triangle with its line; building one only marks it,
    // so that the message is not printed twice.
    std::unique_ptr<Triangle> t;
    // The three points lie on one line, so they span no area.
    const std::string out = captured_output([&] { t = create_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(t->degenerate);
    // Both rays pass exactly through the middle vertex (1, 1, 1), so they would touch the triangle
    // if it were tested at all.
    EXPECT_TRUE(all_hits(*t, make_ray({1, 1, 5}, normalize(Vector3{0, 0, -1}))).empty());
    EXPECT_TRUE(all_hits(*t, make_ray({-1, 1, 1}, {1, 0, 0})).empty());
    // Moves are ignored.
    t->translate({5, 0, 0});
    t->scale({2, 1, 1});
    t->rotate({0, 0, 90});
    // The translation alone would have taken p2 to (6, 1, 1).
    EXPECT_EQ(t->p2, (Vector3{1, 1, 1}));
    EXPECT_EQ(t->bbox.lengths.x, 1e30);

    // A smooth triangle with a zero normal is degenerate without looking at its vertices.
    std::unique_ptr<SmoothTriangle> s;
    // The vertices are sound here and only the second normal is zero, so nothing else can cause
    // the mark.
    const std::string smooth_out = captured_output([&] {
        s = create_smooth_triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1});
    });
    EXPECT_EQ(smooth_out, "");
    EXPECT_TRUE(s->degenerate);
    EXPECT_EQ(s->bbox.lengths.x, 1e30);
    EXPECT_TRUE(all_hits(*s, make_ray({0.25, 0.25, 5}, {0, 0, -1})).empty());
    // A sound triangle is not marked.
    auto sound = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_FALSE(sound->degenerate);
    EXPECT_FALSE(
        create_smooth_triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1})->degenerate);
    // Tiny but with area is not degenerate.
    EXPECT_TRUE(compute_triangle(*create_triangle({0, 0, 0}, {1e-4, 0, 0}, {0, 1e-4, 0}), false));
}

TEST(Triangle, RaysFromOneOriginFollowTheTriangleWhenItMoves) {
    // Rays from one eye: straight down onto (0.25, 0.25) and slanted onto (0.15, 0.15) of z = 0.
    const Vector3 eye{0.25, 0.25, 5};
    const Vector3 straight{0, 0, -1};
    // For each unit down the ray shifts by 0.02 in x and y, so 5 down leads from 0.25 to 0.15. The
    // length per unit down is sqrt(1 + 2 * 0.0004) = sqrt(1.0008).
    const Vector3 slanted = normalize(Vector3{-0.02, -0.02, -1});
    struct Step {
        const char* what;
        Vector3 move;
        std::vector<double> straight, slanted;
    };
    // The moves add up, since one triangle goes through all the steps: it lies at z = 0, 1, 1 and
    // finally 11, above the eye at z = 5.
    const Step steps[] = {
        {"in z = 0", {0, 0, 0}, {5}, {5 * std::sqrt(1.0008)}},
        {"moved up to z = 1", {0, 0, 1}, {4}, {4 * std::sqrt(1.0008)}},
        // Now spanning x in 0.2..1.2: the straight ray still hits, the slanted one (at x = 0.17
        // in z = 1) passes it.
        {"moved along x by 0.2", {0.2, 0, 0}, {4}, {}},
        {"moved behind the eye", {0, 0, 10}, {}, {}},
    };
    auto t = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    for (const Step& step : steps) {
        t->translate(step.move);
        // The eye is the same in every step, so a value kept for that origin from before a move
        // would show up as a wrong depth.
        expect_depths(sorted_depths(all_hits(*t, make_ray(eye, straight))), step.straight, step.what, 1e-12);
        expect_depths(sorted_depths(all_hits(*t, make_ray(eye, slanted))), step.slanted, step.what, 1e-12);
    }
}

TEST(Triangle, MovesMatchATriangleBuiltInPlace) {
    auto moved = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    moved->translate({1, 2, 3});
    auto built = create_triangle({1, 2, 3}, {2, 2, 3}, {1, 3, 3});
    expect_vec(moved->tri_normal, built->tri_normal, "normal", 1e-15);
    EXPECT_NEAR(moved->offset, built->offset, 1e-12);
    expect_vec(moved->bbox.lower_left, built->bbox.lower_left, "box");
    expect_vec(moved->bbox.lengths, built->bbox.lengths, "box");

    // Mirrored by a negative scale it stays visible: the vertex order is derived again.
    auto mirrored = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The corners become (0, 0, 0), (-1, 0, 0) and (0, 1, 0), so x = -0.25 is now inside and x =
    // 0.25 outside.
    mirrored->scale({-1, 1, 1});
    expect_depths(sorted_depths(all_hits(*mirrored, make_ray({-0.25, 0.25, 5}, {0, 0, -1}))), {5},
                  "mirrored");
    EXPECT_TRUE(all_hits(*mirrored, make_ray({0.25, 0.25, 5}, {0, 0, -1})).empty());

    // Rotated 90 degrees about x: the triangle (0,0,0), (1,0,0), (0,0,1) in the plane y = 0.
    auto rotated = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    rotated->rotate({90, 0, 0});
    // The normal turned from z to y, so the axis has to be derived again after the move.
    EXPECT_EQ(rotated->normal_axis(), 1);
    expect_depths(sorted_depths(all_hits(*rotated, make_ray({0.25, 5, 0.25}, {0, -1, 0}))), {5}, "rotated",
                  1e-12);
    EXPECT_TRUE(all_hits(*rotated, make_ray({0.25, 5, -0.25}, {0, -1, 0})).empty());

    const Transform m = scale_rotate_translate({1, 2, 3}, {30, 40, 50}, {1, -2, 3});
    auto by_matrix = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    by_matrix->transform(m);
    Vector3 a, b, c;
    // The corners are moved here without the triangle's own code. An affine map takes centroid to
    // centroid, so the average of the moved corners must lie in the moved triangle.
    xform_point(a, {0, 0, 0}, m);
    xform_point(b, {1, 0, 0}, m);
    xform_point(c, {0, 1, 0}, m);
    const Vector3 centre = (a + b + c) / 3.0;
    expect_depths(sorted_depths(all_hits(
                      *by_matrix, make_ray(centre + by_matrix->tri_normal * 3.0, -by_matrix->tri_normal))),
                  {3}, "general transform", 1e-12);
}

TEST(SmoothTriangle, NormalsAtTheVerticesAlongTheEdgeAndInside) {
    const Vector3 p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    // The three normals differ, so a normal paired with the wrong vertex changes the result.
    const Vector3 n[3] = {normalize(Vector3{-1, -1, 2}), normalize(Vector3{1, 0, 2}),
                          normalize(Vector3{0, 1, 2})};
    // Every order of the vertices: the normals stay with their vertices.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) {
        auto s = create_smooth_triangle(p[o[0]], n[o[0]], p[o[1]], n[o[1]], p[o[2]], n[o[2]]);
        ASSERT_FALSE(s->degenerate);
        for (int i = 0; i < 3; ++i) expect_vec(s->normal(p[i]), n[i], "at a vertex", 1e-12);
        // Uses the record's own p1 and vn1, so the check does not depend on which corner was given
        // first.
        EXPECT_EQ(s->normal(s->p1), s->vn1);  // exactly vn1 at p1
        // Inside, the normal is the normalised barycentric blend of the vertex normals.
        const double weights[][3] = {{0.2, 0.3, 0.5}, {0.6, 0.2, 0.2}, {0.0, 0.5, 0.5}, {0.1, 0.0, 0.9}};
        for (const auto& w : weights) {
            // The weights sum to 1, so q stays in the triangle: 0.2, 0.3, 0.5 gives (0.6, 1, 0). A
            // zero weight puts q on an edge.
            const Vector3 q = w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
            const Vector3 want = normalize(w[0] * n[0] + w[1] * n[1] + w[2] * n[2]);
            const Vector3 got = s->normal(q);
            expect_vec(got, want, "blend", 1e-12);
            EXPECT_NEAR(length(got), 1, 1e-12);
        }
        // It is hit like a flat triangle.
        expect_depths(sorted_depths(all_hits(*s, make_ray({0.5, 0.5, 3}, {0, 0, -1}))), {3}, "hit");
    }
}

TEST(SmoothTriangle, NormalsThatCancelStillGiveAUnitNormal) {
    // Vertex normals facing opposite ways blend to nothing at one point; the normal there must
    // still be a unit vector, not a division by zero.
    const Vector3 p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    struct Case {
        const char* what;
        Vector3 n[3];
        double w[3];  // barycentric weights of the point where the blend vanishes
    };
    // In the first row the z parts add up to 0.5 - 0.25 - 0.25 = 0 at the point (0.5, 0.5, 0).
    const Case cases[] = {
        {"first vertex against the other two", {{0, 0, 1}, {0, 0, -1}, {0, 0, -1}}, {0.5, 0.25, 0.25}},
        {"the two ends of an edge", {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}}, {0, 0.5, 0.5}},
        {"two vertices, third left out", {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}}, {0.5, 0.5, 0}},
    };
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const Case& c : cases)
        for (const auto& o : orders) {
            auto s = create_smooth_triangle(p[o[0]], c.n[o[0]], p[o[1]], c.n[o[1]], p[o[2]], c.n[o[2]]);
            const Vector3 q = c.w[0] * p[0] + c.w[1] * p[1] + c.w[2] * p[2];
            const Vector3 got = s->normal(q);
            // No direction is right where the blend vanishes, so only the length is checked. A
            // division by zero would give NaN, which fails this comparison.
            EXPECT_NEAR(length(got), 1, 1e-12) << c.what << ", order " << o[0] << o[1] << o[2];
        }
}

TEST(SmoothTriangle, GivenNormalsAreNormalised) {
    // The normal (3, 0, 4) has length 5 and so becomes (0.6, 0, 0.8).
    auto s = create_smooth_triangle({0, 0, 0}, {0, 0, 5}, {1, 0, 0}, {3, 0, 4}, {0, 1, 0}, {0, 0, 0.5});
    EXPECT_EQ(s->vn1, (Vector3{0, 0, 1}));
    EXPECT_EQ(s->vn2, (Vector3{0.6, 0, 0.8}));
    EXPECT_EQ(s->vn3, (Vector3{0, 0, 1}));
}

TEST(SmoothTriangle, MovesCarryTheNormalsAsSurfaceNormals) {
    const Vector3 p1{0, 0, 0}, p2{2, 0, 0}, p3{0, 2, 0};
    const Vector3 n1 = normalize(Vector3{-1, -1, 2}), n2 = normalize(Vector3{1, 0, 2}),
                  n3 = normalize(Vector3{0, 1, 2});
    const Vector3 q{0.5, 0.7, 0};

    // Translation leaves the normals alone.
    auto moved = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
    moved->translate({1, 2, 3});
    auto plain = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
    expect_vec(moved->normal(q + Vector3{1, 2, 3}), plain->normal(q), "translated", 1e-12);

    // Rotation turns them with the vertices.
    Transform r;
    make_rotate_transform(r, {20, 30, 40});
    auto turned = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
    turned->rotate({20, 30, 40});
    Vector3 rp1, rp2, rp3, rn1, rn2, rn3, rq;
    // The expected triangle is built from corners moved as points and normals moved as directions,
    // with the matrix of the same angles.
    xform_point(rp1, p1, r);
    xform_point(rp2, p2, r);
    xform_point(rp3, p3, r);
    xform_direction(rn1, n1, r);
    xform_direction(rn2, n2, r);
    xform_direction(rn3, n3, r);
    xform_point(rq, q, r);
    auto built = create_smooth_triangle(rp1, rn1, rp2, rn2, rp3, rn3);
    expect_vec(turned->normal(rq), built->normal(rq), "rotated", 1e-12);

    // A non-uniform scale tilts them as it tilts the surface: a normal (a, b, c) becomes
    // (a / sx, b / sy, c / sz), normalised.
    const Vector3 s{2, 1, 0.5};
    auto stretched = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
    stretched->scale(s);
    // Points are multiplied by the scale and normals divided by it, which keeps a normal
    // perpendicular: the factors cancel in the dot product with a scaled edge. The direction (1,
    // 0, 2) becomes (0.5, 0, 4) before normalising.
    auto divided = [&](const Vector3& v) { return normalize(Vector3{v.x / s.x, v.y / s.y, v.z / s.z}); };
    auto expected =
        create_smooth_triangle(mul(p1, s), divided(n1), mul(p2, s), divided(n2), mul(p3, s), divided(n3));
    expect_vec(stretched->normal(mul(q, s)), expected->normal(mul(q, s)), "scaled", 1e-12);
    // Compares with the formula directly, without a second smooth triangle that could share the
    // same error.
    expect_vec(stretched->normal(mul(p2, s)), divided(n2), "scaled vertex", 1e-12);
}

TEST(Triangle, CopiesAreIndependent) {
    auto s = create_smooth_triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1});
    auto copy = object_copy(s.get());
    ASSERT_EQ(copy->type(), ObjectType::SMOOTH_TRIANGLE);
    // Moved to z = 10 the original lies behind the ray's start, so a hit at depth 5 can only come
    // from an unmoved copy.
    s->translate({0, 0, 10});
    expect_depths(sorted_depths(all_hits(*copy, make_ray({0.25, 0.25, 5}, {0, 0, -1}))), {5}, "copy stays");
    expect_vec(copy->normal({0.25, 0.25, 0}), {0, 0, 1});
    auto t = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    auto flat_copy = object_copy(t.get());
    EXPECT_EQ(flat_copy->type(), ObjectType::TRIANGLE);
    EXPECT_EQ(flat_copy->kind, OBJ_NO_INSIDE);
}

// Two triangles of a mesh meet along an edge and hold its two corners once; moving one of them
// (or a copy) gives it corners of its own and leaves the other where it was.
TEST(Triangle, TrianglesOfAMeshShareCornersAndMoveApart) {
    // Declared before the triangles, so it is destroyed after them.
    const ScopedVertexStore store;
    auto left = create_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    auto right = create_triangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    // Counts the corners that are the same stored object, by address; equal coordinates held twice
    // would not count.
    auto shared = [](const Triangle& a, const Triangle& b) {
        int n = 0;
        for (const Corner* x : {&a.p1, &a.p2, &a.p3})
            for (const Corner* y : {&b.p1, &b.p2, &b.p3}) n += x->get() == y->get();
        return n;
    };
    EXPECT_EQ(shared(*left, *right), 2);

    auto copy = object_copy(right.get());
    EXPECT_EQ(shared(*right, static_cast<const Triangle&>(*copy)), 3);
    // The copy has to leave the shared corners first, or right would move along with it.
    object_translate(copy.get(), {0, 0, 3});
    EXPECT_EQ(shared(*right, static_cast<const Triangle&>(*copy)), 0);

    object_translate(right.get(), {5, 0, 0});
    EXPECT_EQ(shared(*left, *right), 0);
    const Ray down = make_ray({0.25, 0.25, 5}, {0, 0, -1});
    expect_depths(sorted_depths(all_hits(*left, down)), {5}, "the neighbour stays");
    expect_depths(sorted_depths(all_hits(*right, make_ray({5.75, 0.75, 5}, {0, 0, -1}))), {5}, "moved");
    // The copy was lifted to z = 3 before right moved by 5 in x, so it is still found at the old
    // x, at depth 5 - 3 = 2.
    expect_depths(sorted_depths(all_hits(*copy, make_ray({0.75, 0.75, 5}, {0, 0, -1}))), {2}, "copy moved");
    EXPECT_EQ(*left->p2, (Vector3{1, 0, 0}));
    EXPECT_EQ(*left->p3, (Vector3{0, 1, 0}));
}

}  // namespace zeltra
