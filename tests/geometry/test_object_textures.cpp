// The object model carries an object's texture through copies and transforms.
#include <gtest/gtest.h>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "shapes/sphere.h"
#include "textures/texture.h"

namespace zeltra {
namespace {

// Fills in both parts that the tests go on to read, the pigment and the finish.
std::unique_ptr<Texture> checker_texture() {
    auto texture = new_texture();
    texture->pigment = new_pigment();
    texture->finish = new_finish();
    return texture;
}

TEST(ObjectTextures, CopyGetsItsOwnDeepCopyOfTheTexture) {
    auto sphere = new_sphere();
    // After release() nothing in the test frees the texture any more; the sphere holds it from
    // here on.
    sphere->set_texture(checker_texture().release());
    sphere->texture()->finish->phong = 0.75;

    auto copy = object_copy(sphere.get());
    ASSERT_NE(copy->texture(), nullptr);
    EXPECT_NE(copy->texture(), sphere->texture());
    // The finish must be a separate object too; a copy of the texture alone could still share it.
    EXPECT_NE(copy->texture()->finish.get(), sphere->texture()->finish.get());
    EXPECT_EQ(copy->texture()->finish->phong, 0.75);
    EXPECT_TRUE(copy->owns_texture());
}

TEST(ObjectTextures, TranslatingAnObjectMovesItsPigmentWithIt) {
    auto sphere = new_sphere();
    sphere->set_texture(checker_texture().release());
    object_translate(sphere.get(), {1, 2, 3});

    const Pigment& pigment = *sphere->texture()->pigment;
    // The move is recorded as a transform on the pigment, which must exist before it is applied to
    // the origin below.
    ASSERT_NE(pigment.transform, nullptr);
    Vector3 moved;
    xform_point(moved, Vector3{0, 0, 0}, *pigment.transform);
    EXPECT_EQ(moved, (Vector3{1, 2, 3}));
}

}  // namespace
}  // namespace zeltra
