/*
 * Checks the box shape by building boxes with known corners, moving some of them, and comparing
 * hits, inside tests and normals with values worked out by hand or with a second box that should
 * be equivalent. Two states matter throughout: a plain box has no trans and takes moves and scales
 * straight into its corners, while a rotated one keeps its corners in box space and carries a
 * transform. Within a test the order of calls counts, because later expectations build on the
 * moves made before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/box.h"
#include "shapes/plane.h"

namespace zeltra {

using namespace test;

namespace {

// One ray against the cube and the depths it should report. An empty pushed list means the ray
// must miss or have its hits rejected.
struct RayCase {
    const char* what;
    Vector3 origin, dir;         // dir need not be unit: the box works with any direction
    std::vector<double> pushed;  // depths in push order
};

// The box from (-1, -1, -1) to (1, 1, 1).
const RayCase kCubeRays[] = {
    {"through the middle", {0, 0, -5}, {0, 0, 1}, {4, 6}},
    {"slanted through two faces",
     {-5, 0, -4},
     normalize(Vector3{1, 0, 1}),
     {4 * std::sqrt(2.0), 5 * std::sqrt(2.0)}},
    {"starts inside: the exit only", {0, 0, 0}, {0, 0, 1}, {1}},
    {"starts on a face, aimed inward", {0, 0, -1}, {0, 0, 1}, {2}},
    {"starts on a face, aimed outward", {0, 0, 1}, {0, 0, 1}, {}},
    {"near face closer than 0.001", {0, 0, -1.0005}, {0, 0, 1}, {2.0005}},
    {"near face just beyond 0.001", {0, 0, -1.002}, {0, 0, 1}, {0.002, 2.002}},
    {"parallel, in the plane of a face", {1, 0, -5}, {0, 0, 1}, {4, 6}},
    {"parallel, just outside a face", {1.0001, 0, -5}, {0, 0, 1}, {}},
    {"passes beside", {0, 2, -5}, {0, 0, 1}, {}},
    // Leaves the y slab (at x = -4) before it enters the x slab (at x = -1).
    {"crosses the slabs one after the other", {-10, 0.5, 0}, normalize(Vector3{1, -0.25, 0}), {}},
    {"points away", {0, 0, 5}, {0, 0, 1}, {}},
    // Geometrically this ray crosses x = 0.9 inside the box, but a component of 1e-5 is parallel.
    {"D.x = -1e-5 counts as parallel", {1.1, 0, -2e4}, {-1e-5, 0, 1}, {}},
    {"D.x = +1e-5 counts as parallel", {-1.1, 0, -2e4}, {1e-5, 0, 1}, {}},
    {"D.x = -1.1e-5 does not", {1.1, 0, -2e4}, {-1.1e-5, 0, 1}, {19999, 20001}},
    {"far face beyond 1e7 is dropped", {0, 0, -1e7 + 0.5}, {0, 0, 1}, {1e7 - 1.5}},
    {"both faces beyond 1e7", {0, 0, -2e7}, {0, 0, 1}, {}},
};

// Sorts both lists first, so two boxes agree even if they push their depths in a different order.
// Only depths are compared, not points or normals.
void expect_same_hits(const Object& a, const Object& b, const Ray& ray, const char* what) {
    expect_depths(sorted_depths(all_hits(a, ray)), sorted_depths(all_hits(b, ray)), what, 1e-7);
}

}  // namespace

TEST(Box, NewBoxAndCornersInAnyOrder) {
    auto b = new_box();
    EXPECT_EQ(b->type(), ObjectType::BOX);
    EXPECT_EQ(b->kind, 0u);
    EXPECT_FALSE(b->trans);
    EXPECT_EQ(b->bbox.lower_left, (Vector3{-1, -1, -1}));
    EXPECT_EQ(b->bbox.lengths, (Vector3{2, 2, 2}));

    auto swapped = create_box({1, 1, 1}, {-1, -1, -1});
    EXPECT_EQ(swapped->corner1, (Vector3{-1, -1, -1}));
    EXPECT_EQ(swapped->corner2, (Vector3{1, 1, 1}));
    // Each axis is ordered on its own.
    auto mixed = create_box({3, -2, 0}, {1, 4, -5});
    // x is given as 3 then 1 and z as 0 then -5, so those two axes swap, while y is already in
    // order and stays.
    EXPECT_EQ(mixed->corner1, (Vector3{1, -2, -5}));
    EXPECT_EQ(mixed->corner2, (Vector3{3, 4, 0}));
    EXPECT_EQ(mixed->bbox.lower_left, (Vector3{1, -2, -5}));
    EXPECT_EQ(mixed->bbox.lengths, (Vector3{2, 6, 5}));
}

TEST(Box, RayTableAndTestCounters) {
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    // One context serves the whole table, so its counters add up over the rows and can be checked
    // after the loop.
    HitContext context(64);
    int hits = 0;
    for (const RayCase& c : kCubeRays) {
        const auto got = all_hits(*b, make_ray(c.origin, c.dir), context);
        // Must be an ASSERT: the loop below indexes c.pushed by the hits found, and would read
        // past its end if there were more hits than expected.
        ASSERT_EQ(got.size(), c.pushed.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].depth, c.pushed[i], 1e-6) << c.what;
            expect_vec(got[i].point, c.origin + c.dir * c.pushed[i], c.what, 1e-6);
            EXPECT_EQ(got[i].object, b.get());
        }
        // Counts rays with at least one hit, not depths: a row with two depths adds one. The table
        // has 17 rows, of which 9 hit.
        if (!got.empty()) ++hits;
    }
    EXPECT_EQ(context.stats.box_tests, static_cast<long>(std::size(kCubeRays)));
    EXPECT_EQ(context.stats.box_tests_succeeded, hits);
}

TEST(Box, InsideIncludesTheFacesExactly) {
    struct Case {
        Vector3 point;
        bool inside;
    };
    // The points 1e-12 outside a face must fail, so a tolerance in the inside test would break
    // this table.
    const Case cases[] = {
        {{0, 0, 0}, true},          {{1, 0, 0}, true},           {{-1, -1, -1}, true}, {{1, 1, 1}, true},
        {{1 + 1e-12, 0, 0}, false}, {{0, -1 - 1e-12, 0}, false}, {{0, 0, 2}, false},
    };
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    for (const Case& c : cases)
        EXPECT_EQ(b->inside(c.point), c.inside) << c.point.x << "," << c.point.y << "," << c.point.z;
    // Inverting gives the exact complement, so points on a face, inside before, now count as
    // outside. The same box is reused, so this has to follow the first loop.
    b->invert();
    EXPECT_TRUE(b->inverted_flag());
    for (const Case& c : cases) EXPECT_EQ(b->inside(c.point), !c.inside) << "inverted " << c.point.x;
}

TEST(Box, NormalsFollowTheFaceOrderOnEdgesAndCorners) {
    struct Case {
        const char* what;
        Vector3 point, normal;
    };
    // A face matches when the point lies within 1e-5 of its plane, with x tried before y and y
    // before z. A point near none of them, such as the centre, gets +x as the fallback.
    const Case cases[] = {
        {"+x face", {1, 0.2, 0.3}, {1, 0, 0}},
        {"-x face", {-1, 0.2, 0.3}, {-1, 0, 0}},
        {"+y face", {0.2, 1, 0.3}, {0, 1, 0}},
        {"-y face", {0.2, -1, 0.3}, {0, -1, 0}},
        {"+z face", {0.2, 0.3, 1}, {0, 0, 1}},
        {"-z face", {0.2, 0.3, -1}, {0, 0, -1}},
        {"x-y edge takes x", {-1, 1, 0}, {-1, 0, 0}},
        {"y-z edge takes y", {0, -1, 1}, {0, -1, 0}},
        {"corner takes +x", {1, -1, -1}, {1, 0, 0}},
        {"within 1e-5 of a face", {0, 1 - 5e-6, 0}, {0, 1, 0}},
        {"beyond 1e-5 of every face", {0, 1 - 2e-5, 0}, {1, 0, 0}},
        {"centre", {0, 0, 0}, {1, 0, 0}},
    };
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    for (const Case& c : cases) expect_vec(b->normal(c.point), c.normal, c.what);
}

TEST(Box, ClipListDropsAHit) {
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    auto clip = new_plane();
    clip->plane_normal = {0, 0, 1};  // z <= 0
    // The box takes ownership of the plane, so clip must not be used after this.
    b->set_clip(std::move(clip));
    // The ray meets z = -1 at depth 4 and z = 1 at depth 6. The second lies on the clipped side, z
    // > 0, and is dropped.
    expect_depths(sorted_depths(all_hits(*b, make_ray({0, 0, -5}, {0, 0, 1}))), {4}, "far face clipped");
    // From the other side the near hit, at z = 1, is the one dropped, and the far one at z = -1
    // must survive it.
    EXPECT_TRUE(all_hits(*b, make_ray({0, 0, 5}, {0, 0, -1})).size() == 1);
}

TEST(Box, MovesAndScalesOfAPlainBoxChangeTheCorners) {
    auto b = create_box({1, 0, 0}, {2, 1, 1});
    b->translate({0, 5, 0});
    EXPECT_FALSE(b->trans);
    EXPECT_EQ(b->corner1, (Vector3{1, 5, 0}));
    EXPECT_EQ(b->corner2, (Vector3{2, 6, 1}));
    EXPECT_EQ(b->bbox.lower_left, (Vector3{1, 5, 0}));
    EXPECT_EQ(b->bbox.lengths, (Vector3{1, 1, 1}));
    // Scaling is about the origin, not the box's centre: x from 1 to 2 becomes 2 to 4, so the box
    // moves as well as grows.
    b->scale({2, 1, 3});
    EXPECT_EQ(b->corner1, (Vector3{2, 5, 0}));
    EXPECT_EQ(b->corner2, (Vector3{4, 6, 3}));
    EXPECT_EQ(b->bbox.lengths, (Vector3{2, 1, 3}));
    // A negative factor mirrors the box and keeps the corners ordered.
    b->scale({-1, 1, 1});
    EXPECT_FALSE(b->trans);
    EXPECT_EQ(b->corner1, (Vector3{-4, 5, 0}));
    EXPECT_EQ(b->corner2, (Vector3{-2, 6, 3}));
    EXPECT_EQ(b->bbox.lower_left, (Vector3{-4, 5, 0}));
    EXPECT_EQ(b->bbox.lengths, (Vector3{2, 1, 3}));
    // The mirrored box spans x from -4 to -2, so a ray from x = -10 meets it at 6 and 8.
    expect_depths(sorted_depths(all_hits(*b, make_ray({-10, 5.5, 1}, {1, 0, 0}))), {6, 8}, "mirrored");
    EXPECT_TRUE(b->inside({-3, 5.5, 1}));
    expect_vec(b->normal({-2, 5.5, 1}), {1, 0, 0});
}

TEST(Box, RotatedBoxMatchesItsAxisAlignedEquivalent) {
    // Rotating (-1..1, -2..2, -3..3) by 90 degrees about z gives (-2..2, -1..1, -3..3).
    auto rotated = create_box({-1, -2, -3}, {1, 2, 3});
    rotated->rotate({0, 0, 90});
    ASSERT_TRUE(rotated->trans);
    auto plain = create_box({-2, -1, -3}, {2, 1, 3});
    // Compared with a tolerance because the sine and cosine of 90 degrees are not exact in
    // floating point.
    expect_vec(rotated->bbox.lower_left, plain->bbox.lower_left, "box", 1e-9);
    expect_vec(rotated->bbox.lengths, plain->bbox.lengths, "box", 1e-9);

    const Ray rays[] = {make_ray({-10, 0, 0}, {1, 0, 0}),
                        make_ray({0, -10, 0}, {0, 1, 0}),
                        make_ray({0.5, 0.5, -10}, {0, 0, 1}),
                        make_ray({1.5, 0.5, 0}, normalize(Vector3{-1, 1, 0.2})),
                        make_ray({0, 0, 0}, normalize(Vector3{1, 2, 3})),
                        make_ray({3, 3, 3}, {1, 0, 0})};
    for (const Ray& r : rays) expect_same_hits(*rotated, *plain, r, "rotated vs plain");
    // The points tell the rotated box from the unrotated one: (1.9, 0, 0) is inside only after the
    // turn, and (0, 1.1, 0) only before it.
    const Vector3 points[] = {{1.9, 0, 0}, {2.1, 0, 0}, {0, 0.9, 0}, {0, 1.1, 0}, {1, 0.5, 2.9}};
    for (const Vector3& p : points) EXPECT_EQ(rotated->inside(p), plain->inside(p)) << p.x << "," << p.y;
    // These points keep away from edges. There the two boxes could rightly differ, since the face
    // order is applied in box space and the rotated box's x faces point along world y.
    const Vector3 surface[] = {{2, 0.3, 0}, {-2, 0.3, 0}, {0.3, 1, 0}, {0.3, -1, 0}, {0.3, 0.2, 3}};
    for (const Vector3& p : surface) expect_vec(rotated->normal(p), plain->normal(p), "normal", 1e-9);

    // Once transformed, later moves go through the transform: the corners stay in box space.
    rotated->translate({10, 0, 0});
    rotated->scale({2, 2, 2});
    EXPECT_EQ(rotated->corner1, (Vector3{-1, -2, -3}));
    // The plain box takes the same steps into its corners, ending at (16, -2, -6) and (24, 2, 6).
    // The first ray below should therefore give 16 and 24 on both boxes.
    plain->translate({10, 0, 0});
    plain->scale({2, 2, 2});
    for (const Ray& r : {make_ray({0, 0, 0}, {1, 0, 0}), make_ray({20, -10, 1}, {0, 1, 0})})
        expect_same_hits(*rotated, *plain, r, "moved and scaled");
    expect_vec(rotated->bbox.lower_left, plain->bbox.lower_left, "moved box", 1e-9);
    expect_vec(rotated->bbox.lengths, plain->bbox.lengths, "moved box", 1e-9);
}

TEST(Box, DepthsThroughAStretchingTransformAreWorldDepths) {
    // The box-space direction is not normalised, so the slab parameters are world distances.
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    Transform t;
    make_scale_transform(t, {1, 1, 4});
    b->transform(t);
    // In box space the ray starts at z = -2.5 with direction 0.25, so the faces are met at 1.5 /
    // 0.25 = 6 and 3.5 / 0.25 = 14. Normalising that direction would give 1.5 and 3.5 instead.
    expect_depths(sorted_depths(all_hits(*b, make_ray({0, 0, -10}, {0, 0, 1}))), {6, 14},
                  "stretched along z");
    // The point maps back to (0, 0, 1) in box space, and the normal must come out with unit length
    // despite the stretch by 4.
    expect_vec(b->normal({0, 0, 4}), {0, 0, 1});
    expect_vec(b->normal({1, 0, 0}), {1, 0, 0});
}

TEST(Box, GeneralTransformMatchesTheStepsItIsMadeOf) {
    const Transform t = scale_rotate_translate({1, 2, 3}, {30, 40, 50}, {1, -2, 3});
    auto by_matrix = create_box({-1, -1, -1}, {1, 1, 1});
    by_matrix->transform(t);
    auto by_steps = create_box({-1, -1, -1}, {1, 1, 1});
    // The steps must run in the order scale, rotate, translate to equal t. This scale acts on a
    // still plain box and changes its corners, so the two boxes reach the same shape by different
    // routes.
    by_steps->scale({1, 2, 3});
    by_steps->rotate({30, 40, 50});
    by_steps->translate({1, -2, 3});
    for (const Ray& r : {make_ray({-10, 0, 0}, {1, 0, 0}), make_ray({1, -2, -10}, {0, 0, 1}),
                         make_ray({1, -2, 3}, normalize(Vector3{1, 1, 1}))})
        expect_same_hits(*by_matrix, *by_steps, r, "matrix vs steps");
    expect_vec(by_matrix->bbox.lower_left, by_steps->bbox.lower_left, "box", 1e-9);
    expect_vec(by_matrix->bbox.lengths, by_steps->bbox.lengths, "box", 1e-9);
}

TEST(Box, CopyOwnsItsOwnTransform) {
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    b->rotate({0, 45, 0});
    b->invert();
    auto copy = object_copy(b.get());
    auto* c = static_cast<Box*>(copy.get());
    ASSERT_TRUE(c->trans);
    EXPECT_TRUE(c->inverted);
    // Moves the original only after copying. If the two shared a transform, the copy would shift
    // by 100 along x too and the ray below would miss it.
    b->translate({100, 0, 0});
    // Turned 45 degrees about y, the cube has edges on the z axis at distance sqrt(2) from its
    // centre, hence 5 - sqrt(2) and 5 + sqrt(2). Inversion leaves the depths unchanged.
    expect_depths(sorted_depths(all_hits(*c, make_ray({0, 0, -5}, {0, 0, 1}))),
                  {5 - std::sqrt(2.0), 5 + std::sqrt(2.0)}, "copy stays", 1e-9);
}

}  // namespace zeltra
