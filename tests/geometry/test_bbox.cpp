/*
 * Checks the default bounding box, the box that transform_box puts around a turned, moved or
 * mirrored one, and what is_inverted answers for single shapes and CSG objects before and after
 * invert. Vectors from transforms are compared with a slack of 1e-9, because sines and square
 * roots are not exact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/bbox.h"
#include "geometry/matrix.h"
#include "shapes/csg.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace zeltra {

namespace {
void expect_vec(const Vector3& a, const Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.z, b.z, 1e-9);
}
}  // namespace

TEST(BoundingBox, DefaultIsUnbounded) {
    const BoundingBox box;
    // The corner lies half the length below zero, so the box reaches from -5e29 to 5e29 on each
    // axis.
    EXPECT_EQ(box.lower_left, (Vector3{-5e29, -5e29, -5e29}));
    EXPECT_EQ(box.lengths, (Vector3{1e30, 1e30, 1e30}));
    EXPECT_GT(box_volume(box), 1e27);
}

TEST(BoundingBox, TransformTakesTheBoxAroundTheEightCorners) {
    struct Case {
        const char* what;
        Transform t;
        Vector3 lower, lengths;
    };
    Transform rot_y, rot_z, move, flip;
    make_rotate_transform(rot_y, {0, 45, 0});
    make_rotate_transform(rot_z, {0, 0, 90});
    make_translate_transform(move, {1, 2, 3});
    make_scale_transform(flip, {-2, 1, 3});
    // Turned by 45 degrees about y, the cube spans 0 to r2 in x and -r2/2 to r2/2 in z. The scale
    // of -2 maps x from 0..1 to -2..0: the lower corner must move to -2 so that the length stays
    // positive.
    const double r2 = std::sqrt(2.0);
    // Unit cube at the origin.
    const Case cases[] = {
        {"rotate 45 about y", rot_y, {0, 0, -r2 / 2}, {r2, 1, r2}},
        {"rotate 90 about z", rot_z, {-1, 0, 0}, {1, 1, 1}},
        {"translate", move, {1, 2, 3}, {1, 1, 1}},
        {"negative scale", flip, {-2, 0, 0}, {2, 1, 3}},
    };
    for (const Case& c : cases) {
        BoundingBox box{{0, 0, 0}, {1, 1, 1}};
        transform_box(box, c.t);
        expect_vec(box.lower_left, c.lower);
        expect_vec(box.lengths, c.lengths);
    }
}

TEST(BoundingBox, InvertedFlagOfEachKind) {
    auto sphere = new_sphere();
    auto ellipsoid = new_sphere();
    ellipsoid->scale({1, 2, 3});
    auto plane = new_plane();
    auto uni = new_union();
    auto inter = new_intersection();
    auto merge = new_merge();
    Object* all[] = {sphere.get(), ellipsoid.get(), plane.get(), uni.get(), inter.get(), merge.get()};
    for (Object* o : all) EXPECT_FALSE(is_inverted(*o));
    // invert works in place, so the same borrowed pointers can be asked again below.
    for (Object* o : all) o->invert();
    EXPECT_TRUE(is_inverted(*sphere));
    EXPECT_TRUE(is_inverted(*ellipsoid));
    EXPECT_FALSE(is_inverted(*plane));  // a plane turns into the other half-space instead
    EXPECT_TRUE(is_inverted(*uni));     // now an intersection with the flag set
    EXPECT_TRUE(is_inverted(*inter));   // now a union with the flag set
    EXPECT_TRUE(is_inverted(*merge));   // now an intersection: no longer a merge
}

}  // namespace zeltra
