// The two builders most geometry tests start from: a ray from an origin along a direction (taken
// as given, not normalised) and a sphere at a centre with a radius.
#pragma once

#include <memory>

#include "geometry/ray.h"
#include "shapes/sphere.h"

namespace zeltra::test {

inline Ray make_ray(const Vector3& origin, const Vector3& direction) {
    Ray r;
    r.origin = origin;
    r.direction = direction;
    return r;
}

inline std::unique_ptr<Sphere> sphere_at(const Vector3& centre, double radius) {
    auto s = new_sphere();
    s->set_geometry(centre, radius);
    return s;
}

}  // namespace zeltra::test
