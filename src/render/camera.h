// The camera: eye point and the vectors that span the image plane, from which the render loop
// derives every primary ray.
#pragma once

#include <memory>

#include "geometry/vector.h"

namespace zeltra {

struct Transform;

struct Camera {
    Vector3 location{0, 0, 0};   // eye point, origin of every primary ray
    Vector3 direction{0, 0, 1};  // eye to the centre of the image plane
    Vector3 up{0, 1, 0};         // full height of the image plane
    Vector3 right{1.33, 0, 0};   // full width (1.33 suits a 4:3 picture)
    Vector3 sky{0, 1, 0};        // the scene's "up", used when aiming the camera
};

// A camera with the defaults; allocation failure is the parser's out-of-memory report.
std::unique_ptr<Camera> new_camera();
// Null gives null; otherwise a new camera with all five vectors copied.
std::unique_ptr<Camera> copy_camera(const Camera* camera);

// Moves the location only.
void translate_camera(Camera& camera, const Vector3& v);
void rotate_camera(Camera& camera, const Vector3& degrees);
void scale_camera(Camera& camera, const Vector3& s);
// The location is transformed as a point; direction, up and right as directions (without the
// translation part, so a translation moves the eye but does not tilt or stretch the view).
// The sky vector is never transformed.
void transform_camera(Camera& camera, const Transform& t);

}  // namespace zeltra
