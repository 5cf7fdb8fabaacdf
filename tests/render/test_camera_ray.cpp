/*
 * Checks the ray's precomputed products and its stack of refracting containers, then the camera's
 * defaults, copying and transforms. The ray tests fill a Ray by hand and compare its arrays, and
 * they run the calls that must end the program through capture_fatal, which hands back the exit
 * status and message. The camera tests apply one transform after another to the same camera, so
 * each expected vector builds on the step before.
 */
#include <gtest/gtest.h>

#include <array>

#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "render/camera.h"
#include "support/capture_fatal.h"

namespace zeltra {

namespace {
// The tolerance is needed after rotations: the cosine of 90 degrees comes out as a tiny non-zero
// number, so exact equality would fail.
void expect_vec(const Vector3& a, const Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.z, b.z, 1e-9);
}
// Stand-ins for textures: only their addresses are kept.
std::array<char, 12> fake_textures;
// i must stay below 12, and the pointer may only be compared, since no Texture lives at that
// address.
Texture* fake_texture(int i) {
    return reinterpret_cast<Texture*>(&fake_textures[static_cast<std::size_t>(i)]);
}
}  // namespace

TEST(Ray, QuadricTermsInTheirOrder) {
    Ray r;
    r.origin = {1, 2, 3};
    r.direction = {0, 0, 1};
    make_quadric_terms(r);
    // The order is origin squares, direction squares, origin times direction per axis, origin
    // products xy, xz, yz, the same for the direction, then the mixed sums.
    const std::array<double, 18> want = {1, 4, 9, 0, 0, 1, 0, 0, 3, 2, 3, 6, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(r.quadric_terms, want);
    EXPECT_TRUE(r.quadric_terms_valid);
    r.origin = {2, -1, 0.5};
    r.direction = {0.6, 0.8, 0};
    // The valid flag is still set from the first call, so this also shows that the terms are
    // recomputed regardless of it.
    make_quadric_terms(r);
    // The mixed xy sum, for example, is 2 x 0.8 + (-1) x 0.6 = 1.0.
    const std::array<double, 18> mixed = {4,  1, 0.25, 0.36, 0.64, 0, 1.2, -0.8, 0,
                                          -2, 1, -0.5, 0.48, 0,    0, 1.0, 0.3,  0.4};
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(r.quadric_terms[i], mixed[i], 1e-12) << i;
}

TEST(Ray, TenContainersNestAndTheEleventhStops) {
    Ray r;
    init_containers(r);
    EXPECT_EQ(r.containing_index, -1);
    // The index goes from -1 (empty) to 9, the last of ten slots.
    for (int i = 0; i < 10; ++i) enter_container(r, fake_texture(i), 1.0 + i / 10.0);
    EXPECT_EQ(r.containing_index, 9);
    EXPECT_EQ(r.containing_textures[0], fake_texture(0));
    EXPECT_DOUBLE_EQ(r.containing_iors[9], 1.9);
    Ray copy;
    copy_containers(copy, r);
    EXPECT_EQ(copy.containing_index, 9);
    EXPECT_EQ(copy.containing_textures, r.containing_textures);
    EXPECT_EQ(copy.containing_iors, r.containing_iors);
    const auto stopped = test::capture_fatal([&] { enter_container(r, fake_texture(10), 1.5); });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "Too many nested refracting objects\n");
}

TEST(Ray, LeavingMoreThanEnteredAndBadCopiesStop) {
    Ray r;
    init_containers(r);
    enter_container(r, fake_texture(0), 1.3);
    leave_container(r);
    auto stopped = test::capture_fatal([&] { leave_container(r); });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "Too many exits from refractions\n");
    Ray bad;
    // One past the last valid index, set by hand because enter_container stops before reaching it.
    bad.containing_index = 10;
    Ray target;
    stopped = test::capture_fatal([&] { copy_containers(target, bad); });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "ERROR - Containing Index too high\n");
}

TEST(Camera, DefaultsAndCopies) {
    auto c = new_camera();
    EXPECT_EQ(c->location, (Vector3{0, 0, 0}));
    EXPECT_EQ(c->direction, (Vector3{0, 0, 1}));
    EXPECT_EQ(c->up, (Vector3{0, 1, 0}));
    EXPECT_EQ(c->right, (Vector3{1.33, 0, 0}));
    EXPECT_EQ(c->sky, (Vector3{0, 1, 0}));
    EXPECT_EQ(copy_camera(nullptr), nullptr);
    c->location = {1, 2, 3};
    auto d = copy_camera(c.get());
    EXPECT_NE(d.get(), c.get());
    EXPECT_EQ(d->location, (Vector3{1, 2, 3}));
}

TEST(Camera, TransformsMoveTheEyeAndTurnTheViewButNeverTheSky) {
    Camera c;
    translate_camera(c, {1, 2, 3});
    EXPECT_EQ(c.location, (Vector3{1, 2, 3}));
    EXPECT_EQ(c.direction, (Vector3{0, 0, 1}));
    rotate_camera(c, {0, 90, 0});
    // A quarter turn about y takes z to x and x to -z, so (1, 2, 3) becomes (3, 2, -1).
    expect_vec(c.location, {3, 2, -1});
    expect_vec(c.direction, {1, 0, 0});
    expect_vec(c.right, {0, 0, -1.33});
    expect_vec(c.up, {0, 1, 0});
    expect_vec(c.sky, {0, 1, 0});
    scale_camera(c, {2, 3, 4});
    expect_vec(c.location, {6, 6, -4});
    expect_vec(c.direction, {2, 0, 0});
    expect_vec(c.up, {0, 3, 0});
    // A general transform with a translation moves the eye only.
    Camera g;
    Transform t;
    make_translate_transform(t, {5, 0, 0});
    transform_camera(g, t);
    expect_vec(g.location, {5, 0, 0});
    expect_vec(g.direction, {0, 0, 1});
    expect_vec(g.right, {1.33, 0, 0});
    expect_vec(g.sky, {0, 1, 0});
}

}  // namespace zeltra
