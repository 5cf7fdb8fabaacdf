#include <gtest/gtest.h>

#include <cmath>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/disc.h"

namespace zeltra {

using namespace test;

TEST(Disc, NewDiscAndTheStatementsFields) {
    auto d = new_disc();
    EXPECT_EQ(d->type(), ObjectType::DISC);
    EXPECT_EQ(d->disc_normal, (Vector3{0, 1, 0}));
    EXPECT_EQ(d->radius_sq, 1.0);
    EXPECT_EQ(d->inner_sq, 0.0);
    EXPECT_EQ(d->bbox.lower_left, (Vector3{-1, -1e-5, -1}));
    EXPECT_EQ(d->bbox.lengths, (Vector3{2, 2e-5, 2}));

    auto ring = create_disc({0, 0, 0}, {0, 1, 0}, 2, 1);
    EXPECT_EQ(ring->radius_sq, 4.0);
    EXPECT_EQ(ring->inner_sq, 1.0);
    auto tilted = create_disc({1, 2, 3}, {0, 0, 5}, 1.5);
    EXPECT_EQ(tilted->disc_normal, (Vector3{0, 0, 1}));
    EXPECT_EQ(tilted->offset, -3.0);
    EXPECT_EQ(tilted->inner_sq, 0.0);
    EXPECT_EQ(tilted->bbox.lower_left, (Vector3{-0.5, 0.5, 1.5}));
    EXPECT_EQ(tilted->bbox.lengths, (Vector3{3, 3, 3}));
    // A negative radius gives the same disc, and a box around it rather than an empty one.
    auto negative = create_disc({0, 0, 0}, {0, 1, 0}, -2);
    EXPECT_EQ(negative->radius_sq, 4.0);
    EXPECT_EQ(negative->bbox.lengths, (Vector3{4, 4, 4}));
}

TEST(Disc, RayTableOfARingAndTestCounters) {
    struct Case {
        const char* what;
        Vector3 origin, dir;
        std::vector<double> depths;
    };
    // The ring in y = 0 between radii 0.5 and 1 (inner_sq 0.25, radius_sq 1).
    const Case cases[] = {
        {"on the ring", {0.75, 5, 0}, {0, -1, 0}, {5}},
        {"from below", {0, -3, 0.75}, {0, 1, 0}, {3}},
        {"on the inner edge", {0.5, 5, 0}, {0, -1, 0}, {5}},
        {"on the outer edge", {0, 5, -1}, {0, -1, 0}, {5}},
        {"inside the hole", {0.49, 5, 0}, {0, -1, 0}, {}},
        {"outside the rim", {1.01, 5, 0}, {0, -1, 0}, {}},
        {"slanted", {-0.75, 1, -1}, normalize(Vector3{0, -1, 1}), {std::sqrt(2.0)}},
        {"away from the plane", {0.75, 5, 0}, {0, 1, 0}, {}},
        {"parallel, above", {-5, 1, 0.75}, {1, 0, 0}, {}},
        {"parallel, in the plane", {-5, 0, 0.75}, {1, 0, 0}, {}},
        {"hit closer than 0.001", {0.75, 0.0005, 0}, {0, -1, 0}, {}},
        {"hit just beyond 0.001", {0.75, 0.002, 0}, {0, -1, 0}, {0.002}},
    };
    auto d = create_disc({0, 0, 0}, {0, 1, 0}, 1, 0.5);
    HitContext context(64);
    int hits = 0;
    for (const Case& c : cases) {
        const auto got = all_hits(*d, make_ray(c.origin, c.dir), context);
        expect_depths(sorted_depths(got), c.depths, c.what, 1e-12);
        for (const auto& h : got) EXPECT_NEAR(h.point.y, 0, 1e-12) << c.what;
        if (!got.empty()) ++hits;
    }
    EXPECT_EQ(context.stats.disc_tests, static_cast<long>(std::size(cases)));
    EXPECT_EQ(context.stats.disc_tests_succeeded, hits);
}

TEST(Disc, InsideIsTheHalfSpaceBelowWithAMargin) {
    struct Case {
        double y;
        bool inside, inside_inverted;
    };
    // Plane y = 0, normal +y: in when y + e <= 0, e = +-1e-5.
    const Case cases[] = {
        {-1, true, false},
        {-2e-5, true, false},
        {-5e-6, false, false},  // neither: the margin belongs to
                                // nobody
        {0, false, false},
        {5e-6, false, false},
        {2e-5, false, true},
        {1, false, true},
    };
    auto d = create_disc({0, 0, 0}, {0, 1, 0}, 1);
    // Far outside the rim: the disc is a half-space here.
    for (const Case& c : cases) EXPECT_EQ(d->inside({7, c.y, 7}), c.inside) << c.y;
    d->invert();
    EXPECT_TRUE(d->inverted_flag());
    for (const Case& c : cases) EXPECT_EQ(d->inside({7, c.y, 7}), c.inside_inverted) << "inverted " << c.y;
}

TEST(Disc, TransformedDiscMatchesOneBuiltInPlace) {
    // A ring in y = 0 turned 90 degrees about z (its normal goes to -x) and moved to (3, 0, 0).
    auto moved = create_disc({0, 0, 0}, {0, 1, 0}, 1, 0.5);
    moved->rotate({0, 0, 90});
    moved->translate({3, 0, 0});
    auto built = create_disc({3, 0, 0}, {-1, 0, 0}, 1, 0.5);
    expect_vec(moved->bbox.lower_left, built->bbox.lower_left, "box", 1e-9);
    expect_vec(moved->bbox.lengths, built->bbox.lengths, "box", 1e-9);
    const Ray rays[] = {make_ray({-5, 0.75, 0}, {1, 0, 0}), make_ray({-5, 0, 0.2}, {1, 0, 0}),
                        make_ray({10, 0, 0.9}, {-1, 0, 0}),
                        make_ray({0, 0, 0}, normalize(Vector3{3, 0.7, 0.1}))};
    for (const Ray& r : rays)
        expect_depths(sorted_depths(all_hits(*moved, r)), sorted_depths(all_hits(*built, r)),
                      "moved vs built", 1e-9);
    expect_vec(moved->normal({3, 0.75, 0}), {-1, 0, 0}, "normal", 1e-12);
    EXPECT_TRUE(moved->inside({3.1, 0, 0}));
    EXPECT_FALSE(moved->inside({2.9, 0, 0}));

    // Stretched along x by 3: the rim reaches x = 3, and depths stay world depths.
    auto wide = create_disc({0, 0, 0}, {0, 1, 0}, 1);
    wide->scale({3, 1, 1});
    expect_depths(sorted_depths(all_hits(*wide, make_ray({2.9, 4, 0}, {0, -1, 0}))), {4}, "stretched rim",
                  1e-12);
    EXPECT_TRUE(all_hits(*wide, make_ray({3.1, 4, 0}, {0, -1, 0})).empty());
    expect_vec(wide->bbox.lengths, {6, 2, 2}, "stretched box", 1e-12);
    // A slanted normal through a non-uniform scale stays perpendicular to the surface.
    auto slanted = create_disc({0, 0, 0}, {1, 1, 0}, 1);
    slanted->scale({2, 1, 1});
    // The plane x + y = 0 becomes x/2 + y = 0, normal along (1/2, 1, 0).
    expect_vec(slanted->normal({0, 0, 0}), normalize(Vector3{0.5, 1, 0}), "scaled normal", 1e-12);
}

TEST(Disc, ZeroNormalIsASceneError) {
    // The scene language adds the file and line; the shape gives only the text.
    EXPECT_EQ(scene_error_of([] { create_disc({0, 0, 0}, {0, 0, 0}, 1); }), "Disc normal must not be zero");
    EXPECT_EQ(scene_error_of([] {
                  create_disc({0, 0, 0}, {0, 0, 0}, 1, 0.5);
              }),
              "Disc normal must not be zero");
    // A short normal is normalised, not refused.
    EXPECT_EQ(scene_error_of([] { create_disc({0, 0, 0}, {0, 1e-12, 0}, 1); }), std::nullopt);
}

TEST(Disc, CopyOwnsItsOwnTransform) {
    auto d = create_disc({0, 0, 0}, {0, 1, 0}, 1);
    d->rotate({90, 0, 0});  // normal to +z
    d->invert();
    auto copy = object_copy(d.get());
    EXPECT_TRUE(static_cast<Disc*>(copy.get())->inverted);
    d->translate({100, 0, 0});
    expect_depths(sorted_depths(all_hits(*copy, make_ray({0, 0.5, -5}, {0, 0, 1}))), {5}, "copy stays",
                  1e-12);
    EXPECT_TRUE(all_hits(*d, make_ray({0, 0.5, -5}, {0, 0, 1})).empty());
}

}  // namespace zeltra
