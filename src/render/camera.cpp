/*
 * Creates, copies and moves cameras. Rotation and scaling are first turned into a Transform and
 * then share transform_camera, while a translation is added straight to the eye point.
 */
#include "render/camera.h"

#include <new>

#include "base/scene_error.h"
#include "geometry/matrix.h"

namespace zeltra {

std::unique_ptr<Camera> new_camera() {
    return make_or_fail<Camera>("camera");
}

std::unique_ptr<Camera> copy_camera(const Camera* camera) {
    if (camera == nullptr) return nullptr;
    auto copy = new_camera();
    *copy = *camera;
    return copy;
}

void translate_camera(Camera& camera, const Vector3& v) {
    camera.location += v;
}

void rotate_camera(Camera& camera, const Vector3& degrees) {
    transform_camera(camera, rotate_transform(degrees));
}

void scale_camera(Camera& camera, const Vector3& s) {
    transform_camera(camera, scale_transform(s));
}

void transform_camera(Camera& camera, const Transform& t) {
    // Each vector is both source and result of its call, so the xform functions must cope with the
    // two being the same object.
    xform_point(camera.location, camera.location, t);
    xform_direction(camera.direction, camera.direction, t);
    xform_direction(camera.up, camera.up, t);
    xform_direction(camera.right, camera.right, t);
}

}  // namespace zeltra
