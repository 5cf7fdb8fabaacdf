#include "accel/direct_test.h"

#include "geometry/object.h"
#include "geometry/ray.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {

DirectTest direct_test_of(const Object& object) {
    if (object.bound.get() != nullptr || object.clip() != nullptr) return DirectTest::OPERATIONS;
    switch (object.type()) {
        case ObjectType::SPHERE:
            return static_cast<const Sphere&>(object).trans ? DirectTest::OPERATIONS : DirectTest::SPHERE;
        case ObjectType::TRIANGLE:
        case ObjectType::SMOOTH_TRIANGLE:
            return DirectTest::TRIANGLE;
        case ObjectType::PLANE:
            return DirectTest::PLANE;
        default:
            return DirectTest::OPERATIONS;
    }
}

bool direct_nearest_hit(DirectTest how, const Object& object, const Ray& ray, double& depth,
                        Stats& counters) {
    switch (how) {
        case DirectTest::SPHERE: {
            // The sphere pushes its far root, then the near one when it is another; the nearest
            // popped is the near one unless rounding put the far one nearer still.
            double d1 = 0.0, d2 = 0.0;
            if (!sphere_hits(ray, static_cast<const Sphere&>(object), d1, d2, counters)) return false;
            depth = d1 < d2 ? d1 : d2;
            return true;
        }
        case DirectTest::TRIANGLE:
            return triangle_hit(ray, static_cast<const Triangle&>(object), depth, counters);
        case DirectTest::PLANE:
            return plane_surface_hit(ray, static_cast<const Plane&>(object), depth, counters);
        case DirectTest::OPERATIONS:
            break;
    }
    return false;
}

}  // namespace zeltra
